#pragma once

// The processing of one Whisper pass (fixed batches or the growing accumulator, then the end of
// the stream), run by the pass's task off the recogniser's actor. Internal to WhisperService.

#include "DictationCore/Speech/WhisperService.h"

#include <memory>

namespace orvek {

struct WhisperPass {
    platform::AsyncStream<VADAudioChunk> chunks;
    WhisperService::Runtime runtime;
    WhisperServiceConfig config;
    ASRStreamingOptions options;
    platform::AsyncStream<TranscriptionResult>::Continuation continuation;
    OrvekDiagnosticLogger logger;
    std::shared_ptr<const platform::Clock> clock;
};

// Runs the configured strategy to its end; the caller finishes the result stream afterwards.
platform::Awaitable<void> processWhisperPass(std::shared_ptr<WhisperPass> pass);

} // namespace orvek
