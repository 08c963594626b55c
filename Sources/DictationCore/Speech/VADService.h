#pragma once

// Voice-activity detection between the microphone and the recogniser.
//
// A run (filteredStream) reads the captured microphone blocks, converts them to 16 kHz mono,
// classifies 4096-sample frames with the detector and hands the recogniser only the audio around
// speech: the frames of an utterance, up to `preRollBufferCount` frames before its start and
// `tailBufferCount` frames from its end. It also passes on every block's level and announces
// speech once per run on the event stream. With detection switched off, every block passes
// through. At the end of the block stream, a last partial frame after silence is padded and
// classified with the onset threshold, so that speech that began there still reaches the
// recogniser. Errors never end a run: an unusable block or a failed conversion is logged and
// skipped, a frame the detector fails on is routed by the current state.
//
// Lifecycle: idle -> prepare() -> ready (or readyPassthrough) -> filteredStream() -> streaming
// -> stopStreaming() (after the block stream ended and the run finished its channel) -> ready;
// teardown() ends the event stream and returns to idle. prepare() is one turn of the actor: the
// model load does not suspend. filteredStream() outside a ready state throws notReady and changes
// nothing (the service's channel stays the one of the current run).
//
// Executor: an actor; members run on its strand (callers use platform::enter()). A run is a task
// of its own off the actor; it owns its resampler, frame buffer and run variables and reaches the
// channel's actor for every hand-over. stopStreaming() waits for the run without cancelling it.
// The model folder is OrvekApplicationSupport::modelsURL() + "silero-vad-unified-256ms-v6.0.0.mlmodelc".

#include "DictationCore/Capture/CapturedAudioSamples.h"
#include "DictationCore/Speech/VADAudioChunk.h"
#include "DictationCore/Speech/VoiceChunkChannel.h"
#include "Platform/Async/Actor.h"
#include "Platform/Async/AsyncStream.h"
#include "Platform/Async/Task.h"
#include "Platform/Speech/VoiceActivityDetector.h"
#include "Platform/Time/Clock.h"
#include "SupportCore/OrvekDiagnosticLogger.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace orvek {

struct VADServiceConfig {
    // Classify (true) or pass all audio through (false).
    bool vadEnabled = true;
    platform::VADDetectorConfig vadConfig;
    platform::VADSegmentationConfig segmentationConfig;
    // Frames forwarded from the speech-end frame on, that frame included.
    std::int64_t tailBufferCount = 3;
    // Frames kept before speech and forwarded when speech starts.
    std::int64_t preRollBufferCount = 4;

    // The configuration the system uses: the values above.
    [[nodiscard]] static VADServiceConfig default_() { return {}; }

    bool operator==(const VADServiceConfig&) const = default;
};

enum class VADEvent { speechDetected };

class VADService final : public platform::Actor, public std::enable_shared_from_this<VADService> {
public:
    static constexpr const char* modelFolderName = "silero-vad-unified-256ms-v6.0.0.mlmodelc";

    struct FilteredStreams {
        platform::AsyncStream<VADAudioChunk> audioChunks;
        // Keeps the newest 8 levels when its reader lags.
        platform::AsyncStream<float> rms;
    };

    // `engine` null: the process's detector engine at preparation (none installed: the load
    // fails). `clock` measures the detector's time per frame (monotonic).
    VADService(VADServiceConfig config, std::shared_ptr<platform::VoiceActivityDetectorEngine> engine,
        std::shared_ptr<const platform::Clock> clock = platform::SystemClock::shared());

    // Loads the model and makes the detector, or prepares pass-through; nothing unless idle.
    // Throws VADServiceError (modelUnavailable, modelLoadFailed) and stays idle.
    platform::Awaitable<void> prepare();
    // True in ready and readyPassthrough. Actor only.
    [[nodiscard]] bool isReady() const;
    // Starts a run over `samples`. Throws VADServiceError::notReady unless ready.
    platform::Awaitable<FilteredStreams> filteredStream(
        platform::AsyncStream<CapturedAudioSamples> samples, double initialAudioSuppressionMs, bool coalescePendingAudio);
    // Waits for the current run to end (the caller ends its block stream first), then ready.
    platform::Awaitable<void> stopStreaming();
    // stopStreaming(), then the event stream ends and the detector is released; idle.
    platform::Awaitable<void> teardown();

    // The speech announcements from prepare() to teardown(). The stream has one reader: the first
    // call after a preparation takes it, later calls get a finished stream. Actor only.
    [[nodiscard]] platform::AsyncStream<VADEvent> takeEventStream();
    // The channel of the latest run; null until the first. Actor only.
    [[nodiscard]] std::shared_ptr<VoiceChunkChannel> outputChannel() const { return m_outputChannel; }

private:
    struct Idle { };
    struct Ready {
        std::shared_ptr<platform::VoiceActivityDetector> manager;
    };
    struct ReadyPassthrough { };
    struct Streaming {
        platform::Task<void> task;
        std::shared_ptr<platform::VoiceActivityDetector> manager; // null in pass-through
    };
    using State = std::variant<Idle, Ready, ReadyPassthrough, Streaming>;

    State m_state = Idle {};
    std::shared_ptr<VoiceChunkChannel> m_outputChannel;
    VADServiceConfig m_config;
    OrvekDiagnosticLogger m_logger;
    std::optional<platform::AsyncStream<VADEvent>> m_eventStream;
    std::optional<platform::AsyncStream<VADEvent>::Continuation> m_eventContinuation;
    std::shared_ptr<platform::VoiceActivityDetectorEngine> m_engine;
    std::shared_ptr<const platform::Clock> m_clock;
};

} // namespace orvek
