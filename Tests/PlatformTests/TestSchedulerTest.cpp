/*
 * Runs sleeps, timers and clocks on virtual time, which a test moves by hand, so an hour passes
 * without waiting. Each test makes its TestScheduler first and starts work afterwards; advance or
 * runUntilIdle then lets that work run. Effects are checked through logs, clock readings and a
 * weak pointer that shows when a discarded task lets go of its captures.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Async/Executors.h"
#include "Platform/Async/Sleep.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TestScheduler.h"
#include "Platform/Async/Timer.h"

using namespace orvek::platform;
using namespace std::chrono_literals;

TEST(TestSchedulerTest, AdvanceRunsDueWorkInDeadlineOrderIncludingWorkItSchedules)
{
    TestScheduler scheduler;
    auto clock = scheduler.clock();
    auto start = clock->now(ClockKind::continuous);
    std::vector<std::pair<std::string, std::chrono::nanoseconds>> log;
    // Stamps each entry with the virtual time elapsed, so the log proves the moment as well as the
    // order.
    auto note = [&](std::string what) { log.emplace_back(what, clock->now(ClockKind::continuous) - start); };
    auto sleeper = [&](std::string name, std::chrono::milliseconds delay) {
        // name and delay are copied because the coroutine resumes after sleeper has returned.
        return Task<void>::detached([&, name, delay]() -> Awaitable<void> {
            co_await sleep(ClockKind::continuous, delay);
            note(name);
            if (name == "b") {
                // Scheduled by due work, for a point inside the span being advanced.
                co_await sleep(ClockKind::uptime, 5ms);
                note("b+5");
            }
        });
    };
    // Started out of deadline order, so the order in the log cannot come from the order of
    // creation.
    auto c = sleeper("c", 30ms);
    auto a = sleeper("a", 10ms);
    auto b = sleeper("b", 20ms);
    auto timer = Timer::once(mainExecutor(), 22ms, [&] { note("timer"); });
    scheduler.advance(100ms);
    using Entry = std::pair<std::string, std::chrono::nanoseconds>;
    // b wakes at 20 ms and sleeps 5 ms more, so its second entry lands at 25 ms, between the timer
    // and c.
    EXPECT_EQ(log, (std::vector<Entry> { { "a", 10ms }, { "b", 20ms }, { "timer", 22ms }, { "b+5", 25ms }, { "c", 30ms } }));
    EXPECT_EQ(clock->now(ClockKind::continuous) - start, 100ms);
}

TEST(TestSchedulerTest, SwitchesTheSystemClockToVirtualTimeForItsLifetime)
{
    EXPECT_FALSE(isVirtualTime());
    {
        TestScheduler scheduler;
        EXPECT_TRUE(isVirtualTime());
        auto system = SystemClock::shared();
        auto before = system->now(ClockKind::wall);
        EXPECT_EQ(before, scheduler.clock()->now(ClockKind::wall));
        scheduler.advance(1h);
        EXPECT_EQ(system->now(ClockKind::wall) - before, 1h);
        EXPECT_EQ(defaultClock()->now(ClockKind::uptime), scheduler.clock()->now(ClockKind::uptime));
    }
    EXPECT_FALSE(isVirtualTime());
}

TEST(TestSchedulerTest, PendingWorkIsDiscardedWithTheScheduler)
{
    std::weak_ptr<int> kept;
    {
        TestScheduler scheduler;
        auto resource = std::make_shared<int>(1);
        kept = resource;
        // The closure shares ownership of the resource, so the weak pointer expires only if the
        // sleeping task is destroyed too.
        auto task = Task<void>::detached([resource]() -> Awaitable<void> {
            co_await sleep(ClockKind::continuous, 1h);
        });
        scheduler.runUntilIdle();
    }
    EXPECT_TRUE(kept.expired());
}
