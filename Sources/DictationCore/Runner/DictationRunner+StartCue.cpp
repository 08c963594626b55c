// The start cue and the input handoff: the cue routine (shared with the end cue) with its single
// retry after 80 ms, the unmute after the cue with its proof, a stop that arrives while the start
// still runs, and the output check before the muted input settles.

#include "DictationCore/Runner/DictationRunner.h"

#include "Platform/Async/Sleep.h"

namespace orvek {

using platform::Awaitable;
using platform::ClockKind;

namespace {

// A query the owner never supplied counts as "no", so a missing callback neither stops nor cancels
// a start. The query is taken by value, which keeps the callable alive in this coroutine's frame
// while its answer is awaited.
Awaitable<bool> askOwnerDuringCue(DictationRunner::AsyncQuery query)
{
    if (!query)
        co_return false;
    bool answer = co_await query();
    co_return answer;
}

// Gives the synchronous interrupt a coroutine form, so that it can be passed to platform::enter as
// a step that is awaited.
Awaitable<void> interruptCuePlayback(DictationCuePlaybackService& player, std::optional<std::string> traceID)
{
    player.interruptActivePlayback(traceID);
    co_return;
}

} // namespace

AudioDiagnosticFields DictationRunner::StartStopCheck::fields() const
{
    return { { "gracefulStopRequested", diagnosticFlag(gracefulStopRequested) },
        { "cancellationRequested", diagnosticFlag(cancellationRequested) },
        { "fatalAudioFailureOccurred", diagnosticFlag(fatalAudioFailureOccurred) } };
}

// Latches a "yes": once the flag is set the owner is not asked again. A "no" is not stored, so the
// next call asks anew. The member is returned rather than the local answer because
// requestGracefulStopDuringStart() may set it while the query is suspended.
Awaitable<bool> DictationRunner::gracefulStopRequestedDuringStartOrQuery()
{
    if (!m_gracefulStopRequestedDuringStart) {
        bool requested = co_await askOwnerDuringCue(m_isGracefulStopRequested);
        if (requested)
            m_gracefulStopRequestedDuringStart = true;
    }
    co_return m_gracefulStopRequestedDuringStart;
}

// The fatal flag is read last, after both queries have suspended, so a failure that happens while
// the owner is answering still shows up in the result.
Awaitable<DictationRunner::StartStopCheck> DictationRunner::startCueStopCheck()
{
    StartStopCheck check;
    check.gracefulStopRequested = co_await gracefulStopRequestedDuringStartOrQuery();
    check.cancellationRequested = co_await askOwnerDuringCue(m_isStartCancellationRequested);
    check.fatalAudioFailureOccurred = m_fatalAudioFailureOccurred;
    co_return check;
}

// Returns true when the cue played or none is configured, and false when the output window could
// not open, a stop suppressed the cue, or the last attempt failed. onSchedulingResolved can fire
// twice, once from the player and once on the way out, so it has to tolerate repeats.
Awaitable<bool> DictationRunner::playImmediateCueIfConfigured(std::optional<std::filesystem::path> url, std::string kind,
    CueCallback onSchedulingResolved, CueCallback onSchedulingAccepted, CueCompletion onVerifiedCompletion)
{
    assertIsolated();
    auto resolved = [&onSchedulingResolved] {
        if (onSchedulingResolved)
            onSchedulingResolved();
    };
    if (!url) {
        emitAudioDiagnostic("info", kind + "_cue_skipped", { { "reason", "not_configured" } });
        resolved();
        co_return true;
    }
    // A failure here returns without the closing call further down, because no cue window was
    // opened. Waiters are still released through resolved().
    try {
        co_await platform::enter(
            m_coreAudioService, [](CoreAudioService& s) { return s.beginStandaloneSystemOutputCueWindow(); });
    } catch (const std::exception& error) {
        emitAudioDiagnostic("error", kind + "_cue_output_readiness_failed", { { "error", error.what() } });
        resolved();
        co_return false;
    }

    const bool isStartCue = kind == "start";
    bool result = false;
    // If attempt 1 fails, the loop checks for a stop, sleeps and runs attempt 2. If attempt 2
    // fails as well, it leaves before the sleep with result still false.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        const auto attemptText = std::to_string(attempt);
        if (isStartCue) {
            // Checked before each attempt and not only after a failure, since a stop can also
            // arrive during the sleep between the two. The end cue skips this check: it belongs to
            // a stop that is already under way.
            auto check = co_await startCueStopCheck();
            if (check.any()) {
                auto fields = check.fields();
                fields["attempt"] = attemptText;
                emitAudioDiagnostic("info", "start_cue_attempt_suppressed", std::move(fields));
                break;
            }
        }
        emitAudioDiagnostic("info", kind + "_cue_immediate_attempt_begin", { { "attempt", attemptText } });
        // Each attempt gets its own acceptance, so the retry decision below reflects this attempt
        // alone. It is shared because the scheduled callback holds it too and runs on another
        // executor.
        auto acceptance = std::make_shared<DictationCueSchedulingAcceptance>();
        // Runs on the cue player's executor: touches only lock-guarded objects and the caller's
        // idempotent, thread-safe callbacks.
        std::function<void()> onScheduled = [acceptance, onSchedulingAccepted, onSchedulingResolved] {
            acceptance->markAccepted();
            if (onSchedulingAccepted)
                onSchedulingAccepted();
            if (onSchedulingResolved)
                onSchedulingResolved();
        };
        std::string failure;
        try {
            // Everything the player needs is copied into the closure, so nothing on the player's
            // side refers back to this loop's locals.
            auto play = [url = *url, kind, traceID = m_traceID, sessionID = readinessSessionID(), onScheduled,
                            onVerifiedCompletion](DictationCuePlaybackService& s) {
                return s.play(url, kind, traceID, sessionID, onScheduled, onVerifiedCompletion);
            };
            co_await platform::enter(m_environment.cuePlayer, play);
            emitAudioDiagnostic("info", kind + "_cue_immediate_playback_verified", { { "attempt", attemptText } });
            result = true;
            break;
        } catch (const std::exception& error) {
            // C++ forbids co_await inside a catch handler, so only the text is kept here and the
            // retry logic, which suspends, runs after the block.
            failure = error.what();
        }
        m_logger.error({ "[DictationRunner] immediate ", [&] { return kind; }, " cue failed attempt=", [&] { return attempt; },
            ": ", [&] { return failure; } });
        emitAudioDiagnostic("error", kind + "_cue_immediate_playback_failed", { { "attempt", attemptText }, { "error", failure } });
        if (attempt == 2)
            break;
        // The two cues differ here: a start cue is retried even if the player had accepted it,
        // provided no stop, cancellation or fatal failure has come in, while an end cue is retried
        // only if it was never accepted.
        if (isStartCue) {
            auto check = co_await startCueStopCheck();
            if (check.any()) {
                emitAudioDiagnostic("info", "start_cue_retry_suppressed", check.fields());
                break;
            }
        } else if (acceptance->isAccepted()) {
            // The player had already scheduled the end cue: a retry could play it twice.
            emitAudioDiagnostic("info", "end_cue_retry_suppressed_after_scheduling", { { "attempt", attemptText } });
            break;
        }
        co_await platform::sleepUnlessCancelled(m_environment.clock, ClockKind::continuous, cueRetryDelay);
    }
    // Each break in the loop leads here, so a window that was opened is closed after success,
    // suppression and exhausted attempts alike.
    co_await platform::enter(m_coreAudioService,
        [](CoreAudioService& s) { return s.endSystemOutputCueWindow(CoreAudioService::PendingRecovery::schedule); });
    // Releases anyone waiting on scheduling when the player never reached its callback, for
    // example when the first attempt was suppressed. After a scheduled cue this is the repeat
    // call.
    resolved();
    co_return result;
}

// The handoff runs by one of two routes: inside play() through onVerified when the cue plays, or
// directly at the end when there is no cue or it failed. A failed cue therefore does not by itself
// keep the microphone muted. The result is the flag that the handoff leaves behind.
Awaitable<bool> DictationRunner::completeStartCueAndOutputHandoff(CueCallback onSchedulingResolved)
{
    assertIsolated();
    m_startCueOutputHandoffSucceeded = false;
    auto acceptance = m_startCueSchedulingAcceptance;
    // Captures the acceptance object and not the runner, because this callback runs on the
    // player's executor, outside the runner's isolation.
    CueCallback onAccepted = [acceptance] { acceptance->markAccepted(); };
    // The cue player awaits this before play returns, so a played cue has already handed the
    // input over.
    std::weak_ptr<DictationRunner> weak = weak_from_this();
    CueCompletion onVerified = [weak]() -> Awaitable<void> {
        co_await withRunner<void>(weak, [](DictationRunner& r) { return r.completeStartCueOutputHandoffAfterPlayback(); });
    };
    bool played = co_await playImmediateCueIfConfigured(m_startCueURL, "start", onSchedulingResolved, onAccepted, onVerified);
    // The cue routine also returns true when no cue is configured, so the URL has to be tested
    // too: without one, played is true but m_startCuePlayed becomes false.
    m_startCuePlayed = played && m_startCueURL;
    if (m_startCueURL && !played)
        emitAudioDiagnostic("warning", "start_cue_immediate_exhausted", { { "attempts", "2" } });
    // The handoff already ran during playback. Running it again would repeat the output mute and
    // the microphone unmute, so only its result is returned.
    if (m_startCueURL && played)
        co_return m_startCueOutputHandoffSucceeded;
    co_await completeStartCueOutputHandoffAfterPlayback();
    co_return m_startCueOutputHandoffSucceeded;
}

// Works in a fixed order: look for a stop, mute the system output if the session wants that, then
// unmute the microphone. The success flag becomes true only after unmuteAndVerify() returns
// normally; the other exits set it to false.
Awaitable<void> DictationRunner::completeStartCueOutputHandoffAfterPlayback()
{
    assertIsolated();
    // Host time (uptime) on entry: the microphone must prove audio captured after it.
    const auto hostTime = static_cast<std::uint64_t>(m_environment.clock->now(ClockKind::uptime).count());
    if (m_gracefulStopRequestedDuringStart || m_fatalAudioFailureOccurred) {
        m_startCueOutputHandoffSucceeded = false;
        co_return;
    }
    bool cancelled = co_await askOwnerDuringCue(m_isStartCancellationRequested);
    if (cancelled) {
        m_startCueOutputHandoffSucceeded = false;
        co_return;
    }
    if (m_shouldMuteSystemOutput) {
        if (m_outputRecoveryBaselineTask) {
            // The task is moved out of the member before the await, so nothing else that runs
            // during the suspension can take it a second time. A missing or failed baseline is
            // only logged, and muting goes ahead.
            auto baseline = std::exchange(m_outputRecoveryBaselineTask, std::nullopt);
            bool ready = co_await baseline->value();
            if (ready)
                emitAudioDiagnostic("info", "precapture_output_baseline_ready");
            else
                emitAudioDiagnostic("warning", "precapture_output_baseline_unavailable");
        } else {
            emitAudioDiagnostic("warning", "precapture_output_baseline_unavailable");
        }
        co_await platform::enter(m_outputMuteContinuity, [](DictationOutputMuteContinuity& g) { return g.begin(); });
        emitAudioDiagnostic("info", "post_start_cue_mute_requested");
        bool muted = co_await muteCurrentSystemOutput("after start cue");
        // Muting suspends, so a stop may have arrived meanwhile. In that case the mute is undone
        // here, continuity first and then the output itself, and the microphone stays muted.
        bool stopArrived = m_gracefulStopRequestedDuringStart;
        if (!stopArrived)
            stopArrived = co_await askOwnerDuringCue(m_isStartCancellationRequested);
        if (stopArrived) {
            co_await platform::enter(m_outputMuteContinuity, [](DictationOutputMuteContinuity& g) { return g.endAndDrain(); });
            co_await restoreSystemOutputIfNeeded("stop arrived during post-cue mute", false, false);
            m_startCueOutputHandoffSucceeded = false;
            co_return;
        }
        // An unverified mute is reported but does not end the handoff: the microphone is still
        // unmuted below.
        if (muted)
            emitAudioDiagnostic("info", "post_start_cue_mute_verified");
        else
            emitAudioDiagnostic("warning", "post_start_cue_mute_degraded");
    }
    // The local copy keeps the capture alive across the await even if a stop transaction clears
    // m_capture. Without a pump and a spool there would be nothing to carry and store the unmuted
    // audio, so the handoff fails instead.
    auto capture = m_capture;
    if (!capture || !m_capturePumpTask || !m_capturedAudioSpool) {
        m_startCueOutputHandoffSucceeded = false;
        co_return;
    }
    emitAudioDiagnostic("info", "microphone_unmute_requested");
    std::string failure;
    try {
        co_await capture->unmuteAndVerify(hostTime);
        emitAudioDiagnostic("info", "microphone_unmute_verified");
        m_startCueOutputHandoffSucceeded = true;
        co_return;
    } catch (const std::exception& error) {
        failure = error.what();
    }
    emitAudioDiagnostic("fault", "microphone_unmute_failed", { { "error", failure } });
    m_startCueOutputHandoffSucceeded = false;
}

Awaitable<void> DictationRunner::requestGracefulStopDuringStart()
{
    assertIsolated();
    // A committed session is stopped by stop().
    if (m_isRunning)
        co_return;
    // Set before anything suspends. Interrupting the player can make the current play attempt
    // fail, and the check that follows must already see the stop, or the cue would be retried.
    m_gracefulStopRequestedDuringStart = true;
    emitAudioDiagnostic("info", "graceful_stop_observed_during_start");
    if (m_environment.cuePlayer) {
        auto interrupt = [traceID = m_traceID](DictationCuePlaybackService& s) { return interruptCuePlayback(s, traceID); };
        co_await platform::enter(m_environment.cuePlayer, interrupt);
    }
    if (auto service = m_captureService)
        co_await service->closePendingStartCaptureForGracefulStop();
    emitAudioDiagnostic("info", "graceful_stop_pending_capture_closed", { { "closed", "true" } });
}

// The flag that needs no suspension is tested first, then cancellation, then the graceful stop,
// whose "yes" is latched for later checks.
Awaitable<bool> DictationRunner::outputPreparationStopRequested()
{
    if (m_fatalAudioFailureOccurred)
        co_return true;
    bool cancelled = co_await askOwnerDuringCue(m_isStartCancellationRequested);
    if (cancelled)
        co_return true;
    co_return co_await gracefulStopRequestedDuringStartOrQuery();
}

Awaitable<bool> DictationRunner::prepareOutputBeforeInitialInputSettle()
{
    assertIsolated();
    if (!m_shouldMuteSystemOutput)
        co_return true;
    bool stop = co_await outputPreparationStopRequested();
    if (stop)
        co_return true;
    if (m_outputRecoveryBaselineTask) {
        // Copied and not moved out, unlike in the handoff after the cue, so the member still holds
        // the task when that handoff comes to take it.
        auto baseline = *m_outputRecoveryBaselineTask;
        co_await baseline.value();
    }
    co_return co_await outputPreparationStopRequested();
}

} // namespace orvek
