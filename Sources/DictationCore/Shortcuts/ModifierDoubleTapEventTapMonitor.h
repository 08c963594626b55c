#pragma once

// Recognises a quick double tap of one modifier key anywhere in the session: the same physical
// modifier key pressed and released twice, each press released less than 0.3 s after it began,
// the second press less than 0.3 s after the first release, no other modifier held at any point
// and no other key pressed in between. Each double tap is reported as emit(name, side) with the
// key's modifier name and side (KeyCodeTable::modifierKey; no side for fn): a double tap of the
// right Option key gives ("option", "right"). Every modifier key is watched at once; which one is
// bound to what is the owner's business.
//
// The monitor listens through an event tap on key downs and modifier changes and passes every
// event on unchanged. Times are wall-clock readings of the injected clock at the moment each event
// reached the process (TapEvent::arrivedAt, readingAtArrival()), so a main loop that gets to the
// events late still sees a quick double tap as quick; an event without an arrival is timed when
// it is handled. Both limits are strict.
//
// Hooks, called synchronously inside event handling: emit; invalidate at every key down and at
// every modifier press that can neither start nor complete a tap (another modifier held, or a
// press already in progress). A hook must not destroy the monitor.
//
// The two handlers are static and work on a State, so a state can be driven without a tap.
//
// Lifetime: create() yields nothing without accessibility trust (no prompt), or when the tap or
// its source cannot be made. The tap's user data is the monitor's state; destroying the monitor
// tears the tap down (disabled, source removed, invalidated) before the state goes, and emits
// nothing. A tap the system disabled is enabled again on the notice.
//
// Executors: the main loop.

#include "Platform/Events/EventTapHub.h"
#include "Platform/Events/KeyCodeTable.h"
#include "Platform/Permissions/AccessibilityTrust.h"
#include "Platform/Time/Clock.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvek {

class InstalledEventTap;

class ModifierDoubleTapEventTapMonitor {
public:
    using Emit = std::function<void(const std::string& name, const std::optional<std::string>& side)>;
    using Invalidate = std::function<void()>;
    // A wall-clock reading (ClockKind::wall).
    using Instant = std::chrono::nanoseconds;

    // The longest press of a tap and the longest pause between the two taps, both exclusive.
    static constexpr std::chrono::milliseconds tapLimit { 300 };

    struct ReleasedTap {
        std::uint16_t keyCode = 0;
        Instant at {};
    };

    struct ActivePress {
        std::uint16_t keyCode = 0;
        Instant pressedAt {};
        bool completesDoubleTap = false;
    };

    class State {
    public:
        State(Emit emit, Invalidate invalidate, std::shared_ptr<const platform::Clock> clock);

        std::optional<ReleasedTap> lastReleasedTap;
        std::optional<ActivePress> activePress;
        std::optional<platform::EventTapPort> eventTap;
        Emit emit;
        Invalidate invalidate;
        // The clock the tap callback reads.
        std::shared_ptr<const platform::Clock> clock;
    };

    // The facade's form: no invalidate hook.
    [[nodiscard]] static std::shared_ptr<ModifierDoubleTapEventTapMonitor> create(std::shared_ptr<platform::EventTapHub> taps,
        const platform::AccessibilityTrust& trust, Emit emit,
        std::shared_ptr<const platform::Clock> clock = platform::SystemClock::shared());
    [[nodiscard]] static std::shared_ptr<ModifierDoubleTapEventTapMonitor> create(std::shared_ptr<platform::EventTapHub> taps,
        const platform::AccessibilityTrust& trust, Invalidate invalidate, Emit emit,
        std::shared_ptr<const platform::Clock> clock = platform::SystemClock::shared());
    ~ModifierDoubleTapEventTapMonitor();
    ModifierDoubleTapEventTapMonitor(const ModifierDoubleTapEventTapMonitor&) = delete;
    ModifierDoubleTapEventTapMonitor& operator=(const ModifierDoubleTapEventTapMonitor&) = delete;

    [[nodiscard]] const State& state() const { return *m_state; }

    [[nodiscard]] static std::optional<platform::ModifierKey> modifierInfo(std::uint16_t keyCode);

    // Apply one event to a state. A key without a modifier-key row is ignored.
    static void handleFlagsChanged(State& state, std::uint16_t keyCode, std::uint64_t flags, Instant now);
    static void handleKeyDown(State& state);

    // The tap callback; userData is the State. Always passes the event on.
    static platform::TapAnswer handleEvent(platform::EventTapHub& hub, const platform::TapEvent& event, void* userData);

private:
    ModifierDoubleTapEventTapMonitor(std::unique_ptr<State> state, std::unique_ptr<InstalledEventTap> tap);

    // Declared before the tap, so that the tap is torn down first.
    std::unique_ptr<State> m_state;
    std::unique_ptr<InstalledEventTap> m_tap;
};

} // namespace orvek
