#pragma once

// The entry to the microphone capture: one service per recording, which checks the microphone
// permission and starts capture attempts until one is ready for the start cue.
//
// startCapture() refuses at once once a close operation ran; otherwise it checks the permission
// (asking for access when nobody decided yet) and makes up to startAttemptCount attempts. Each
// attempt is a fresh AudioCapture with a new upper-case session UUID, its own unbounded sample
// stream and its own failure stream (only the newest failure is kept), and its own route relay;
// it runs the muted start up to `cueReady`. A failed attempt is always stopped before anything
// else happens; a retryable failure is followed by a pause of attempt x retryBackoff (continuous
// clock) before the next attempt, a non-retryable one (rejected input source, failed device
// binding, refused permission) ends the start at once. The ready attempt is returned and stays the
// pending capture until the caller adopts it (adoptStartedCapture) or a close operation stops it.
//
// Emergencies: closePendingStartCaptureForEmergency() and closePendingStartCaptureForGracefulStop()
// behave alike: they refuse every later start, and stop the pending capture. A start suspended in
// an attempt then ends with invalidState ("Capture start cancelled by emergency shutdown" or
// "Capture start completed after emergency shutdown") or with the attempt's own error, and a
// later adoption stops the capture and answers false. Identity, never equality, decides whether
// a capture is the pending one.
//
// Errors: startCapture() throws AudioCaptureError only.
//
// Diagnostics: the events "capture_permission_check", "capture_start_attempt",
// "capture_start_attempt_ready", "capture_start_attempt_failed" and
// "capture_start_attempt_interrupted"; a failed attempt's log line in the "AudioCapture" category.
//
// Executor: an actor. Every member runs on its strand (callers use platform::enter()); the start
// suspends while an attempt starts, while one is stopped and during the pause between attempts,
// and adoption and the close operations run in those gaps. Create with create(); hold it with
// shared_ptr. Destroying the service releases a pending capture without stopping it (the
// capture's own teardown applies).

#include "DictationCore/AudioOutput/AudioRouteSnapshot.h"
#include "DictationCore/Capture/AudioCapture.h"
#include "DictationCore/Capture/AudioCaptureConfiguration.h"
#include "DictationCore/Capture/AudioCaptureReports.h"
#include "DictationCore/Capture/CapturedAudioSamples.h"
#include "Platform/Async/Actor.h"
#include "Platform/Async/AsyncStream.h"
#include "SupportCore/OrvekDiagnosticLogger.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvek {

class AudioCaptureService final : public platform::Actor, public std::enable_shared_from_this<AudioCaptureService> {
public:
    // Called with each new output route and the continuous-clock instant it was detected, in a
    // task of its own after the attempt handled the boundary.
    using OnOutputRouteChange = std::function<platform::Awaitable<void>(AudioRouteSnapshot, std::chrono::nanoseconds)>;
    // Asks for microphone access; calls its completion once with whether access was granted.
    using RequestMicrophoneAccess = std::function<void(std::function<void(bool granted)>)>;

    struct Environment {
        // What every attempt runs on; its clock also times the pauses between attempts and its
        // diagnostics hook sees the service's events too.
        AudioCapture::Environment capture;
        // The microphone permission as the permission bridge words it ("granted", "denied",
        // "restricted", "not-determined", "unknown"); the process's authorisation by default.
        std::function<std::string()> microphoneState;
        // The access request made when nobody decided yet; the process's authorisation by default.
        RequestMicrophoneAccess requestMicrophoneAccess;
    };

    // A ready attempt with its streams and readiness. Not an aggregate (see Forward.h).
    struct StartedCapture {
        StartedCapture(std::shared_ptr<AudioCapture> capture, platform::AsyncStream<CapturedAudioSamples> buffers,
            platform::AsyncStream<AudioCaptureFatalFailure> failures, AudioCaptureReadinessReport readiness)
            : capture(std::move(capture))
            , buffers(std::move(buffers))
            , failures(std::move(failures))
            , readiness(std::move(readiness))
        {
        }

        std::shared_ptr<AudioCapture> capture;
        platform::AsyncStream<CapturedAudioSamples> buffers;
        platform::AsyncStream<AudioCaptureFatalFailure> failures;
        AudioCaptureReadinessReport readiness;
    };

    // The texts of the three refusals caused by a close operation (carried by invalidState).
    static constexpr const char* refusedAfterEmergency = "Capture start refused after emergency shutdown";
    static constexpr const char* cancelledByEmergency = "Capture start cancelled by emergency shutdown";
    static constexpr const char* completedAfterEmergency = "Capture start completed after emergency shutdown";

    // No pending capture, no close requested. Unset permission functions read the process's
    // authorisation. Requires configuration.startAttemptCount >= 1.
    [[nodiscard]] static std::shared_ptr<AudioCaptureService> create(
        AudioCaptureConfiguration configuration, Environment environment);

    // Starts the microphone muted (see the header comment). Throws AudioCaptureError.
    platform::Awaitable<StartedCapture> startCapture(std::optional<std::string> traceID,
        std::optional<std::filesystem::path> startCueURL, std::optional<std::filesystem::path> endCueURL,
        OnOutputRouteChange onOutputRouteChange, AudioCapture::BeforeInitialRouteSettle beforeInitialRouteSettle,
        AudioCapture::BeforeRuntimeInputUnmute beforeRuntimeInputUnmute);
    // True when `capture` was the pending capture and no close was requested: the caller owns it
    // now. Otherwise the capture is stopped (route not awaited) and the answer is false.
    platform::Awaitable<bool> adoptStartedCapture(std::shared_ptr<AudioCapture> capture);
    // Refuses every later start and stops the pending capture (route not awaited). True when a
    // capture was stopped.
    platform::Awaitable<bool> closePendingStartCaptureForEmergency();
    platform::Awaitable<bool> closePendingStartCaptureForGracefulStop();

    [[nodiscard]] const AudioCaptureConfiguration& configuration() const { return m_configuration; }
    [[nodiscard]] const std::shared_ptr<AudioCapture>& pendingStartCapture() const { return m_pendingStartCapture; }
    [[nodiscard]] bool emergencyStartCancellationRequested() const { return m_emergencyStartCancellationRequested; }

private:
    struct PrivateTag { };

public:
    AudioCaptureService(PrivateTag, AudioCaptureConfiguration configuration, Environment environment);

private:
    platform::Awaitable<void> requestMicrophonePermission();
    platform::Awaitable<bool> closePendingStartCapture();
    void emitAudioDiagnostic(std::string_view level, std::string_view event, const std::optional<std::string>& traceID,
        const std::optional<std::string>& sessionID, const AudioDiagnosticFields& fields) const;

    const Environment m_environment;
    const OrvekDiagnosticLogger m_logger;
    const AudioCaptureConfiguration m_configuration;
    std::shared_ptr<AudioCapture> m_pendingStartCapture;
    bool m_emergencyStartCancellationRequested = false;
};

} // namespace orvek
