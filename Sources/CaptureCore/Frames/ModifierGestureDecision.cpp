#include "CaptureCore/Frames/ModifierGestureDecision.h"

namespace orvek {

using Output = ModifierGestureDecision::Output;

namespace {

std::vector<Output> holdOrTap(bool allowHold, std::vector<Output> holdOutputs)
{
    if (allowHold)
        return holdOutputs;
    return { Output::tap };
}

} // namespace

std::vector<Output> ModifierGestureDecision::receive(std::string_view phase, double now, bool allowHold)
{
    if (phase == "holdStart") {
        pressedAt = now;
        tapAt.reset();
        held = false;
        suppressedUntil = -std::numeric_limits<double>::infinity();
        return {};
    }

    if (phase == "holdEnd") {
        if (!pressedAt)
            return {};
        // A release inside the window a double tap opened is swallowed. The other transitions keep
        // this from happening today (a double tap forgets the press, a new press closes the window);
        // the check keeps the rule in one place should the key monitors ever report otherwise.
        if (now <= suppressedUntil) {
            pressedAt.reset();
            held = false;
            return {};
        }
        if (held) {
            pressedAt.reset();
            held = false;
            return holdOrTap(allowHold, { Output::holdEnd });
        }
        if (now - *pressedAt >= interval) {
            // A long press that no tick decided yet: the hold starts and ends at once.
            pressedAt.reset();
            return holdOrTap(allowHold, { Output::holdStart, Output::holdEnd });
        }
        pressedAt.reset();
        tapAt = now + interval;
        return {};
    }

    const bool wasHeld = held;
    pressedAt.reset();
    tapAt.reset();
    held = false;
    if (phase == "doubleTap")
        suppressedUntil = now + interval;
    if (wasHeld)
        return { Output::cancel };
    return {};
}

std::vector<Output> ModifierGestureDecision::advance(double now, bool allowHold)
{
    if (pressedAt && now >= *pressedAt + interval && !held) {
        held = true;
        if (allowHold)
            return { Output::holdStart };
        return {};
    }
    if (tapAt && now >= *tapAt) {
        tapAt.reset();
        return { Output::tap };
    }
    return {};
}

bool ModifierGestureDecision::needsTimer() const
{
    return tapAt.has_value() || (pressedAt.has_value() && !held);
}

std::optional<double> ModifierGestureDecision::deadline() const
{
    if (pressedAt)
        return *pressedAt + interval;
    return tapAt;
}

std::string toString(ModifierGestureDecision::Output output)
{
    switch (output) {
    case Output::tap:
        return "tap";
    case Output::holdStart:
        return "holdStart";
    case Output::holdEnd:
        return "holdEnd";
    case Output::cancel:
        return "cancel";
    }
    return "tap";
}

} // namespace orvek
