/*
 * Passes audio chunks in order from a producer to one reader, on the strand of the channel's
 * actor. A chunk goes straight to a waiting reader; otherwise it is queued, and either its
 * producer waits until it is taken or, in coalescing mode, it is joined to the last queued chunk
 * where the timeline allows. next() parks only on an empty queue and yield() serves a parked
 * reader first, so queued chunks and a waiting reader do not coexist.
 */
#include "DictationCore/Speech/VoiceChunkChannel.h"

#include "Platform/Async/AsyncStream.h"
#include "Platform/Async/Cancellation.h"
#include "Platform/Async/Enter.h"

#include <cmath>
#include <utility>

namespace orvek {

namespace {

// Chunks that arrive as separate frames of continuous speech always fall within this.
constexpr double mergeTolerance = 0.05;

} // namespace

VoiceChunkChannel::VoiceChunkChannel(Mode mode)
    : m_coalescesPendingChunks(mode == Mode::coalescing)
{
}

platform::Awaitable<void> VoiceChunkChannel::yield(VADAudioChunk chunk)
{
    assertIsolated();
    // After the finish, or in a cancelled task, the chunk is dropped without an error.
    if (m_finished || platform::isTaskCancelled())
        co_return;
    if (m_consumer) {
        // Taken out of the member before resuming, so that the slot is free for the reader's next
        // call.
        auto consumer = std::move(*m_consumer);
        m_consumer.reset();
        consumer.resume(std::optional<VADAudioChunk>(std::move(chunk)));
        co_return;
    }
    if (m_coalescesPendingChunks) {
        if (!m_pending.empty()) {
            // Only the last queued chunk can be extended, which keeps the order; a break in the
            // timeline starts a new entry.
            if (auto merged = mergeIfContinuous(m_pending.back().chunk, chunk)) {
                m_pending.back().chunk = std::move(*merged);
                co_return;
            }
        }
        m_pending.push_back(PendingChunk { std::move(chunk), std::nullopt });
        co_return;
    }
    // The entry is added inside park, after this coroutine is suspended and still on the strand.
    auto entry = std::make_shared<VADAudioChunk>(std::move(chunk));
    auto park = [this, entry](platform::Continuation<void> producer) {
        m_pending.push_back(PendingChunk { std::move(*entry), producer });
    };
    co_await platform::withContinuation<void>(park);
}

platform::Awaitable<std::optional<VADAudioChunk>> VoiceChunkChannel::next()
{
    assertIsolated();
    if (!m_pending.empty()) {
        // Leaves the queue before its producer is resumed, so finish() cannot resume that producer
        // again.
        auto entry = std::move(m_pending.front());
        m_pending.pop_front();
        if (entry.producer)
            entry.producer->resume();
        co_return std::move(entry.chunk);
    }
    if (m_finished)
        co_return std::nullopt;
    auto park = [this](platform::Continuation<std::optional<VADAudioChunk>> consumer) { m_consumer = consumer; };
    co_return co_await platform::withContinuation<std::optional<VADAudioChunk>>(park);
}

platform::Awaitable<void> VoiceChunkChannel::finish()
{
    assertIsolated();
    m_finished = true;
    // Producers go on; their chunks stay pending for the consumer.
    for (auto& entry : m_pending) {
        if (entry.producer) {
            entry.producer->resume();
            // Cleared because the entry stays queued and next() would otherwise resume the
            // producer a second time.
            entry.producer.reset();
        }
    }
    if (m_consumer) {
        auto consumer = std::move(*m_consumer);
        m_consumer.reset();
        consumer.resume(std::optional<VADAudioChunk>());
    }
    co_return;
}

platform::AsyncStream<VADAudioChunk> VoiceChunkChannel::makeStream(std::shared_ptr<VoiceChunkChannel> channel)
{
    // Each read is one next() call. The lambda shares ownership of the channel, so the stream
    // outlasts the service's own reference to it.
    return platform::AsyncStream<VADAudioChunk>::unfolding(
        [channel]() -> platform::Awaitable<std::optional<VADAudioChunk>> {
            co_return co_await platform::enter(channel, [](VoiceChunkChannel& c) { return c.next(); });
        });
}

std::optional<VADAudioChunk> VoiceChunkChannel::mergeIfContinuous(const VADAudioChunk& earlier, const VADAudioChunk& later)
{
    if (earlier.sourceStartTime && later.sourceStartTime) {
        double earlierEnd = *earlier.sourceStartTime
            + static_cast<double>(earlier.samples.size()) / recognitionSampleRate;
        // A chunk at 2.0 s with 4096 samples ends at 2.256 s: a later start of 2.28 merges, 2.40
        // does not. The negated comparison also refuses a NaN.
        if (!(std::abs(*later.sourceStartTime - earlierEnd) <= mergeTolerance))
            return std::nullopt;
    }
    VADAudioChunk merged;
    merged.samples.reserve(earlier.samples.size() + later.samples.size());
    merged.samples.insert(merged.samples.end(), earlier.samples.begin(), earlier.samples.end());
    merged.samples.insert(merged.samples.end(), later.samples.begin(), later.samples.end());
    merged.captureInstant = earlier.captureInstant;
    merged.vadDurationMs = earlier.vadDurationMs + later.vadDurationMs;
    merged.sourceStartTime = earlier.sourceStartTime ? earlier.sourceStartTime : later.sourceStartTime;
    return merged;
}

} // namespace orvek
