/*
 * Exercises both halves of an AsyncStream: a continuation that yields values and finishes, and a
 * stream whose next() waits for them. Without a waiting consumer the buffering policy decides what
 * is kept, while a waiting consumer is handed the value directly. A stream terminates once, as
 * finished by the producer or as cancelled when the consumer goes away, and yields after that
 * report terminated. Consumers run on the main executor, so they progress only when the scheduler
 * is run.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Async/AsyncStream.h"
#include "Platform/Async/Executors.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TestScheduler.h"

using namespace orvek::platform;

namespace {

using Yield = AsyncStreamYieldResult;
using Termination = AsyncStreamTermination;

// Reads every value of a stream until it ends.
Task<std::vector<int>> consume(AsyncStream<int>& stream)
{
    // The task refers to the caller's stream and does not own it, so the stream must stay alive
    // until the task is finished or destroyed.
    return Task<std::vector<int>>::spawn(mainExecutor(), [&stream]() -> Awaitable<std::vector<int>> {
        std::vector<int> values;
        // The loop tests whether a value is present, not the value itself, so a 0 would not end
        // it.
        while (auto value = co_await stream.next())
            values.push_back(*value);
        co_return values;
    });
}

struct PolicyCase {
    std::string name;
    AsyncStreamBuffering buffering;
    // dropped says that some value was lost, not which one. With two places, yielding 3 pushes out
    // 1 and reports dropped, yet the consumer receives 2 and 3.
    std::vector<Yield> yields;    // results of yielding 1, 2, 3 with nobody waiting
    std::vector<int> received;    // what the consumer gets after finish()
};

class AsyncStreamPolicyTest : public ::testing::TestWithParam<PolicyCase> { };

} // namespace

TEST_P(AsyncStreamPolicyTest, YieldResultsTerminationAndDrainAfterFinish)
{
    const auto& c = GetParam();
    TestScheduler scheduler;
    auto [stream, continuation] = AsyncStream<int>::makeStream(c.buffering);
    std::vector<Termination> terminations;
    continuation.setOnTermination([&](Termination how) { terminations.push_back(how); });

    // No consumer has started yet, so each value goes through the buffering policy.
    std::vector<Yield> yields;
    for (int value : { 1, 2, 3 })
        yields.push_back(continuation.yield(value));
    EXPECT_EQ(yields, c.yields);

    // The handler runs inside finish(), before the buffered values are read. The second finish()
    // further down must not call it again.
    continuation.finish();
    EXPECT_EQ(terminations, std::vector<Termination> { Termination::finished });
    EXPECT_EQ(continuation.yield(4), Yield::terminated);
    continuation.finish();

    // Finishing closes the stream to new values only; what was buffered is still delivered before
    // the end.
    auto task = consume(stream);
    scheduler.runUntilIdle();
    ASSERT_TRUE(task.isFinished());
    EXPECT_EQ(task.result(), c.received);
    EXPECT_EQ(terminations.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Policies, AsyncStreamPolicyTest,
    ::testing::Values(PolicyCase { "unbounded", AsyncStreamBuffering::unbounded(),
                        { Yield::enqueued, Yield::enqueued, Yield::enqueued }, { 1, 2, 3 } },
        PolicyCase { "newest2", AsyncStreamBuffering::bufferingNewest(2),
            { Yield::enqueued, Yield::enqueued, Yield::dropped }, { 2, 3 } },
        PolicyCase { "newest1", AsyncStreamBuffering::bufferingNewest(1),
            { Yield::enqueued, Yield::dropped, Yield::dropped }, { 3 } },
        PolicyCase { "newest0", AsyncStreamBuffering::bufferingNewest(0),
            { Yield::dropped, Yield::dropped, Yield::dropped }, {} }),
    [](const auto& info) { return info.param.name; });

TEST(AsyncStreamTest, WaitingConsumerGetsEachValueOnArrival)
{
    TestScheduler scheduler;
    auto [stream, continuation] = AsyncStream<int>::makeStream(AsyncStreamBuffering::bufferingNewest(0));
    auto task = consume(stream);
    // Lets the consumer reach next() and park. Otherwise the yield would find nobody waiting, and
    // a buffer of size 0 would drop the value.
    scheduler.runUntilIdle();
    // Even with no buffer, a value handed straight to a waiting consumer is enqueued.
    EXPECT_EQ(continuation.yield(1), Yield::enqueued);
    // The consumer has to take 1 and wait again before 2 is yielded, for the same reason.
    scheduler.runUntilIdle();
    EXPECT_EQ(continuation.yield(2), Yield::enqueued);
    scheduler.runUntilIdle();
    continuation.finish();
    scheduler.runUntilIdle();
    ASSERT_TRUE(task.isFinished());
    EXPECT_EQ(task.result(), (std::vector<int> { 1, 2 }));
}

TEST(AsyncStreamTest, ConsumerStoppingTerminatesAsCancelled)
{
    TestScheduler scheduler;
    std::vector<Termination> terminations;
    std::optional<AsyncStream<int>::Continuation> producer;
    {
        auto [stream, continuation] = AsyncStream<int>::makeStream();
        continuation.setOnTermination([&](Termination how) { terminations.push_back(how); });
        // This copy keeps the producer side alive beyond the block, so the termination comes from
        // the stream being destroyed, with its value still unread.
        producer = continuation;
        EXPECT_EQ(producer->yield(1), Yield::enqueued);
    }
    EXPECT_EQ(terminations, std::vector<Termination> { Termination::cancelled });
    EXPECT_EQ(producer->yield(2), Yield::terminated);

    // A consumer task cancelled while it waits ends its iteration and terminates the stream.
    auto [stream, continuation] = AsyncStream<int>::makeStream();
    std::vector<Termination> second;
    continuation.setOnTermination([&](Termination how) { second.push_back(how); });
    auto task = consume(stream);
    scheduler.runUntilIdle();
    // The cancellation takes effect in the consumer's coroutine, which needs another run of the
    // scheduler to wind up.
    task.cancel();
    scheduler.runUntilIdle();
    ASSERT_TRUE(task.isFinished());
    // The cancelled wait gives an empty optional, so the loop ends normally and the task has a
    // result instead of an error.
    EXPECT_TRUE(task.result().empty());
    EXPECT_EQ(second, std::vector<Termination> { Termination::cancelled });
    EXPECT_EQ(continuation.yield(1), Yield::terminated);
    // A handler set after termination runs at once.
    bool late = false;
    continuation.setOnTermination([&](Termination how) { late = how == Termination::cancelled; });
    EXPECT_TRUE(late);
}

// The consumer's frame owns the stream and the stream's parked waiter owns the frame: destroying the
// scheduler breaks that cycle (LeakSanitizer reports both otherwise), and the stream then counts
// its consumer as gone.
TEST(AsyncStreamTest, ConsumerParkedWhenTheSchedulerGoesIsDestroyedWithIt)
{
    std::weak_ptr<int> consumerResource;
    std::vector<Termination> terminations;
    auto [stream, producer] = AsyncStream<int>::makeStream();
    producer.setOnTermination([&](Termination how) { terminations.push_back(how); });
    {
        TestScheduler scheduler;
        // A probe for the consumer's lifetime: once this block ends, only the consumer's copy
        // could keep the weak pointer from expiring.
        auto resource = std::make_shared<int>(1);
        consumerResource = resource;
        // The closure takes over the stream, so the stream can end only when the consumer is
        // destroyed. It is mutable because next() is called on the captured stream.
        auto consumer = [stream = std::move(stream), resource]() mutable -> Awaitable<void> {
            while (co_await stream.next()) {
            }
        };
        auto task = Task<void>::spawn(mainExecutor(), std::move(consumer));
        scheduler.runUntilIdle();
        // The consumer is parked, not finished. The termination asserted below therefore happens
        // while the block is being left.
        EXPECT_TRUE(terminations.empty());
    }
    EXPECT_TRUE(consumerResource.expired());
    EXPECT_EQ(terminations, std::vector<Termination> { Termination::cancelled });
    EXPECT_EQ(producer.yield(1), Yield::terminated);
}

TEST(AsyncStreamTest, UnfoldingStreamEndsAtTheFirstEmptyResult)
{
    TestScheduler scheduler;
    int calls = 0;
    auto stream = AsyncStream<int>::unfolding([&]() -> Awaitable<std::optional<int>> {
        ++calls;
        // Calls 1 to 3 give 10, 20 and 30. The fourth gives no value, which ends the stream, and
        // the function is not called again.
        co_return calls <= 3 ? std::optional<int>(calls * 10) : std::nullopt;
    });
    auto task = consume(stream);
    scheduler.runUntilIdle();
    ASSERT_TRUE(task.isFinished());
    EXPECT_EQ(task.result(), (std::vector<int> { 10, 20, 30 }));
    EXPECT_EQ(calls, 4);
}
