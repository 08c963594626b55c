#include "OrvekNative/Design/DetailBackNavigation.h"

#include "Platform/Events/ModifierFlags.h"
#include "Platform/UI/KeyShortcut.h"
#include "Platform/UI/Panel.h"
#include "Platform/UI/TextInputClient.h"

namespace orvek {

namespace ui = platform::ui;
using platform::ApplicationEvent;
using platform::ApplicationEventType;

DetailBackNavigation::Anchor::Anchor()
    : View({})
{
    setTakesNoHits(true);
}

DetailBackNavigation::Anchor::~Anchor()
{
    stop();
}

void DetailBackNavigation::Anchor::stop()
{
    if (m_monitor && m_monitors)
        m_monitors->removeMonitor(*m_monitor);
    m_monitor.reset();
    m_monitors.reset();
}

void DetailBackNavigation::Anchor::viewDidMoveToWindow()
{
    View::viewDidMoveToWindow();
    stop();
    auto panel = window();
    if (!panel)
        return;
    auto monitors = panel->applicationWindows()->eventMonitors();
    if (!monitors)
        return;
    std::weak_ptr<Anchor> weak = std::static_pointer_cast<Anchor>(shared_from_this());
    m_monitor = monitors->addLocalMonitor(
        platform::eventMaskBit(ApplicationEventType::keyDown) | platform::eventMaskBit(ApplicationEventType::otherMouseUp),
        [weak](const ApplicationEvent& event) -> std::optional<ApplicationEvent> {
            auto anchor = weak.lock();
            return anchor ? anchor->handle(event) : std::optional<ApplicationEvent>(event);
        });
    m_monitors = std::move(monitors);
}

std::optional<ApplicationEvent> DetailBackNavigation::Anchor::handle(const ApplicationEvent& event)
{
    auto panel = window();
    if (!m_enabled || !panel || !panel->isKeyWindow() || event.windowNumber != panel->windowNumber()
        || panel->attachedSheet())
        return event;
    const auto* textView = dynamic_cast<const platform::TextInputClient*>(panel->firstResponder());
    const bool editing = textView && textView->isEditable();
    bool matches = false;
    if (event.type == ApplicationEventType::keyDown) {
        const platform::KeyEvent key { event.keyCode, event.charactersIgnoringModifiers.value_or(""),
            static_cast<std::uint32_t>(event.flags) };
        constexpr ui::KeyShortcut back { leftBracketKeyCode, platform::ModifierFlags::command };
        constexpr ui::KeyShortcut delete_ { deleteKeyCode, 0 };
        matches = !editing && (back.matches(key) || delete_.matches(key));
    } else if (event.type == ApplicationEventType::otherMouseUp) {
        matches = !editing && event.buttonNumber == backButtonNumber;
    }
    if (!matches)
        return event;
    if (m_goBack) {
        auto action = m_goBack; // the action may replace it
        action();
    }
    return std::nullopt;
}

ui::Element DetailBackNavigation::body() const
{
    return ui::hostedView([] { return std::make_shared<Anchor>(); },
        [enabled = enabled, goBack = goBack](platform::View& view) {
            auto& anchor = static_cast<Anchor&>(view);
            anchor.setEnabled(enabled);
            anchor.setGoBack(goBack);
        },
        [](platform::View& view) { static_cast<Anchor&>(view).stop(); });
}

} // namespace orvek
