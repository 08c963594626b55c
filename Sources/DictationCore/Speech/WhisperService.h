#pragma once

// The Whisper streaming recogniser, on the Whisper engine interface of Platform/Speech.
//
// prepare() loads the model file config.modelName from the models folder on the process-wide
// model-load queue inside the inference gate (or borrows a context from the shared-context
// provider when one is set), then makes one inference state; it throws
// ASRServiceError::modelUnavailable ("Whisper model file not found at: ...") or modelLoadFailed
// (the engine's texts) and frees what it made. A pass cuts the chunks into windows by the
// configured strategy:
//   - fixedBatch: every batchSizeSamples samples are decoded once;
//   - growingAccumulator: the accumulator is decoded again every stepSizeSamples new samples
//     (minSamplesForInference with fastFirstResult), committed at a pause of more than 1.0 s
//     between chunks and, before a chunk that would take it above maxAccumulatorSamples, at a word
//     boundary (token alignment) or after the audio the last decode covered.
// When the chunk stream ends, the rest is decoded as the final result (only the new samples with
// some overlap, merged into the last result). A decode that fails gives a result with `failure`,
// which ends the pass without a final result; every window decode runs under the process-wide
// inference gate.
//
// A length commit without a word boundary removes only the audio that the committed text was
// decoded from, so audio whose later decode gave nothing is decoded again instead of being lost.
//
// Executor: an actor (callers use platform::enter()); a pass is a task of its own off the actor
// that owns its working state; stopStreaming() waits for it without cancelling it. The engine's
// handles are used by one pass at a time.

#include "ASRShared/SharedWhisperContextLease.h"
#include "DictationCore/Speech/ASRService.h"
#include "DictationCore/Speech/VoiceSampleTimeline.h"
#include "DictationCore/Speech/WhisperDecodedWindow.h"
#include "DictationCore/Speech/WhisperLanguageController.h"
#include "Platform/Async/AsyncStream.h"
#include "Platform/Async/SerialQueue.h"
#include "Platform/Async/Task.h"
#include "Platform/Speech/WhisperEngine.h"
#include "Platform/Time/Clock.h"
#include "SupportCore/OrvekDiagnosticLogger.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvek {

enum class WhisperProcessingStrategy { fixedBatch, growingAccumulator };

struct WhisperServiceConfig {
    bool useDTWAlignment = true;
    // Called after every decode of a window, from any thread.
    std::function<void(const WhisperDecodedWindow&)> onDecodedWindow;
    std::string modelName = "ggml-small-q8_0.bin";
    int threadCount = 4;
    // A fixed language code; absent or "auto": adaptive.
    std::optional<std::string> language;
    WhisperProcessingStrategy strategy = WhisperProcessingStrategy::growingAccumulator;
    std::int64_t batchSizeSamples = 32000;
    std::int64_t stepSizeSamples = 128000;
    std::int64_t maxAccumulatorSamples = 384000;
    std::int64_t finalTailOverlapSamples = 32000;
    std::int64_t minSamplesForInference = 32000;
};

// The engine's handles of a prepared Whisper recogniser.
struct WhisperRuntime {
    std::shared_ptr<platform::WhisperEngine> engine;
    platform::WhisperContextHandle context = nullptr;
    platform::WhisperStateHandle inferenceState = nullptr;
    // Loaded (and freed) by the recogniser itself, not borrowed.
    bool ownsContext = false;
    // The lease of a borrowed context.
    std::shared_ptr<SharedWhisperContextLease> lease;
};

class WhisperService final : public ASRService, public std::enable_shared_from_this<WhisperService> {
public:
    static constexpr const char* modelLoadQueueLabel = "ai.orvek.action-skill.whisper-model-load";
    // DTW alignment: the alignment-heads preset of the small models and the DTW memory.
    static constexpr int dtwAlignmentHeadsPreset = 8;
    static constexpr std::size_t dtwMemorySize = 134217728;

    // `engine` null: the process's Whisper engine (none on this platform: loads fail).
    // `loadQueue` null: the process-wide model-load queue.
    explicit WhisperService(WhisperServiceConfig config, std::shared_ptr<platform::WhisperEngine> engine = nullptr,
        std::shared_ptr<platform::SerialQueue> loadQueue = nullptr,
        std::shared_ptr<const platform::Clock> clock = platform::SystemClock::shared());
    ~WhisperService() override;

    // The process-wide serial queue of model loads, on the process's worker pool.
    static const std::shared_ptr<platform::SerialQueue>& modelLoadQueue();

    [[nodiscard]] const std::string& providerName() const override { return m_providerName; }
    platform::Awaitable<bool> isReady() override;
    platform::Awaitable<void> prepare() override;
    platform::Awaitable<platform::AsyncStream<TranscriptionResult>> startStreaming(
        platform::AsyncStream<VADAudioChunk> audioChunks, ASRStreamingOptions options) override;
    platform::Awaitable<void> stopStreaming() override;
    platform::Awaitable<void> teardown() override;

    [[nodiscard]] const WhisperServiceConfig& config() const { return m_config; }

    using Runtime = WhisperRuntime;

    // Decodes one window (already normalised): language observation and decision, the decode, the
    // recovery decode with token alignment, the speech filter, segments on the capture timeline
    // (window seconds with an empty timeline). Runs wholly inside the inference gate. A failure of
    // the engine gives a result with `failure`; never throws.
    [[nodiscard]] static std::optional<TranscriptionResult> runInference(const std::vector<float>& samples,
        const VoiceSampleTimeline& timeline, const Runtime& runtime, const WhisperServiceConfig& config,
        WhisperLanguageController& languageController, bool isFinal, const OrvekDiagnosticLogger& logger,
        const platform::Clock& clock);

    // Frees the state, then the context when owned (inside the gate), then returns the lease.
    static void releaseRuntime(const Runtime& runtime);

private:
    struct Idle { };
    struct Loading { };
    struct Ready {
        Runtime runtime;
    };
    struct Streaming {
        Runtime runtime;
        platform::Task<void> task;
        std::optional<platform::AsyncStream<TranscriptionResult>::Continuation> continuation;
    };
    using State = std::variant<Ready, Streaming, Idle, Loading>;

    platform::Awaitable<platform::WhisperStateHandle> makeInferenceState(
        std::shared_ptr<platform::WhisperEngine> engine, platform::WhisperContextHandle context);

    std::string m_providerName = "Whisper";
    State m_state = Idle {};
    WhisperServiceConfig m_config;
    OrvekDiagnosticLogger m_logger;
    std::shared_ptr<platform::WhisperEngine> m_engine;
    std::shared_ptr<platform::SerialQueue> m_loadQueue;
    std::shared_ptr<const platform::Clock> m_clock;
};

} // namespace orvek
