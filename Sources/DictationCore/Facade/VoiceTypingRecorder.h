#pragma once

// The narration recorder: records a walkthrough's narration into the session's audio.caf and
// keeps its live timed transcript. The application makes one recorder for the life of the process.
//
// One recording is one dictation session of the facade: start() creates a VoiceRecordingState for
// the file and starts the session with fixed settings (the "parakeet" recogniser, no Whisper model,
// no start-of-audio suppression, the packaged cue sounds, system output never muted, no level
// callback, a fresh UUID string as both request and trace identifier). The session's callbacks
// hold the recording state, never the recorder: every captured block is written to the file on the
// capture clock and handed back to the runner as written; every result updates the counters and
// the timed transcript. Ending a recording takes stopCapture() (microphone closed, end cue) and
// then stop() (final transcript, file closed).
//
// The recording state stays readable after stop() and cancel(), until the next start replaces it:
// snapshot(), segments() and traceSnapshot() keep the finished recording's values. Times
// (snapshot().startSeconds, the segments' times) are seconds on the uptime clock, the clock the
// capture stamps its blocks with.
//
// Errors: start() throws the file writer's error when the file cannot be created (the recorder is
// then unchanged), and VoiceTypingError when the session did not start: the failure the session
// reported, else "The microphone could not become ready.". A stop whose outcome is not clean
// records "processingError", else "Audio finalization did not complete. The recording is retained
// for retry.", as snapshot().failure. The other operations never throw.
//
// Executors: a main-actor class. Every member runs on the main loop; the facade's operations run
// off it, in a detached task. The callbacks run on the runner's tasks: each touches the recording
// state only under its lock, never holds the lock across a suspension or a call out, and
// onTranscriptionUpdate runs in its own main-loop task, started after unlocking and never
// awaited. Keep the recorder alive while one of its operations runs.

#include "DictationCore/Facade/DictationAPI.h"
#include "DictationCore/Facade/VoiceRecordingState.h"
#include "DictationCore/Runner/DictationRunner.h"
#include "Platform/Async/Actor.h"
#include "Platform/Json/Json.h"
#include "Platform/Time/Clock.h"
#include "Platform/Time/Date.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvek {

// What the recorder knows about the current recording, for the application's trace.
struct VoiceTypingTraceSnapshot {
    // Captured blocks written to the file so far.
    std::int64_t capturedCallbackCount = 0;
    // Recognition results received so far.
    std::int64_t transcriptionCallbackCount = 0;
    // Frames written to the file, silence included.
    std::int64_t capturedFrames = 0;
    std::int64_t segmentCount = 0;
    // Capture-clock time (seconds) of the end of the last written block.
    std::optional<double> lastCapturedSourceEnd;
    // End time of the last segment of the transcript; none while it is empty.
    std::optional<double> lastTranscriptSegmentEnd;
    std::optional<platform::Date> lastCaptureAt;
    std::optional<platform::Date> lastTranscriptionAt;
    // Durations of the last result, milliseconds.
    std::optional<double> vadDurationMs;
    std::optional<double> asrDurationMs;
    std::optional<double> pipelineDurationMs;
    bool resultWasFinal = false;

    bool operator==(const VoiceTypingTraceSnapshot&) const = default;
};

class VoiceTypingRecorder final : public platform::Actor {
public:
    // The arguments of the facade's session start.
    using SessionStart = DictationAPI::StartDictationArguments;

    // The facade's session entry points the recorder calls (tests give their own).
    struct Facade {
        using Identifier = std::optional<std::string>;
        // The start dictionary.
        std::function<platform::Awaitable<platform::Json>(SessionStart)> startDictation;
        // (sessionID, requestID) -> the stop dictionary.
        std::function<platform::Awaitable<platform::Json>(Identifier, Identifier)> stopDictation;
        // (sessionID, requestID) -> the capture stop dictionary.
        std::function<platform::Awaitable<platform::Json>(Identifier, Identifier)> stopDictationCapture;
        // (uid, requestID).
        std::function<platform::Awaitable<bool>(std::string, Identifier)> switchDictationInputDevice;
        // (sessionID, requestID).
        std::function<platform::Awaitable<bool>(Identifier, Identifier)> cancelDictation;

        // The facade's own entry points (DictationAPI).
        [[nodiscard]] static Facade live();
    };

    // What snapshot() reads.
    struct Snapshot {
        std::int64_t frames = 0;
        // Capture-clock time of the file's first sample.
        std::optional<double> startSeconds;
        std::optional<std::string> failure;
        // Linear level of the last written block.
        float rms = 0;

        bool operator==(const Snapshot&) const = default;
    };

    // Called on the main loop after every change of the timed transcript.
    using TranscriptionUpdate = std::function<platform::Awaitable<void>()>;

    static constexpr const char* microphoneNotReady = "The microphone could not become ready.";
    static constexpr const char* finalizationIncomplete
        = "Audio finalization did not complete. The recording is retained for retry.";
    static constexpr const char* noMicrophoneSignal = "No microphone signal detected. Check your input device.";

    // An idle recorder on the main actor (create it on the main loop, or under the test scheduler).
    // `clock` stamps the wall-clock times of the trace.
    explicit VoiceTypingRecorder(
        Facade facade = Facade::live(), std::shared_ptr<const platform::Clock> clock = platform::SystemClock::shared());

    // Starts a recording into `url` (created or truncated). `transcribe` runs voice-activity
    // detection and live recognition; `reportNoSpeech` lets the session's no-speech timer raise
    // the report; `beforeStartCue` is awaited by the runner just before the start cue. Returns once
    // the session runs; throws when it did not start (see above).
    platform::Awaitable<void> start(std::filesystem::path url, bool transcribe, bool lowLatencyFirstResult,
        bool reportNoSpeech, TranscriptionUpdate onTranscriptionUpdate = {},
        DictationRunner::AsyncQuery beforeStartCue = {});
    // Closes the microphone side of the running session; the session runs on until stop().
    platform::Awaitable<void> stopCapture();
    // Stops the running session, records a failure text when the stop was not clean and closes
    // the file. Nothing when no session is open.
    platform::Awaitable<void> stop();
    // Cancels the running session (or a start in progress) and closes the file.
    platform::Awaitable<void> cancel();
    // Moves the running session's capture to the input device `uid`; false when no session is
    // open or the switch failed.
    platform::Awaitable<bool> switchInputDevice(std::string uid);

    [[nodiscard]] Snapshot snapshot() const;
    // True exactly once after the session reported that no speech was heard, while open.
    bool consumeNoSpeechDetected();
    [[nodiscard]] std::vector<TranscriptionSegment> segments() const;
    [[nodiscard]] std::optional<VoiceTypingTraceSnapshot> traceSnapshot() const;
    [[nodiscard]] double rate() const { return m_rate; }

    // The request identifier of the open session; none when no session is open.
    [[nodiscard]] const std::optional<std::string>& requestID() const { return m_requestID; }

private:
    // The session's callbacks, each holding `state`.
    [[nodiscard]] SessionStart makeSessionStart(const std::shared_ptr<VoiceRecordingState>& state,
        const std::string& requestID, bool transcribe, bool lowLatencyFirstResult, bool reportNoSpeech,
        TranscriptionUpdate onTranscriptionUpdate, DictationRunner::AsyncQuery beforeStartCue) const;

    const Facade m_facade;
    const std::shared_ptr<const platform::Clock> m_clock;

    std::shared_ptr<VoiceRecordingState> m_state;
    std::optional<std::string> m_requestID;
    const double m_rate = VoiceRecordingState::sampleRate;
};

} // namespace orvek
