#pragma once

// The streaming recogniser on the device's transducer (Parakeet) engine: the recogniser the
// application uses for live transcription.
//
// A pass transcribes a growing window of speech again and again: once the window holds at least
// minSamplesForInference samples, every stepSizeSamples new samples the whole window is
// transcribed anew, and each non-empty transcription yields a partial result whose text is the
// committed text joined with the window's text. When the window grows past maxAccumulatorSamples,
// the latest window text is committed and the audio it covered leaves the window; the window then
// goes on from the audio after it. After the chunk stream ends, the rest of the window (padded
// with silence to minSamplesForInference) is transcribed once more for the one final result.
//
// A failed or blank transcription yields nothing and is only logged ("[ParakeetASR] transcribe
// failed: ..."); its audio stays in the window until a transcription that produced text covers it,
// so a failure just before a commit loses no speech: a commit removes only the samples the
// committed text was recognised from (with no committed text, the samples of the last attempt).
//
// Lifecycle and errors as ASRService: prepare() (model folder under the models folder, the model
// set leased from the shared model cache, a manager made and initialised) throws
// ASRServiceError::modelUnavailable or modelLoadFailed ("Parakeet model load failed: " and the
// engine's description) and stays idle; teardown() cleans the manager up and gives the lease back.
// A service destroyed without teardown() cleans its manager up in the background but keeps its
// model lease.
//
// Executor: an actor; members run on its strand (callers use platform::enter()). A pass is a task
// of its own off the actor that owns the window and yields the results; stopStreaming() waits for
// it without cancelling it. Durations are milliseconds on the monotonic clock, the pipeline time
// is measured on the continuous clock from the first chunk's capture instant.

#include "ASRShared/SharedParakeetModelCache.h"
#include "DictationCore/Speech/ASRService.h"
#include "Platform/Async/AsyncStream.h"
#include "Platform/Async/Task.h"
#include "Platform/Speech/TransducerEngine.h"
#include "Platform/Time/Clock.h"
#include "SupportCore/OrvekDiagnosticLogger.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace orvek {

struct ParakeetServiceConfig {
    platform::TransducerModelVersion modelVersion = platform::TransducerModelVersion::v3;
    // New samples (16 kHz) needed since the last transcription before the next one.
    std::int64_t stepSizeSamples = 32000;
    // The window is committed when it holds more samples than this.
    std::int64_t maxAccumulatorSamples = 160000;
    // The window is not transcribed while shorter; the final transcription pads up to it.
    std::int64_t minSamplesForInference = 16000;

    // The values the factory uses (the ones above).
    [[nodiscard]] static ParakeetServiceConfig default_() { return {}; }

    bool operator==(const ParakeetServiceConfig&) const = default;
};

class ParakeetService final : public ASRService, public std::enable_shared_from_this<ParakeetService> {
public:
    static constexpr const char* modelFolderName = "parakeet-tdt-0.6b-v3-coreml";

    // `engine` makes the manager (null: the process's engine at preparation); `modelCache` lends
    // the loaded models (null: SharedParakeetModelCache::shared()).
    explicit ParakeetService(ParakeetServiceConfig config = ParakeetServiceConfig::default_(),
        std::shared_ptr<platform::TransducerEngine> engine = nullptr,
        std::shared_ptr<SharedParakeetModelCache> modelCache = nullptr,
        std::shared_ptr<const platform::Clock> clock = platform::SystemClock::shared());
    ~ParakeetService() override;

    [[nodiscard]] const std::string& providerName() const override { return m_providerName; }
    platform::Awaitable<bool> isReady() override;
    platform::Awaitable<void> prepare() override;
    platform::Awaitable<platform::AsyncStream<TranscriptionResult>> startStreaming(
        platform::AsyncStream<VADAudioChunk> audioChunks, ASRStreamingOptions options) override;
    platform::Awaitable<void> stopStreaming() override;
    platform::Awaitable<void> teardown() override;

    [[nodiscard]] const ParakeetServiceConfig& config() const { return m_config; }
    // The lease held while prepared. Actor only.
    [[nodiscard]] const std::optional<SharedParakeetModelLease>& modelLease() const { return m_modelLease; }

private:
    struct Idle { };
    struct Loading { };
    struct Ready {
        std::shared_ptr<platform::TransducerManager> manager;
    };
    struct Streaming {
        std::shared_ptr<platform::TransducerManager> manager;
        platform::Task<void> task;
        platform::AsyncStream<TranscriptionResult>::Continuation continuation;
    };
    using State = std::variant<Idle, Loading, Ready, Streaming>;

    std::string m_providerName = "ParakeetService";
    State m_state = Idle {};
    std::optional<SharedParakeetModelLease> m_modelLease;
    ParakeetServiceConfig m_config;
    OrvekDiagnosticLogger m_logger;
    std::shared_ptr<platform::TransducerEngine> m_engine;
    std::shared_ptr<SharedParakeetModelCache> m_modelCache;
    std::shared_ptr<const platform::Clock> m_clock;
};

} // namespace orvek
