#include <gtest/gtest.h>

#include "Platform/Time/Clock.h"

using namespace orvek::platform;
using namespace std::chrono_literals;

TEST(DateTest, ConvertsBetweenReferenceDateAnd1970)
{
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
    EXPECT_EQ(clock.now(ClockKind::uptime) - start, 1500ms);
}

TEST(ClockTest, DefaultClockCanBeReplacedAndRestored)
{
    auto manual = std::make_shared<ManualClock>();
    setDefaultClock(manual);
    EXPECT_EQ(defaultClock().get(), manual.get());
    setDefaultClock(nullptr);
    EXPECT_EQ(defaultClock().get(), SystemClock::shared().get());
}
