// Keeping a recording alive when its input path is invalidated under it: silence first, then a
// rebuilt (or revalidated) muted graph and a verified unmute. A failure that is not the stop's
// ends the recording closed; a stop that begins meanwhile wins and recovery ends quietly.

#include "DictationCore/Capture/AudioCapture.h"

#include "Platform/Async/Cancellation.h"

namespace orvek {

// Runs without suspending, so callers silence the input before their first await. Producing is
// turned off as well as the gate being reset, which is why revalidateExistingMutedInputGraph has
// to resume it before it can wait for a buffer.
void AudioCapture::silenceInputForRecovery()
{
    m_tapControl->resetForFreshGraph(true);
    m_tapHandoff->producerEnabled.store(false, std::memory_order_release);
}

// Tells a stop apart from a real failure after an await or a caught exception. It is wider than
// the stop intent alone: a cancelled task or a state already at stopping or stopped counts too,
// while failed does not.
bool AudioCapture::stopHasTakenOver() const
{
    const auto state = m_stateMachine.state;
    return m_stopIntentRequested || platform::isTaskCancelled() || state == AudioCaptureLifecycleState::stopping
        || state == AudioCaptureLifecycleState::stopped;
}

// Publishes the failure and closes its stream before m_continuation is finished, so the reason is
// already available when that stream ends. Each continuation is moved out and cleared before use,
// so a second call finds nothing to yield or finish.
void AudioCapture::failRecording(const std::string& message)
{
    if (m_failureContinuation) {
        auto failures = std::move(*m_failureContinuation);
        m_failureContinuation.reset();
        AudioCaptureFatalFailure failure;
        failure.message = message;
        failures.yield(failure);
        failures.finish();
    }
    transitionToFailedIgnoringRefusal();
    if (m_continuation) {
        auto continuation = std::move(*m_continuation);
        m_continuation.reset();
        continuation.finish();
    }
}

// Silences the input, proves a muted graph again and unmutes. Configuration changes always ask for
// a rebuild; route boundaries ask for one only if the engine stopped or the input changed
// materially, and otherwise the cheaper revalidation is tried first.
platform::Awaitable<void> AudioCapture::recoverRecordingAfterRouteInvalidation(std::string trigger, bool requiresInputGraphRebuild)
{
    assertIsolated();
    using State = AudioCaptureLifecycleState;
    // Also keeps a second invalidation from starting a nested recovery: once the state is
    // recovering, later calls return here, and their handlers have already raised the generation
    // that the running proof compares.
    if (m_stopIntentRequested || m_stateMachine.state != State::recording)
        co_return;
    m_logger.warning({ "[AudioCapture][", [&] { return m_traceID; }, "] route invalidation trigger=", [&] { return trigger; },
        "; recovering graph" });
    silenceInputForRecovery();

    std::exception_ptr failure;
    bool cancelledBeforeUnmute = false;
    try {
        transition(State::recovering);
        if (requiresInputGraphRebuild) {
            co_await rebuildMutedGraph();
        } else {
            // The error is carried out of the handler because C++ does not allow co_await inside a
            // catch block, and the fallback rebuild has to be awaited.
            std::exception_ptr revalidationError;
            try {
                co_await revalidateExistingMutedInputGraph();
            } catch (...) {
                revalidationError = std::current_exception();
            }
            if (revalidationError) {
                emitAudioDiagnostic("warning", "capture_existing_input_revalidation_fell_back_to_rebuild",
                    { { "trigger", trigger }, { "error", describeError(revalidationError) } });
                co_await rebuildMutedGraph();
            }
        }
        // Last look before sound can flow again: a cancelled task leaves the input muted and ends
        // through the quiet branch below.
        if (platform::isTaskCancelled())
            cancelledBeforeUnmute = true;
        else
            co_await unmuteAndVerify(std::nullopt);
    } catch (...) {
        failure = std::current_exception();
    }

    if (!failure && !cancelledBeforeUnmute) {
        emitAudioDiagnostic("info", "capture_route_recovery_complete",
            { { "trigger", trigger }, { "generation", std::to_string(m_configurationChangeGeneration) },
                { "route", currentRouteSummary() } });
        co_return;
    }
    // A stop makes the rebuild throw, so its error arrives here like any other. The stop condition
    // is therefore tested before the failure is reported; past this branch, failure is certain to
    // be set.
    if (cancelledBeforeUnmute || stopHasTakenOver()) {
        emitAudioDiagnostic("info", "capture_route_recovery_cancelled", { { "reason", "normal_stop" }, { "trigger", trigger } });
        co_return;
    }
    const auto description = describeError(failure);
    m_logger.fault({ "[AudioCapture][", [&] { return m_traceID; }, "] configuration recovery failed: ", [&] { return description; } });
    emitAudioDiagnostic("fault", "capture_route_recovery_failed",
        { { "trigger", trigger }, { "error", description }, { "generation", std::to_string(m_configurationChangeGeneration) },
            { "route", currentRouteSummary() } });
    failRecording("Audio route recovery failed: " + description);
}

// Proves the running engine again without replacing it. It needs the state recovering, which it
// leaves unchanged until every condition holds, so after a failed proof the caller can go straight
// on to rebuildMutedGraph.
platform::Awaitable<void> AudioCapture::revalidateExistingMutedInputGraph()
{
    assertIsolated();
    using State = AudioCaptureLifecycleState;
    if (m_stateMachine.state != State::recovering || !engineRunning())
        throw AudioCaptureError::invalidState("Existing input graph is unavailable for route revalidation");
    const auto generation = m_configurationChangeGeneration;
    // The baseline precedes resumeProducing, so the first buffer after resumption counts.
    const auto rawBefore = m_tapControl->rawSequence.load(std::memory_order_acquire);
    m_tapHandoff->resumeProducing();
    std::optional<AudioRouteSnapshot> stable;
    try {
        stable = co_await m_routeMonitor->waitForStableRoute(m_configuration.routeTimeout, m_configuration.routeQuietPeriod);
    } catch (...) {
        throw AudioCaptureError::routeDidNotSettle(std::current_exception());
    }
    const bool rawOK = co_await waitForRawBuffer(rawBefore, m_configuration.firstBufferTimeout);
    validateBoundInputSource(*stable);
    // All conditions must hold at the same moment after both waits. If the generation was 3 at the
    // start and a configuration change made it 4, the proof is refused even though a buffer
    // arrived, because that buffer may belong to the earlier configuration.
    if (m_stopIntentRequested || !engineRunning() || !gateClosedAndSilent() || !rawOK
        || m_configurationChangeGeneration != generation || m_routeMonitor->snapshot().sequence != stable->sequence)
        throw AudioCaptureError::routeDidNotSettle(
            std::make_exception_ptr(AudioCaptureRuntimeError::routeNotUsable(stable->summary())));
    m_latestRoute = stable;
    m_routeRequiresRevalidation = false;
    transition(State::cueReady);
    emitAudioDiagnostic("info", "capture_existing_input_revalidated",
        { { "generation", std::to_string(generation) }, { "route", stable->summary() } });
}

} // namespace orvek
