/*
 * Tests the channel that carries audio chunks from a capturing producer to a consumer, in its two
 * modes. In hand-over mode a producer waits until its chunk is taken; in coalescing mode it goes
 * on at once and waiting chunks that follow each other in time are merged. Each yield, next and
 * finish runs as a task on the main executor, and the tests decide the interleaving by when they
 * let the scheduler run. After finish(), queued chunks are still delivered, then next() gives
 * nothing.
 */
#include "DictationCore/Speech/VoiceChunkChannel.h"

#include "Platform/Async/AsyncStream.h"
#include "Platform/Async/Enter.h"
#include "Platform/Async/Executors.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TestScheduler.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

using namespace orvek;
using namespace std::chrono_literals;
using platform::Awaitable;
using platform::Task;

namespace {

// Builds a chunk of equal samples. The start is stored as given, even when absent or NaN, so that
// the merge rule sees the raw value.
VADAudioChunk chunk(std::size_t count, std::optional<double> start, double vadMs = 1, float value = 0.25f)
{
    VADAudioChunk c;
    c.samples.assign(count, value);
    // A start that is not a number (the merge rule's damaged case) has no instant of its own.
    const double seconds = start && std::isfinite(*start) ? *start : 0;
    // Casting NaN to an integer is undefined, so only the finite value reaches this line; a start
    // of 1.0 becomes 1,000,000,000 ns.
    c.captureInstant = std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1e9));
    c.vadDurationMs = vadMs;
    c.sourceStartTime = start;
    return c;
}

// Holds the scheduler and the helpers that wrap channel calls in tasks. The spawn helpers only
// queue work, so a test can cancel or add tasks before anything runs; next() and finish() also run
// the scheduler.
class VoiceChunkChannelTest : public ::testing::Test {
protected:
    std::shared_ptr<VoiceChunkChannel> make(VoiceChunkChannel::Mode mode)
    {
        return std::make_shared<VoiceChunkChannel>(mode);
    }

    // Enters the channel and yields a copy of the chunk. The task finishes when yield() does, so
    // isFinished() tells whether the producer is still suspended.
    static Task<void> spawnYield(std::shared_ptr<VoiceChunkChannel> channel, VADAudioChunk value)
    {
        return Task<void>::spawn(platform::mainExecutor(), [channel, value]() -> Awaitable<void> {
            auto member = [value](VoiceChunkChannel& c) { return c.yield(value); };
            co_await platform::enter(channel, member);
        });
    }

    static Task<std::optional<VADAudioChunk>> spawnNext(std::shared_ptr<VoiceChunkChannel> channel)
    {
        return Task<std::optional<VADAudioChunk>>::spawn(platform::mainExecutor(),
            [channel]() -> Awaitable<std::optional<VADAudioChunk>> {
                co_return co_await platform::enter(channel, [](VoiceChunkChannel& c) { return c.next(); });
            });
    }

    // For cases where a chunk or the end of the channel is already there. If the task is still
    // waiting, the expectation fails and nullopt is returned without asking the unfinished task
    // for its result.
    std::optional<VADAudioChunk> next(std::shared_ptr<VoiceChunkChannel> channel)
    {
        auto task = spawnNext(channel);
        scheduler.runUntilIdle();
        EXPECT_TRUE(task.isFinished()) << "next() should not wait here";
        return task.isFinished() ? task.result() : std::nullopt;
    }

    void finish(std::shared_ptr<VoiceChunkChannel> channel)
    {
        auto task = Task<void>::spawn(platform::mainExecutor(), [channel]() -> Awaitable<void> {
            co_await platform::enter(channel, [](VoiceChunkChannel& c) { return c.finish(); });
        });
        // Running to idle also lets the tasks that finish() wakes complete, so callers can check
        // them straight after this helper.
        scheduler.runUntilIdle();
        task.result();
    }

    platform::TestScheduler scheduler;
};

} // namespace

TEST_F(VoiceChunkChannelTest, HandOverWaitsForTheConsumer)
{
    // A consumer already waiting: the producer hands over and goes on at once.
    auto channel = make(VoiceChunkChannel::Mode::handOver);
    auto consumer = spawnNext(channel);
    scheduler.runUntilIdle();
    EXPECT_FALSE(consumer.isFinished());
    auto producer = spawnYield(channel, chunk(10, 1.0));
    scheduler.runUntilIdle();
    EXPECT_TRUE(producer.isFinished());
    ASSERT_TRUE(consumer.isFinished());
    EXPECT_EQ(consumer.result()->samples.size(), 10u);

    // No consumer: the producer stays suspended until its chunk is taken; nothing is merged.
    auto first = spawnYield(channel, chunk(10, 2.0));
    scheduler.runUntilIdle();
    EXPECT_FALSE(first.isFinished());
    // next() runs the scheduler itself, so taking the chunk and resuming the producer happen
    // within this call.
    auto taken = next(channel);
    scheduler.runUntilIdle();
    EXPECT_TRUE(first.isFinished());
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->sourceStartTime, 2.0);
}

TEST_F(VoiceChunkChannelTest, CoalescingMergesContinuousChunksWhileTheConsumerIsBusy)
{
    auto channel = make(VoiceChunkChannel::Mode::coalescing);
    std::vector<Task<void>> producers;
    // At 16 kHz 4096 samples last 0.256 s, so the first three chunks each start where the one
    // before ends. They end at 1.768 s, far from 3.0, so the fourth starts a new entry.
    for (double start : { 1.000, 1.256, 1.512, 3.0 })
        producers.push_back(spawnYield(channel, chunk(4096, start, 2)));
    // A chunk without a start time merges with whatever waits before it.
    producers.push_back(spawnYield(channel, chunk(100, std::nullopt, 3)));
    scheduler.runUntilIdle();
    for (const auto& producer : producers)
        EXPECT_TRUE(producer.isFinished()) << "yield never waits in coalescing mode";

    auto merged = next(channel);
    ASSERT_TRUE(merged);
    // 3 x 4096 samples. The merged chunk keeps the first one's start and capture instant, while
    // the VAD durations add up: 2 + 2 + 2 = 6.
    EXPECT_EQ(merged->samples.size(), 12288u);
    EXPECT_EQ(merged->sourceStartTime, 1.0);
    EXPECT_EQ(merged->captureInstant, 1s);
    EXPECT_EQ(merged->vadDurationMs, 6);

    auto later = next(channel);
    ASSERT_TRUE(later);
    // 4096 samples plus the 100 without a start time, and 2 + 3 ms of VAD time.
    EXPECT_EQ(later->samples.size(), 4196u);
    EXPECT_EQ(later->sourceStartTime, 3.0);
    EXPECT_EQ(later->vadDurationMs, 5);
}

TEST_F(VoiceChunkChannelTest, MergeRuleAllowsFiftyMilliseconds)
{
    struct Case {
        std::optional<double> earlierStart;
        std::optional<double> laterStart;
        bool merges;
        // The earlier chunk's start if it has one, otherwise the later chunk's, taken unshifted.
        std::optional<double> mergedStart;
    };
    // The earlier chunk holds 1600 samples: 0.1 s.
    const Case cases[] = {
        { 1.0, 1.1, true, 1.0 },
        { 1.0, 1.15, true, 1.0 },
        { 1.0, 1.0501, true, 1.0 },
        { 1.0, 1.16, false, std::nullopt },
        { 1.0, 1.04, false, std::nullopt },
        { 1.0, std::numeric_limits<double>::quiet_NaN(), false, std::nullopt },
        { std::nullopt, 7.0, true, 7.0 },
        { 1.0, std::nullopt, true, 1.0 },
    };
    for (const auto& c : cases) {
        auto merged = VoiceChunkChannel::mergeIfContinuous(chunk(1600, c.earlierStart), chunk(16, c.laterStart));
        // In the failure text -1 stands for an absent start.
        EXPECT_EQ(merged.has_value(), c.merges) << c.earlierStart.value_or(-1) << " " << c.laterStart.value_or(-1);
        if (merged) {
            EXPECT_EQ(merged->samples.size(), 1616u);
            EXPECT_EQ(merged->sourceStartTime, c.mergedStart);
        }
    }
}

TEST_F(VoiceChunkChannelTest, FinishDeliversPendingChunksThenNothing)
{
    // Coalescing: chunks still waiting when the capture ends reach the consumer.
    auto coalescing = make(VoiceChunkChannel::Mode::coalescing);
    // The two starts are too far apart to merge, so two entries wait; the sample values tell them
    // apart later. Dropping the returned task handle does not cancel the yield.
    spawnYield(coalescing, chunk(10, 1.0, 1, 0.1f));
    spawnYield(coalescing, chunk(10, 5.0, 1, 0.2f));
    scheduler.runUntilIdle();
    finish(coalescing);
    auto late = spawnYield(coalescing, chunk(10, 9.0, 1, 0.3f));
    scheduler.runUntilIdle();
    EXPECT_TRUE(late.isFinished());
    auto first = next(coalescing);
    auto second = next(coalescing);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->samples.front(), 0.1f);
    EXPECT_EQ(second->samples.front(), 0.2f);
    EXPECT_FALSE(next(coalescing)) << "the yield after finish() is dropped";
    EXPECT_FALSE(next(coalescing));

    // Hand-over: the suspended producer resumes at finish(); its chunk is still delivered.
    auto handOver = make(VoiceChunkChannel::Mode::handOver);
    auto producer = spawnYield(handOver, chunk(10, 1.0));
    scheduler.runUntilIdle();
    EXPECT_FALSE(producer.isFinished());
    finish(handOver);
    EXPECT_TRUE(producer.isFinished());
    EXPECT_TRUE(next(handOver));
    EXPECT_FALSE(next(handOver));
    finish(handOver); // a second finish() finds nothing to do
    EXPECT_FALSE(next(handOver));
}

// A consumer suspended in next() must be resumed by finish() with an empty result, or it would
// wait for good. A later yield must not revive the channel.
TEST_F(VoiceChunkChannelTest, FinishWakesAWaitingConsumerWithNothing)
{
    auto channel = make(VoiceChunkChannel::Mode::coalescing);
    auto consumer = spawnNext(channel);
    scheduler.runUntilIdle();
    EXPECT_FALSE(consumer.isFinished());
    finish(channel);
    ASSERT_TRUE(consumer.isFinished());
    EXPECT_FALSE(consumer.result());
    spawnYield(channel, chunk(10, 1.0));
    scheduler.runUntilIdle();
    EXPECT_FALSE(next(channel));
}

TEST_F(VoiceChunkChannelTest, CancelledProducerDropsItsChunk)
{
    auto channel = make(VoiceChunkChannel::Mode::handOver);
    auto consumer = spawnNext(channel);
    scheduler.runUntilIdle();
    auto producer = spawnYield(channel, chunk(10, 1.0));
    // The cancel comes before the scheduler has run the producer. Its chunk must not reach the
    // waiting consumer, which then takes the next producer's 20 samples.
    producer.cancel();
    scheduler.runUntilIdle();
    EXPECT_TRUE(producer.isFinished());
    EXPECT_FALSE(consumer.isFinished()) << "the consumer still waits";
    spawnYield(channel, chunk(20, 2.0));
    scheduler.runUntilIdle();
    ASSERT_TRUE(consumer.isFinished());
    EXPECT_EQ(consumer.result()->samples.size(), 20u);
}

TEST_F(VoiceChunkChannelTest, StreamReadsUntilTheChannelIsFinished)
{
    auto channel = make(VoiceChunkChannel::Mode::coalescing);
    spawnYield(channel, chunk(10, 1.0));
    spawnYield(channel, chunk(10, 4.0));
    scheduler.runUntilIdle();
    finish(channel);
    auto reader = Task<std::size_t>::spawn(platform::mainExecutor(), [channel]() -> Awaitable<std::size_t> {
        auto stream = VoiceChunkChannel::makeStream(channel);
        std::size_t count = 0;
        // The loop ends on the empty result that follows the last queued chunk. The channel is
        // finished before the reader starts; otherwise the reader would suspend after two chunks.
        // Starts of 1.0 and 4.0 keep them from merging.
        while (co_await stream.next())
            ++count;
        co_return count;
    });
    scheduler.runUntilIdle();
    ASSERT_TRUE(reader.isFinished());
    EXPECT_EQ(reader.result(), 2u);
}
