/*
 * Drives the state machine that turns presses of a modifier key into taps, holds and cancels,
 * using scripted times instead of a clock. Phase words go to receive() and timer ticks to
 * advance(), and both return the outputs that result. A press still down after 0.3 s becomes a
 * hold; a shorter one leaves a pending tap, which a tick reports 0.3 s after the release unless
 * another word drops it first. The state carries over from call to call, so the order of the steps
 * matters.
 */
#include "CaptureCore/Frames/ModifierGestureDecision.h"

#include <gtest/gtest.h>
#include <limits>

using namespace orvek;
using DecisionOutput = ModifierGestureDecision::Output;

namespace {

// One event of a script: a phase word given to receive(), or "tick" for advance().
struct Step {
    // Words that receive() has no special meaning for can be used too: "whatever" drops a pending
    // tap just as "interrupted" does.
    std::string event;
    double time;
    std::vector<DecisionOutput> expected;
};

struct Script {
    const char* name;
    bool allowHold;
    std::vector<Step> steps;
    // Whether a press or a tap is still undecided after the last step, so that the caller has to
    // keep ticking.
    bool needsTimerAfter;
};

// Spells out the output names, so that a failed step can be read without looking up enum values.
std::string describe(const std::vector<DecisionOutput>& outputs)
{
    std::string text = "[";
    for (DecisionOutput output : outputs)
        text += toString(output) + " ";
    return text + "]";
}

} // namespace

TEST(ModifierGestureDecisionTest, TimelinesGiveTheirOutputs)
{
    const std::vector<DecisionOutput> none;
    // When no tick came in time, a release after 0.35 s reports the start and end of the hold
    // together, so a start is not left out. In the script with a second press, the first tap would
    // be due at 10.4; the silent tick at 10.45 shows that it was dropped. The second release
    // carries the time 10.3, so its tap is due at 10.6 and appears at 10.61.
    const Script scripts[] = {
        { "short press becomes a tap on the tick", true,
            { { "holdStart", 10.0, none }, { "holdEnd", 10.1, none }, { "tick", 10.39, none },
                { "tick", 10.4, { DecisionOutput::tap } }, { "tick", 10.5, none } },
            false },
        { "double tap swallows the pending tap and a later release", true,
            { { "holdStart", 10.0, none }, { "holdEnd", 10.1, none }, { "doubleTap", 10.2, none },
                { "holdEnd", 10.3, none }, { "tick", 10.6, none } },
            false },
        { "hold allowed", true,
            { { "holdStart", 10.0, none }, { "tick", 10.29, none }, { "tick", 10.3, { DecisionOutput::holdStart } },
                { "tick", 11.0, none }, { "holdEnd", 12.0, { DecisionOutput::holdEnd } } },
            false },
        { "hold not allowed reports one tap on release", false,
            { { "holdStart", 10.0, none }, { "tick", 10.3, none }, { "tick", 11.0, none },
                { "holdEnd", 12.0, { DecisionOutput::tap } } },
            false },
        { "long press without a tick, holds allowed", true,
            { { "holdStart", 10.0, none }, { "holdEnd", 10.35, { DecisionOutput::holdStart, DecisionOutput::holdEnd } } }, false },
        { "long press without a tick, holds not allowed", false,
            { { "holdStart", 10.0, none }, { "holdEnd", 10.35, { DecisionOutput::tap } } }, false },
        { "hold interrupted by another word", true,
            { { "holdStart", 10.0, none }, { "tick", 10.3, { DecisionOutput::holdStart } },
                { "interrupted", 10.8, { DecisionOutput::cancel } }, { "holdEnd", 11.0, none } },
            false },
        { "hold (not allowed) interrupted by a double tap", false,
            { { "holdStart", 10.0, none }, { "tick", 10.3, none }, { "doubleTap", 10.8, { DecisionOutput::cancel } } }, false },
        { "press interrupted before it became a hold", true,
            { { "holdStart", 10.0, none }, { "interrupted", 10.1, none }, { "tick", 10.5, none } }, false },
        { "pending tap interrupted", true,
            { { "holdStart", 10.0, none }, { "holdEnd", 10.1, none }, { "whatever", 10.2, none },
                { "tick", 10.5, none } },
            false },
        { "second press drops the pending tap", true,
            { { "holdStart", 10.0, none }, { "holdEnd", 10.1, none }, { "holdStart", 10.2, none },
                { "tick", 10.45, none }, { "holdEnd", 10.3, none }, { "tick", 10.55, none },
                { "tick", 10.61, { DecisionOutput::tap } } },
            false },
        { "release without a press", true, { { "holdEnd", 10.0, none }, { "tick", 11.0, none } }, false },
        { "key still down before the interval", true, { { "holdStart", 10.0, none }, { "tick", 10.2, none } }, true },
        { "tap pending", true, { { "holdStart", 10.0, none }, { "holdEnd", 10.1, none } }, true },
    };
    for (const Script& script : scripts) {
        // A new decision for each script keeps a pending press or tap from leaking into the next
        // one.
        ModifierGestureDecision decision;
        for (const Step& step : script.steps) {
            const auto outputs = step.event == "tick" ? decision.advance(step.time, script.allowHold)
                                                      : decision.receive(step.event, step.time, script.allowHold);
            EXPECT_EQ(outputs, step.expected) << script.name << ": " << step.event << " at " << step.time
                                              << " gave " << describe(outputs);
        }
        EXPECT_EQ(decision.needsTimer(), script.needsTimerAfter) << script.name;
    }
}

TEST(ModifierGestureDecisionTest, DeadlineAndTimerFollowTheState)
{
    // The deadline follows whatever is awaited: the press at 10.0 gives 10.3, its release at 10.1
    // moves it to 10.4, and the new press at 11.0 gives 11.3.
    ModifierGestureDecision decision;
    EXPECT_FALSE(decision.needsTimer());
    EXPECT_EQ(decision.deadline(), std::nullopt);

    (void)decision.receive("holdStart", 10.0, true);
    EXPECT_TRUE(decision.needsTimer());
    EXPECT_DOUBLE_EQ(decision.deadline().value(), 10.3);

    (void)decision.receive("holdEnd", 10.1, true);
    EXPECT_TRUE(decision.needsTimer());
    EXPECT_DOUBLE_EQ(decision.deadline().value(), 10.4);

    (void)decision.receive("holdStart", 11.0, true);
    (void)decision.advance(11.3, true);
    EXPECT_TRUE(decision.isHolding());
    // A deadline can exist while no timer is needed, so a caller must ask needsTimer() and not go
    // by the deadline alone.
    EXPECT_FALSE(decision.needsTimer()) << "no timer while holding";
    EXPECT_DOUBLE_EQ(decision.deadline().value(), 11.3) << "the press time + 0.3 while the key is down";
}

TEST(ModifierGestureDecisionTest, DoubleTapWindowSwallowsAReleaseThatFindsAPress)
{
    ModifierGestureDecision decision;
    (void)decision.receive("doubleTap", 10.0, true);
    EXPECT_DOUBLE_EQ(decision.suppressedUntil, 10.3);
    (void)decision.receive("holdStart", 10.1, true);
    // Minus infinity stands for no window, since no release time can fall at or before it.
    EXPECT_EQ(decision.suppressedUntil, -std::numeric_limits<double>::infinity()) << "a press closes the window";
    (void)decision.receive("interrupted", 10.15, true);
    EXPECT_EQ(decision.suppressedUntil, -std::numeric_limits<double>::infinity()) << "other words keep it";

    // The transitions never leave a press inside the window; set one up directly.
    struct Case {
        double release;
        bool held;
        std::vector<DecisionOutput> expected;
    };
    // The window includes its end: a release at 10.3 is swallowed without output, yet still clears
    // the press and the hold. At 10.31 the normal rules apply again, so a held key reports its
    // end, and the unheld press of 0.11 s leaves a pending tap.
    const Case cases[] = {
        { 10.3, false, {} },
        { 10.3, true, {} },
        { 10.31, false, {} }, // a short press after the window: a tap becomes pending
        { 10.31, true, { DecisionOutput::holdEnd } },
    };
    for (const Case& c : cases) {
        ModifierGestureDecision windowed;
        windowed.pressedAt = 10.2;
        windowed.held = c.held;
        windowed.suppressedUntil = 10.3;
        EXPECT_EQ(windowed.receive("holdEnd", c.release, true), c.expected) << c.release << " held " << c.held;
        EXPECT_EQ(windowed.pressedAt, std::nullopt);
        EXPECT_FALSE(windowed.held);
        EXPECT_EQ(windowed.tapAt.has_value(), c.release > 10.3 && !c.held) << c.release;
    }
}
