/*
 * Builds a capture, connects its parts and takes them down, and holds the small helpers its other
 * operations share. The tap control carries gate, gain and counters as atomics, so the actor and
 * the route monitor's queue can both act on it; the handoff passes samples on to the stream.
 * create() constructs the object first and attaches the route monitor and the termination handler
 * afterwards. State changes go through transition(), which also reports them. The destructor
 * repeats the essential part of the stop without suspending.
 */
#include "DictationCore/Capture/AudioCapture.h"

#include "DictationCore/Capture/CaptureSamplePool.h"
#include "DictationCore/Capture/CaptureTapPacketRing.h"
#include "Platform/Async/Cancellation.h"

#include <bit>
#include <utility>

namespace orvek {

namespace {

// The gain is kept as the bit pattern of a float in an atomic integer: 0x3F800000 reads back as
// 1.0.
float gainOf(const CaptureTapControl& control)
{
    return std::bit_cast<float>(control.gainBits.load(std::memory_order_acquire));
}

// Takes the control, not the capture, so the route monitor's callbacks can use it without holding
// the capture. A closed gate whose gain is still above silentGain does not count.
bool closedAndSilent(const CaptureTapControl& control)
{
    return (control.gateState.load(std::memory_order_acquire) & 1) != 0 && gainOf(control) <= AudioCapture::silentGain;
}

// Absent cues leave no placeholder: with just an end cue the list has one element, so a position
// does not tell which cue it is.
std::vector<std::filesystem::path> presentCueURLs(
    const std::optional<std::filesystem::path>& start, const std::optional<std::filesystem::path>& end)
{
    std::vector<std::filesystem::path> urls;
    if (start)
        urls.push_back(*start);
    if (end)
        urls.push_back(*end);
    return urls;
}

} // namespace

std::shared_ptr<AudioCapture> AudioCapture::create(Environment environment, std::optional<std::string> traceID,
    std::string sessionID, std::int64_t attempt, AudioCaptureConfiguration configuration,
    std::optional<std::filesystem::path> startCueURL, std::optional<std::filesystem::path> endCueURL,
    SampleContinuation continuation, FailureContinuation failureContinuation, RouteBoundaryCallback onRouteBoundary,
    BeforeRuntimeInputUnmute beforeRuntimeInputUnmute)
{
    auto capture = std::shared_ptr<AudioCapture>(new AudioCapture(std::move(environment), std::move(traceID),
        std::move(sessionID), attempt, configuration, std::move(startCueURL), std::move(endCueURL),
        std::move(continuation), std::move(failureContinuation), std::move(beforeRuntimeInputUnmute)));
    // Done after construction because weak_from_this() in the termination handler needs a
    // shared_ptr that already owns the object.
    capture->installRouteMonitor(std::move(onRouteBoundary));
    capture->installTerminationHandler();
    return capture;
}

// The continuation is copied into the member because the parameter itself is moved into the
// handoff in the body. Both then refer to the same stream: the handoff for samples, the member for
// ending it.
AudioCapture::AudioCapture(Environment environment, std::optional<std::string> traceID, std::string sessionID,
    std::int64_t attempt, AudioCaptureConfiguration configuration, std::optional<std::filesystem::path> startCueURL,
    std::optional<std::filesystem::path> endCueURL, SampleContinuation continuation,
    FailureContinuation failureContinuation, BeforeRuntimeInputUnmute beforeRuntimeInputUnmute)
    : m_environment(std::move(environment))
    , m_logger("ai.orvek.diagnostics", "AudioCapture")
    , m_traceID(std::move(traceID))
    , m_sessionID(std::move(sessionID))
    , m_attempt(attempt)
    , m_configuration(configuration)
    , m_cueURLs(presentCueURLs(startCueURL, endCueURL))
    , m_beforeRuntimeInputUnmute(std::move(beforeRuntimeInputUnmute))
    , m_continuation(continuation)
    , m_failureContinuation(std::move(failureContinuation))
{
    m_audioEngine = makeEngine();
    auto pool = std::make_shared<CaptureSamplePool>(samplePoolSlotCount, samplePoolSlotCapacity);
    // Must exist before the handoff, which shares it; the engine, control and handoff are all in
    // place before the route monitor captures them.
    m_tapControl = std::make_shared<CaptureTapControl>(
        m_configuration.inputGainRampDurationSeconds, std::move(pool), m_environment.clock);
    m_tapHandoff = CaptureTapHandoff::create(m_tapControl, std::move(continuation),
        std::make_shared<CaptureTapPacketRing>(packetRingCapacity), m_environment.clock, m_environment.drainSleep);
}

void AudioCapture::installRouteMonitor(RouteBoundaryCallback onRouteBoundary)
{
    // Runs on the monitor's state queue, off the actor: publication stops the moment the monitor
    // sees the input route lost, before the actor hears of the boundary.
    auto onInvalidated = [control = m_tapControl, handoff = m_tapHandoff] {
        // The producer is switched off if sound could still pass. The reset that follows runs in
        // either case, even for a gate already closed and silent.
        if (!closedAndSilent(*control))
            handoff->producerEnabled.store(false, std::memory_order_release);
        control->resetForFreshGraph(true);
    };
    // Captures the control and the hook by value and not the capture itself, so the monitor does
    // not keep its owner alive.
    auto onBoundary = [control = m_tapControl, hook = m_environment.diagnostics, onRouteBoundary = std::move(onRouteBoundary)](
                          AudioRouteSnapshot snapshot, std::chrono::nanoseconds detectedAt,
                          bool inputPublicationWasInvalidated) -> platform::Awaitable<void> {
        const AudioDiagnosticFields fields {
            { "routeSeq", std::to_string(snapshot.sequence) },
            { "inputClosed", closedAndSilent(*control) ? "true" : "false" },
            { "inputInvalidated", inputPublicationWasInvalidated ? "true" : "false" },
            { "route", snapshot.summary() },
        };
        if (hook)
            hook("info", "capture_route_boundary_snapshot", fields);
        // No trace or session identifier is given, since this callback holds no capture to read
        // them from.
        ActionSkillAudioDiagnostics::emit("info", "capture_route_boundary_snapshot", std::nullopt, std::nullopt, fields);
        if (onRouteBoundary)
            co_await onRouteBoundary(snapshot, detectedAt, inputPublicationWasInvalidated);
    };
    m_routeMonitor = AudioRouteMonitor::create(
        m_environment.hardware, m_environment.clock, std::move(onInvalidated), std::move(onBoundary));
}

void AudioCapture::installTerminationHandler()
{
    // The consumer ending its iteration (or the stream finishing) stops the capture with a route
    // wait. Sealing removes this handler first; a stop that finishes the stream itself finds the
    // capture stopping or stopped and joins that stop.
    m_continuation->setOnTermination([weak = weak_from_this()](platform::AsyncStreamTermination) {
        auto self = weak.lock();
        if (!self)
            return;
        // The handler cannot suspend, so the stop runs as a task on the capture's executor and
        // holds self until it is done.
        platform::Task<void>::spawn(self->executor(), [self]() -> platform::Awaitable<void> {
            co_await self->stopAndWaitForRoute(true);
        });
    });
}

// Follows the order of performStop(), but a destructor cannot suspend: there is no route wait and
// no wait for running boundary deliveries.
AudioCapture::~AudioCapture()
{
    if (m_configurationChangeTask)
        m_configurationChangeTask->cancel();
    m_tapHandoff->producerEnabled.store(false, std::memory_order_release);
    if (m_tapInstalled)
        m_audioEngine->delivering().store(false);
    m_audioEngine->stop();
    // A callback may still be using the engine after the bounded wait, so the handoff takes a
    // share of it and the engine outlives this object.
    if (!m_tapHandoff->waitForProducerDrain()) {
        m_tapHandoff->quarantineEngineUntilProducerDrains(m_audioEngine);
        m_logger.fault({ "[AudioCapture][", [&] { return m_traceID; },
            "] deinit quarantined complete engine graph until callback drain" });
    }
    m_tapHandoff->finish();
    m_routeMonitor->stop();
}

std::shared_ptr<PhysicalMicrophoneEngine> AudioCapture::makeEngine() const
{
    return PhysicalMicrophoneEngine::create(m_environment.inputUnits, m_environment.notifications);
}

// Turns a refusal by the state machine into invalidState, the error type the callers catch. The
// diagnostic follows an accepted change, with from saved beforehand because the transition
// overwrites it.
void AudioCapture::transition(AudioCaptureLifecycleState target)
{
    const auto from = m_stateMachine.state;
    try {
        m_stateMachine.transition(target);
    } catch (const AudioCaptureStateTransitionError& refusal) {
        throw AudioCaptureError::invalidState(refusal.what());
    }
    emitAudioDiagnostic("info", "capture_state_transition",
        { { "from", std::string(toString(from)) }, { "to", std::string(toString(target)) },
            { "configurationGeneration", std::to_string(m_configurationChangeGeneration) },
            { "routeSeq", std::to_string(m_routeMonitor->snapshot().sequence) } });
}

// For paths that already have an error to throw and must not have it replaced by a refused
// transition.
void AudioCapture::transitionToFailedIgnoringRefusal()
{
    try {
        transition(AudioCaptureLifecycleState::failed);
    } catch (const AudioCaptureError&) {
    }
}

// Records the present values as the baseline for consumePreparedInputUnmute(), replacing any
// earlier token. It checks nothing, so the caller must have proven the muted input first.
void AudioCapture::rememberPreparedInputUnmute()
{
    PreparedInputUnmute token;
    token.engineIdentity = m_audioEngine;
    token.configurationGeneration = m_configurationChangeGeneration;
    token.routeSequence = m_routeMonitor->snapshot().sequence;
    token.gateGeneration = m_tapControl->currentGateGeneration();
    token.rawSequence = m_tapControl->rawSequence.load(std::memory_order_acquire);
    m_preparedInputUnmute = token;
}

void AudioCapture::emitAudioDiagnostic(
    std::string_view level, std::string_view event, const AudioDiagnosticFields& fields) const
{
    if (m_environment.diagnostics)
        m_environment.diagnostics(level, event, fields);
    // The trace and session identifiers are handed on and dropped by the event, like the fields.
    ActionSkillAudioDiagnostics::emit(level, event, m_traceID, m_sessionID, fields);
}

// Deadlines have to be built and tested on this one clock, the continuous one the polling sleeps
// use.
std::chrono::nanoseconds AudioCapture::now() const
{
    return m_environment.clock->now(platform::ClockKind::continuous);
}

// Two sources: a stop asked of this capture, and cancellation of the task now running. Callers ask
// again after each suspension that a stop could have slipped into.
bool AudioCapture::stopOrCancellationSeen() const
{
    return m_stopIntentRequested || platform::isTaskCancelled();
}

float AudioCapture::appliedGain() const
{
    return gainOf(*m_tapControl);
}

bool AudioCapture::gateClosedAndSilent() const
{
    return closedAndSilent(*m_tapControl);
}

// Not the opposite of gateClosedAndSilent(): while the gain is between silentGain and fullGain,
// both are false.
bool AudioCapture::gateFullyOpen() const
{
    return (m_tapControl->gateState.load(std::memory_order_acquire) & 1) == 0 && appliedGain() >= fullGain;
}

bool AudioCapture::engineRunning() const
{
    return m_audioEngine->running().load();
}

// Takes a new snapshot from the monitor, which may differ from m_latestRoute.
std::string AudioCapture::currentRouteSummary()
{
    return m_routeMonitor->snapshot().summary();
}

} // namespace orvek
