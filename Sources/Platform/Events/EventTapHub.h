#pragma once

// The session's keyboard event taps: callbacks that see every key event typed in any application
// before that application does, and that may withhold an event from it.
//
// A caller creates a tap for the event types of a mask, with a callback and an untyped user-data
// pointer that the callback receives, makes the tap's source and adds the source to the main loop:
// from then on, while the tap is enabled, the hub calls the callback on the main loop for every
// event of its mask. Making a tap and making its source can each fail (nothing is returned). A tap
// is enabled when made.
//
// Order and withholding: every tap is inserted at the head of the session's tap list, so a newer
// tap sees an event before the older ones. An active tap that answers `withhold` hides the event
// from every later tap and from the application in front; a listen-only tap's answer is ignored.
//
// Disable notices: when the system disables a tap (its callback took too long, or user input
// switched it off), the callback receives a notice of type tapDisabledByTimeout or
// tapDisabledByUserInput whatever its mask; the tap stays disabled until someone enables it again
// (a monitor does so from its callback).
//
// Lifetime of the user data: the hub calls a tap only while it is valid, enabled and its source is
// on the main loop. Once removeSource() or invalidateTap() returns, the tap is never called again,
// not even for the rest of an event being delivered; so an owner that removes its source and
// invalidates its tap before freeing the user data never sees a call into freed memory. A
// callback may create, enable, remove and invalidate taps (its own included).
//
// Watched keys: setWatchedKeyCodes() tells the hub which keys other than the modifier keys a tap's
// owner matches against. A back end that must not see typed text (the X11 one) passes those keys
// and the modifier keys with their codes, and every other key as KeyCodeTable::otherKey.
//
// Back ends: the process's hub (systemEventTapHub()) is the X11 one (EventTapHubX11.h) when the
// display opens, the in-process model (EventTapHubModel.h) otherwise; tests drive the model. The
// X11 hub sees the same events but can only listen, never withhold: a matched event still reaches
// the application in front, and every tap sees every event.
//
// Events carry the macOS virtual key code of their key (KeyCodeTable.h) and 64-bit flags whose
// modifier bits are those of ModifierFlags.h.
//
// Arrival: an event carries the moment it reached the process (an uptime reading of the hub's
// clock) when the back end knows it. The main loop may get to an event late (it was drawing, or
// capturing the screen); an owner that times what keys do goes by that moment, never by when its
// callback runs: readingAtArrival() turns it into a reading of any kind. Events that arrived and
// wait for the main loop are delivered at once by deliverArrivedEvents(), which an owner calls
// before it decides anything on the passing of time (a pending tap that became due), so that it
// has seen every event that came before.
//
// Executors: the main loop. Create, enable, remove and invalidate there; callbacks run there.

#include "Platform/Time/Clock.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace orvek::platform {

class EventTapHub;

// Types of tapped events, with the raw values of the system's event types. The two disable
// notices are never in a mask.
enum class TapEventType : std::uint32_t {
    keyDown = 10,
    keyUp = 11,
    flagsChanged = 12,
    tapDisabledByTimeout = 0xFFFFFFFE,
    tapDisabledByUserInput = 0xFFFFFFFF,
};

// The mask bit of an event type (keyDown, keyUp, flagsChanged).
[[nodiscard]] constexpr std::uint64_t eventMaskBit(TapEventType type)
{
    return std::uint64_t { 1 } << static_cast<std::uint32_t>(type);
}

// One keyboard event: key down, key up or a change of the modifier flags (a modifier key pressed
// or released: keyCode is that key), or a disable notice (key code and flags 0).
struct TapEvent {
    TapEvent() = default;
    TapEvent(TapEventType type, std::uint16_t keyCode, std::uint64_t flags,
        std::optional<std::chrono::nanoseconds> arrivedAt = std::nullopt)
        : type(type)
        , keyCode(keyCode)
        , flags(flags)
        , arrivedAt(arrivedAt)
    {
    }

    TapEventType type = TapEventType::keyDown;
    std::uint16_t keyCode = 0;
    std::uint64_t flags = 0;
    // When the event reached the process (an uptime reading of the hub's clock); nothing when the
    // back end hands it over as it comes (the model), which is then its moment.
    std::optional<std::chrono::nanoseconds> arrivedAt;

    // The same key event: when it arrived is not part of what it is.
    bool operator==(const TapEvent& other) const
    {
        return type == other.type && keyCode == other.keyCode && flags == other.flags;
    }
};

// The reading of `kind` on `clock` at the moment an event arrived (`arrivedAt`, an uptime reading
// of the same clock): now, less the time since it arrived; now when it arrived in the future.
[[nodiscard]] std::chrono::nanoseconds readingAtArrival(const Clock& clock, ClockKind kind, std::chrono::nanoseconds arrivedAt);

enum class EventTapOption {
    active, // may withhold events
    listenOnly,
};

enum class TapAnswer { pass, withhold };

// The callback of a tap: the hub that calls it, the event and the tap's user data.
using EventTapCallback = TapAnswer (*)(EventTapHub& hub, const TapEvent& event, void* userData);

// Handles of a tap and of its source. A handle of a tap that was invalidated names nothing: every
// operation on it does nothing.
struct EventTapPort {
    std::uint64_t identifier = 0;
    bool operator==(const EventTapPort&) const = default;
};
struct EventTapSource {
    std::uint64_t identifier = 0;
    bool operator==(const EventTapSource&) const = default;
};

class EventTapHub {
public:
    virtual ~EventTapHub() = default;

    // A tap inserted at the head of the list, enabled; nothing when it cannot be made.
    [[nodiscard]] virtual std::optional<EventTapPort> createTap(
        EventTapOption option, std::uint64_t eventMask, EventTapCallback callback, void* userData) = 0;
    // The tap's source, not yet on the main loop; nothing when it cannot be made.
    [[nodiscard]] virtual std::optional<EventTapSource> createSource(EventTapPort tap) = 0;
    virtual void addSource(EventTapSource source) = 0;
    virtual void removeSource(EventTapSource source) = 0;
    virtual void enableTap(EventTapPort tap, bool enable) = 0;
    // Ends the tap for good, with its sources.
    virtual void invalidateTap(EventTapPort tap) = 0;
    // Replaces the keys (virtual key codes, modifier keys aside) the tap's owner watches.
    virtual void setWatchedKeyCodes(EventTapPort tap, std::vector<std::uint16_t> keyCodes) = 0;

    // Delivers now, to the taps, every event that has arrived and waits for the main loop. Not
    // from inside a callback (it does nothing there).
    virtual void deliverArrivedEvents() = 0;
    // While a callback runs: when the event it was given arrived (TapEvent::arrivedAt), so that
    // hooks called from inside the callback can time what the event caused; nothing outside a
    // delivery or for an event without an arrival.
    [[nodiscard]] virtual std::optional<std::chrono::nanoseconds> deliveredEventArrival() const = 0;
};

// The process's hub.
[[nodiscard]] std::shared_ptr<EventTapHub> systemEventTapHub();

} // namespace orvek::platform
