// The start sequence: the spool before anything else, the muted capture, the spool pump from the
// first muted block on, the owner's surface, the start cue with the input handoff, the proof that
// no block was dropped during the unmute, and the commit, which leaves the recognition pipeline
// to the deferred activation. Between the steps the owner is asked whether the start was
// cancelled or a graceful stop arrived; the one check used there ends the start cleanly.

#include "DictationCore/Runner/DictationRunner.h"

#include "DictationCore/Capture/AudioCaptureError.h"
#include "DictationCore/Capture/DictationCapturedAudioSpool.h"

#include <cmath>
#include <cstdio>

namespace orvek {

using platform::Awaitable;
using platform::ClockKind;
using platform::Task;
using Outcome = DictationRunner::PipelineActivationOutcome;

namespace {

// A query that was not supplied counts as "no", so an owner without cancellation support does not
// block the start.
Awaitable<bool> askOwner(const DictationRunner::AsyncQuery& query)
{
    if (!query)
        co_return false;
    bool answer = co_await query();
    co_return answer;
}

// Makes the plain interrupt call awaitable, as platform::enter needs it.
Awaitable<void> interruptCue(DictationCuePlaybackService& player, std::optional<std::string> traceID)
{
    player.interruptActivePlayback(std::move(traceID));
    co_return;
}

// Whole milliseconds, halves away from zero.
std::string roundedMilliseconds(std::chrono::nanoseconds elapsed)
{
    // For example, 12,500,000 ns is 12.5 ms and becomes "13", while 12,499,999 ns becomes "12".
    return std::to_string(std::llround(std::chrono::duration<double, std::milli>(elapsed).count()));
}

AudioDiagnosticFields captureReadyFields(const AudioCaptureReadinessReport& report)
{
    char rate[64];
    // No decimals: a rate of 44100.0 is written as "44100".
    std::snprintf(rate, sizeof rate, "%.0f", report.inputSampleRate);
    return { { "attempt", std::to_string(report.attempt) },
        { "firstBufferMs", std::to_string(report.firstBufferLatencyMilliseconds) },
        { "voiceProcessing", diagnosticFlag(report.voiceProcessingEnabled) }, { "inputSampleRate", rate },
        { "inputChannels", std::to_string(report.inputChannelCount) }, { "route", report.route.summary() } };
}

} // namespace

// Answers true once the session is committed, even if a graceful stop then closes the microphone
// at once. Each wait lets other work run on the runner, so the sequence keeps its own spool and
// capture in locals and compares them with the members before it relies on them.
Awaitable<bool> DictationRunner::start()
{
    assertIsolated();
    auto requested = AudioDiagnosticFields { { "provider", m_provider },
        { "whisperModel", m_whisperModelName.value_or("none") }, { "muteSystemOutput", diagnosticFlag(m_shouldMuteSystemOutput) } };
    requested.merge(cueMetadata(m_startCueURL, "startCue"));
    requested.merge(cueMetadata(m_endCueURL, "endCue"));
    emitAudioDiagnostic("info", "runner_start_requested", std::move(requested));

    bool cancelledBeforeAudio = co_await askOwner(m_isStartCancellationRequested);
    // Nothing has been created yet, so this exit needs no teardown.
    if (cancelledBeforeAudio) {
        emitAudioDiagnostic("warning", "runner_start_cancelled_before_audio");
        co_return false;
    }

    // Started without waiting for it, so that the baseline does not hold up the microphone; the
    // member keeps the handle. The task captures only the service and does not need the runner.
    if (m_shouldMuteSystemOutput) {
        m_outputRecoveryBaselineTask = Task<bool>::detached([service = m_coreAudioService]() -> Awaitable<bool> {
            co_return co_await platform::enter(
                service, [](CoreAudioService& s) { return s.prepareSystemOutputRecoveryBaseline(); });
        });
    }

    // The spool exists before the microphone opens, so that every block is kept from the first on.
    const auto spoolStartedAt = m_environment.clock->now(ClockKind::continuous);
    // Stays null when there is no factory, when the factory returns null and when it throws. All
    // three end in the same exit below, the first two with the error text "unknown".
    std::shared_ptr<DictationCapturedAudioSpool> spool;
    std::string spoolFailure = "unknown";
    try {
        if (m_environment.makeSpool)
            spool = m_environment.makeSpool(m_traceID, spoolMaximumBytes);
    } catch (const std::exception& error) {
        spoolFailure = error.what();
    }
    const auto spoolPreparationMs = roundedMilliseconds(m_environment.clock->now(ClockKind::continuous) - spoolStartedAt);
    if (!spool) {
        emitAudioDiagnostic("fault", "capture_spool_create_failed",
            { { "error", spoolFailure }, { "spoolPreparationMs", spoolPreparationMs }, { "timing", "before_start_cue" } });
        co_await tearDownPipeline(true);
        co_return false;
    }
    m_capturedAudioSpool = spool;
    emitAudioDiagnostic(
        "info", "capture_spool_prepared", { { "timing", "before_start_cue" }, { "spoolPreparationMs", spoolPreparationMs } });

    std::weak_ptr<DictationRunner> weak = weak_from_this();
    // Runs beside the capture start, which meets it again in the beforeInitialRouteSettle hook. A
    // runner that is gone counts as a failed preparation.
    auto outputPreparation = Task<bool>::spawn(executor(), [weak]() -> Awaitable<bool> {
        auto prepared = co_await withRunner<bool>(weak, [](DictationRunner& r) { return r.prepareOutputBeforeInitialInputSettle(); });
        co_return prepared.value_or(false);
    });

    // The muted capture start, with the three hooks the capture service calls back.
    DictationRunnerCaptureService::OnOutputRouteChange onOutputRouteChange
        = [continuity = std::weak_ptr(m_outputMuteContinuity)](
              AudioRouteSnapshot route, std::chrono::nanoseconds detectedAt) -> Awaitable<void> {
        // Goes straight to the continuity guard without entering the runner, which may be busy
        // elsewhere when the route changes. A guard that no longer exists has nothing to cover.
        auto guard = continuity.lock();
        if (!guard)
            co_return;
        auto cover = [route, detectedAt](DictationOutputMuteContinuity& g) { return g.cover(route, detectedAt); };
        co_await platform::enter(guard, cover);
    };
    DictationRunnerCaptureService::BeforeInitialRouteSettle beforeInitialRouteSettle
        = [weak, outputPreparation]() -> Awaitable<void> {
        // Waits for the preparation already under way and repeats it once if it failed. The second
        // answer is not looked at, so a failed output preparation does not stop the capture.
        bool prepared = co_await outputPreparation.value();
        if (!prepared)
            co_await withRunner<bool>(weak, [](DictationRunner& r) { return r.prepareOutputBeforeInitialInputSettle(); });
    };
    DictationRunnerCaptureService::BeforeRuntimeInputUnmute beforeRuntimeInputUnmute = [weak]() -> Awaitable<bool> {
        // Since verifyRuntimeSystemOutputMute answers true on every path, the hook refuses to open
        // the microphone only when the runner is gone.
        auto verified = co_await withRunner<bool>(
            weak, [](DictationRunner& r) { return r.verifyRuntimeSystemOutputMute("before microphone gate open"); });
        co_return verified.value_or(false);
    };
    // The start cue and end cue are the runner's own: the capture service gets none.
    std::optional<DictationStartedCapture> started;
    // The exception is carried out of the handler because co_await is not allowed inside a catch
    // block, and the cleanup below has to wait.
    std::exception_ptr startFailure;
    try {
        // A missing service is thrown as a capture error so that it takes the same failure path as
        // a capture that could not start.
        if (!m_captureService)
            throw AudioCaptureError::invalidState("No microphone capture service is available.");
        started.emplace(co_await m_captureService->startCapture(
            m_traceID, std::nullopt, std::nullopt, onOutputRouteChange, beforeInitialRouteSettle, beforeRuntimeInputUnmute));
    } catch (...) {
        startFailure = std::current_exception();
    }
    if (!started) {
        // The preparation may still be running when the capture fails early. It is joined first,
        // so that it does not work on the output while the teardown and the restore below undo it.
        co_await outputPreparation.value();
        const auto description = describeError(startFailure);
        // A stop request can itself make the capture start fail, so it is checked before the
        // failure is reported as an error.
        bool gracefulStop = co_await gracefulStopRequestedDuringStartOrQuery();
        if (gracefulStop) {
            emitAudioDiagnostic("info", "capture_start_interrupted_by_graceful_stop", { { "error", description } });
            // The start ends here whatever the check answers; a query that flipped back leaves
            // the spool and the output to this teardown.
            bool aborted = co_await abortStartIfCancellationRequested("capture route preparation");
            if (!aborted)
                co_await tearDownPipeline(true);
            co_return false;
        }
        std::string kind = "unknown";
        // Rethrown only to recover the type: a capture error names its own kind, anything else
        // stays "unknown".
        try {
            std::rethrow_exception(startFailure);
        } catch (const AudioCaptureError& error) {
            kind = error.diagnosticKind();
        } catch (...) {
        }
        m_logger.error({ "[DictationRunner] audio start failed: ", [&] { return description; } });
        emitAudioDiagnostic("error", "capture_start_failed", { { "kind", kind }, { "error", description } });
        co_await tearDownPipeline(true);
        co_await restoreSystemOutputIfNeeded("capture start failure", false, false);
        co_return false;
    }

    auto capture = started->capture;
    // Published before the adoption is awaited, so that a path that runs meanwhile finds the
    // capture.
    m_capture = capture;
    bool adopted = co_await m_captureService->adoptStartedCapture(capture);
    if (!adopted) {
        // The capture service has already stopped this capture: nothing to tear down.
        m_capture = nullptr;
        emitAudioDiagnostic("warning", "capture_start_adoption_cancelled");
        bool gracefulStop = co_await gracefulStopRequestedDuringStartOrQuery();
        if (gracefulStop) {
            // With m_capture cleared, a cancellation found in this check skips both the renewed
            // mute and the stop transaction and goes directly to the teardown.
            co_await abortStartIfCancellationRequested("capture adoption");
            co_return false;
        }
        // The guard is ended before the restore, so that a route change still being handled cannot
        // mute the output again afterwards.
        co_await platform::enter(m_outputMuteContinuity, [](DictationOutputMuteContinuity& g) { return g.endAndDrain(); });
        co_await restoreSystemOutputIfNeeded("capture adoption cancelled", false, false);
        co_return false;
    }
    m_readiness = started->readiness;
    emitAudioDiagnostic("info", "capture_ready", started->readiness.sessionID, captureReadyFields(started->readiness));
    startCaptureFailureObserver(std::move(started->failures));
    const bool abortedAtReadiness = co_await abortStartIfCancellationRequested("capture readiness");
    if (abortedAtReadiness)
        co_return false;

    // Every block from here on reaches the spool, muted ones included.
    m_capturePumpTask = startCaptureSpoolPump(std::move(started->samples), spool, weak);
    // Drops counted up to here are accepted; finishStartAfterCueScheduled compares against this
    // number, so only blocks lost from now on fail the start.
    const auto dropBaseline = capture->latestTapObservation().droppedBufferCount;
    m_captureDropBaseline = dropBaseline;
    emitAudioDiagnostic("info", "capture_spool_pump_attached", { { "dropBaseline", std::to_string(dropBaseline) } });

    // Kept as text for the same reason as the capture failure above: the teardown must be awaited
    // outside the handler.
    std::optional<std::string> readinessFailure;
    try {
        co_await capture->prepareInputUnmuteBeforeStartCue();
    } catch (const std::exception& error) {
        readinessFailure = error.what();
    }
    if (readinessFailure) {
        emitAudioDiagnostic("fault", "precue_input_readiness_failed", { { "error", *readinessFailure } });
        co_await tearDownPipeline(true);
        co_return false;
    }
    const bool abortedBeforeCue = co_await abortStartIfCancellationRequested("before start cue");
    if (abortedBeforeCue)
        co_return false;

    // Another path may have replaced or taken what this start made while it waited. Only this
    // start installs a pump, so a pump still set is the one it attached.
    if (!m_capturePumpTask || m_capturedAudioSpool != spool || m_capture != capture) {
        co_await tearDownPipeline(true);
        co_return false;
    }
    // The owner's surface comes before the cue, so a surface that could not be shown ends the
    // start without a sound. Without a callback the step is skipped.
    if (m_beforeStartCue) {
        bool presented = co_await m_beforeStartCue();
        if (!presented) {
            co_await tearDownPipeline(true);
            co_return false;
        }
    }
    const bool abortedAtSurface = co_await abortStartIfCancellationRequested("surface presentation");
    if (abortedAtSurface)
        co_return false;

    // The cue task runs off the runner, which stays free while the cue is scheduled; the cue
    // routine resolves the signal on every path.
    auto signal = std::make_shared<DictationCueSchedulingSignal>();
    auto cueTask = Task<bool>::detached([weak, signal]() -> Awaitable<bool> {
        auto handoff = [signal](DictationRunner& r) {
            return r.completeStartCueAndOutputHandoff([signal] { signal->resolve(); });
        };
        auto handedOver = co_await withRunner<bool>(weak, handoff);
        // The runner went away before the cue routine could run, so nobody else would resolve the
        // signal and its waiter would hang.
        if (!handedOver) {
            signal->resolve();
            co_return false;
        }
        co_return *handedOver;
    });
    // Waits for the cue to be scheduled, not to finish; the model preparation that follows
    // overlaps with the playing cue.
    co_await signal->wait();
    co_return co_await finishStartAfterCueScheduled(cueTask, capture, spool);
}

// The second half of the start, from the scheduled cue to the commit. The capture and the spool
// are passed in so that the commit can tell whether the members still hold the ones this start
// created.
Awaitable<bool> DictationRunner::finishStartAfterCueScheduled(
    Task<bool> cueTask, std::shared_ptr<DictationRunnerCapture> capture, std::shared_ptr<DictationCapturedAudioSpool> spool)
{
    assertIsolated();
    // The models are leased only now, so that the cue is never delayed by them.
    AudioDiagnosticFields preparationFields { { "timing", "after_start_cue_scheduled" },
        { "captureSpoolPreparation", "before_start_cue" }, { "transcriptionEnabled", diagnosticFlag(m_transcriptionEnabled) } };
    if (m_transcriptionEnabled) {
        m_pipelinePreparationTask = makePipelinePreparationTask(
            m_environment.vadCache, m_environment.asrCache, m_provider, m_whisperModelName);
        emitAudioDiagnostic("info", "pipeline_preparation_started", std::move(preparationFields));
    } else {
        // Cleared so that the commit below finds no preparation and starts no activation for an
        // audio-only session.
        m_pipelinePreparationTask.reset();
        emitAudioDiagnostic("info", "pipeline_preparation_skipped", std::move(preparationFields));
    }

    // Joins the cue and the output handoff. A false answer may come from a cancellation or a stop,
    // so the abort check goes first and the plain teardown runs only if it finds neither.
    bool handedOver = co_await cueTask.value();
    if (!handedOver) {
        bool aborted = co_await abortStartIfCancellationRequested("start cue and output handoff");
        if (!aborted)
            co_await tearDownPipeline(true);
        co_return false;
    }
    emitAudioDiagnostic("info", "surface_start_boundary_complete",
        { { "startCueFinished", "true" }, { "outputHandoffSucceeded", "true" }, { "captureAlreadyReady", "true" } });
    // Only a cancellation is asked for here. A graceful stop is left until after the commit, where
    // the recorded audio is kept instead of being torn down with the start.
    bool cancelled = co_await askOwner(m_isStartCancellationRequested);
    if (cancelled) {
        // The start ends here whatever the check answers; a query that flipped back leaves the
        // capture, the pump and the spool to this teardown.
        bool aborted = co_await abortStartIfCancellationRequested("microphone unmute verification");
        if (!aborted)
            co_await tearDownPipeline(true);
        co_return false;
    }

    const auto dropBaseline = m_captureDropBaseline.value_or(0);
    const auto dropCurrent = capture->latestTapObservation().droppedBufferCount;
    // For example, a baseline of 3 and a current count of 3 pass, while 4 means that one block was
    // lost during the unmute and the recording has a gap. Any difference ends the start.
    if (dropCurrent != dropBaseline) {
        m_captureDataLossDetected = true;
        emitAudioDiagnostic("fault", "capture_data_loss_during_unmute",
            { { "dropBaseline", std::to_string(dropBaseline) }, { "dropCurrent", std::to_string(dropCurrent) } });
        co_await tearDownPipeline(true);
        co_return false;
    }
    // Last check before the commit: a fatal failure or a replacement may have happened during the
    // waits above. From here to the end of the commit nothing is awaited, so no other work on the
    // runner can come between the check and the flags it justifies. Keep it that way when adding
    // steps.
    if (m_fatalAudioFailureOccurred || m_capture != capture || m_capturedAudioSpool != spool || !m_capturePumpTask
        || m_pipelineActivationError) {
        m_logger.fault("[DictationRunner] start commit rejected because capture/spool was replaced or fatally torn down");
        co_await tearDownPipeline(true);
        co_return false;
    }

    startMicSilenceTimer();
    m_isRunning = true;
    m_didCommitRunningSession = true;
    m_isStopping = false;
    m_discardDeferredPipeline = false;
    // Raised on each commit, so the number handed to this activation differs from that of any
    // earlier one; after 4 the next is 5.
    const auto generation = ++m_pipelineActivationGeneration;
    m_pipelineInstallationGeneration.reset();
    if (m_pipelinePreparationTask)
        startPipelineActivationTask(spool, *m_pipelinePreparationTask, generation);
    else
        m_pipelineActivationTask.reset();
    emitAudioDiagnostic("info", "recording_ready", readinessSessionID(),
        { { "startCuePlayed", diagnosticFlag(m_startCuePlayed) }, { "outputMuted", diagnosticFlag(m_activeSystemOutputIsMuted) },
            { "route", m_readiness ? m_readiness->route.summary() : "unknown" },
            { "modelState", m_transcriptionEnabled ? "preparing_in_background" : "audio_only" },
            { "capturePrefixSpooling", "true" } });

    // A stop that arrived after the unmute keeps the audio: the stop transaction closes the
    // microphone and the owner's stop() collects the text.
    bool gracefulStop = co_await gracefulStopRequestedDuringStartOrQuery();
    if (gracefulStop) {
        emitAudioDiagnostic("info", "graceful_stop_after_microphone_unmute", { { "capturedAudioPreserved", "true" } });
        // The session is already committed, so start() still answers true after this stop, and the
        // owner collects the result in the usual way.
        m_isStopping = true;
        co_await runCaptureStopTransactionDuringStart();
    }
    co_return true;
}

// The task holds the runner weakly but the caches strongly, because leases must be returned even
// if the runner disappears before the activation begins.
void DictationRunner::startPipelineActivationTask(
    std::shared_ptr<DictationCapturedAudioSpool> spool, Task<PreparedPipelineServices> preparationTask, std::uint64_t generation)
{
    assertIsolated();
    std::weak_ptr<DictationRunner> weak = weak_from_this();
    m_pipelineActivationTask = Task<Outcome>::detached(
        [weak, spool, preparationTask, generation, vadCache = m_environment.vadCache,
            asrCache = m_environment.asrCache]() -> Awaitable<Outcome> {
            auto activate = [spool, preparationTask, generation](DictationRunner& r) {
                return r.activateDeferredPipeline(spool, preparationTask, generation);
            };
            auto outcome = co_await withRunner<Outcome>(weak, activate);
            if (outcome)
                co_return *outcome;
            // The runner is gone: whatever the preparation leased goes back to the caches.
            std::optional<PreparedPipelineServices> services;
            // A preparation that threw leaves nothing to return: makePipelinePreparationTask gives
            // back its own leases before it rethrows.
            try {
                services.emplace(co_await preparationTask.value());
            } catch (...) {
            }
            if (services)
                co_await releasePreparedPipelineServices(vadCache, asrCache, *services);
            co_return Outcome { Outcome::Kind::cancelled, {} };
        });
}

Awaitable<void> DictationRunner::runCaptureStopTransactionDuringStart()
{
    assertIsolated();
    // The same close as the facade's capture stop; the start does not need its answer.
    const bool completed = co_await stopCaptureForFinalization();
    static_cast<void>(completed);
}

// True means that the start is over and has been torn down here, so the caller only returns false;
// on false it goes on. A cancellation is tested first and wins over a graceful stop. The stage is
// used only as text in contexts and events.
Awaitable<bool> DictationRunner::abortStartIfCancellationRequested(std::string stage)
{
    assertIsolated();
    bool cancelled = co_await askOwner(m_isStartCancellationRequested);
    if (cancelled) {
        // The answer of the mute is ignored, as a failed mute must not hold up the cancellation.
        if (m_capture && m_shouldMuteSystemOutput)
            co_await muteCurrentSystemOutput("start cancellation at " + stage);
        // A cue already heard gets its end cue through the stop transaction.
        if (m_capture && m_startCuePlayed) {
            m_isStopping = true;
            co_await runCaptureStopTransactionDuringStart();
        }
        co_await tearDownPipeline(true);
        co_return true;
    }

    bool gracefulStop = co_await gracefulStopRequestedDuringStartOrQuery();
    if (!gracefulStop)
        co_return false;
    emitAudioDiagnostic("info", "graceful_stop_before_microphone_unmute", { { "stage", stage } });
    // Set before the waits below, so that work entering the runner meanwhile sees a stop in
    // progress; switchInputDevice, for one, refuses then.
    m_isStopping = true;
    // Playback is interrupted before the capture is closed, so that a start cue still sounding
    // does not run into the end of the session.
    if (m_environment.cuePlayer) {
        auto interrupt = [traceID = m_traceID](DictationCuePlaybackService& s) { return interruptCue(s, traceID); };
        co_await platform::enter(m_environment.cuePlayer, interrupt);
    }

    auto transaction = co_await beginCaptureStopTransaction();
    if (transaction) {
        co_await finishCaptureStopTransaction(std::move(*transaction));
        co_await tearDownPipeline(true);
    } else {
        // No capture to close: the end cue is played here, after the output was recovered.
        co_await platform::enter(m_outputMuteContinuity, [](DictationOutputMuteContinuity& g) { return g.endAndDrain(); });
        bool outputRestored = true;
        if (m_shouldMuteSystemOutput) {
            co_await platform::enter(m_coreAudioService, [](CoreAudioService& s) { return s.beginSystemOutputCueWindow(); });
            // The quick restore of everything owned goes first. If it fails, the ordinary one
            // follows with forced verification, so it cannot be skipped on the strength of the
            // flags, and it is satisfied with the active default alone.
            outputRestored = co_await restoreAllOwnedSystemOutputsForStopIfNeeded("graceful start stop pre-cue restore at " + stage);
            if (!outputRestored)
                outputRestored = co_await restoreSystemOutputIfNeeded(
                    "graceful start stop pre-cue restore fallback at " + stage, false, true);
        }
        const auto context = "graceful start stop at " + stage;
        // Starts as true so that a cue already claimed elsewhere is not reported as a failure
        // here; the result then depends on the output alone.
        bool cueCompleted = true;
        if (claimEndSurfacePresentation(context))
            std::tie(cueCompleted, outputRestored) = co_await playClaimedEndCueThenVerifyOutputRecovery(outputRestored, context);
        // Closes the cue window opened above, after the cue has ended, and passes on that
        // recoveries still pending are to be scheduled.
        if (m_shouldMuteSystemOutput)
            co_await platform::enter(m_coreAudioService,
                [](CoreAudioService& s) { return s.endSystemOutputCueWindow(CoreAudioService::PendingRecovery::schedule); });
        // Both halves count: a completed cue with an output not restored gives false, and so does
        // a restored output with a cue that did not complete.
        m_captureStopResult = cueCompleted && outputRestored;
        emitAudioDiagnostic(cueCompleted && outputRestored ? "info" : "error", "graceful_start_stop_without_capture_complete",
            { { "preCueOutputRestored", diagnosticFlag(outputRestored) }, { "finalOutputRestored", diagnosticFlag(outputRestored) },
                { "endCueCompleted", diagnosticFlag(cueCompleted) } });
        co_await tearDownPipeline(true);
    }
    // Set only after the teardown in either branch, so the flag stands for a finished stop and not
    // for one under way.
    m_gracefulStopCompletedDuringStart = true;
    m_isStopping = false;
    co_return true;
}

} // namespace orvek
