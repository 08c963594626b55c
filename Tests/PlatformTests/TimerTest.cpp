/*
 * Checks timers of the main loop, on virtual time in the first two tests and on the real loop in
 * the last. With a TestScheduler alive, advance fires whatever falls due; without one, run has to
 * be called and stopped from inside posted work. A Timer is a handle whose lifetime matters:
 * cancelling or destroying it ends the firing.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Platform/Async/MainLoop.h"
#include "Platform/Async/TestScheduler.h"
#include "Platform/Async/Timer.h"

using namespace orvek::platform;
using namespace std::chrono_literals;

TEST(TimerTest, MainLoopTimersFireOnTheMainLoopOnceOrOnCadence)
{
    TestScheduler scheduler;
    auto clock = scheduler.clock();
    auto start = clock->now(ClockKind::uptime);
    std::vector<std::chrono::nanoseconds> ticks;
    std::vector<std::chrono::nanoseconds> once;
    bool allOnMain = true;
    auto& main = MainLoop::shared();
    auto repeating = main.scheduleRepeating(100ms, [&] {
        allOnMain = allOnMain && main.isCurrent();
        ticks.push_back(clock->now(ClockKind::uptime) - start);
    });
    auto single = main.scheduleOnce(250ms, [&] { once.push_back(clock->now(ClockKind::uptime) - start); });
    scheduler.advance(1s);
    // The end of the span counts: ticks fall at 100 ms, 200 ms and so on up to exactly 1 s, which
    // makes ten.
    EXPECT_EQ(ticks.size(), 10u);
    EXPECT_EQ(ticks.front(), 100ms);
    EXPECT_EQ(ticks.back(), 1s);
    EXPECT_EQ(once, std::vector<std::chrono::nanoseconds> { 250ms });
    EXPECT_FALSE(single.isActive());
    EXPECT_TRUE(repeating.isActive());
    EXPECT_TRUE(allOnMain);

    repeating.cancel();
    scheduler.advance(1s);
    EXPECT_EQ(ticks.size(), 10u);
}

TEST(TimerTest, DestroyingTheTimerStopsIt)
{
    TestScheduler scheduler;
    int fired = 0;
    {
        // The handle dies at 5 ms, before its 10 ms deadline; the later advance carries time to 15
        // ms, past the point where it would have fired.
        auto timer = MainLoop::shared().scheduleOnce(10ms, [&] { ++fired; });
        scheduler.advance(5ms);
    }
    scheduler.advance(10ms);
    EXPECT_EQ(fired, 0);
    // Cancelling from inside its own action stops a repeating timer for good.
    Timer timer;
    // The closure takes the timer by reference, so the variable has to exist before the timer is
    // assigned to it.
    timer = MainLoop::shared().scheduleRepeating(10ms, [&] {
        if (++fired == 2)
            timer.cancel();
    });
    scheduler.advance(100ms);
    EXPECT_EQ(fired, 2);
}

TEST(TimerTest, RunsOnTheRealMainLoop)
{
    // Without a test scheduler the main loop is the real io_context, run by this thread.
    auto& main = MainLoop::shared();
    bool ran = false;
    // Posted before run starts, so the loop finds it waiting; without the stop inside it, run
    // would not return.
    main.post([&] {
        ran = main.isCurrent();
        main.stop();
    });
    main.run();
    EXPECT_TRUE(ran);
    EXPECT_FALSE(main.isCurrent());
}
