// The race of a main-loop operation against a time limit, in virtual time.

#include "PermissionTestSupport.h"

#include "OrvekNative/Permissions/PermissionDeadline.h"
#include "Platform/Async/Sleep.h"

#include <gtest/gtest.h>

using namespace orvek;
using namespace std::chrono_literals;

namespace {

struct Race {
    std::shared_ptr<bool> operationEnded = std::make_shared<bool>(false);
    platform::Task<std::optional<bool>> task;

    // Races an operation that answers `value` after `duration` against a limit of `limit`.
    Race(std::chrono::seconds duration, std::chrono::seconds limit, bool value)
    {
        auto ended = operationEnded;
        PermissionDeadline<bool>::Operation operation = [duration, value, ended]() -> platform::Awaitable<bool> {
            co_await platform::sleep(platform::ClockKind::uptime, duration);
            *ended = true;
            co_return value;
        };
        auto work = [operation, limit]() -> platform::Awaitable<std::optional<bool>> {
            auto deadline = PermissionDeadline<bool>::create();
            co_return co_await deadline->run(limit, operation);
        };
        task = platform::Task<std::optional<bool>>::spawn(platform::mainExecutor(), work);
    }
};

} // namespace

TEST(PermissionDeadlineTest, TheOperationsResultWhenItFinishesFirst)
{
    platform::TestScheduler scheduler;
    Race race(2s, 15s, true);
    scheduler.advance(2s);
    ASSERT_TRUE(race.task.isFinished());
    EXPECT_EQ(race.task.result(), std::optional<bool>(true));
    // The cancelled timer's time passes without effect.
    scheduler.advance(20s);
    EXPECT_EQ(race.task.result(), std::optional<bool>(true));
}

TEST(PermissionDeadlineTest, NothingAtTheLimitAndTheLateResultIsDropped)
{
    platform::TestScheduler scheduler;
    Race race(20s, 15s, true);
    scheduler.advance(15s);
    ASSERT_TRUE(race.task.isFinished());
    EXPECT_EQ(race.task.result(), std::nullopt);
    EXPECT_FALSE(*race.operationEnded);
    // The operation was not cancelled: it runs to its end, and its result changes nothing.
    scheduler.advance(5s);
    EXPECT_TRUE(*race.operationEnded);
    EXPECT_EQ(race.task.result(), std::nullopt);
}
