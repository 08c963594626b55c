#pragma once

// The interface of a streaming speech recogniser.
//
// Implementations are actors: every member except providerName() runs on the recogniser's own
// strand, so callers reach them with platform::enter(). Lifecycle:
//     idle -> prepare() -> ready -> startStreaming() -> streaming -> stopStreaming() -> ready
//     ... -> teardown() -> idle (may be prepared again)
// A holder prepares the recogniser (the service cache does), starts a pass, reads the result
// stream, ends the chunk stream itself, then awaits stopStreaming(); stopStreaming() never ends
// the chunk stream.
//
// Errors: prepare() throws ASRServiceError (modelUnavailable, modelLoadFailed) and leaves the
// recogniser idle; startStreaming() throws ASRServiceError::notReady unless the recogniser is
// ready. Recognition failures during a pass are never thrown: they are logged and the result is
// left out, or reported in a result's `failure`.
//
// The result stream buffers without bound, yields results in the order they were produced and
// finishes by itself when the pass has emitted its last result (at most one result is final).

#include "DictationCore/Speech/TranscriptionResult.h"
#include "DictationCore/Speech/VADAudioChunk.h"
#include "Platform/Async/Actor.h"
#include "Platform/Async/Forward.h"

#include <string>

namespace orvek {

class ASRService : public platform::Actor {
public:
    ~ASRService() override = default;

    // The engine's name ("ParakeetService", "Whisper"). Any thread.
    [[nodiscard]] virtual const std::string& providerName() const = 0;

    // True while a model is loaded: after a successful prepare() until teardown().
    virtual platform::Awaitable<bool> isReady() = 0;
    // Loads the model; does nothing unless idle.
    virtual platform::Awaitable<void> prepare() = 0;
    // Starts one recognition pass over `audioChunks` and returns its result stream at once.
    virtual platform::Awaitable<platform::AsyncStream<TranscriptionResult>> startStreaming(
        platform::AsyncStream<VADAudioChunk> audioChunks, ASRStreamingOptions options) = 0;
    // Waits until the current pass has ended, then returns to ready. Nothing when not streaming.
    virtual platform::Awaitable<void> stopStreaming() = 0;
    // stopStreaming(), then releases the model; idle afterwards.
    virtual platform::Awaitable<void> teardown() = 0;
};

} // namespace orvek
