#include "Platform/Events/EventMonitorsX11.h"

#include "Platform/Events/EventMonitorsModel.h"
#include "Platform/Events/ModifierFlags.h"
#include "Platform/X11/InputRecordX11.h"
#include "Platform/X11/X11ModifierState.h"
#include "Platform/X11/X11Geometry.h"
#include "Platform/X11/X11Properties.h"

#include <unistd.h>

#include <X11/Xlib.h>

#include "Platform/X11/XErrorTrap.h"

namespace orvek::platform {

namespace {

std::optional<ApplicationEventType> mouseDownType(unsigned button)
{
    switch (button) {
    case 1:
        return ApplicationEventType::leftMouseDown;
    case 3:
        return ApplicationEventType::rightMouseDown;
    case 2:
    case 8:
    case 9:
        return ApplicationEventType::otherMouseDown;
    default:
        return std::nullopt; // 4 to 7: wheel steps
    }
}


} // namespace

struct EventMonitorsX11::Impl {
    explicit Impl(std::shared_ptr<PermissionStore> permissions)
        : monitors(std::move(permissions))
    {
    }

    EventMonitorsModel monitors;
    std::unique_ptr<InputRecordX11> record;

    // Whether the top-level window at the root point belongs to this process (under a window
    // manager the top level is a frame: its client, one level down, carries the process).
    bool isOwnWindowAt(int x, int y) const
    {
        Display* display = record->queries();
        Window root = DefaultRootWindow(display);
        Window child = 0;
        int localX = 0, localY = 0;
        {
            XErrorTrap trap(display);
            if (!XTranslateCoordinates(display, root, root, x, y, &localX, &localY, &child) || trap.failed() || !child)
                return false;
        }
        auto own = static_cast<std::int32_t>(::getpid());
        if (readX11WindowProcess(display, child) == own)
            return true;
        Window rootReturn = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        bool found = false;
        XErrorTrap trap(display);
        if (XQueryTree(display, child, &rootReturn, &parent, &children, &count) && !trap.failed()) {
            for (unsigned index = 0; index < count && !found; ++index)
                found = readX11WindowProcess(display, children[index]) == own;
        }
        if (children)
            XFree(children);
        return found;
    }

    void handle(const std::vector<RecordedInput>& batch)
    {
        for (const auto& input : batch) {
            auto type = mouseDownType(input.detail);
            if (input.type != ButtonPress || !type || isOwnWindowAt(input.rootX, input.rootY))
                continue;
            auto screens = randrMonitors(record->queries(), DefaultRootWindow(record->queries()));
            ScreenPoint location { double(input.rootX), double(input.rootY) };
            if (!screens.empty())
                location = toGlobal({ input.rootX, input.rootY, 0, 0 }, screens.front()).origin;
            ApplicationEvent event;
            event.type = *type;
            event.flags = modifierFlagsOfX11State(input.state);
            event.location = location;
            monitors.deliverToOtherApplication(event);
        }
    }
};

EventMonitorsX11::EventMonitorsX11(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}

EventMonitorsX11::~EventMonitorsX11() = default;

std::shared_ptr<EventMonitorsX11> EventMonitorsX11::create(
    std::shared_ptr<PermissionStore> permissions, const std::optional<std::string>& display)
{
    auto impl = std::make_unique<Impl>(std::move(permissions));
    impl->record = InputRecordX11::create(display, InputRecordX11::Events::buttons,
        [raw = impl.get()](const std::vector<RecordedInput>& batch) { raw->handle(batch); });
    if (!impl->record)
        return nullptr;
    return std::shared_ptr<EventMonitorsX11>(new EventMonitorsX11(std::move(impl)));
}

EventMonitorToken EventMonitorsX11::addGlobalMonitor(std::uint64_t eventMask, GlobalHandler handler)
{
    return m_impl->monitors.addGlobalMonitor(eventMask, std::move(handler));
}

EventMonitorToken EventMonitorsX11::addLocalMonitor(std::uint64_t eventMask, LocalHandler handler)
{
    return m_impl->monitors.addLocalMonitor(eventMask, std::move(handler));
}

void EventMonitorsX11::removeMonitor(EventMonitorToken token)
{
    m_impl->monitors.removeMonitor(token);
}

bool EventMonitorsX11::preflightListenEventAccess() const
{
    return m_impl->monitors.preflightListenEventAccess();
}

std::optional<ApplicationEvent> EventMonitorsX11::deliverToApplication(const ApplicationEvent& event)
{
    return m_impl->monitors.deliverToApplication(event);
}

} // namespace orvek::platform
