/*
 * Tests date arithmetic, the system clock and a clock moved by hand. The manual clock runs due
 * callbacks inside advance, set or wake itself, so their order and times can be compared exactly;
 * the system clock runs them on its timer thread, which the test waits for through a future. The
 * default clock is shared by the process and is restored after being replaced.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include "Platform/Time/Clock.h"

using namespace orvek::platform;
using namespace std::chrono_literals;

TEST(DateTest, ConvertsBetweenReferenceDateAnd1970)
{
    // 978307200 seconds are the 11323 days from 1970-01-01 to the reference date, 2001-01-01 UTC.
    EXPECT_DOUBLE_EQ(Date::fromTimeIntervalSince1970(978307200.0).timeIntervalSinceReferenceDate, 0.0);
    Date d { 10.5 };
    EXPECT_DOUBLE_EQ(d.timeIntervalSince1970(), 978307210.5);
    EXPECT_DOUBLE_EQ(d.addingTimeInterval(2).timeIntervalSince(d), 2.0);
    EXPECT_LT(d, d.addingTimeInterval(0.001));
}

TEST(ClockTest, SystemClockKindsAreMonotonicWhereTheyShouldBe)
{
    auto clock = SystemClock::shared();
    auto a = clock->now(ClockKind::continuous);
    auto b = clock->now(ClockKind::continuous);
    EXPECT_LE(a, b);
    EXPECT_LE(clock->now(ClockKind::uptime), clock->now(ClockKind::continuous) + 1s);
    // The wall clock reads today's calendar time, well after 2020.
    EXPECT_GT(clock->date().timeIntervalSince1970(), 1577836800.0);
}

TEST(ClockTest, ManualClockMovesOnlyWhenTold)
{
    ManualClock clock;
    auto start = clock.now(ClockKind::uptime);
    EXPECT_EQ(clock.now(ClockKind::uptime), start);
    clock.advance(1500ms);
    EXPECT_EQ(clock.now(ClockKind::uptime) - start, 1500ms);
    auto date = clock.date();
    clock.setDate(date.addingTimeInterval(-30));
    EXPECT_NEAR(clock.date().timeIntervalSince(date), -30.0, 1e-6);
    // Moving the date back 30 seconds leaves uptime at 1500 ms, so measured intervals do not
    // suffer from a calendar change.
    EXPECT_EQ(clock.now(ClockKind::uptime) - start, 1500ms);
}

TEST(ClockTest, DefaultClockCanBeReplacedAndRestored)
{
    auto manual = std::make_shared<ManualClock>();
    setDefaultClock(manual);
    EXPECT_EQ(defaultClock().get(), manual.get());
    // A null pointer selects the system clock again, so the old default need not be saved.
    setDefaultClock(nullptr);
    EXPECT_EQ(defaultClock().get(), SystemClock::shared().get());
}

TEST(ClockTest, ManualClockWakesInDeadlineOrderWithTheClockAtEachDeadline)
{
    ManualClock clock;
    auto start = clock.now(ClockKind::uptime);
    std::vector<std::pair<int, std::chrono::nanoseconds>> fired;
    // Builds a callback that records its id and the uptime offset at the moment it runs. The id is
    // copied because the callback outlives this call's parameter.
    auto at = [&](int id) { return [&, id] { fired.emplace_back(id, clock.now(ClockKind::uptime) - start); }; };
    auto w3 = clock.wake(ClockKind::uptime, start + 30ms, at(3));
    auto w1 = clock.wake(ClockKind::continuous, clock.now(ClockKind::continuous) + 10ms, at(1));
    auto w2 = clock.wake(ClockKind::uptime, start + 20ms, at(2));
    auto cancelled = clock.wake(ClockKind::uptime, start + 15ms, at(99));
    cancelled->cancel();
    EXPECT_EQ(clock.timeUntilNextWake(), 10ms);
    // The clock stops at 10 ms and 20 ms to run those callbacks, then goes on to 25 ms. The wake
    // at 30 ms stays pending, and the cancelled one at 15 ms leaves no entry.
    clock.advance(25ms);
    using Entry = std::pair<int, std::chrono::nanoseconds>;
    EXPECT_EQ(fired, (std::vector<Entry> { { 1, 10ms }, { 2, 20ms } }));
    EXPECT_EQ(clock.now(ClockKind::uptime) - start, 25ms);
    // A deadline already passed fires at once; setting one kind fires that kind's due wakes.
    auto past = clock.wake(ClockKind::uptime, start, at(4));
    // Unlike advance, set jumps straight to the new time, so the wake due at 30 ms records 1 s.
    clock.set(ClockKind::uptime, start + 1s);
    EXPECT_EQ(fired, (std::vector<Entry> { { 1, 10ms }, { 2, 20ms }, { 4, 25ms }, { 3, 1s } }));
    EXPECT_FALSE(clock.timeUntilNextWake().has_value());
}

TEST(ClockTest, SystemClockWakesOnItsTimerThread)
{
    auto clock = SystemClock::shared();
    std::promise<std::thread::id> firedOn;
    auto fired = firedOn.get_future();
    // A deadline already reached: the timer thread fires it without any real wait.
    auto wake = clock->wake(ClockKind::continuous, clock->now(ClockKind::continuous),
        [&] { firedOn.set_value(std::this_thread::get_id()); });
    // Waits until the callback has delivered its thread id, so the test would hang here if the
    // wake did not fire.
    EXPECT_NE(fired.get(), std::this_thread::get_id());
    // A cancelled far deadline never fires.
    bool never = false;
    auto far = clock->wake(ClockKind::uptime, clock->now(ClockKind::uptime) + 1h, [&] { never = true; });
    far->cancel();
    EXPECT_TRUE(far->isCancelled());
    EXPECT_FALSE(never);
}
