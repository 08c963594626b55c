/*
 * Checks how animation curves turn elapsed seconds into a fraction, and how animated values, phase
 * sequences and timelines use them. An Animator takes its time from the scheduler's manual clock,
 * so a value is sampled at exact points by advancing the clock and reading it again. Reduced
 * motion and offscreen rendering are set on the Animator and make a change take effect without
 * intermediate values.
 */
#include "Platform/Async/Asio.h"
#include "Platform/Async/Executors.h"
#include "Platform/Async/TestScheduler.h"
#include "Platform/UI/Animator.h"

#include <gtest/gtest.h>

#include <vector>

using namespace orvek::platform;
using namespace orvek::platform::ui;
using namespace std::chrono_literals;

TEST(AnimatorTest, CurvesEaseAndRepeat)
{
    // The fraction is elapsed time over duration, 0.2 / 0.8 = 0.25, held within 0 and 1 for times
    // before the start or after the end.
    const auto linear = Animation::linear(0.8);
    EXPECT_DOUBLE_EQ(linear.fraction(-1), 0);
    EXPECT_DOUBLE_EQ(linear.fraction(0.2), 0.25);
    EXPECT_DOUBLE_EQ(linear.fraction(5), 1);
    EXPECT_TRUE(linear.isFinished(0.8));

    // Ease-out runs ahead of linear time, ease-in-out is symmetric about the middle.
    EXPECT_GT(Animation::easeOut(0.14).fraction(0.07), 0.6);
    EXPECT_NEAR(Animation::easeInOut(0.22).fraction(0.11), 0.5, 1e-6);
    EXPECT_LT(Animation::easeInOut(1).fraction(0.25), 0.25);
    // At 0.4 s the 0.5 s delay is not over, so the curve has not started.
    EXPECT_DOUBLE_EQ(Animation::easeOut(1).delayed(0.5).fraction(0.4), 0);

    // After 1.0 s one turn of 0.8 s is complete and 0.2 s of the next has passed: 0.2 / 0.8 =
    // 0.25. With autoreverse, as in pulse below, the same moment reads 1 - 0.25 = 0.75.
    const auto spin = Animation::linear(0.8).repeatForever(false);
    EXPECT_NEAR(spin.fraction(1.0), 0.25, 1e-9) << "a second turn";
    EXPECT_FALSE(spin.isFinished(100));
    const auto pulse = Animation::linear(0.8).repeatForever(true);
    EXPECT_NEAR(pulse.fraction(1.0), 0.75, 1e-9) << "the second pass runs back";
}

TEST(AnimatorTest, AValueMovesFromWhatItShowsAndLandsAtOnceWithoutMotion)
{
    TestScheduler scheduler;
    Animator animator(scheduler.clock());
    const double start = animator.now();

    AnimatedValue brightness(0);
    brightness.set(0.14, Animation::linear(0.14), animator);
    // Half of the 140 ms duration, so half of the way to 0.14.
    scheduler.advance(70ms);
    EXPECT_NEAR(brightness.value(animator), 0.07, 1e-9);
    EXPECT_TRUE(brightness.isAnimating(animator.now()));
    // Turned back half-way: it starts from 0.07, not from 0.14.
    brightness.set(0, Animation::linear(0.14), animator);
    EXPECT_NEAR(brightness.value(animator), 0.07, 1e-9);
    scheduler.advance(70ms);
    // The new animation runs its full 140 ms from 0.07 to 0, so 70 ms in it shows 0.035.
    EXPECT_NEAR(brightness.value(animator), 0.035, 1e-9);
    scheduler.advance(1s);
    // Compared exactly: a finished animation gives the target itself, with no rounding left over.
    EXPECT_EQ(brightness.value(animator), 0);
    EXPECT_FALSE(brightness.isAnimating(animator.now()));
    EXPECT_GT(animator.now(), start);

    animator.setReducesMotion(true);
    brightness.set(1, Animation::easeOut(0.14), animator);
    EXPECT_EQ(brightness.value(animator), 1) << "reduce motion";
    // Switched off again so that the jump checked next can come only from the offscreen setting.
    animator.setReducesMotion(false);
    animator.setOffscreen(true);
    brightness.set(0.5, Animation::easeOut(0.14), animator);
    EXPECT_EQ(brightness.value(animator), 0.5) << "an offscreen render shows the target";
}

TEST(AnimatorTest, APhaseSequencePopsUpAndSettles)
{
    TestScheduler scheduler;
    Animator animator(scheduler.clock());
    // Three phases make two transitions of 220 ms each, up to true and back to false, so one
    // trigger runs for 440 ms.
    PhaseSequence<bool> pop({ false, true, false }, [](const bool&) { return Animation::easeInOut(0.22); });
    const auto scale = [](const bool& raised) { return raised ? 1.06 : 1.0; };

    EXPECT_EQ(pop.valueOf(animator.now(), scale), 1.0) << "at rest before the first trigger";
    pop.trigger(animator);
    scheduler.advance(110ms);
    // The middle of the rise: the eased fraction is 0.5, and 1.0 + 0.5 * 0.06 = 1.03.
    EXPECT_NEAR(pop.valueOf(animator.now(), scale), 1.03, 1e-6);
    // The phase is the one being moved to. The scale is 1.03 both here and on the way back, but
    // the phase is true now and false then.
    EXPECT_TRUE(pop.phase(animator.now()));
    // Now 330 ms after the trigger, the middle of the second transition.
    scheduler.advance(220ms);
    EXPECT_NEAR(pop.valueOf(animator.now(), scale), 1.03, 1e-6) << "half-way back";
    EXPECT_FALSE(pop.phase(animator.now()));
    scheduler.advance(110ms);
    EXPECT_NEAR(pop.valueOf(animator.now(), scale), 1.0, 1e-9);
    EXPECT_FALSE(pop.isRunning(animator.now()));

    animator.setReducesMotion(true);
    pop.trigger(animator);
    scheduler.advance(110ms);
    EXPECT_EQ(pop.valueOf(animator.now(), scale), 1.0) << "reduce motion keeps it at rest";
    EXPECT_FALSE(pop.isRunning(animator.now()));
}

TEST(AnimatorTest, ATimelineTicksAtMostAtItsRateAndNotWhilePaused)
{
    TestScheduler scheduler;
    std::vector<double> ticks;
    // The callback writes to ticks by reference, so ticks is declared first and outlives the
    // timeline.
    AnimationTimeline timeline(mainExecutor(), 24, [&](double now) { ticks.push_back(now); }, scheduler.clock());
    scheduler.advance(1s);
    EXPECT_GE(ticks.size(), 23u);
    EXPECT_LE(ticks.size(), 24u);
    for (std::size_t index = 1; index < ticks.size(); ++index)
        EXPECT_GE(ticks[index] - ticks[index - 1], 1.0 / 24 - 1e-6);

    timeline.setPaused(true);
    const auto count = ticks.size();
    scheduler.advance(1s);
    EXPECT_EQ(ticks.size(), count);
    timeline.setPaused(false);
    // Half a second at 24 per second is 12 ticks; one fewer is accepted for the phase of the
    // restart.
    scheduler.advance(500ms);
    EXPECT_GE(ticks.size(), count + 11);
}
