/*
 * Drives coroutine tasks on a TestScheduler's virtual clock and checks how they start, sleep, end
 * and take cancellation. Each test creates the scheduler first, starts tasks with detached() or
 * spawn(), and then runs them with advance(), which moves the time, or runUntilIdle(), which runs
 * what is ready. Cancelling sets a flag on the task and wakes its sleep with a CancellationError;
 * the task still needs a further run of the scheduler to finish. No test waits in real time, so
 * deadlines can be checked to the nanosecond.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "Platform/Async/Actor.h"
#include "Platform/Async/Cancellation.h"
#include "Platform/Async/Enter.h"
#include "Platform/Async/MainLoop.h"
#include "Platform/Async/Sleep.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TestScheduler.h"

using namespace orvek::platform;
using namespace std::chrono_literals;

namespace {

enum class SleepOutcome { none, slept, cancelled };

// Turns the CancellationError of a cancelled sleep into a value, so that tests can compare
// result() instead of catching.
Awaitable<SleepOutcome> sleepFor(std::chrono::nanoseconds duration, ClockKind kind)
{
    try {
        co_await sleep(kind, duration);
        co_return SleepOutcome::slept;
    } catch (const CancellationError&) {
        co_return SleepOutcome::cancelled;
    }
}

} // namespace

TEST(TaskTest, CancelledSleepEndsAtOnceAndReportsCancellation)
{
    for (auto kind : { ClockKind::continuous, ClockKind::uptime }) {
        TestScheduler scheduler;
        auto clock = scheduler.clock();
        auto start = clock->now(kind);
        std::chrono::nanoseconds endedAfter {};
        auto task = Task<SleepOutcome>::detached([&]() -> Awaitable<SleepOutcome> {
            auto outcome = co_await sleepFor(2s, kind);
            // Read inside the task as soon as the sleep ends, so it gives the moment of waking:
            // 100 ms after a cancel at that time, not the 2 s asked for.
            endedAfter = clock->now(kind) - start;
            co_return outcome;
        });
        scheduler.advance(100ms);
        EXPECT_FALSE(task.isFinished());
        task.cancel();
        scheduler.runUntilIdle();
        ASSERT_TRUE(task.isFinished());
        EXPECT_EQ(task.result(), SleepOutcome::cancelled);
        EXPECT_EQ(endedAfter, 100ms);
        EXPECT_TRUE(task.isCancelled());
        // The cancelled sleep's wait was withdrawn from the clock.
        EXPECT_FALSE(clock->timeUntilNextWake().has_value());
    }
}

TEST(TaskTest, UncancelledSleepEndsAtItsDeadline)
{
    TestScheduler scheduler;
    auto task = Task<SleepOutcome>::detached([]() { return sleepFor(2s, ClockKind::continuous); });
    // One nanosecond before the deadline the task still sleeps; the next one ends it.
    scheduler.advance(2s - 1ns);
    EXPECT_FALSE(task.isFinished());
    scheduler.advance(1ns);
    ASSERT_TRUE(task.isFinished());
    EXPECT_EQ(task.result(), SleepOutcome::slept);
}

TEST(TaskTest, CancelledBeforeItSleepsThrowsAtTheSleep)
{
    TestScheduler scheduler;
    bool sawFlag = false;
    auto task = Task<SleepOutcome>::detached([&]() -> Awaitable<SleepOutcome> {
        sawFlag = isTaskCancelled();
        co_return co_await sleepFor(1s, ClockKind::uptime);
    });
    // The scheduler has not run since detached(), so the body has not begun. It still starts, sees
    // the flag, and ends at the sleep.
    task.cancel();
    scheduler.runUntilIdle();
    ASSERT_TRUE(task.isFinished());
    EXPECT_TRUE(sawFlag);
    EXPECT_EQ(task.result(), SleepOutcome::cancelled);
}

TEST(TaskTest, ActorCallsRunInTheCallersTaskAndSeeItsCancellation)
{
    TestScheduler scheduler;
    struct Service : Actor {
        Awaitable<bool> waitThenLook()
        {
            try {
                // The error is swallowed so that the code after it can show that the flag stays
                // set once the exception was caught.
                co_await sleep(ClockKind::continuous, 1s);
            } catch (const CancellationError&) {
            }
            co_return isTaskCancelled();
        }
    };
    auto service = std::make_shared<Service>();
    auto task = Task<bool>::spawn(mainExecutor(), [service]() -> Awaitable<bool> {
        co_return co_await enter(service, [](Service& s) { return s.waitThenLook(); });
    });
    // Brings the task as far as the sleep inside the actor. No time passes after that, so only a
    // cancellation that reaches this sleep can finish the task.
    scheduler.runUntilIdle();
    task.cancel();
    scheduler.runUntilIdle();
    ASSERT_TRUE(task.isFinished());
    EXPECT_TRUE(task.result());
}

TEST(TaskTest, ValueWaitsForTheEndAndRethrowsTheError)
{
    TestScheduler scheduler;
    auto failing = Task<int>::detached([]() -> Awaitable<int> {
        co_await sleep(ClockKind::uptime, 10ms);
        throw std::runtime_error("boom");
    });
    auto succeeding = Task<int>::detached([]() -> Awaitable<int> {
        co_await sleep(ClockKind::uptime, 20ms);
        co_return 7;
    });
    // A waiter that is itself cancelled keeps waiting: awaiting a task does not cancel it.
    auto waiter = Task<std::string>::spawn(mainExecutor(), [=]() -> Awaitable<std::string> {
        std::string seen;
        try {
            // Both tasks start together: this one throws at 10 ms, and value() rethrows the error
            // here; the other returns 7 at 20 ms, which makes "boom,7".
            co_await failing.value();
        } catch (const std::runtime_error& error) {
            seen = error.what();
        }
        seen += "," + std::to_string(co_await succeeding.value());
        co_return seen;
    });
    scheduler.runUntilIdle();
    waiter.cancel();
    scheduler.advance(10ms);
    EXPECT_FALSE(waiter.isFinished());
    scheduler.advance(10ms);
    ASSERT_TRUE(waiter.isFinished());
    EXPECT_EQ(waiter.result(), "boom,7");
    EXPECT_FALSE(succeeding.isCancelled());
    // The error is kept in the task: result() throws it again although the waiter has already
    // received it.
    EXPECT_THROW(failing.result(), std::runtime_error);
}

TEST(TaskTest, AttachedTaskRunsOnItsExecutorAndStartsAfterSpawnReturns)
{
    TestScheduler scheduler;
    bool started = false;
    bool onMain = false;
    auto task = Task<void>::spawn(mainExecutor(), [&]() -> Awaitable<void> {
        started = true;
        onMain = MainLoop::shared().isCurrent();
        co_await sleep(ClockKind::uptime, 1ms);
        // Checked again after the sleep, since a coroutine could resume on another executor than
        // the one it started on.
        onMain = onMain && MainLoop::shared().isCurrent();
    });
    // spawn() only queues the body, so locals it captures can still be set up after the call.
    EXPECT_FALSE(started);
    scheduler.advance(1ms);
    ASSERT_TRUE(task.isFinished());
    EXPECT_TRUE(onMain);
    EXPECT_FALSE(MainLoop::shared().isCurrent());
}

// Ten events 10 ms apart, each restarting a 50 ms debounce: the action fires once, 50 ms after
// the last event, in virtual time (a sleep on the real clock would not have fired when the
// scheduler's clock passed its end).
TEST(TaskTest, DebounceOfTenEventsFiresOnceAfterTheLast)
{
    TestScheduler scheduler;
    auto clock = scheduler.clock();
    std::vector<std::chrono::nanoseconds> fired;
    Task<void> pending;
    auto event = [&] {
        // Cancelling comes before the replacement, so the older sleep throws and never reaches
        // push_back. On the first event pending is still a default-constructed task, which
        // cancel() has to accept.
        pending.cancel();
        pending = Task<void>::spawn(mainExecutor(), [&]() -> Awaitable<void> {
            co_await sleep(clock, ClockKind::uptime, 50ms);
            fired.push_back(clock->now(ClockKind::uptime));
        });
    };
    std::chrono::nanoseconds lastEvent {};
    for (int i = 0; i < 10; ++i) {
        // The events fall at 0, 10 and so on to 90 ms, each within the 50 ms of the one before, so
        // the action is due at 140 ms.
        if (i > 0)
            scheduler.advance(10ms);
        MainLoop::shared().post(event);
        scheduler.runUntilIdle();
        lastEvent = clock->now(ClockKind::uptime);
    }
    scheduler.advance(49ms);
    EXPECT_TRUE(fired.empty());
    // From 139 ms this passes the due time by far, so a second firing would show up as well.
    scheduler.advance(1s);
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0] - lastEvent, 50ms);
}

TEST(TaskTest, SleepUnlessCancelledSaysWhetherTheWholeDurationPassed)
{
    TestScheduler scheduler;
    auto clock = scheduler.clock();
    // Empty means that the task has not got past its sleep yet, which a plain bool could not tell
    // from a cancelled one.
    std::optional<bool> finished;
    auto waiting = Task<void>::detached([&]() -> Awaitable<void> {
        finished = co_await sleepUnlessCancelled(clock, ClockKind::continuous, 100ms);
    });
    scheduler.advance(100ms);
    EXPECT_EQ(finished, true);

    // Cleared so that the false expected below must come from the second task.
    finished.reset();
    auto cancelled = Task<void>::detached([&]() -> Awaitable<void> {
        finished = co_await sleepUnlessCancelled(clock, ClockKind::continuous, 2s);
    });
    // Lets the sleep begin first, so the cancel interrupts a wait already under way.
    scheduler.runUntilIdle();
    cancelled.cancel();
    scheduler.runUntilIdle();
    EXPECT_EQ(finished, false);
}
