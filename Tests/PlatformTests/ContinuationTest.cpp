#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "Platform/Async/Actor.h"
#include "Platform/Async/Cancellation.h"
#include "Platform/Async/Continuation.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TestScheduler.h"

using namespace orvek::platform;

namespace {

// A parked waiter as an actor keeps it: one slot, resumed by wake() or cleared on cancellation.
struct Parking {
    std::optional<Continuation<std::string>> waiter;
    int cancellations = 0;
};

} // namespace

TEST(ContinuationTest, ResumesOnceOnTheWaitersExecutorWithTheFirstValue)
{
    TestScheduler scheduler;
    Actor owner;
    Parking parking;
    bool resumedOnOwner = false;
    auto task = Task<std::string>::spawn(owner.executor(), [&]() -> Awaitable<std::string> {
        auto park = [&](Continuation<std::string> continuation) { parking.waiter = continuation; };
        auto value = co_await withContinuation<std::string>(park);
        resumedOnOwner = owner.isIsolated();
        co_return value;
    });
    scheduler.runUntilIdle();
    ASSERT_TRUE(parking.waiter);
    // Resumed from another thread; the coroutine still continues on its own strand, later.
    std::thread other([&] {
        EXPECT_TRUE(parking.waiter->resume("first"));
        EXPECT_FALSE(parking.waiter->resume("second"));
    });
    other.join();
    EXPECT_FALSE(task.isFinished());
    scheduler.runUntilIdle();
    ASSERT_TRUE(task.isFinished());
    EXPECT_EQ(task.result(), "first");
    EXPECT_TRUE(resumedOnOwner);
}

TEST(ContinuationTest, CancellationHandlerRunsOnlyForAParkedWaiter)
{
    TestScheduler scheduler;
    Parking parking;
    auto park = [&](Continuation<std::string> continuation) { parking.waiter = continuation; };
    auto onCancel = [&](Continuation<std::string> continuation) {
        ++parking.cancellations;
        parking.waiter.reset();
        continuation.resumeThrowing(CancellationError());
    };
    auto wait = [&]() -> Awaitable<std::string> {
        try {
            co_return co_await withContinuation<std::string>(park, onCancel);
        } catch (const CancellationError&) {
            co_return "cancelled";
        }
    };

    auto cancelled = Task<std::string>::detached(wait);
    scheduler.runUntilIdle();
    cancelled.cancel();
    scheduler.runUntilIdle();
    ASSERT_TRUE(cancelled.isFinished());
    EXPECT_EQ(cancelled.result(), "cancelled");
    EXPECT_EQ(parking.cancellations, 1);

    // Resumed before the cancellation: the handler does not run.
    auto resumed = Task<std::string>::detached(wait);
    scheduler.runUntilIdle();
    parking.waiter->resume("value");
    resumed.cancel();
    scheduler.runUntilIdle();
    EXPECT_EQ(resumed.result(), "value");
    EXPECT_EQ(parking.cancellations, 1);
}

TEST(ContinuationTest, DroppedContinuationFailsTheWaiter)
{
    TestScheduler scheduler;
    Parking parking;
    auto park = [&](Continuation<std::string> continuation) { parking.waiter = continuation; };
    auto task = Task<std::string>::detached([&]() { return withContinuation<std::string>(park); });
    scheduler.runUntilIdle();
    parking.waiter.reset();
    scheduler.runUntilIdle();
    ASSERT_TRUE(task.isFinished());
    EXPECT_THROW(task.result(), AbandonedContinuationError);
}

// A continuation kept beyond its TestScheduler (as a test's fake device keeps one): the parked
// coroutine goes with the scheduler, and a later resume or drop posts nothing into the destroyed
// io_context (AddressSanitizer reports a use after free otherwise).
TEST(ContinuationTest, ContinuationKeptBeyondItsSchedulerResumesNothing)
{
    struct Case {
        const char* name;
        std::function<bool(Continuation<std::string>&)> act; // returns what the resume answered
    };
    const Case cases[] = {
        { "resume", [](auto& c) { return c.resume("late"); } },
        { "resumeThrowing", [](auto& c) { return c.resumeThrowing(CancellationError()); } },
        { "drop", [](auto&) { return false; } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Parking parking;
        std::weak_ptr<int> frameResource;
        {
            auto scheduler = std::make_unique<TestScheduler>();
            auto resource = std::make_shared<int>(1);
            frameResource = resource;
            auto park = [&](Continuation<std::string> continuation) { parking.waiter = continuation; };
            auto onCancel = [](Continuation<std::string> continuation) { continuation.resume("cancelled"); };
            auto task = Task<std::string>::detached([&, resource = std::move(resource)]() -> Awaitable<std::string> {
                co_return co_await withContinuation<std::string>(park, onCancel);
            });
            scheduler->runUntilIdle();
            ASSERT_TRUE(parking.waiter);
            scheduler.reset();
            // The coroutine's frame (and what it holds) went with the scheduler.
            EXPECT_TRUE(frameResource.expired());
            EXPECT_FALSE(task.isFinished());
            task.cancel();
        }
        EXPECT_FALSE(c.act(*parking.waiter));
        EXPECT_TRUE(parking.waiter->isResumed());
        parking.waiter.reset();
    }
}
