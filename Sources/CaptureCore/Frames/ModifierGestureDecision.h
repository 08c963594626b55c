#pragma once

// Turns the raw phases that the key monitors report for a bare-modifier shortcut ("holdStart",
// "holdEnd", "doubleTap", or any other word for an interruption) and the passing of time into the
// shortcut's meaning: a tap, the start and end of a hold, or a cancellation, with one decision
// interval of 0.3 s.
//
// It has no clock of its own: every call carries the current time in seconds. The owner feeds each
// phase to `receive`, runs a timer while `needsTimer()` is true and calls `advance` on every tick.
// With holds not allowed a hold is still remembered, so its release reports a single tap.
//
// A plain value, owned and mutated on the main loop by the shortcut controller.

#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvek {

struct ModifierGestureDecision {
    enum class Output { tap, holdStart, holdEnd, cancel };

    static constexpr double interval = 0.3; // seconds

    std::optional<double> pressedAt; // when the key went down, while it is down
    std::optional<double> tapAt; // when a pending short press becomes a tap
    bool held = false; // a hold was decided (reported, or remembered when holds are not allowed)
    // End of the window a double tap opens: a release with a press recorded that comes no later
    // than this is swallowed. Every "holdStart" closes the window again.
    double suppressedUntil = -std::numeric_limits<double>::infinity();

    // One reported phase at `now`; returns the outputs in the order they are to be acted on.
    [[nodiscard]] std::vector<Output> receive(std::string_view phase, double now, bool allowHold);

    // The timer tick at `now`: decides a hold that has lasted the interval, or reports a pending
    // tap whose time has come.
    [[nodiscard]] std::vector<Output> advance(double now, bool allowHold);

    // True while a tap is pending, or while the key is down and no hold has been decided yet.
    [[nodiscard]] bool needsTimer() const;

    // pressedAt + interval while the key is down, otherwise the pending tap's time (or none).
    [[nodiscard]] std::optional<double> deadline() const;

    [[nodiscard]] bool isHolding() const { return held; }
};

[[nodiscard]] std::string toString(ModifierGestureDecision::Output output);

} // namespace orvek
