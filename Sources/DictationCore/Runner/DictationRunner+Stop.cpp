// The three ways out of a session: stop() (close the microphone at a verified boundary, play the
// end cue, drain the pipeline and return the final text), cancel() (the same boundary, then the
// teardown, no text) and the emergency close at shutdown (the microphone only, no end cue). All
// three start with the capture stop transaction: the input is muted and its sample stream sealed
// at once, and the hardware close, the output recovery and the end cue follow.

#include "DictationCore/Runner/DictationRunner.h"

#include "DictationCore/Capture/DictationCapturedAudioSpool.h"
#include "DictationCore/Runner/DictationRunnerTaskJoin.h"

#include <tuple>

namespace orvek {

using platform::Awaitable;
using platform::Task;
using Outcome = DictationRunner::PipelineActivationOutcome;

namespace {

const std::string lostAudioMessage = "Dictation capture lost audio before transcription completed.";
const std::string inactiveProcessingMessage = "Dictation processing did not complete for the inactive recording.";
const std::string endCueContext = "sealed capture after verified unmute";

// Only requests cancellation. The task may still be running afterwards, so callers that need it
// finished must also await its end.
void cancelTask(const std::optional<Task<void>>& task)
{
    if (task)
        task->cancel();
}

Awaitable<std::optional<DictationCapturedAudioSpoolError>> storedTerminalFailure(DictationCapturedAudioSpool& spool)
{
    co_return spool.storedTerminalFailure();
}

} // namespace

// MARK: Capture stop transaction

Awaitable<std::optional<DictationRunner::CaptureStopTransaction>> DictationRunner::beginCaptureStopTransaction()
{
    assertIsolated();
    emitAudioDiagnostic("info", "capture_stop_transaction_begin", { { "capturePresent", diagnosticFlag(m_capture != nullptr) } });
    // The local reference serves two purposes: it keeps the capture alive across the suspensions
    // below, and it lets the later check tell whether m_capture is still the same object.
    auto noted = m_capture;
    CaptureTapObservation observation;
    if (noted) {
        // The drop counter is read before publication closes, so the loss check compares the state
        // at the boundary and not buffers refused because of the stop. Both steps come before the
        // first suspension, so the input closes without waiting for other work.
        observation = noted->latestTapObservation();
        noted->failCloseInputPublicationForStop();
        emitAudioDiagnostic("info", "microphone_stop_boundary_closed_immediately");
    }
    co_await cancelFailureObserverAndJoinFatalTeardown();

    auto drainContinuity = [](DictationOutputMuteContinuity& g) { return g.endAndDrain(); };
    // A fatal teardown may have taken the capture meanwhile. From the check to the removal below
    // nothing suspends, so a second transaction finds no capture.
    if (!noted || m_capture != noted) {
        // There is no capture left to finish here, but the mute continuity still has to end. The
        // empty result tells callers to skip the hardware close and restore the output by other
        // means.
        co_await platform::enter(m_outputMuteContinuity, drainContinuity);
        co_return std::nullopt;
    }
    // From here the transaction alone carries the capture, and whoever receives it is responsible
    // for the hardware close.
    m_capture = nullptr;

    std::optional<std::string> muteFailure;
    try {
        co_await noted->muteInputForStop();
    } catch (const std::exception& error) {
        muteFailure = error.what();
    }
    if (muteFailure) {
        m_logger.error({ "[DictationRunner] input mute verification during stop failed: ", [&] { return *muteFailure; } });
        emitAudioDiagnostic("error", "microphone_stop_mute_failed", { { "error", *muteFailure } });
        checkCaptureDataLossAtStopBoundary(observation);
        // With the mute unproven, the stream is not sealed and the continuity is not drained yet.
        // Both flags are false, which rules out a completed verdict later; finishing the
        // transaction still drains the continuity and closes the hardware.
        co_return CaptureStopTransaction(noted, false, false);
    }
    bool sealed = co_await noted->sealSampleStreamForStop();
    emitAudioDiagnostic("info", "microphone_stop_mute_verified");
    if (sealed)
        co_await platform::enter(m_outputMuteContinuity, drainContinuity);
    checkCaptureDataLossAtStopBoundary(observation);
    co_return CaptureStopTransaction(noted, true, sealed);
}

// Without a baseline there is nothing to compare and no loss is reported. With a baseline of 3, a
// count of 3 passes, while 5 marks the session as having lost audio, which later makes stop()
// report failed processing.
void DictationRunner::checkCaptureDataLossAtStopBoundary(const CaptureTapObservation& observation)
{
    if (!m_captureDropBaseline || observation.droppedBufferCount == *m_captureDropBaseline)
        return;
    m_captureDataLossDetected = true;
    emitAudioDiagnostic("fault", "capture_data_loss_detected",
        { { "dropBaseline", std::to_string(*m_captureDropBaseline) },
            { "dropFinal", std::to_string(observation.droppedBufferCount) },
            { "forwardedSequence", std::to_string(observation.forwardedSequence) } });
}

Awaitable<bool> DictationRunner::finishCaptureStopTransaction(CaptureStopTransaction transaction)
{
    assertIsolated();
    // The window encloses the output restore and the end cue, and is needed only if this session
    // mutes the output. The same flag decides the closing call, so it must not change in between,
    // or the window would be left unbalanced.
    if (m_shouldMuteSystemOutput)
        co_await platform::enter(m_coreAudioService, [](CoreAudioService& s) { return s.beginSystemOutputCueWindow(); });
    bool completed = co_await finishCaptureStopTransactionInsideCueWindow(transaction);
    if (m_shouldMuteSystemOutput)
        co_await platform::enter(m_coreAudioService,
            [](CoreAudioService& s) { return s.endSystemOutputCueWindow(CoreAudioService::PendingRecovery::schedule); });
    if (m_environment.cuePlayer) {
        // Runs after the window has closed, so players used up by this session's cues are replaced
        // only when the output recovery and the end cue are over.
        auto replenish = [traceID = m_traceID](DictationCuePlaybackService& s) {
            return s.replenishConsumedPlayersAfterStableRoute(traceID);
        };
        co_await platform::enter(m_environment.cuePlayer, replenish);
    }
    co_return completed;
}

Awaitable<bool> DictationRunner::finishCaptureStopTransactionInsideCueWindow(CaptureStopTransaction transaction)
{
    assertIsolated();
    const bool clean = transaction.isClean();
    // After a sealed stop this is the second drain of the same continuity, so endAndDrain() has to
    // accept being called again. After a failed mute or seal it is the first.
    co_await platform::enter(m_outputMuteContinuity, [](DictationOutputMuteContinuity& g) { return g.endAndDrain(); });
    // The hardware closes before the end cue plays.
    auto report = co_await transaction.capture->stopAndWaitForRoute(true);

    // A session that does not mute the output has nothing to restore and counts as restored.
    // Otherwise the fast restore must succeed and then be confirmed by the stable proof. If either
    // falls short, or the proof gives no outcome, the fallback restore decides.
    bool activeOutputRestored = true;
    if (m_shouldMuteSystemOutput) {
        bool restored = co_await restoreAllOwnedSystemOutputsForStopIfNeeded(
            clean ? "sealed capture final output restore before end cue" : "degraded capture final output restore before end cue");
        if (restored) {
            auto outcome = co_await finalizeFastRestoredSystemOutputsWithoutHALWrites("capture final output stable proof before end cue");
            restored = outcome && outcome->activeDefaultRestored;
        }
        if (!restored)
            restored = co_await restoreSystemOutputIfNeeded("capture final output restore fallback before end cue", false, true);
        activeOutputRestored = restored;
    }

    const bool endCueConfigured = m_endCueURL.has_value();
    emitAudioDiagnostic(clean ? "info" : "warning", "surface_end_boundary_resolved",
        { { "inputPublicationClosed", diagnosticFlag(clean) }, { "preCueBoundaryVerified", diagnosticFlag(clean) },
            { "inputHardwareStillStable", "false" }, { "activeOutputRestored", diagnosticFlag(activeOutputRestored) },
            { "endCueWillBeAttempted", diagnosticFlag(endCueConfigured) } });
    if (!clean && endCueConfigured)
        emitAudioDiagnostic("warning", "end_cue_attempted_with_degraded_precondition",
            { { "inputPublicationClosed", "false" }, { "activeOutputRestored", diagnosticFlag(activeOutputRestored) } });
    // Priming is a preparation only. If it fails, the warning is logged and the end cue is
    // attempted all the same.
    if (endCueConfigured && m_environment.cuePlayer) {
        auto prime = [url = *m_endCueURL, traceID = m_traceID](DictationCuePlaybackService& s) { return s.prime(url, traceID); };
        bool primed = co_await platform::enter(m_environment.cuePlayer, prime);
        if (primed)
            emitAudioDiagnostic("info", "end_cue_output_renderer_primed");
        else
            emitAudioDiagnostic("warning", "end_cue_output_renderer_prime_degraded");
    }
    // The wait matters only where the output had been muted: a cue started before the restored
    // output is audible could go unheard.
    if (m_shouldMuteSystemOutput && endCueConfigured && m_environment.cuePlayer) {
        auto wait = [traceID = m_traceID, sessionID = readinessSessionID()](DictationCuePlaybackService& s) {
            return s.waitForRestoredOutputToBecomeAudible(traceID, sessionID);
        };
        co_await platform::enter(m_environment.cuePlayer, wait);
    }

    // Another path that already claimed the surface played the end cue.
    bool cueCompleted = true;
    // Kept apart from activeOutputRestored, because it describes the output after the cue. It goes
    // into the diagnostic but not into the verdict.
    bool cueOutputRestored = activeOutputRestored;
    if (claimEndSurfacePresentation(endCueContext))
        std::tie(cueCompleted, cueOutputRestored) = co_await playClaimedEndCueThenVerifyOutputRecovery(activeOutputRestored, endCueContext);

    // Whether the hardware reports itself closed is not part of the verdict.
    const bool completed = activeOutputRestored && transaction.inputMuteVerified && transaction.sampleStreamSealed
        && cueCompleted && report.routeDidSettle && !m_fatalAudioFailureOccurred;
    // One missing condition is enough to degrade the stop. With the input muted, the cue complete
    // and the route settled but the stream not sealed, completed is false.
    if (!completed)
        m_logger.error({ "[DictationRunner] degraded capture stop inputMuted=", [&] { return transaction.inputMuteVerified; },
            " cueCompleted=", [&] { return cueCompleted; }, " routeSettled=", [&] { return report.routeDidSettle; },
            " outputRestored=", [&] { return activeOutputRestored; } });
    // Kept for stop paths that find no capture: they report this verdict in preference to the
    // result of their own output restore.
    m_captureStopResult = completed;
    // The end cue always plays after the hardware closed, hence cuePlayedBeforeHardwareClose.
    emitAudioDiagnostic(completed ? "info" : "error", "capture_stop_transaction_complete",
        { { "inputMuted", diagnosticFlag(transaction.inputMuteVerified) }, { "sampleStreamSealed", diagnosticFlag(transaction.sampleStreamSealed) },
            { "inputHardwareClosed", diagnosticFlag(report.inputHardwareClosed) }, { "endCueCompleted", diagnosticFlag(cueCompleted) },
            { "immediateOutputRestored", diagnosticFlag(activeOutputRestored) }, { "cueOutputRestored", diagnosticFlag(cueOutputRestored) },
            { "routeSettled", diagnosticFlag(report.routeDidSettle) }, { "cuePlayedBeforeHardwareClose", "false" },
            { "postRouteOutputRestored", diagnosticFlag(activeOutputRestored) }, { "finalOutputRestored", diagnosticFlag(activeOutputRestored) },
            { "outputRestored", diagnosticFlag(activeOutputRestored) }, { "completed", diagnosticFlag(completed) },
            { "route", report.route ? report.route->summary() : "unknown" } });
    co_return completed;
}

// MARK: Stop

Awaitable<DictationRunnerStopResult> DictationRunner::stop()
{
    assertIsolated();
    emitAudioDiagnostic("info", "runner_stop_requested",
        { { "isRunning", diagnosticFlag(m_isRunning) }, { "capturePresent", diagnosticFlag(m_capture != nullptr) } });
    // An inactive runner can still hold a capture, for instance when a start has not been
    // committed yet, so the microphone is closed on this path as well.
    if (!m_isRunning) {
        auto transaction = co_await beginCaptureStopTransaction();
        co_return co_await stopInactiveSession(std::move(transaction));
    }
    // Both flags change before the first suspension, so a second stop() that arrives meanwhile
    // takes the inactive path and does not drain the pipeline twice.
    m_isRunning = false;
    m_isStopping = true;
    auto transaction = co_await beginCaptureStopTransaction();
    co_return co_await stopRunningSession(std::move(transaction));
}

Awaitable<bool> DictationRunner::finishRunningStopAudio(std::optional<CaptureStopTransaction> transaction)
{
    assertIsolated();
    if (transaction)
        co_return co_await finishCaptureStopTransaction(*transaction);
    // Another path (an earlier capture stop, the start, a fatal failure) already closed the microphone.
    bool restored = co_await restoreSystemOutputIfNeeded("capture already stopped", false, false);
    // A fatal failure overrides everything else. Otherwise the stored verdict wins over this
    // restore: a stored false stays false even if the output was restored just now.
    if (m_fatalAudioFailureOccurred)
        co_return false;
    co_return m_captureStopResult.value_or(restored);
}

Awaitable<DictationRunnerStopResult> DictationRunner::stopRunningSession(std::optional<CaptureStopTransaction> transaction)
{
    assertIsolated();
    // The end cue, the hardware close and the output recovery run while the pipeline drains.
    std::weak_ptr<DictationRunner> weak = weak_from_this();
    // The task holds the runner weakly and the transaction by value, so it keeps the capture alive
    // but not the runner. If the runner is gone, the audio part counts as failed. Its result is
    // collected further down, before the final verdict.
    auto finishing = Task<bool>::detached([weak, transaction]() -> Awaitable<bool> {
        auto finish = [transaction](DictationRunner& r) { return r.finishRunningStopAudio(transaction); };
        auto result = co_await withRunner<bool>(weak, finish);
        co_return result.value_or(false);
    });

    // The handles leave the members before the next suspension, so no other path can join them
    // too. They are cancelled at once but awaited only after the services have stopped.
    auto rms = std::exchange(m_rmsTask, std::nullopt);
    auto silence = std::exchange(m_silenceTask, std::nullopt);
    auto failureObserver = std::exchange(m_captureFailureTask, std::nullopt);
    for (auto* task : { &rms, &silence, &failureObserver })
        cancelTask(*task);

    // Not cancelled: the pump ends once the sealed stream is exhausted, so every block captured
    // before the boundary reaches the spool.
    co_await awaitTaskEnd(std::exchange(m_capturePumpTask, std::nullopt));
    // Nothing appends any more; a replay without a pump to end it must not wait for more blocks.
    if (auto spool = m_capturedAudioSpool)
        co_await platform::enter(spool, [](DictationCapturedAudioSpool& s) { return s.finishProducing(); });

    // Stays empty when there was no activation task at all, which the verdict below treats
    // differently from an activation that threw and is recorded as cancelled.
    std::optional<Outcome> outcome;
    if (auto activation = std::exchange(m_pipelineActivationTask, std::nullopt)) {
        try {
            outcome.emplace(co_await activation->value());
        } catch (...) {
            outcome.emplace(Outcome::Kind::cancelled, std::string());
        }
    }
    m_pipelinePreparationTask.reset();
    auto vadEvents = std::exchange(m_vadEventTask, std::nullopt);
    cancelTask(vadEvents);

    // Ending the recogniser's input lets its final result through.
    auto vadLease = std::exchange(m_vadLease, std::nullopt);
    auto asrLease = std::exchange(m_asrLease, std::nullopt);
    if (vadLease)
        co_await platform::enter(vadLease->service, [](VADService& s) { return s.stopStreaming(); });
    if (asrLease)
        co_await platform::enter(asrLease->service, [](ASRService& s) { return s.stopStreaming(); });
    // The transcription task has to end before the leases go back, or a cache could hand out a
    // service that this session is still reading from.
    co_await awaitTaskEnd(std::exchange(m_transcriptionTask, std::nullopt));
    if (vadLease && m_environment.vadCache) {
        auto release = [lease = *vadLease](DictationVADServiceCache& c) { return c.release(lease); };
        co_await platform::enter(m_environment.vadCache, release);
    }
    if (m_environment.asrCache) {
        // Unlike the detector's lease, this one is passed on even when it is empty, so the release
        // call must accept an absent lease.
        auto release = [lease = asrLease](DictationASRServiceCache& c) { return c.release(lease); };
        co_await platform::enter(m_environment.asrCache, release);
    }
    for (auto* task : { &rms, &silence, &vadEvents, &failureObserver })
        co_await awaitTaskEnd(std::move(*task));

    std::optional<std::string> spoolMessage;
    if (auto spool = std::exchange(m_capturedAudioSpool, nullptr)) {
        // The stored failure has to be read before discard(), and after the pump and the
        // transcription have ended, so that an error from the last blocks is included.
        auto failure = co_await platform::enter(spool, [](DictationCapturedAudioSpool& s) { return storedTerminalFailure(s); });
        if (failure) {
            spoolMessage = failure->what();
            m_captureDataLossDetected = true;
            emitAudioDiagnostic("fault", "capture_spool_terminal_failure", { { "error", *spoolMessage } });
        }
        co_await platform::enter(spool, [](DictationCapturedAudioSpool& s) { return s.discard(); });
    }

    // Joins the parallel audio work, so the result is not returned before the hardware close and
    // the end cue are over.
    const bool audioLifecycleSucceeded = co_await finishing.value();

    // The processing verdict, by how the activation ended.
    const bool nothingLost = !m_captureDataLossDetected && !spoolMessage;
    // Without an activation, processing succeeds only if transcription was off and nothing was
    // lost. A ready activation also needs the absence of an activation error. Failed and cancelled
    // ones never succeed, and a failure's text is kept only if no earlier error is stored.
    bool processingSucceeded = false;
    if (!outcome)
        processingSucceeded = !m_transcriptionEnabled && nothingLost;
    else if (outcome->kind == Outcome::Kind::ready)
        processingSucceeded = !m_pipelineActivationError && nothingLost;
    else if (outcome->kind == Outcome::Kind::failed && !m_pipelineActivationError)
        m_pipelineActivationError = outcome->failure;
    std::optional<std::string> processingError;
    if (!processingSucceeded) {
        // The most specific cause wins: the activation error, then the spool's message, then the
        // general text. A cancelled activation with neither of the first two therefore reports
        // lost audio.
        processingError = m_pipelineActivationError.value_or(spoolMessage.value_or(lostAudioMessage));
        // The owner is told here only if no fatal audio failure has occurred in this session.
        if (!m_fatalAudioFailureOccurred && m_onFatalAudioFailure)
            m_onFatalAudioFailure(*processingError);
    }

    // A last restore after the pipeline has gone. Its result is not used, since the audio verdict
    // was settled above.
    co_await restoreSystemOutputIfNeeded("dictation stop", false, false);
    m_discardDeferredPipeline = true;
    m_processingReady = false;
    m_isStopping = false;
    co_return DictationRunnerStopResult(m_latestText, audioLifecycleSucceeded, processingSucceeded, processingError);
}

Awaitable<DictationRunnerStopResult> DictationRunner::stopInactiveSession(std::optional<CaptureStopTransaction> transaction)
{
    assertIsolated();
    bool restored = false;
    if (transaction)
        restored = co_await finishCaptureStopTransaction(*transaction);
    else
        restored = co_await restoreSystemOutputIfNeeded("inactive stop", false, false);
    // Finishing the transaction suspends, so a fatal teardown may have begun since the first join.
    // It is awaited again before the fatal flag is read on the next line.
    co_await cancelFailureObserverAndJoinFatalTeardown();
    const bool audioLifecycleSucceeded = !m_fatalAudioFailureOccurred && m_captureStopResult.value_or(restored);
    std::optional<std::string> processingError;
    // A graceful stop completed during the start counts as successful processing and carries no
    // error. Otherwise the activation error comes first, then lost audio, then the inactive
    // message.
    if (!m_gracefulStopCompletedDuringStart) {
        if (m_pipelineActivationError)
            processingError = m_pipelineActivationError;
        else
            processingError = m_captureDataLossDetected ? lostAudioMessage : inactiveProcessingMessage;
    }
    co_return DictationRunnerStopResult(m_latestText, audioLifecycleSucceeded, m_gracefulStopCompletedDuringStart, processingError);
}

// MARK: Cancel and emergency close

Awaitable<void> DictationRunner::cancel()
{
    assertIsolated();
    // These flags are set before the first suspension, so code that runs during the stop already
    // sees a runner that is not running.
    m_discardDeferredPipeline = true;
    m_isRunning = false;
    m_isStopping = true;
    // The microphone closes (end cue included) before the pipeline goes.
    {
        // The inner scope releases the transaction, and with it this path's hold on the capture,
        // before the pipeline teardown begins. An empty transaction means there is nothing left to
        // finish.
        auto transaction = co_await beginCaptureStopTransaction();
        if (transaction)
            co_await finishCaptureStopTransaction(*transaction);
    }
    co_await tearDownPipeline(true);
    m_isStopping = false;
    // Cleared last, because text could still arrive while the teardown is suspended and would
    // otherwise outlive the cancel.
    m_latestText.clear();
}

Awaitable<bool> DictationRunner::closeInputForEmergencyOutputRestore()
{
    assertIsolated();
    emitAudioDiagnostic("info", "emergency_input_close_requested");
    // A capture the service started but has not handed over is stopped there, and later starts
    // are refused.
    if (auto service = m_captureService)
        co_await service->closePendingStartCaptureForEmergency();
    {
        auto transaction = co_await beginCaptureStopTransaction();
        if (transaction) {
            // Calls the capture directly and bypasses finishCaptureStopTransaction(), so neither
            // the output restore nor the end cue runs here.
            co_await transaction->capture->stopAndWaitForRoute(false);
            // Recorded as not completed, so a stop() that follows and finds no capture reports a
            // failed audio part.
            m_captureStopResult = false;
        }
    }
    // Needed even after the transaction, which leaves the continuity undrained when the mute or
    // the seal failed.
    co_await platform::enter(m_outputMuteContinuity, [](DictationOutputMuteContinuity& g) { return g.endAndDrain(); });
    // Tells whether the runner still holds a capture. The transaction removes it before the mute
    // is attempted, so a failed mute does not make this false.
    const bool captureClosed = m_capture == nullptr;
    emitAudioDiagnostic("info", "emergency_input_close_complete", { { "captureClosed", diagnosticFlag(captureClosed) } });
    co_return captureClosed;
}

} // namespace orvek
