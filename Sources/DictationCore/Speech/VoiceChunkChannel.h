#pragma once

// Carries speech chunks from the voice-activity detector's task (the one producer) to the
// recogniser (the one consumer).
//
// Two modes, fixed at creation:
// - hand-over (coalescing off): yield() suspends the producer until the consumer has taken that
//   chunk, so the detector never runs ahead of the recogniser;
// - coalescing: yield() never suspends; chunks wait in the channel, and a chunk that continues the
//   last waiting one on the capture timeline (within 0.05 s, or either without a start time) is
//   merged into it, so a busy recogniser next receives one longer chunk.
//
// finish() ends the channel: every suspended producer resumes, later yields are dropped, and the
// consumer still receives every chunk handed in before finish(), in order, then nothing. (So the
// end of the narration reaches the recogniser even when the capture ends while it is busy.) A
// consumer waiting on an empty channel is woken with nothing. finish() may be called repeatedly.
//
// A producer whose task is cancelled has its chunk dropped; a producer cancelled while suspended
// is not woken by the cancellation. next() ignores the consumer's cancellation: a waiting consumer
// is released only by a chunk or by finish().
//
// Executor: an actor; every member runs on its strand (callers use platform::enter()). Suspended
// callers wait on one-shot continuations, each resumed exactly once. Only one next() may wait at
// a time.

#include "DictationCore/Speech/VADAudioChunk.h"
#include "Platform/Async/Actor.h"
#include "Platform/Async/Continuation.h"
#include "Platform/Async/Forward.h"

#include <deque>
#include <memory>
#include <optional>

namespace orvek {

class VoiceChunkChannel final : public platform::Actor {
public:
    enum class Mode { handOver, coalescing };

    explicit VoiceChunkChannel(Mode mode);

    [[nodiscard]] bool coalescesPendingChunks() const { return m_coalescesPendingChunks; }

    platform::Awaitable<void> yield(VADAudioChunk chunk);
    platform::Awaitable<std::optional<VADAudioChunk>> next();
    platform::Awaitable<void> finish();

    // A stream whose every element is one next() of `channel`; it ends with the channel.
    [[nodiscard]] static platform::AsyncStream<VADAudioChunk> makeStream(std::shared_ptr<VoiceChunkChannel> channel);

    // The merge of two successive chunks, or nothing when the later one does not continue the
    // earlier within 0.05 s (a difference that is not a number does not merge either).
    [[nodiscard]] static std::optional<VADAudioChunk> mergeIfContinuous(
        const VADAudioChunk& earlier, const VADAudioChunk& later);

private:
    struct PendingChunk {
        VADAudioChunk chunk;
        // Hand-over mode: the suspended producer of this chunk, until resumed.
        std::optional<platform::Continuation<void>> producer;
    };

    const bool m_coalescesPendingChunks;
    std::deque<PendingChunk> m_pending;
    // Present only while the consumer waits, and then m_pending is empty.
    std::optional<platform::Continuation<std::optional<VADAudioChunk>>> m_consumer;
    bool m_finished = false;
};

} // namespace orvek
