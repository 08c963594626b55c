// Bringing the input back to a proven muted state: the rebuild of the whole graph on a fresh
// engine, and the proof, before an unmute, that the muted graph delivers on a settled route.

#include "DictationCore/Capture/AudioCapture.h"

#include "Platform/Async/Cancellation.h"

namespace orvek {

namespace {

// Text of the invalidState error that rebuildMutedGraph throws at its stop checks; callers
// recognise a stop through stopHasTakenOver, not by comparing this text.
constexpr const char* cancelledByStop = "Configuration recovery cancelled by stop";

} // namespace

// Replaces the engine and walks the state from startingMutedIO to cueReady, leaving the unmute to
// the caller. Callers enter from recovering. On a throw the state stays at the step reached,
// because the caller decides whether to fail the recording, roll back or give way to a stop.
platform::Awaitable<void> AudioCapture::rebuildMutedGraph()
{
    assertIsolated();
    using State = AudioCaptureLifecycleState;
    // Checked before anything is torn down, so a stop that came first still finds the existing
    // engine and tap in place.
    if (stopOrCancellationSeen())
        throw AudioCaptureError::invalidState(cancelledByStop);
    m_routeMonitor->markTransitionBoundary("muted_graph_rebuild");
    removeTapFromCurrentEngine();
    m_activeProcessedInputFormat.reset();
    m_audioEngine->stop();
    // Stopping the engine does not by itself show that the last tap callback has returned. Only
    // after the drain may the engine be reset and replaced; if the wait fails, the handoff takes a
    // reference that keeps the engine until its callbacks finish, and no new engine is built.
    if (!m_tapHandoff->waitForProducerDrain()) {
        m_tapHandoff->quarantineEngineUntilProducerDrains(m_audioEngine);
        throw AudioCaptureError::engineStartFailed(
            std::make_exception_ptr(AudioCaptureRuntimeError::tapCallbacksDidNotDrain()));
    }
    m_audioEngine->reset();
    // From here handleConfigurationChange ignores notifications of the old engine, since it
    // compares them with m_audioEngine.
    m_audioEngine = makeEngine();
    m_tapControl->resetForFreshGraph(true);

    transition(State::startingMutedIO);
    // Read after the reset but before the start, so a buffer that arrives while startCurrentEngine
    // is still suspended already counts as proof.
    const auto rawBefore = m_tapControl->rawSequence.load(std::memory_order_acquire);
    co_await startCurrentEngine(true);

    if (stopOrCancellationSeen())
        throw AudioCaptureError::invalidState(cancelledByStop);
    transition(State::awaitingFirstMutedBuffer);
    if (!co_await waitForRawBuffer(rawBefore, m_configuration.firstBufferTimeout))
        throw AudioCaptureError::firstInputBufferTimedOut();

    if (stopOrCancellationSeen())
        throw AudioCaptureError::invalidState(cancelledByStop);
    transition(State::settlingRoute);
    // Remembered across the settle wait. If a change raises the generation from 4 to 5 meanwhile,
    // the comparison at the end fails and the revalidation mark stays set, although the state
    // still becomes cueReady.
    const auto generation = m_configurationChangeGeneration;
    std::optional<AudioRouteSnapshot> stable;
    try {
        stable = co_await m_routeMonitor->waitForStableRoute(m_configuration.routeTimeout, m_configuration.routeQuietPeriod);
    } catch (...) {
        throw AudioCaptureError::routeDidNotSettle(std::current_exception());
    }
    // A stop seen here is thrown inside the try and so leaves as routeDidNotSettle with the stop
    // error nested, unlike the earlier checks, which throw invalidState directly.
    try {
        if (stopOrCancellationSeen())
            throw AudioCaptureError::invalidState(cancelledByStop);
        validateBoundInputSource(*stable);
    } catch (const AudioCaptureError&) {
        throw AudioCaptureError::routeDidNotSettle(std::current_exception());
    }
    m_latestRoute = stable;
    transition(State::cueReady);
    if (m_configurationChangeGeneration == generation)
        m_routeRequiresRevalidation = false;
}

// Makes one attempt to prove the muted graph without changing the state. It answers accepted,
// rebuild when the audio itself has failed, or recheck when only the route or the generation
// moved; a route that does not settle, or a source that fails validation, throws instead.
platform::Awaitable<AudioCapture::MutedRouteProof> AudioCapture::mutedRouteProofPass()
{
    const auto rawBefore = m_tapControl->rawSequence.load(std::memory_order_acquire);
    const auto generation = m_configurationChangeGeneration;
    std::optional<AudioRouteSnapshot> stable;
    try {
        stable = co_await m_routeMonitor->waitForStableRoute(m_configuration.routeTimeout, m_configuration.routeQuietPeriod);
    } catch (...) {
        throw AudioCaptureError::routeDidNotSettle(std::current_exception());
    }
    const bool rawOK = co_await waitForRawBuffer(rawBefore, m_configuration.firstBufferTimeout);
    // Taken after both waits, so a route change during the buffer wait shows up: a stable sequence
    // of 7 against a current 8 gives recheck if buffers still flow.
    const auto current = m_routeMonitor->snapshot();
    validateBoundInputSource(*stable);
    if (stable->isUsable() && engineRunning() && rawOK && m_configurationChangeGeneration == generation
        && stable->sequence == current.sequence) {
        m_latestRoute = stable;
        m_routeRequiresRevalidation = false;
        co_return MutedRouteProof::accepted;
    }
    m_routeRequiresRevalidation = true;
    const bool rebuildNeeded = !rawOK || !engineRunning();
    m_logger.warning({ "[AudioCapture][", [&] { return m_traceID; }, "] route validation invalidated attempt=",
        [&] { return m_attempt; }, " generation=", [&] { return generation; }, " currentGeneration=",
        [&] { return m_configurationChangeGeneration; }, " engineRunning=", [&] { return engineRunning(); },
        " currentInput=", [&] { return current.defaultInputDeviceID(); }, " route=", [&] { return current.summary(); } });
    co_return rebuildNeeded ? MutedRouteProof::rebuild : MutedRouteProof::recheck;
}

// Needs cueReady and returns in cueReady with an accepted proof, or throws. It makes at most two
// proof passes, with a rebuild before either one if needed, so a route that keeps changing cannot
// hold it in a loop.
platform::Awaitable<void> AudioCapture::ensureMutedRouteReady()
{
    assertIsolated();
    using State = AudioCaptureLifecycleState;
    if (m_stateMachine.state != State::cueReady)
        throw AudioCaptureError::invalidState(
            "Route validation requested while capture is " + std::string(toString(m_stateMachine.state)));
    if (!engineRunning()) {
        transition(State::recovering);
        co_await rebuildMutedGraph();
    }
    const auto first = co_await mutedRouteProofPass();
    if (first == MutedRouteProof::accepted)
        co_return;
    // After a recheck answer the engine is asked once more, because it can stop between the pass
    // and this line; otherwise the second pass runs on the same graph.
    if (first == MutedRouteProof::rebuild || !engineRunning()) {
        transition(State::recovering);
        co_await rebuildMutedGraph();
    }
    if (co_await mutedRouteProofPass() == MutedRouteProof::accepted)
        co_return;
    throw AudioCaptureError::routeDidNotSettle(
        std::make_exception_ptr(AudioCaptureRuntimeError::routeNotUsable(currentRouteSummary())));
}

} // namespace orvek
