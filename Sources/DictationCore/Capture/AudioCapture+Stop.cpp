// The end of a capture: fail-close of publication, the stop mute with its read-back, sealing the
// sample stream, and the stop that releases the hardware and the route monitor.

#include "DictationCore/Capture/AudioCapture.h"

#include "Platform/Async/Cancellation.h"

#include <cmath>
#include <string>

namespace orvek {

// Shuts publication without suspending: the producer flag goes down first, then the gate closes.
// It writes atomics, asserts no isolation and leaves the lifecycle state and the stop intent
// untouched. It does not wait for silence; that proof comes from muteInputForStop().
void AudioCapture::failCloseInputPublicationForStop()
{
    m_tapHandoff->producerEnabled.store(false, std::memory_order_release);
    enforceMutedInputBestEffort();
}

void AudioCapture::enforceMutedInputBestEffort()
{
    // Closed, next generation: the word w becomes w + 3 while bit 0 is clear.
    auto word = m_tapControl->gateState.load(std::memory_order_acquire);
    // A lost exchange reloads word, so the loop tests bit 0 again and ends if another thread has
    // closed the gate meanwhile, without advancing the generation twice. Example: 4 (open) becomes
    // 7, which sets bit 0 and raises the bits above it from 2 to 3; a word of 7 is left alone.
    while ((word & 1) == 0) {
        if (m_tapControl->gateState.compare_exchange_weak(word, word + 3, std::memory_order_seq_cst))
            break;
    }
}

// Closes the input at once, then proves it: either silence is read back from the gate or the
// engine is found stopped. A normal return means one of the two held; otherwise it throws. The
// closing steps come before the state check, so they apply even when the call ends in
// invalidState.
platform::Awaitable<void> AudioCapture::muteInputForStop()
{
    assertIsolated();
    // Set before the first suspension, so an unmute suspended on this actor sees it through
    // stopOrCancellationSeen() when it resumes and gives up.
    m_stopIntentRequested = true;
    m_tapHandoff->producerEnabled.store(false, std::memory_order_release);
    m_tapControl->resetForFreshGraph(true);
    emitAudioDiagnostic("info", "microphone_stop_fail_close_applied",
        { { "softwareGateMuted", diagnosticFlag(gateClosedAndSilent()) }, { "producerPaused", "true" } });
    if (m_configurationChangeTask) {
        m_configurationChangeTask->cancel();
        m_configurationChangeTask.reset();
    }

    using State = AudioCaptureLifecycleState;
    switch (m_stateMachine.state) {
    case State::cueReady:
    case State::recording: {
        transition(State::mutingInput);
        emitAudioDiagnostic("info", "microphone_stop_mute_attempt");
        const auto timeout = std::chrono::duration_cast<std::chrono::nanoseconds>(m_configuration.stopMuteVerificationTimeout);
        // The gain may still be above silentGain after the gate closes, hence the polling. A
        // stopped engine also ends the wait with true, which is why hardwareClosed is read
        // afterwards to tell the two proofs apart.
        if (co_await waitForGateToMute(timeout)) {
            const bool hardwareClosed = !engineRunning();
            emitAudioDiagnostic("info",
                hardwareClosed ? "microphone_stop_hardware_closed_verified" : "microphone_stop_mute_readback_verified",
                { { "softwareGateMuted", diagnosticFlag(gateClosedAndSilent()) }, { "hardwareInputClosed", diagnosticFlag(hardwareClosed) } });
            co_return;
        }
        m_logger.error({ "[AudioCapture][", [&] { return m_traceID; }, "] stop mute verification exhausted bounded window" });
        // Rounded to whole milliseconds for the diagnostic: 1,500,000 ns is 1.5 ms and is reported
        // as 2.
        const auto boundedTimeoutMs = std::llround(std::chrono::duration<double, std::milli>(timeout).count());
        emitAudioDiagnostic("error", "microphone_stop_mute_readback_failed",
            { { "softwareGateMuted", diagnosticFlag(gateClosedAndSilent()) }, { "hardwareInputClosed", diagnosticFlag(!engineRunning()) },
                { "boundedTimeoutMs", std::to_string(boundedTimeoutMs) } });
        throw AudioCaptureError::inputMuteConfigurationFailed(
            std::make_exception_ptr(AudioCaptureRuntimeError::muteReadbackFailed()));
    }
    // Muting or stopping has already begun in these states, so there is no new transition and no
    // polling, just one check. A call that arrives while another still polls in mutingInput throws
    // if the gain has not yet fallen and the engine runs.
    case State::preparingStartCueRoute:
    case State::mutingInput:
    case State::preparingEndCueRoute:
    case State::playingEndCue:
    case State::stopping:
    case State::stopped:
        if (gateClosedAndSilent() || !engineRunning())
            co_return;
        throw AudioCaptureError::inputMuteConfigurationFailed(
            std::make_exception_ptr(AudioCaptureRuntimeError::muteReadbackFailed()));
    default:
        throw AudioCaptureError::invalidState(
            "Input mute requested while capture is " + std::string(toString(m_stateMachine.state)));
    }
}

// Ends the sample stream while the hardware may keep running. False has two meanings: the input
// was still open and nothing was sealed, or the stream was sealed but the tap callbacks did not
// drain in time.
bool AudioCapture::sealSampleStreamForStop()
{
    assertIsolated();
    if (!m_continuation) {
        emitAudioDiagnostic("info", "capture_sample_stream_seal_skipped", { { "reason", "already_sealed" } });
        return true;
    }
    const bool inputMuted = gateClosedAndSilent();
    const bool running = engineRunning();
    // One proof is enough: a silent gate with a running engine may be sealed, and so may a stopped
    // engine whose gain has not reached silence.
    if (!inputMuted && running) {
        emitAudioDiagnostic("fault", "capture_sample_stream_seal_refused",
            { { "reason", "input_path_still_open" }, { "softwareGateMuted", "false" }, { "hardwareInputClosed", "false" } });
        return false;
    }
    m_tapHandoff->producerEnabled.store(false, std::memory_order_release);
    const bool drained = m_tapHandoff->finish();
    // Taken out of the member before it is finished, so performStop() and a second seal find the
    // member empty and do not finish the stream again.
    auto continuation = std::move(*m_continuation);
    m_continuation.reset();
    // Removing the handler first: sealing must not start the consumer-side stop.
    continuation.setOnTermination({});
    continuation.finish();
    emitAudioDiagnostic(drained ? "info" : "warning", "capture_sample_stream_sealed",
        { { "inputMuted", diagnosticFlag(inputMuted) }, { "hardwareInputClosed", diagnosticFlag(!running) },
            { "callbackDrainCompleted", diagnosticFlag(drained) }, { "hardwareRouteRetained", diagnosticFlag(engineRunning()) } });
    return drained;
}

platform::Awaitable<AudioCaptureStopReport> AudioCapture::stopAndWaitForRoute(bool waitForRoute)
{
    assertIsolated();
    m_stopIntentRequested = true;
    if (m_stateMachine.state == AudioCaptureLifecycleState::stopped)
        co_return storedStopReport();
    // One stop per attempt: a caller that arrives while a stop is suspended (the termination
    // handler when the consumer cancels during the route wait, the service closing a pending
    // start) waits for that stop's report instead of running the teardown a second time.
    if (!m_stopTask) {
        auto self = shared_from_this();
        // The first caller's waitForRoute decides for everyone who joins; a later caller's own
        // flag has no effect. The captured self keeps the capture alive during the teardown.
        m_stopTask = platform::Task<AudioCaptureStopReport>::spawn(
            executor(), [self, waitForRoute]() { return self->performStop(waitForRoute); });
    }
    auto stop = *m_stopTask;
    auto report = co_await stop.value();
    co_return report;
}

AudioCaptureStopReport AudioCapture::storedStopReport() const
{
    AudioCaptureStopReport report;
    report.route = m_latestRoute;
    report.routeDidSettle = m_stopRouteDidSettle.value_or(false);
    // Read from the engine at each call, not remembered from the stop. While a quarantined engine
    // still holds its unit, this is false.
    report.inputHardwareClosed = m_audioEngine->unit() == nullptr;
    return report;
}

void AudioCapture::removeTapFromCurrentEngine()
{
    m_tapHandoff->producerEnabled.store(false, std::memory_order_release);
    if (m_tapInstalled) {
        m_audioEngine->delivering().store(false);
        m_tapInstalled = false;
    }
}

// The teardown itself, run once through m_stopTask. The order matters: tap off, engine stopped,
// callbacks drained, route settled, monitor stopped, streams finished, and then the state and the
// report fields.
platform::Awaitable<AudioCaptureStopReport> AudioCapture::performStop(bool waitForRoute)
{
    assertIsolated();
    if (m_stateMachine.state != AudioCaptureLifecycleState::stopping) {
        // A refused transition is logged and the teardown continues, because the hardware has to
        // be released from whatever state the capture is in.
        try {
            transition(AudioCaptureLifecycleState::stopping);
        } catch (const AudioCaptureError&) {
            m_logger.error({ "[AudioCapture][", [&] { return m_traceID; }, "] forced stop from invalid state=",
                [&] { return m_stateMachine.state; }, ": ", [] { return 0; } });
        }
    }
    // Repeated here because a stop can start without muteInputForStop(), for example from the
    // termination handler.
    if (m_configurationChangeTask) {
        m_configurationChangeTask->cancel();
        m_configurationChangeTask.reset();
    }
    removeTapFromCurrentEngine();
    m_activeProcessedInputFormat.reset();
    // Synchronously on the monitor's state queue: a fresh numbered snapshot, and the quiet period
    // of any stable-route wait restarts now.
    m_routeMonitor->markTransitionBoundary("physical_input_stop");
    m_audioEngine->stop();
    if (m_tapHandoff->waitForProducerDrain()) {
        m_audioEngine->reset();
    } else {
        // A callback is still running: the engine keeps its unit until the drain queue releases it.
        m_tapHandoff->quarantineEngineUntilProducerDrains(m_audioEngine);
        m_logger.fault({ "[AudioCapture][", [&] { return m_traceID; },
            "] tap callback drain timed out during stop; complete engine graph quarantined" });
    }

    // Copied before the first suspension: m_latestRoute may change during the wait, and the
    // fallback should be the route known when the teardown began.
    const auto provenRoute = m_latestRoute;
    std::optional<AudioRouteSnapshot> route;
    bool settled = false;
    if (waitForRoute) {
        emitAudioDiagnostic("info", "stop_route_settle_wait_begin", { { "route", currentRouteSummary() } });
        try {
            auto stable = co_await m_routeMonitor->waitForStableRoute(
                m_configuration.routeTimeout, m_configuration.routeQuietPeriod);
            emitAudioDiagnostic("info", "stop_route_settle_verified", { { "route", stable.summary() } });
            route = stable;
            settled = true;
        } catch (...) {
            m_logger.warning({ "[AudioCapture][", [&] { return m_traceID; }, "] output route did not settle during stop: ",
                [] { return 0; } });
            emitAudioDiagnostic("error", "stop_route_settle_failed",
                { { "error", describeError(std::current_exception()) }, { "route", currentRouteSummary() } });
            // A route that does not settle does not fail the stop. The report then carries the
            // earlier route with routeDidSettle false.
            route = provenRoute;
        }
    } else {
        auto snapshot = m_routeMonitor->snapshot();
        emitAudioDiagnostic("warning", "stop_route_settle_skipped_for_immediate_recovery", { { "route", snapshot.summary() } });
        route = snapshot;
    }

    m_routeMonitor->stop();
    // Not holding the actor: a boundary delivery that is running may itself be waiting to enter
    // handleRouteBoundary() on this capture.
    if (auto* delivery = m_routeMonitor->boundaryDelivery())
        co_await delivery->waitForDeliveryTail();
    emitAudioDiagnostic("info", "stop_route_boundary_callbacks_drained");

    if (!m_tapHandoff->finish())
        m_logger.fault({ "[AudioCapture][", [&] { return m_traceID; }, "] tap handoff quarantined until the final callback exits" });
    // Empty if the stream was sealed earlier. Otherwise the stream ends here, after the drain and
    // with its termination handler still attached.
    if (m_continuation) {
        auto continuation = std::move(*m_continuation);
        m_continuation.reset();
        continuation.finish();
    }
    if (m_failureContinuation) {
        auto failures = std::move(*m_failureContinuation);
        m_failureContinuation.reset();
        failures.finish();
    }
    try {
        transition(AudioCaptureLifecycleState::stopped);
    } catch (const AudioCaptureError&) {
    }
    // Both fields are written before the report is built, since storedStopReport() reads them, and
    // later callers that find the state stopped get the same values.
    m_latestRoute = route;
    m_stopRouteDidSettle = settled;
    co_return storedStopReport();
}

} // namespace orvek
