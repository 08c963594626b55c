// The muted start of an attempt: the route monitor and the hardware input start with the gate
// closed, a raw buffer proves that the hardware delivers while nothing is published, the route
// settles, and the attempt stands in `cueReady` with a readiness report.

#include "DictationCore/Capture/AudioCapture.h"

#include "Platform/Async/Cancellation.h"

#include <cmath>

namespace orvek {

// Takes a fresh attempt from configuring to cueReady with the gate closed, then returns a report
// of what was measured. Each stage has its own proof: the engine starts, a raw buffer arrives
// after the baseline, and the route stays quiet for routeQuietPeriod within routeTimeout. The stop
// checks throw invalidState without moving the state to failed, whereas a monitor, buffer, engine,
// route or format failure moves it there before throwing.
platform::Awaitable<AudioCaptureReadinessReport> AudioCapture::prepareMutedInput(BeforeInitialRouteSettle beforeInitialRouteSettle)
{
    assertIsolated();
    using State = AudioCaptureLifecycleState;
    emitAudioDiagnostic("info", "capture_prepare_muted_input_begin",
        { { "attempt", std::to_string(m_attempt) }, { "cueAssetCount", std::to_string(m_cueURLs.size()) } });
    preloadCueAssetsIfNeeded();
    transition(State::configuring);
    try {
        m_routeMonitor->start();
    } catch (...) {
        // The cause is captured first because it is used twice: described in the diagnostic and
        // nested in routeDidNotSettle for the caller.
        auto error = std::current_exception();
        emitAudioDiagnostic("error", "route_monitor_start_failed", { { "error", describeError(error) } });
        transitionToFailedIgnoringRefusal();
        throw AudioCaptureError::routeDidNotSettle(error);
    }
    emitAudioDiagnostic("info", "route_monitor_started", { { "route", currentRouteSummary() } });
    transition(State::startingMutedIO);
    // Taken before the engine starts, so the latency computed further down covers everything from
    // here on, including the caller's hook and the route settling.
    const auto startInstant = now();
    co_await startCurrentEngine(true);
    // A stop can begin while the engine start is suspended, so the intent is read again before a
    // task is spawned or the hook runs.
    if (stopOrCancellationSeen())
        throw AudioCaptureError::invalidState(cancelledByStop);
    // Subscribed before the hook and the two waits, so a configuration change of the current
    // engine during them is handled by handleConfigurationChange.
    startConfigurationChangeTask();
    if (beforeInitialRouteSettle)
        co_await beforeInitialRouteSettle();
    if (stopOrCancellationSeen())
        throw AudioCaptureError::invalidState(cancelledByStop);

    // Read after the hook, so buffers delivered during the engine start or the hook are already
    // part of the baseline. With a baseline of 12, those twelve prove nothing about delivery now;
    // a further one has to arrive.
    const auto rawBefore = m_tapControl->rawSequence.load(std::memory_order_acquire);
    transition(State::awaitingFirstMutedBuffer);
    if (!co_await waitForRawBuffer(rawBefore, m_configuration.firstBufferTimeout)) {
        transitionToFailedIgnoringRefusal();
        throw AudioCaptureError::firstInputBufferTimedOut();
    }
    emitAudioDiagnostic("info", "first_muted_input_buffer_verified",
        { { "callbackInvocationSequence", std::to_string(m_tapControl->callbackInvocationSequence.load(std::memory_order_acquire)) },
            { "rawSequenceAfter", std::to_string(m_tapControl->rawSequence.load(std::memory_order_acquire)) },
            { "rawSequenceBefore", std::to_string(rawBefore) }, { "inputMuted", diagnosticFlag(gateClosedAndSilent()) } });
    // A buffer proves delivery only at the moment it came. The engine may have stopped since, and
    // settling a route for a stopped engine would be pointless.
    if (!engineRunning()) {
        transitionToFailedIgnoringRefusal();
        throw AudioCaptureError::engineStartFailed(
            std::make_exception_ptr(AudioCaptureRuntimeError::engineStoppedBeforeReadiness()));
    }

    transition(State::settlingRoute);
    emitAudioDiagnostic("info", "route_settle_wait_begin", { { "route", currentRouteSummary() } });
    std::optional<AudioRouteSnapshot> settled;
    std::exception_ptr settleFailure;
    try {
        auto stable = co_await m_routeMonitor->waitForStableRoute(m_configuration.routeTimeout, m_configuration.routeQuietPeriod);
        settled = stable;
    } catch (...) {
        settleFailure = std::current_exception();
    }
    if (settleFailure) {
        auto error = settleFailure;
        emitAudioDiagnostic("error", "route_settle_wait_failed",
            { { "error", describeError(error) }, { "route", currentRouteSummary() } });
        transitionToFailedIgnoringRefusal();
        throw AudioCaptureError::routeDidNotSettle(error);
    }
    emitAudioDiagnostic("info", "route_settle_verified", { { "route", settled->summary() } });
    // The monitor can report a stable route that is still not usable, for instance one that
    // settled without a fitting input. A stopped engine takes the same branch, so routeNotUsable
    // can also appear with a summary that looks healthy.
    if (!settled->isUsable() || !engineRunning()) {
        transitionToFailedIgnoringRefusal();
        throw AudioCaptureError::routeDidNotSettle(
            std::make_exception_ptr(AudioCaptureRuntimeError::routeNotUsable(settled->summary())));
    }
    // Placed before m_latestRoute is assigned, so a route that fails the check by throwing is not
    // stored as the latest one.
    validateBoundInputSource(*settled);
    m_latestRoute = settled;
    m_routeRequiresRevalidation = false;
    transition(State::cueReady);

    // Exactly one channel is accepted. A two-channel format at 48000 Hz is reported as 48000 and
    // 2, while an absent format is reported as 0 and 0, which tells the two cases apart in the
    // error.
    if (!m_activeProcessedInputFormat || m_activeProcessedInputFormat->channelCount() != 1) {
        transitionToFailedIgnoringRefusal();
        const double rate = m_activeProcessedInputFormat ? m_activeProcessedInputFormat->sampleRate() : 0;
        const std::uint32_t channels = m_activeProcessedInputFormat ? m_activeProcessedInputFormat->channelCount() : 0;
        throw AudioCaptureError::inputFormatUnavailable(rate, channels);
    }
    const double elapsedSeconds = std::chrono::duration<double>(now() - startInstant).count();
    // Rounded to the nearest millisecond, not truncated: 0.4126 s becomes 412.6 and is reported as
    // 413.
    const auto firstBufferLatencyMilliseconds = static_cast<std::int64_t>(std::llround(elapsedSeconds * 1000));
    const auto& format = *m_activeProcessedInputFormat;
    emitAudioDiagnostic("info", "capture_prepare_muted_input_ready",
        { { "firstBufferMs", std::to_string(firstBufferLatencyMilliseconds) },
            { "inputSampleRate", std::to_string(std::llround(format.sampleRate())) },
            { "inputChannels", std::to_string(format.channelCount()) },
            { "voiceProcessing", diagnosticFlag(m_voiceProcessingEnabled) }, { "captureTopology", "physical_input_only" },
            { "tapFormatSource", "hardware_input_scope" }, { "hardwareClientFormatAligned", "true" },
            { "route", settled->summary() } });
    rememberPreparedInputUnmute();

    AudioCaptureReadinessReport report;
    report.sessionID = m_sessionID;
    report.attempt = m_attempt;
    report.firstBufferLatencyMilliseconds = firstBufferLatencyMilliseconds;
    report.voiceProcessingEnabled = m_voiceProcessingEnabled;
    report.inputSampleRate = format.sampleRate();
    report.inputChannelCount = format.channelCount();
    report.route = *settled;
    co_return report;
}

} // namespace orvek
