/*
 * Checks how a floating panel moves, how an animated move ends early, where the panel may be
 * placed and whether it can become key or main. The moves run in virtual time: a test starts one,
 * lets the scheduler go idle so that the animation begins, and then advances the clock and reads
 * the frame. The starting run has to come before the clock moves, because progress is measured
 * from it. Expected positions follow a cubic ease-out over 0.44 s.
 */
#include "OrvekNative/Screen/FloatingPanel.h"
#include "ScreenTestFixture.h"

#include <chrono>
#include <cmath>

using namespace orvek;
using namespace orvek::platform;
using namespace std::chrono_literals;

namespace {

// Each test gets a panel already ordered front, and can make more on the same window model.
class FloatingPanelTest : public orvek::testing::ScreenTestFixture {
protected:
    std::shared_ptr<FloatingPanel> makePanel()
    {
        // The origin (100, 100) is the base of the distances below: a move to x 500 covers 400
        // points, one to y 300 covers 200.
        auto made = std::make_shared<FloatingPanel>(windows, ScreenRect { { 100, 100 }, { 200, 50 } });
        made->orderFront();
        return made;
    }

    // Moves virtual time without running the main loop in between, then runs it: the next step of
    // an animation sees all of that time at once.
    void jump(std::chrono::nanoseconds by)
    {
        // Lets a step fall at exactly 220 ms. With steps a sixtieth of a second apart, the nearest
        // one before it would be the 13th, at about 216.7 ms.
        scheduler.clock()->advance(by);
        scheduler.runUntilIdle();
    }

    // Initialised after the base fixture, whose window model it needs.
    std::shared_ptr<FloatingPanel> panel = makePanel();
};

} // namespace

TEST_F(FloatingPanelTest, AnimatedMoveEasesOutAndArrivesAfterTheDuration)
{
    panel->move({ 500, 300 }, FloatingPanel::Animation::animated);
    EXPECT_EQ(panel->frame().origin, (ScreenPoint { 100, 100 })) << "the move starts after move() returns";
    // Starts the animation without letting time pass, so the panel is still at its origin and the
    // 220 ms below count from here.
    scheduler.runUntilIdle();
    EXPECT_EQ(panel->frame().origin, (ScreenPoint { 100, 100 }));

    jump(220ms); // half the duration: 1 - 0.5^3 = 87.5 % of the way
    // That is x 450 and, on the next line, y 275.
    EXPECT_NEAR(panel->frame().origin.x, 100 + 400 * 0.875, 1e-9);
    EXPECT_NEAR(panel->frame().origin.y, 100 + 200 * 0.875, 1e-9);
    EXPECT_TRUE(panel->isMoving());

    scheduler.advance(220ms + FloatingPanel::moveStep); // the first step at or after 0.44 s
    // Compared exactly: the last step has to land on the target and not merely close to it.
    EXPECT_EQ(panel->frame().origin, (ScreenPoint { 500, 300 }));
    EXPECT_FALSE(panel->isMoving());
}

TEST_F(FloatingPanelTest, AnimatedMoveStepsEverySixtiethOfASecond)
{
    panel->move({ 500, 100 }, FloatingPanel::Animation::animated);
    scheduler.runUntilIdle();
    scheduler.advance(FloatingPanel::moveStep);
    // About 0.038 of the duration. The ease-out turns that into roughly 11 % of the way, so x is
    // near 143.8 after one step. Using moveStep itself keeps any rounding of the step out of the
    // comparison.
    double p = std::chrono::duration<double>(FloatingPanel::moveStep).count() / 0.44;
    EXPECT_NEAR(panel->frame().origin.x, 100 + 400 * (1 - std::pow(1 - p, 3)), 1e-9);
}

TEST_F(FloatingPanelTest, CancelledMoveStaysWhereItWasAndTheNextStartsThere)
{
    using Cancel = std::function<void(FloatingPanel&)>;
    const std::pair<const char*, Cancel> cancellations[] = {
        { "another move", [](FloatingPanel& p) { p.move({ 100, 100 }, FloatingPanel::Animation::animated); } },
        { "orderOut", [](FloatingPanel& p) { p.orderOut(); } },
        { "close", [](FloatingPanel& p) { p.close(); } },
    };
    for (const auto& [name, cancel] : cancellations) {
        SCOPED_TRACE(name);
        // A new panel for each case, since the cancellations leave theirs in different states.
        auto moving = makePanel();
        moving->move({ 500, 100 }, FloatingPanel::Animation::animated);
        scheduler.runUntilIdle();
        jump(220ms);
        double halfWay = moving->frame().origin.x;
        EXPECT_NEAR(halfWay, 450, 1e-9);

        cancel(*moving);
        // Converted to a string because comparing two `const char*` values would compare
        // addresses.
        if (std::string(name) == "another move") {
            // The new animation starts from where the old one stopped: its first step is there.
            scheduler.runUntilIdle();
            EXPECT_NEAR(moving->frame().origin.x, halfWay, 1e-9);
            jump(220ms);
            // From 450 back towards 100, 87.5 % of the way is 143.75.
            EXPECT_NEAR(moving->frame().origin.x, halfWay + (100 - halfWay) * 0.875, 1e-9);
            scheduler.advance(1s);
            EXPECT_EQ(moving->frame().origin.x, 100);
        } else {
            // One second is longer than the whole 0.44 s animation, so a step that survived the
            // cancellation would show.
            scheduler.advance(1s);
            EXPECT_EQ(moving->frame().origin.x, halfWay) << "no step after the cancellation";
            EXPECT_FALSE(moving->isMoving());
        }
    }
}

TEST_F(FloatingPanelTest, MoveWithoutAnimationIsImmediateAndStopsARunningOne)
{
    panel->move({ 500, 100 }, FloatingPanel::Animation::animated);
    scheduler.runUntilIdle();
    panel->move({ 300, 200 }, FloatingPanel::Animation::none);
    // Read before the scheduler runs again, so the move must have taken effect inside the call.
    EXPECT_EQ(panel->frame().origin, (ScreenPoint { 300, 200 }));
    scheduler.advance(1s);
    EXPECT_EQ(panel->frame().origin, (ScreenPoint { 300, 200 }));
}

TEST_F(FloatingPanelTest, AnimationHoldsThePanelOnlyWeakly)
{
    panel->move({ 500, 100 }, FloatingPanel::Animation::animated);
    scheduler.runUntilIdle();
    std::weak_ptr<FloatingPanel> weak = panel;
    panel.reset();
    // The fixture held the only strong reference, so expiry right after the reset shows that the
    // running animation holds none.
    EXPECT_TRUE(weak.expired());
    scheduler.advance(1s); // the task finds no panel and ends
    EXPECT_TRUE(windows->windows().empty());
}

TEST_F(FloatingPanelTest, OffscreenPositionIsKeptOnlyWhenAllowed)
{
    // Partly beyond the left edge of the main screen and below its bottom edge.
    const ScreenRect outside { { -80, -20 }, { 200, 50 } };
    panel->setAllowsOffscreenPosition(true);
    panel->setFrame(outside);
    EXPECT_EQ(panel->frame(), outside);

    panel->setAllowsOffscreenPosition(false);
    // The frame is set again because the limit is checked here as part of setting it. The size is
    // kept and the origin goes from (-80, -20) to (0, 0).
    panel->setFrame(outside);
    EXPECT_EQ(panel->frame(), (ScreenRect { { 0, 0 }, { 200, 50 } }));
}

TEST_F(FloatingPanelTest, KeyAndMainRules)
{
    // The drawing panel differs in one rule only: it can become key. Neither kind can become main.
    auto drawing = std::make_shared<DrawingPanel>(windows, ScreenRect { { 0, 0 }, { 10, 10 } });
    EXPECT_FALSE(panel->canBecomeKey());
    EXPECT_FALSE(panel->canBecomeMain());
    EXPECT_TRUE(drawing->canBecomeKey());
    EXPECT_FALSE(drawing->canBecomeMain());
    EXPECT_GT(drawing->windowNumber(), 0u);
    EXPECT_NE(drawing->windowNumber(), panel->windowNumber());
}
