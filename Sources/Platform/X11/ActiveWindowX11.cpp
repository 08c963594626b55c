#include "Platform/X11/ActiveWindowX11.h"

#include "Platform/Notifications/ApplicationNotifications.h"
#include "Platform/Notifications/NotificationCenter.h"
#include "Platform/X11/X11Connection.h"
#include "Platform/X11/X11Properties.h"

#include <mutex>
#include <set>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "Platform/X11/XErrorTrap.h"

namespace orvek::platform {

namespace {

// The window of _NET_ACTIVE_WINDOW; nothing for none (0) or when no window manager sets it.
std::optional<Window> activeWindowOf(Display* display, Window root, Atom netActiveWindow)
{
    auto active = readX11Cardinals(display, root, netActiveWindow, XA_WINDOW, 1);
    if (active.empty() || active.front() == 0)
        return std::nullopt;
    return Window(active.front());
}

// The class part of WM_CLASS: the instance name, a NUL, the class name, a NUL.
std::optional<std::string> applicationNameOf(Display* display, Window window)
{
    auto value = readX11Text(display, window, XA_WM_CLASS, XA_STRING);
    if (!value)
        return std::nullopt;
    auto end = value->find('\0');
    if (end == std::string::npos)
        return std::nullopt;
    auto name = value->substr(end + 1);
    if (auto trailing = name.find('\0'); trailing != std::string::npos)
        name.resize(trailing);
    return name.empty() ? std::nullopt : std::optional(name);
}

std::optional<RunningApplication> applicationOfWindow(Display* display, Window window)
{
    auto pid = readX11WindowProcess(display, window);
    if (!pid)
        return std::nullopt;
    return RunningApplication { *pid, std::nullopt, false, applicationNameOf(display, window) };
}

} // namespace

struct ActiveWindowX11::Impl {
    NotificationCenter* notifications = nullptr;
    std::unique_ptr<X11Connection> connection;
    mutable std::mutex mutex; // guards the connection and `frontmost`
    Window root = 0;
    Atom netActiveWindow = 0;
    Atom netClientList = 0;
    std::optional<std::int32_t> frontmost; // the application last announced (or found at start)

    Display* display() const { return connection->display(); }

    std::optional<std::int32_t> frontmostProcess() const
    {
        auto active = activeWindowOf(display(), root, netActiveWindow);
        return active ? readX11WindowProcess(display(), *active) : std::nullopt;
    }

    // On the main loop.
    void readEvents()
    {
        std::optional<std::int32_t> activated;
        {
            std::lock_guard lock(mutex);
            // The property reads below are round trips that may queue further events: read until
            // none is left, as no new input on the descriptor would announce them.
            while (XPending(display()) > 0) {
                bool changed = false;
                while (XPending(display()) > 0) {
                    XEvent event;
                    XNextEvent(display(), &event);
                    changed = changed || (event.type == PropertyNotify && event.xproperty.atom == netActiveWindow);
                }
                if (!changed)
                    continue;
                auto now = frontmostProcess();
                if (now && now != frontmost)
                    activated = now;
                frontmost = now;
            }
        }
        if (!activated)
            return;
        if (*activated == static_cast<std::int32_t>(::getpid()))
            notifications->post(applicationDidBecomeActiveNotification);
        notifications->post(workspaceDidActivateApplicationNotification);
    }
};

ActiveWindowX11::ActiveWindowX11(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}

ActiveWindowX11::~ActiveWindowX11() = default;

std::shared_ptr<ActiveWindowX11> ActiveWindowX11::create(NotificationCenter& notifications, const std::optional<std::string>& display)
{
    auto connection = X11Connection::open(display);
    if (!connection)
        return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->notifications = &notifications;
    Display* opened = connection->display();
    impl->root = DefaultRootWindow(opened);
    impl->netActiveWindow = XInternAtom(opened, "_NET_ACTIVE_WINDOW", False);
    impl->netClientList = XInternAtom(opened, "_NET_CLIENT_LIST", False);
    XSelectInput(opened, impl->root, PropertyChangeMask);
    impl->connection = std::move(connection);
    impl->frontmost = impl->frontmostProcess();
    auto* raw = impl.get();
    raw->connection->watch([raw] { raw->readEvents(); });
    return std::shared_ptr<ActiveWindowX11>(new ActiveWindowX11(std::move(impl)));
}

std::optional<ActiveWindowX11::ActiveWindow> ActiveWindowX11::activeWindow() const
{
    auto& impl = *m_impl;
    std::lock_guard lock(impl.mutex);
    auto active = activeWindowOf(impl.display(), impl.root, impl.netActiveWindow);
    // The round trips may have read activation events into Xlib's queue.
    impl.connection->wakeSoon();
    if (!active)
        return std::nullopt;
    return ActiveWindow { applicationOfWindow(impl.display(), *active), readX11WindowTitle(impl.display(), *active) };
}

std::vector<RunningApplication> ActiveWindowX11::applications() const
{
    auto& impl = *m_impl;
    std::lock_guard lock(impl.mutex);
    std::vector<RunningApplication> applications;
    std::set<std::int32_t> seen;
    for (auto window : readX11Cardinals(impl.display(), impl.root, impl.netClientList, XA_WINDOW, 65536)) {
        auto application = applicationOfWindow(impl.display(), Window(window));
        if (application && seen.insert(application->processIdentifier).second)
            applications.push_back(std::move(*application));
    }
    impl.connection->wakeSoon();
    return applications;
}

std::shared_ptr<ActiveWindowX11> ActiveWindowX11::process()
{
    static const auto watcher = create(NotificationCenter::defaultCenter());
    return watcher;
}

} // namespace orvek::platform
