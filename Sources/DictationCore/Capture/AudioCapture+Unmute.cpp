// The unmute proof around the start cue: the muted input proven current before the cue, then, in
// up to unmuteAttemptCount attempts, the gate opened from the exact word that was proven and a
// fully unmuted delivery of the new gate generation proven to reach the sample stream.

#include "DictationCore/Capture/AudioCapture.h"

#include "Platform/Async/Cancellation.h"

#include <cstdio>

namespace orvek {

namespace {

constexpr const char* refusedByStop = "Input unmute refused because stop has begun";
constexpr const char* unmuteCancelledByStop = "Input unmute cancelled because stop has begun";

// The buffer fits every float: the largest has 39 digits before the point, so sign, point, three
// decimals and terminator bring it to 45 characters. 0.1239 gives "0.124".
std::string threeDecimals(float value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(value));
    return text;
}

} // namespace

// Turns the exception of validateBoundInputSource() into a yes or no, so the check can stand
// inside a larger condition. Only AudioCaptureError is caught; other exceptions pass through to
// the caller.
bool AudioCapture::boundInputSourceAccepted(const AudioRouteSnapshot& route)
{
    try {
        validateBoundInputSource(route);
        return true;
    } catch (const AudioCaptureError& error) {
        m_logger.error({ "[AudioCapture][", [&] { return m_traceID; }, "] microphone source validation failed: ",
            [&] { return error.what(); }, " route=", [&] { return route.summary(); } });
        return false;
    }
}

// Tells whether the muted readiness remembered earlier still holds, so that
// ensureMutedRouteReady() can be skipped. Engine, configuration, route and gate generation must
// all be the remembered ones, and the gate must still be closed and silent.
bool AudioCapture::consumePreparedInputUnmute(bool requiresNewInput)
{
    if (!m_preparedInputUnmute)
        return false;
    const auto token = *m_preparedInputUnmute;
    // Cleared before the checks: a token is good for one try, whether it passes or not.
    m_preparedInputUnmute.reset();
    const auto snapshot = m_routeMonitor->snapshot();
    const auto gateWord = m_tapControl->gateState.load(std::memory_order_acquire);
    const auto rawSequence = m_tapControl->rawSequence.load(std::memory_order_acquire);
    // The token holds the engine weakly. A replaced engine compares unequal, and a destroyed one
    // locks to null, so both are refused.
    if (token.engineIdentity.lock() != m_audioEngine || !engineRunning())
        return false;
    if (token.configurationGeneration != m_configurationChangeGeneration || m_routeRequiresRevalidation)
        return false;
    if (token.routeSequence != snapshot.sequence || !snapshot.isUsable() || !boundInputSourceAccepted(snapshot))
        return false;
    if (token.gateGeneration != CaptureTapControl::generation(gateWord) || !gateClosedAndSilent())
        return false;
    // A zero sequence means no raw buffer had been counted when the token was taken, so it proves
    // nothing about input.
    if (token.rawSequence == 0 || !m_tapControl->timestampedInput.load(std::memory_order_acquire))
        return false;
    // With a token taken at sequence 40, the check before the cue accepts 40, while the unmute
    // after it needs at least 41: input must have kept arriving since the token was made.
    return requiresNewInput ? rawSequence > token.rawSequence : rawSequence >= token.rawSequence;
}

// Proves the muted input before the cue, by an earlier token or by a full readiness check, and
// leaves a token for unmuteAndVerify() to consume.
platform::Awaitable<void> AudioCapture::prepareInputUnmuteBeforeStartCue()
{
    assertIsolated();
    if (stopOrCancellationSeen())
        throw AudioCaptureError::invalidState(refusedByStop);
    const bool reused = consumePreparedInputUnmute(false);
    if (!reused)
        co_await ensureMutedRouteReady();
    // Checked again because a stop may have begun while ensureMutedRouteReady() was suspended.
    if (stopOrCancellationSeen())
        throw AudioCaptureError::invalidState(refusedByStop);
    emitAudioDiagnostic("info", "precue_input_route_proof", { { "reusedInitialReadiness", diagnosticFlag(reused) } });
    // A fresh token in both cases, so its raw sequence is the baseline from which the later unmute
    // demands new input.
    rememberPreparedInputUnmute();
}

// Each attempt goes through the same steps: a muted graph, proof of readiness, the caller's hook,
// a guard, opening the gate and waiting for a delivery. It returns once the capture is recording.
// A failed attempt closes the gate again before the next one, and the last failure moves the
// capture towards failed and throws.
platform::Awaitable<void> AudioCapture::unmuteAndVerify(std::optional<std::uint64_t> afterHostTime)
{
    assertIsolated();
    using State = AudioCaptureLifecycleState;
    if (stopOrCancellationSeen())
        throw AudioCaptureError::invalidState(refusedByStop);
    if (afterHostTime) {
        // Stored before the gate opens: no frame captured before the caller's host time is
        // published. Input without host times cannot honour a boundary, so none is set.
        const bool timestamped = m_tapControl->timestampedInput.load(std::memory_order_acquire);
        m_tapControl->publicationBoundaryHostTime.store(timestamped ? *afterHostTime : 0, std::memory_order_release);
    }
    // Checked once, on entry. Later attempts start from whatever state the previous one left and
    // go through recovering.
    const auto entryState = m_stateMachine.state;
    if (entryState != State::startingMutedIO && entryState != State::awaitingFirstMutedBuffer
        && entryState != State::settlingRoute && entryState != State::cueReady && entryState != State::recovering)
        throw AudioCaptureError::invalidState("Input unmute requested while capture is " + std::string(toString(entryState)));

    const std::int64_t attempts = m_configuration.unmuteAttemptCount;
    // From cueReady the existing graph is used for the first attempt. From the other entry states
    // it is rebuilt first.
    bool reuse = entryState == State::cueReady;
    for (std::int64_t attempt = 1; attempt <= attempts; ++attempt) {
        if (stopOrCancellationSeen())
            throw AudioCaptureError::invalidState(refusedByStop);
        emitAudioDiagnostic("info", "microphone_unmute_attempt",
            { { "attempt", std::to_string(attempt) }, { "state", std::string(toString(m_stateMachine.state)) },
                { "engineRunning", diagnosticFlag(engineRunning()) }, { "route", currentRouteSummary() } });

        bool prepared = true;
        if (!(reuse && m_stateMachine.state == State::cueReady)) {
            try {
                // The capture may already be recovering, on entry or from an earlier attempt, and
                // then no transition is made.
                if (m_stateMachine.state != State::recovering)
                    transition(State::recovering);
                co_await rebuildMutedGraph();
                if (stopOrCancellationSeen())
                    throw AudioCaptureError::invalidState(refusedByStop);
            } catch (...) {
                m_logger.error({ "[AudioCapture][", [&] { return m_traceID; },
                    "] muted graph recovery failed before unmute attempt=", [&] { return attempt; }, ": ", [] { return 0; } });
                enforceMutedInputBestEffort();
                // A failed rebuild uses up the attempt: the unmute steps are skipped and control
                // falls to the count check at the end of the loop.
                prepared = false;
            }
        }

        if (prepared) {
            // Steps that fail the attempt with an error; the verification's own result is not one.
            std::exception_ptr failure;
            bool verified = false;
            try {
                // Passing true demands a raw buffer newer than the token, so input that went quiet
                // during the cue leads to the full readiness check instead.
                if (consumePreparedInputUnmute(true)) {
                    emitAudioDiagnostic("info", "input_unmute_route_proof", { { "reusedPreCueReadiness", "true" } });
                } else {
                    co_await ensureMutedRouteReady();
                    emitAudioDiagnostic("info", "input_unmute_route_proof", { { "reusedPreCueReadiness", "false" } });
                }

                if (stopOrCancellationSeen())
                    throw AudioCaptureError::invalidState(refusedByStop);
                // Configuration, route and gate are noted before the hook, which may suspend for
                // any length of time. The guard after it compares against these values.
                const auto g0 = m_configurationChangeGeneration;
                const auto s0 = m_routeMonitor->snapshot();
                const auto w0 = m_tapControl->gateState.load(std::memory_order_acquire);
                bool allowed = true;
                if (m_beforeRuntimeInputUnmute)
                    allowed = co_await m_beforeRuntimeInputUnmute();
                if (!allowed)
                    throw AudioCaptureError::outputMuteVerificationFailed();
                if (stopOrCancellationSeen())
                    throw AudioCaptureError::invalidState(refusedByStop);
                const auto s1 = m_routeMonitor->snapshot();
                // Nothing may have moved while the hook ran. Setting bit 0 on both sides compares
                // the gate words by generation alone: with w0 at 7, a word of 7 matches and 9 does
                // not. The closed bit itself is covered by gateClosedAndSilent().
                const bool guardHolds = !m_voiceProcessingEnabled && m_configurationChangeGeneration == g0
                    && boundInputSourceAccepted(s1) && s1.sequence == s0.sequence && !m_routeRequiresRevalidation
                    && s1.isUsable() && engineRunning() && gateClosedAndSilent()
                    && (m_tapControl->gateState.load(std::memory_order_acquire) | 1) == (w0 | 1);
                if (!guardHolds) {
                    // Besides failing this attempt, the flag makes consumePreparedInputUnmute()
                    // refuse any token while it is set.
                    m_routeRequiresRevalidation = true;
                    throw AudioCaptureError::routeDidNotSettle(
                        std::make_exception_ptr(AudioCaptureRuntimeError::routeNotUsable(s1.summary())));
                }

                if (stopOrCancellationSeen())
                    throw AudioCaptureError::invalidState(refusedByStop);
                m_tapHandoff->resumeProducing();
                transition(State::unmutingInput);
                // Read while the gate is still closed, so that the wait below counts only buffers
                // forwarded after this point.
                const auto f0 = m_tapControl->forwardedSequence.load(std::memory_order_acquire);
                // Opens only from a closed word of the proven generation: a reset by the route
                // monitor's queue in between makes the exchange fail.
                const auto v = m_tapControl->gateState.load(std::memory_order_acquire);
                // Three refusals in turn: the gate is already open, its generation is not the
                // proven one, or the word changed between the load and the exchange. In each case
                // the producer is switched off again before throwing.
                if ((v & 1) == 0 || (v | 1) != (w0 | 1) || !m_tapControl->openGate(v)) {
                    m_tapHandoff->producerEnabled.store(false, std::memory_order_release);
                    m_routeRequiresRevalidation = true;
                    throw AudioCaptureError::outputMuteVerificationFailed();
                }
                // A second baseline, taken after the opening. The delivery must carry the
                // generation of w1, and the checks after the wait compare configuration and route
                // with g1 and r1.
                const auto w1 = m_tapControl->gateState.load(std::memory_order_acquire);
                const auto g1 = m_configurationChangeGeneration;
                const auto r1 = m_routeMonitor->snapshot().sequence;
                transition(State::verifyingUnmutedInput);

                const bool delivered = co_await waitForDeliveredFullyUnmutedBuffer(
                    f0, CaptureTapControl::generation(w1), m_configuration.unmuteVerificationTimeout);
                if (stopOrCancellationSeen())
                    throw AudioCaptureError::invalidState(refusedByStop);
                const bool physicalInputOnly = !m_voiceProcessingEnabled;
                // Needs the full gain as well as an open gate, so a ramp that is still rising
                // fails the verification.
                const bool softwareGateUnmuted = gateFullyOpen();
                const bool muteGenerationCurrent = (m_tapControl->gateState.load(std::memory_order_acquire) | 1) == (w1 | 1);
                const bool configurationCurrent = m_configurationChangeGeneration == g1 && !m_routeRequiresRevalidation;
                const auto current = m_routeMonitor->snapshot();
                const bool routeCurrent = current.sequence == r1 && boundInputSourceAccepted(current);
                const bool running = engineRunning();
                // A delivered buffer alone is not enough. The gate, configuration, route or engine
                // may have changed while the wait was suspended, so all are read again before the
                // capture counts as recording.
                if (physicalInputOnly && softwareGateUnmuted && muteGenerationCurrent && configurationCurrent && routeCurrent
                    && delivered && running) {
                    transition(State::recording);
                    const auto observation = m_tapControl->latestObservation();
                    emitAudioDiagnostic("info", "microphone_unmute_buffer_verified",
                        { { "attempt", std::to_string(attempt) },
                            { "forwardedSequence", std::to_string(observation.forwardedSequence) },
                            { "peak", threeDecimals(observation.peak) }, { "physicalInputOnly", "true" },
                            { "exactInputBindingVerified", "true" }, { "softwareGateUnmuted", "true" } });
                    verified = true;
                } else {
                    m_logger.error({ "[AudioCapture][", [&] { return m_traceID; }, "] unmute verification failed attempt=",
                        [&] { return attempt; }, " physicalInputOnly=", [&] { return physicalInputOnly; },
                        " gateUnmuted=", [&] { return softwareGateUnmuted; }, " muteGenerationCurrent=",
                        [&] { return muteGenerationCurrent; }, " configurationCurrent=", [&] { return configurationCurrent; },
                        " routeCurrent=", [&] { return routeCurrent; }, " deliveredFullGainFrames=", [&] { return delivered; },
                        " engineRunning=", [&] { return running; } });
                    emitAudioDiagnostic("error", "microphone_unmute_verification_failed",
                        { { "attempt", std::to_string(attempt) }, { "physicalInputOnly", diagnosticFlag(physicalInputOnly) },
                            { "softwareGateUnmuted", diagnosticFlag(softwareGateUnmuted) },
                            { "muteGenerationCurrent", diagnosticFlag(muteGenerationCurrent) },
                            { "configurationCurrent", diagnosticFlag(configurationCurrent) }, { "routeCurrent", diagnosticFlag(routeCurrent) },
                            { "deliveredFullGainFrames", diagnosticFlag(delivered) }, { "engineRunning", diagnosticFlag(running) } });
                    // This path sets no failure: the attempt is simply unverified, the gate is
                    // shut, and the loop goes on to the next attempt or the final throw.
                    enforceMutedInputBestEffort();
                }
            } catch (...) {
                failure = std::current_exception();
            }
            if (verified)
                co_return;
            if (failure) {
                // A stop outranks the error that was caught: whatever failed, the caller hears of
                // the cancellation and no further attempt is made.
                if (stopOrCancellationSeen()) {
                    enforceMutedInputBestEffort();
                    m_tapHandoff->producerEnabled.store(false, std::memory_order_release);
                    throw AudioCaptureError::invalidState(unmuteCancelledByStop);
                }
                const auto description = describeError(failure);
                m_logger.error({ "[AudioCapture][", [&] { return m_traceID; }, "] unmute attempt=", [&] { return attempt; },
                    " error=", [&] { return description; } });
                emitAudioDiagnostic("error", "microphone_unmute_attempt_error",
                    { { "attempt", std::to_string(attempt) }, { "error", description } });
                enforceMutedInputBestEffort();
            }
        }

        if (attempt == attempts) {
            // The state machine may refuse the move to failed. That refusal is swallowed so that
            // the caller gets the unmute error.
            transitionToFailedIgnoringRefusal();
            throw AudioCaptureError::inputUnmuteVerificationFailed(attempts);
        }
        // Reuse is for the first attempt; each later one starts from a rebuilt muted graph.
        reuse = false;
    }
    // Reached when the configured count is below 1 and the loop body did not run; otherwise the
    // last pass has returned or thrown.
    throw AudioCaptureError::inputUnmuteVerificationFailed(attempts);
}

} // namespace orvek
