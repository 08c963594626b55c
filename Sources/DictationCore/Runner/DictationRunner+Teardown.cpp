// The one teardown of every path that abandons a session (a failed or aborted start, a deferred
// pipeline failure while recording, a fatal capture failure, a cancel), and the claim that lets
// at most one end cue be presented per runner.

#include "DictationCore/Runner/DictationRunner.h"

#include "DictationCore/Capture/DictationCapturedAudioSpool.h"
#include "DictationCore/Runner/DictationRunnerTaskJoin.h"

namespace orvek {

using platform::Awaitable;
using platform::Task;

// The check and the set run with no await between them, so of two interleaved operations only the
// first gets true. A later caller gets false and must present no cue; its context goes into the
// event.
bool DictationRunner::claimEndSurfacePresentation(const std::string& context)
{
    assertIsolated();
    if (m_endSurfacePresentationWasClaimed) {
        emitAudioDiagnostic("info", "end_surface_duplicate_suppressed", { { "context", context } });
        return false;
    }
    m_endSurfacePresentationWasClaimed = true;
    emitAudioDiagnostic("info", "end_surface_claimed", { { "context", context } });
    return true;
}

// Works in phases: take the handles out of the fields, close the microphone and restore the
// output, play an end cue if one is owed, join the background tasks, then return the leases and
// discard the spool. With cancelFailureObserver false the failure observer stays in its field,
// neither cancelled nor joined.
Awaitable<void> DictationRunner::tearDownPipeline(bool cancelFailureObserver)
{
    assertIsolated();
    // A start that failed after its start cue was accepted, and never committed, gets its end cue.
    bool endCueOwed = false;
    if (m_startCueSchedulingAcceptance->isAccepted() && !m_didCommitRunningSession && !m_endSurfacePresentationWasClaimed) {
        endCueOwed = claimEndSurfacePresentation("failed start teardown");
        if (endCueOwed && m_shouldMuteSystemOutput)
            co_await platform::enter(m_coreAudioService, [](CoreAudioService& s) { return s.beginSystemOutputCueWindow(); });
    }

    // A late activation sees the new generation and gives up.
    m_discardDeferredPipeline = true;
    // No await happens from here until the capture is taken below, so an operation that
    // interleaves at a later wait finds these handles already gone.
    m_processingReady = false;
    ++m_pipelineActivationGeneration;
    // Read now because the field can change during the waits below; it decides later whether the
    // activation is joined.
    const bool installationRecorded = m_pipelineInstallationGeneration.has_value();
    auto preparation = std::exchange(m_pipelinePreparationTask, std::nullopt);
    auto activation = std::exchange(m_pipelineActivationTask, std::nullopt);
    if (preparation)
        preparation->cancel();
    if (activation)
        activation->cancel();
    // An activation takes the preparation as its input, so only a preparation without one goes to
    // this cleanup, which waits in its own task and does not hold up the teardown.
    if (preparation && !activation)
        scheduleAbandonedPipelinePreparationCleanup(
            *preparation, m_traceID, m_environment.vadCache, m_environment.asrCache, m_environment.diagnostics);

    auto pump = std::exchange(m_capturePumpTask, std::nullopt);
    if (pump)
        pump->cancel();
    auto spool = std::exchange(m_capturedAudioSpool, nullptr);
    auto capture = std::exchange(m_capture, nullptr);

    auto drainContinuity = [](DictationOutputMuteContinuity& g) { return g.endAndDrain(); };
    std::optional<Task<AudioCaptureStopReport>> hardwareStop;
    bool outputRestored = true;
    if (capture) {
        bool sealed = false;
        std::optional<std::string> muteFailure;
        // A coroutine cannot await inside a catch handler, so the message is copied out and
        // handled afterwards. A failed mute skips the seal, which leaves sealed false and leads to
        // the forced close.
        try {
            co_await capture->muteInputForStop();
        } catch (const std::exception& error) {
            muteFailure = error.what();
        }
        if (muteFailure)
            emitAudioDiagnostic("error", "pipeline_teardown_input_gate_failed", { { "error", *muteFailure } });
        else
            sealed = co_await capture->sealSampleStreamForStop();
        if (sealed) {
            // Clean boundary: the hardware stops in the background.
            co_await platform::enter(m_outputMuteContinuity, drainContinuity);
            outputRestored = co_await restoreAllOwnedSystemOutputsForStopIfNeeded("pipeline teardown immediate restore");
            if (!outputRestored)
                outputRestored = co_await restoreSystemOutputIfNeeded("pipeline teardown immediate restore fallback", false, false);
            hardwareStop = Task<AudioCaptureStopReport>::detached([capture]() -> Awaitable<AudioCaptureStopReport> {
                co_return co_await capture->stopAndWaitForRoute(false);
            });
        } else {
            // Without a sealed stream the order is reversed: the hardware closes first, and only
            // then is the output restored.
            co_await capture->stopAndWaitForRoute(false);
            co_await platform::enter(m_outputMuteContinuity, drainContinuity);
            outputRestored = co_await restoreSystemOutputIfNeeded("pipeline teardown after forced hardware close", false, false);
        }
    } else {
        co_await platform::enter(m_outputMuteContinuity, drainContinuity);
        outputRestored = co_await restoreSystemOutputIfNeeded("pipeline teardown no capture", false, false);
    }

    if (endCueOwed) {
        // The hardware is closed before the cue plays.
        co_await awaitTaskEnd(std::exchange(hardwareStop, std::nullopt));
        if (m_shouldMuteSystemOutput)
            outputRestored = co_await restoreSystemOutputIfNeeded("failed start teardown pre-cue final restore", false, true);
        auto [cueCompleted, restored] = co_await playClaimedEndCueThenVerifyOutputRecovery(outputRestored, "failed start teardown");
        // This tests whether a result is recorded, not its value, so an earlier false is kept. If
        // none is recorded, a completed cue with an unrestored output records false.
        if (!m_captureStopResult)
            m_captureStopResult = cueCompleted && restored && !m_fatalAudioFailureOccurred;
        if (m_shouldMuteSystemOutput)
            co_await platform::enter(m_coreAudioService,
                [](CoreAudioService& s) { return s.endSystemOutputCueWindow(CoreAudioService::PendingRecovery::schedule); });
    }

    // Joined before the fields below are emptied, so that whatever an installing activation still
    // stores is taken too.
    if (activation && installationRecorded)
        co_await awaitTaskEnd(activation);
    m_pipelineInstallationGeneration.reset();

    auto rms = std::exchange(m_rmsTask, std::nullopt);
    auto silence = std::exchange(m_silenceTask, std::nullopt);
    auto vadEvents = std::exchange(m_vadEventTask, std::nullopt);
    auto transcription = std::exchange(m_transcriptionTask, std::nullopt);
    std::optional<Task<void>> failureObserver;
    if (cancelFailureObserver)
        failureObserver = std::exchange(m_captureFailureTask, std::nullopt);
    // All are cancelled before the first is awaited, so they wind down together rather than one
    // after another.
    for (auto* task : { &rms, &silence, &vadEvents, &transcription, &failureObserver })
        if (*task)
            (*task)->cancel();
    for (auto* task : { &rms, &silence, &vadEvents, &transcription, &failureObserver, &pump })
        co_await awaitTaskEnd(std::move(*task));

    // The pump has been joined by now, so none of its appends can follow.
    if (spool)
        co_await platform::enter(spool, [](DictationCapturedAudioSpool& s) { return s.finishProducing(); });
    auto vadLease = std::exchange(m_vadLease, std::nullopt);
    auto asrLease = std::exchange(m_asrLease, std::nullopt);
    if (vadLease) {
        // Streaming ends before the lease goes back, since the cache may then lend the service
        // again.
        co_await platform::enter(vadLease->service, [](VADService& s) { return s.stopStreaming(); });
        auto release = [lease = *vadLease](DictationVADServiceCache& c) { return c.release(lease); };
        co_await platform::enter(m_environment.vadCache, release);
    }
    if (asrLease)
        co_await platform::enter(asrLease->service, [](ASRService& s) { return s.stopStreaming(); });
    // Runs even without a lease; the cache then receives an empty optional.
    if (m_environment.asrCache) {
        auto release = [lease = asrLease](DictationASRServiceCache& c) { return c.release(lease); };
        co_await platform::enter(m_environment.asrCache, release);
    }
    if (spool)
        co_await platform::enter(spool, [](DictationCapturedAudioSpool& s) { return s.discard(); });

    // The owed cue's path has already joined the hardware stop and checked the output.
    if (endCueOwed)
        co_return;
    // Holds a task only after a sealed stop. Waiting first makes the last output check see the
    // state after the hardware has closed.
    co_await awaitTaskEnd(std::move(hardwareStop));
    co_await restoreSystemOutputIfNeeded("pipeline teardown final verify", false, m_shouldMuteSystemOutput);
}

} // namespace orvek
