/*
 * Runs the start of a microphone capture as a retry loop on an actor and guards the handover of
 * the result. Permission comes first; then each attempt is recorded as the pending capture before
 * it is awaited, which lets a close find and stop it while the start is suspended. The pending
 * pointer and the close flag are the shared state. They have no lock, so they must be touched on
 * the strand only and checked again after a suspension, because a close or an adoption may have
 * run meanwhile.
 */
#include "DictationCore/Capture/AudioCaptureService.h"

#include "DictationCore/Capture/AudioCaptureError.h"
#include "DictationCore/Capture/AudioCaptureRouteBoundaryRelay.h"
#include "Platform/Async/Continuation.h"
#include "Platform/Async/Enter.h"
#include "Platform/Async/Sleep.h"
#include "Platform/Permissions/LiveMicrophonePermission.h"
#include "Platform/Permissions/MicrophoneAuthorization.h"
#include "Platform/UUID/UUID.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace orvek {

using platform::Awaitable;

namespace {

// The attempt's route-boundary callback: through the relay, which it keeps alive meanwhile.
Awaitable<void> relayBoundary(std::shared_ptr<AudioCaptureRouteBoundaryRelay> relay, AudioRouteSnapshot snapshot,
    std::chrono::nanoseconds detectedAt, bool inputPublicationWasInvalidated,
    AudioCaptureService::OnOutputRouteChange outputMaintenance)
{
    // The answer is not needed: false only means that no handler was installed when the boundary
    // arrived.
    const bool relayed = co_await relay->publishCaptureFirst(
        std::move(snapshot), detectedAt, inputPublicationWasInvalidated, std::move(outputMaintenance));
    static_cast<void>(relayed);
}

// Stops a capture without waiting for the route; the report is not needed.
Awaitable<void> stopWithoutRouteWait(std::shared_ptr<AudioCapture> capture)
{
    auto stop = [](AudioCapture& c) { return c.stopAndWaitForRoute(false); };
    // Named: GCC 12 destroys a record temporary of a co_await statement twice.
    const auto report = co_await platform::enter(std::move(capture), stop);
    static_cast<void>(report);
}

// The error of a failed attempt as the start reports it: anything that is not a capture error
// becomes engineStartFailed with it as the underlying error.
AudioCaptureError captureErrorOf(const std::exception_ptr& failure)
{
    // Rethrowing is how the stored exception's type is recovered. The pointer must not be null,
    // which std::rethrow_exception does not allow.
    try {
        std::rethrow_exception(failure);
    } catch (const AudioCaptureError& error) {
        return error;
    } catch (...) {
        return AudioCaptureError::engineStartFailed(std::current_exception());
    }
}

// The failures another attempt cannot mend: the input or the permission itself is refused.
bool isRetryable(AudioCaptureError::Kind kind)
{
    using Kind = AudioCaptureError::Kind;
    // Every other kind is retryable, including invalidState and foreign exceptions wrapped as
    // engineStartFailed. A close is therefore not recognised by its error kind; the start checks
    // the flag separately.
    return kind != Kind::inputSourceRejected && kind != Kind::inputDeviceBindingFailed
        && kind != Kind::microphonePermissionDenied && kind != Kind::microphonePermissionRestricted;
}

} // namespace

std::shared_ptr<AudioCaptureService> AudioCaptureService::create(
    AudioCaptureConfiguration configuration, Environment environment)
{
    // make_shared needs a public constructor; the tag type, which code outside the class cannot
    // name, marks create() as the way in.
    return std::make_shared<AudioCaptureService>(PrivateTag {}, configuration, std::move(environment));
}

AudioCaptureService::AudioCaptureService(PrivateTag, AudioCaptureConfiguration configuration, Environment environment)
    : m_environment(std::move(environment))
    , m_logger("ai.orvek.diagnostics", "AudioCapture")
    , m_configuration(configuration)
{
    assert(m_configuration.startAttemptCount >= 1 && "a capture service makes at least one attempt");
}

Awaitable<AudioCaptureService::StartedCapture> AudioCaptureService::startCapture(std::optional<std::string> traceID,
    std::optional<std::filesystem::path> startCueURL, std::optional<std::filesystem::path> endCueURL,
    OnOutputRouteChange onOutputRouteChange, AudioCapture::BeforeInitialRouteSettle beforeInitialRouteSettle,
    AudioCapture::BeforeRuntimeInputUnmute beforeRuntimeInputUnmute)
{
    assertIsolated();
    // Checked before the permission step, so a start after a close does not ask the user for
    // access.
    if (m_emergencyStartCancellationRequested)
        throw AudioCaptureError::invalidState(refusedAfterEmergency);
    emitAudioDiagnostic("info", "capture_permission_check", traceID, std::nullopt, {});
    co_await requestMicrophonePermission();

    // The constructor's assertion vanishes in builds with NDEBUG, so a count of 0 is raised to 1
    // here and the loop runs at least once.
    const std::int64_t maxAttempts = std::max<std::int64_t>(1, m_configuration.startAttemptCount);
    for (std::int64_t attempt = 1; attempt <= maxAttempts; ++attempt) {
        // A close may have run while the permission request or the pause before this attempt was
        // suspended.
        if (m_emergencyStartCancellationRequested)
            throw AudioCaptureError::invalidState(cancelledByEmergency);
        const auto sessionID = platform::UUID::generate().uuidString();
        const AudioDiagnosticFields attemptFields { { "attempt", std::to_string(attempt) },
            { "maxAttempts", std::to_string(maxAttempts) } };
        emitAudioDiagnostic("info", "capture_start_attempt", traceID, sessionID, attemptFields);

        // No block is ever dropped by the sample stream; of the failures only the newest matters.
        auto samples = platform::AsyncStream<CapturedAudioSamples>::makeStream(platform::AsyncStreamBuffering::unbounded());
        auto failures = platform::AsyncStream<AudioCaptureFatalFailure>::makeStream(
            platform::AsyncStreamBuffering::bufferingNewest(1));
        // The relay has to exist before the capture, whose creation takes the callback that uses
        // it.
        auto relay = std::make_shared<AudioCaptureRouteBoundaryRelay>();
        auto onRouteBoundary = [relay, onOutputRouteChange](AudioRouteSnapshot snapshot,
                                   std::chrono::nanoseconds detectedAt, bool inputPublicationWasInvalidated) {
            return relayBoundary(relay, std::move(snapshot), detectedAt, inputPublicationWasInvalidated, onOutputRouteChange);
        };
        auto capture = AudioCapture::create(m_environment.capture, traceID, sessionID, attempt, m_configuration,
            startCueURL, endCueURL, samples.second, failures.second, std::move(onRouteBoundary), beforeRuntimeInputUnmute);
        // Set before the first suspension of this attempt; otherwise a close could miss a capture
        // that is already starting.
        m_pendingStartCapture = capture;
        // Installed before the muted start runs, because a boundary without a handler is dropped.
        relay->relayTo(capture);

        // Kept in a variable because C++ does not allow co_await inside a catch handler, and the
        // clean-up below has to wait for the stop.
        std::exception_ptr failure;
        try {
            auto prepare = [beforeInitialRouteSettle](AudioCapture& c) { return c.prepareMutedInput(beforeInitialRouteSettle); };
            auto readiness = co_await platform::enter(capture, prepare);
            // Identity: only this very attempt, still pending and not closed, is handed out.
            if (!m_emergencyStartCancellationRequested && m_pendingStartCapture == capture) {
                emitAudioDiagnostic("info", "capture_start_attempt_ready", traceID, sessionID, attemptFields);
                // Only the local pointer is moved out. The service still holds its own reference
                // until adoption or a close.
                co_return StartedCapture(
                    std::move(capture), std::move(samples.first), std::move(failures.first), std::move(readiness));
            }
        } catch (...) {
            failure = std::current_exception();
        }
        // In a race with a close, the same capture may be stopped by the close, here and again
        // below, so its stop must accept repeated calls.
        if (!failure) {
            // Ready, but a close came first: the attempt fails like any other.
            co_await stopWithoutRouteWait(capture);
            failure = std::make_exception_ptr(AudioCaptureError::invalidState(completedAfterEmergency));
        }

        const auto error = captureErrorOf(failure);
        // After a close, whatever error the attempt ended with is reported as an interruption at
        // info level, not as a failure.
        if (m_emergencyStartCancellationRequested) {
            emitAudioDiagnostic("info", "capture_start_attempt_interrupted", traceID, sessionID, attemptFields);
        } else {
            m_logger.error({ "[AudioCapture][", [&] { return traceID; }, "] start attempt ", [&] { return attempt; }, "/",
                [&] { return maxAttempts; }, " failed: ", [&] { return error.errorDescription(); } });
            auto failedFields = attemptFields;
            failedFields.emplace("errorKind", std::string(error.diagnosticKind()));
            emitAudioDiagnostic("error", "capture_start_attempt_failed", traceID, sessionID, failedFields);
        }
        co_await stopWithoutRouteWait(capture);
        // While the stop was suspended, a close may have cleared the pointer or another start
        // replaced it; only this attempt's own entry may be removed.
        if (m_pendingStartCapture == capture)
            m_pendingStartCapture.reset();

        // The attempt's own error takes precedence over the cancellation text. With three
        // attempts, a close that overtakes a ready attempt 3 ends in completedAfterEmergency,
        // while the same close during attempt 1 falls through to the check below and ends in
        // cancelledByEmergency.
        if (!isRetryable(error.kind()) || attempt == maxAttempts)
            throw error;
        if (m_emergencyStartCancellationRequested)
            throw AudioCaptureError::invalidState(cancelledByEmergency);
        // A pause cut short by cancellation is not an error; the next attempt looks at the flag.
        const bool slept = co_await platform::sleepUnlessCancelled(
            m_environment.capture.clock, platform::ClockKind::continuous, attempt * m_configuration.retryBackoff);
        // With a retryBackoff of 200 ms, the pause is 200 ms after attempt 1 and 400 ms after
        // attempt 2; the last attempt never gets this far.
        static_cast<void>(slept);
    }
    // Not reached: the last attempt returns or throws.
    throw AudioCaptureError::invalidState(cancelledByEmergency);
}

Awaitable<bool> AudioCaptureService::adoptStartedCapture(std::shared_ptr<AudioCapture> capture)
{
    assertIsolated();
    if (!capture)
        co_return false;
    // Nothing suspends between this check and the reset, so a close comes either before the
    // adoption or after it. After it, the service no longer knows the capture and a close will not
    // stop it.
    if (!m_emergencyStartCancellationRequested && m_pendingStartCapture == capture) {
        m_pendingStartCapture.reset();
        co_return true;
    }
    // Adopting a stale capture stops that one but leaves a different pending capture in place.
    if (m_pendingStartCapture == capture)
        m_pendingStartCapture.reset();
    co_await stopWithoutRouteWait(std::move(capture));
    co_return false;
}

Awaitable<bool> AudioCaptureService::closePendingStartCaptureForEmergency()
{
    return closePendingStartCapture();
}

Awaitable<bool> AudioCaptureService::closePendingStartCaptureForGracefulStop()
{
    return closePendingStartCapture();
}

Awaitable<bool> AudioCaptureService::closePendingStartCapture()
{
    assertIsolated();
    // Set even when nothing is pending, and never cleared, so this service cannot start again.
    m_emergencyStartCancellationRequested = true;
    // The pointer is taken before the stop suspends: a second close arriving meanwhile finds
    // nothing pending and answers false.
    auto pending = std::exchange(m_pendingStartCapture, nullptr);
    if (!pending)
        co_return false;
    co_await stopWithoutRouteWait(std::move(pending));
    co_return true;
}

// Returns normally only when access is granted; each refusal is thrown. It runs outside the retry
// loop, so a refusal ends the start before any attempt is made.
Awaitable<void> AudioCaptureService::requestMicrophonePermission()
{
    using Status = platform::MicrophoneAuthorizationStatus;
    const auto word = m_environment.microphoneState ? m_environment.microphoneState()
                                                    : platform::processMicrophoneAuthorization().stateWord();
    switch (platform::LiveMicrophonePermission::status(word)) {
    case Status::authorized:
        co_return;
    case Status::restricted:
        throw AudioCaptureError::microphonePermissionRestricted();
    case Status::denied:
        throw AudioCaptureError::microphonePermissionDenied();
    case Status::notDetermined:
        break;
    }
    auto request = m_environment.requestMicrophoneAccess;
    if (!request)
        request = [](std::function<void(bool)> completion) {
            platform::processMicrophoneAuthorization().requestAccess(std::move(completion));
        };
    // The answer may come inline or from any thread; the continuation resumes on the actor.
    auto park = [request](platform::Continuation<bool> continuation) {
        request([continuation](bool granted) { continuation.resume(granted); });
    };
    // The start stays suspended until the completion is called. The strand is free meanwhile, so a
    // close can run, and the first attempt's flag check then notices it.
    const bool granted = co_await platform::withContinuation<bool>(park);
    // A refusal given just now is reported like one that was already on record.
    if (!granted)
        throw AudioCaptureError::microphonePermissionDenied();
}

void AudioCaptureService::emitAudioDiagnostic(std::string_view level, std::string_view event,
    const std::optional<std::string>& traceID, const std::optional<std::string>& sessionID,
    const AudioDiagnosticFields& fields) const
{
    // The hook is optional and runs inline on the actor, so a slow hook delays the start.
    if (m_environment.capture.diagnostics)
        m_environment.capture.diagnostics(level, event, fields);
    // The identifiers and fields are handed on and dropped by the event.
    ActionSkillAudioDiagnostics::emit(level, event, traceID, sessionID, fields);
}

} // namespace orvek
