#pragma once

// The application's event monitors: handlers that see the session's keyboard and mouse-button
// events as the application receives them (the session's event taps, which see every key before
// any application does, are EventTapHub.h).
//
// - A global monitor sees the events aimed at other applications, never the application's own,
//   and only while the process has listen-event access; its handler can only look.
// - A local monitor sees the application's own events before they reach its windows; its handler
//   answers the event to pass on (the same one or a changed one), or nothing to drop it. Local
//   monitors run in the order they were added, each on what the previous one passed on.
// Each monitor is added for an event mask (the eventMaskBit() of its event types, or one of the
// masks of EventMonitorMask) and gets events of those types only; adding one always succeeds and
// gives a token, and removeMonitor() with that token ends it: once it returns, the handler is
// never called again, not even for the rest of an event being delivered. A handler may add and
// remove monitors (its own included).
//
// preflightListenEventAccess() answers, without asking the user, whether global monitors receive
// events now: it is the listen-event kind of the permission store (PermissionStore.h).
//
// Events carry their type, the macOS virtual key code of their key (KeyCodeTable.h; 0 for mouse
// buttons), the modifier flags of ModifierFlags.h (0 when the event has none), the characters the
// key types without modifiers (nothing when it types none), whether a key down is an auto-repeat,
// the pointer location in global coordinates, and the window number of the application's panel
// the event is aimed at (Panel::windowNumber(); 0 when none: events of other applications).
//
// Back ends: the process's monitors (systemEventMonitors()) are the X11 ones (EventMonitorsX11.h)
// when the display opens, the in-process model (EventMonitorsModel.h) otherwise; tests drive the
// model. The X11 back end observes no keys of other applications: its global monitors get mouse
// buttons only.
//
// Executors: the main loop. Add and remove there; handlers run there.

#include "Platform/Screen/ScreenGeometry.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvek::platform {

// Types of monitored events, with the raw values of the system's event types.
enum class ApplicationEventType : std::uint32_t {
    leftMouseDown = 1,
    rightMouseDown = 3,
    keyDown = 10,
    keyUp = 11,
    flagsChanged = 12,
    otherMouseDown = 25,
};

// The mask bit of an event type.
[[nodiscard]] constexpr std::uint64_t eventMaskBit(ApplicationEventType type)
{
    return std::uint64_t { 1 } << static_cast<std::uint32_t>(type);
}

struct EventMonitorMask {
    // Key down and key up (0xC00).
    static constexpr std::uint64_t keys
        = eventMaskBit(ApplicationEventType::keyDown) | eventMaskBit(ApplicationEventType::keyUp);
    // Left and right mouse down (0xA).
    static constexpr std::uint64_t leftAndRightMouseDown
        = eventMaskBit(ApplicationEventType::leftMouseDown) | eventMaskBit(ApplicationEventType::rightMouseDown);
    // Left, right and other mouse down.
    static constexpr std::uint64_t anyMouseDown
        = leftAndRightMouseDown | eventMaskBit(ApplicationEventType::otherMouseDown);
    // A modifier key pressed or released (0x1000).
    static constexpr std::uint64_t flagsChanged = eventMaskBit(ApplicationEventType::flagsChanged);
};

struct ApplicationEvent {
    ApplicationEventType type = ApplicationEventType::keyDown;
    std::uint16_t keyCode = 0;
    std::uint64_t flags = 0;
    std::optional<std::string> charactersIgnoringModifiers;
    bool isRepeat = false;
    ScreenPoint location;
    std::uint32_t windowNumber = 0;

    bool operator==(const ApplicationEvent&) const = default;
};

struct EventMonitorToken {
    std::uint64_t identifier = 0;
    bool operator==(const EventMonitorToken&) const = default;
};

class EventMonitors {
public:
    using GlobalHandler = std::function<void(const ApplicationEvent& event)>;
    // The event to pass on, or nothing to drop it.
    using LocalHandler = std::function<std::optional<ApplicationEvent>(const ApplicationEvent& event)>;

    virtual ~EventMonitors() = default;

    [[nodiscard]] virtual EventMonitorToken addGlobalMonitor(std::uint64_t eventMask, GlobalHandler handler) = 0;
    [[nodiscard]] virtual EventMonitorToken addLocalMonitor(std::uint64_t eventMask, LocalHandler handler) = 0;
    // Ends a monitor; an unknown token does nothing.
    virtual void removeMonitor(EventMonitorToken token) = 0;

    [[nodiscard]] virtual bool preflightListenEventAccess() const = 0;

    // Runs an event aimed at this application through the local monitors of its type, in the
    // order they were added: what reaches the window, nothing when a monitor dropped it. The
    // window layer (Panel.h) calls it for every mouse-button down and key event it delivers.
    virtual std::optional<ApplicationEvent> deliverToApplication(const ApplicationEvent& event) = 0;
};

// The process's monitors.
[[nodiscard]] std::shared_ptr<EventMonitors> systemEventMonitors();

} // namespace orvek::platform
