/*
 * Starts, stops, cancels and re-routes dictation recordings. Each operation does its main work in
 * a body run through the lifecycle gate's withLock, and the active session is replaced only inside
 * such bodies. A start holds the lock until its runner has started or given up, so a stop or
 * cancel without a session id first leaves a request with the gate, outside the lock, which the
 * start looks up through its intent. The emergency registry follows the active runner: it is told
 * of the runner before the start and cleared after the runner has ended.
 */
#include "DictationCore/Facade/DictationAPI.h"

#include "DictationCore/Capture/ActionSkillAudioDiagnostics.h"
#include "DictationCore/Capture/DictationCapturedAudioSpool.h"
#include "DictationCore/Facade/DictationNativeStatus.h"
#include "DictationCore/Runner/DictationEmergencyRunnerRegistry.h"
#include "DictationCore/Runner/DictationLifecycleGate.h"
#include "DictationCore/Runner/DictationRunnerLiveCapture.h"
#include "Platform/Async/Enter.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace orvek {

using platform::Awaitable;
using platform::Json;

namespace {

constexpr const char* stopDidNotTarget = "Dictation stop did not target the active recording session.";
constexpr const char* noActiveRecording = "There is no active dictation recording to stop.";

std::string orNone(const std::optional<std::string>& text)
{
    return text ? *text : "none";
}

void emitLifecycle(std::string_view level, std::string_view event, const std::optional<std::string>& traceID,
    AudioDiagnosticFields fields)
{
    ActionSkillAudioDiagnostics::emit(level, event, traceID, std::nullopt, fields);
}

// The gate comes in by value because the runner is given callbacks that call this, and they must
// not depend on the locals of startDictation.
Awaitable<bool> askCancellation(std::shared_ptr<DictationLifecycleGate> gate, DictationStartIntent intent)
{
    co_return co_await platform::enter(*gate, gate->isCancellationRequested(intent));
}

Awaitable<bool> askGracefulStop(std::shared_ptr<DictationLifecycleGate> gate, DictationStartIntent intent)
{
    co_return co_await platform::enter(*gate, gate->isGracefulStopRequested(intent));
}

// What a finished start left on its runner. Not an aggregate: coroutines return it.
struct StartOutcome {
    StartOutcome(bool gracefulStopCompletedDuringStart, std::optional<AudioCaptureReadinessReport> readiness,
        bool startCuePlayed, bool processingReady)
        : gracefulStopCompletedDuringStart(gracefulStopCompletedDuringStart)
        , readiness(std::move(readiness))
        , startCuePlayed(startCuePlayed)
        , processingReady(processingReady)
    {
    }
    // When true, a start that reports false has still left a runner with a result to collect, so
    // startDictation keeps it as the active session.
    bool gracefulStopCompletedDuringStart;
    std::optional<AudioCaptureReadinessReport> readiness;
    bool startCuePlayed;
    bool processingReady;
};

// Runs on the runner's strand.
Awaitable<StartOutcome> readStartOutcome(std::shared_ptr<DictationRunner> runner)
{
    // All four values are read in one visit to the runner, so they describe the same moment.
    co_return StartOutcome(runner->gracefulStopCompletedDuringStart(), runner->readiness(), runner->startCuePlayed(),
        runner->processingReady());
}

} // namespace

// An id that is not given matches anything; a given id must equal the active one. With session
// "s1" and request "r1" active, no session id with "r1" matches, while "s2" with "r1" does not.
// Two absent ids match even when nothing is active, so callers must check the runner as well.
bool DictationAPI::targetsActiveSession(
    const std::optional<std::string>& sessionID, const std::optional<std::string>& requestID)
{
    const auto& session = activeSession();
    auto matches = [](const std::optional<std::string>& given, const std::optional<std::string>& active) {
        return !given || (active && *active == *given);
    };
    return matches(sessionID, session.sessionID) && matches(requestID, session.requestID);
}

DictationRunner::Environment DictationAPI::runnerEnvironment()
{
    auto current = environment();
    DictationRunner::Environment runner;
    runner.makeCaptureService = current.makeCaptureService;
    // A capture factory from the environment takes precedence; the live service is only the
    // fallback.
    if (!runner.makeCaptureService) {
        runner.makeCaptureService = [](const AudioCaptureConfiguration& configuration) {
            return DictationRunnerAudioCaptureService::live(configuration);
        };
    }
    runner.makeSpool = [](std::optional<std::string> traceID, std::uint64_t maximumBytes) {
        return DictationCapturedAudioSpool::create(std::move(traceID), maximumBytes);
    };
    runner.vadCache = current.voiceActivity;
    runner.asrCache = current.recognizers;
    runner.cuePlayer = current.cuePlayer ? current.cuePlayer : DictationCuePlaybackService::shared();
    runner.clock = current.audio.clock;
    return runner;
}

// Must be called without the gate's lock, since the start it is meant to reach is holding it.
Awaitable<bool> DictationAPI::requestStopOfStartInProgress(std::optional<std::string> requestID, std::string scopeEvent)
{
    auto gate = dictationLifecycleGate();
    // The gate is told first: a start that has not created its runner yet finds the request there,
    // and one that has is then also told directly through the registry.
    const bool accepted = co_await platform::enter(*gate, gate->requestStop(requestID));
    emitLifecycle(
        accepted ? "info" : "warning", scopeEvent, requestID, { { "accepted", diagnosticFlag(accepted) } });
    if (!accepted)
        co_return false;
    auto registry = emergencyDictationRunnerRegistry();
    auto runner = co_await platform::enter(*registry, registry->current());
    if (runner)
        co_await platform::enter(*runner, runner->requestGracefulStopDuringStart());
    co_return true;
}

// MARK: Start

Awaitable<Json> DictationAPI::startDictation(StartDictationArguments arguments)
{
    const auto requestID = arguments.requestID;
    // Without a trace id the request id takes its place, so the events of this start can still be
    // tied together.
    const auto traceID = arguments.traceID ? arguments.traceID : requestID;
    emitLifecycle("info", "lifecycle_start_intent_created", traceID, { { "requestID", orNone(requestID) } });
    auto gate = dictationLifecycleGate();
    auto registry = emergencyDictationRunnerRegistry();
    // The intent is made before waiting for the lock, so a stop or cancel that arrives while this
    // start is queued already has something to apply to.
    const auto intent = co_await platform::enter(*gate, gate->beginStartIntent(requestID));

    // Capturing by reference works because withLock is awaited in this same coroutine, whose
    // locals outlive the body.
    std::function<Awaitable<DictationNativeStartStatus>()> body = [&]() -> Awaitable<DictationNativeStartStatus> {
        const bool cancelled = co_await askCancellation(gate, intent);
        const bool stopped = co_await askGracefulStop(gate, intent);
        // Requests made while this start was waiting end it here, before the previous session is
        // touched. If both kinds were made, the event logged is the one for a stop.
        if (cancelled || stopped) {
            const char* event = stopped ? "lifecycle_start_stopped_before_runner" : "lifecycle_start_cancelled_before_runner";
            emitLifecycle("warning", event, traceID, { { "requestID", orNone(requestID) } });
            co_return DictationNativeStartStatus::notStarted(requestID);
        }

        auto& session = activeSession();
        auto previous = session.runner;
        // The session is emptied before the first suspension of the teardown, so it no longer
        // shows a runner that is being cancelled. The registry keeps that runner until the cancel
        // has returned.
        session = ActiveSession {};
        if (previous) {
            co_await platform::enter(*previous, previous->cancel());
            co_await platform::enter(*registry, registry->clear(previous));
        }

        DictationRunner::Arguments runnerArguments;
        runnerArguments.traceID = traceID;
        runnerArguments.provider = arguments.provider;
        runnerArguments.whisperModelName = arguments.whisperModelName;
        const double suppression = arguments.initialAudioSuppressionMs;
        // Negative values and NaN become 0, so -50 gives 0 while 120 stays 120.
        runnerArguments.initialAudioSuppressionMs = std::isnan(suppression) ? 0 : std::max(0.0, suppression);
        runnerArguments.transcriptionEnabled = arguments.transcriptionEnabled;
        runnerArguments.lowLatencyFirstResult = arguments.lowLatencyFirstResult;
        runnerArguments.coreAudioService = sharedAudioService();
        runnerArguments.startCueURL = arguments.startCuePath;
        runnerArguments.endCueURL = arguments.endCuePath;
        runnerArguments.shouldMuteSystemOutput = arguments.muteSystemOutput;
        runnerArguments.onTranscription = arguments.onTranscription;
        runnerArguments.onCapturedAudio = arguments.onCapturedAudio;
        runnerArguments.onTimedTranscription = arguments.onTimedTranscription;
        runnerArguments.onRms = arguments.onRms;
        runnerArguments.onNoSpeechDetected = arguments.onNoSpeechDetected;
        runnerArguments.onFatalAudioFailure = arguments.onFatalAudioFailure;
        runnerArguments.beforeStartCue = arguments.beforeStartCue;
        // The runner can ask these again while it starts, which lets a request made after the
        // check above still end the start.
        runnerArguments.isStartCancellationRequested = [gate, intent] { return askCancellation(gate, intent); };
        runnerArguments.isGracefulStopRequested = [gate, intent] { return askGracefulStop(gate, intent); };
        auto runner = DictationRunner::create(std::move(runnerArguments), runnerEnvironment());

        // The runner is made known to the session and the registry before start() is awaited;
        // requestStopOfStartInProgress finds it through the registry during that wait.
        session.runner = runner;
        session.requestID = requestID;
        co_await platform::enter(*registry, registry->register_(runner));

        const bool started = co_await platform::enter(*runner, runner->start());
        auto outcome = co_await platform::enter(*runner, readStartOutcome(runner));
        // A failed start drops its runner, unless a graceful stop completed during the start. In
        // that case the runner stays active so that the following stopDictation can collect its
        // text.
        if (!started && !outcome.gracefulStopCompletedDuringStart) {
            session = ActiveSession {};
            co_await platform::enter(*registry, registry->clear(runner));
        }
        // Stays empty unless the start succeeded and has a readiness report. After a graceful stop
        // during the start there is thus no active session id, and a later stop matches only if it
        // gives none either.
        std::optional<std::string> sessionID;
        if (started && outcome.readiness)
            sessionID = outcome.readiness->sessionID;
        session.sessionID = sessionID;
        co_return DictationNativeStartStatus(
            started, requestID, sessionID, outcome.readiness, outcome.startCuePlayed, outcome.processingReady);
    };
    auto status = co_await gate->withLock(body);

    // Asked again because a stop or cancel may have arrived while the body ran. A start that
    // failed after such a request is logged as info; one that failed without any is logged as an
    // error.
    const bool cancelled = co_await askCancellation(gate, intent);
    const bool stopped = co_await askGracefulStop(gate, intent);
    const bool expectedTermination = !status.started && (cancelled || stopped);
    emitLifecycle(status.started || expectedTermination ? "info" : "error", "lifecycle_start_complete",
        traceID,
        { { "requestID", orNone(requestID) }, { "started", diagnosticFlag(status.started) },
            { "startCuePlayed", diagnosticFlag(status.startCuePlayed) },
            { "expectedTermination", diagnosticFlag(expectedTermination) } });
    co_return status.dictionary();
}

// MARK: Stop and capture stop

Awaitable<Json> DictationAPI::stopDictation(std::optional<std::string> sessionID, std::optional<std::string> requestID)
{
    emitLifecycle("info", "lifecycle_stop_requested", requestID, { { "requestID", orNone(requestID) } });
    // A session id is handed out only by a finished start, so a caller that has one needs no
    // request to a start in progress. The answer is ignored because the active session may still
    // match once the lock is held.
    if (!sessionID)
        co_await requestStopOfStartInProgress(requestID, "lifecycle_stop_intent_scope_checked");

    auto gate = dictationLifecycleGate();
    auto registry = emergencyDictationRunnerRegistry();
    std::function<Awaitable<DictationNativeStopStatus>()> body = [&]() -> Awaitable<DictationNativeStopStatus> {
        // The order decides the message: when nothing is active, a call with an id is told that it
        // missed the session, and a call without ids that there is no recording.
        if (!targetsActiveSession(sessionID, requestID))
            co_return DictationNativeStopStatus::refused(stopDidNotTarget);
        auto& session = activeSession();
        auto runner = session.runner;
        if (!runner)
            co_return DictationNativeStopStatus::refused(noActiveRecording);
        // Emptied before the runner is awaited, so a second stop that gets the lock later finds no
        // recording. The local pointer keeps the runner alive until it is finished.
        session = ActiveSession {};
        auto result = co_await platform::enter(*runner, runner->stop());
        co_await platform::enter(*registry, registry->clear(runner));
        co_return DictationNativeStopStatus(
            result.text, result.audioLifecycleSucceeded, true, result.processingSucceeded, result.processingError);
    };
    auto status = co_await gate->withLock(body);

    emitLifecycle(status.audioLifecycleSucceeded ? "info" : "error", "lifecycle_stop_complete", requestID,
        { { "audioLifecycleSucceeded", diagnosticFlag(status.audioLifecycleSucceeded) },
            { "nativeStopBoundaryOwned", diagnosticFlag(status.nativeStopBoundaryOwned) },
            { "processingSucceeded", diagnosticFlag(status.processingSucceeded) },
            { "processingError", orNone(status.processingError) } });
    co_return status.dictionary();
}

Awaitable<Json> DictationAPI::stopDictationCapture(std::optional<std::string> sessionID, std::optional<std::string> requestID)
{
    emitLifecycle("info", "lifecycle_capture_stop_requested", requestID, { { "requestID", orNone(requestID) } });
    if (!sessionID)
        co_await requestStopOfStartInProgress(requestID, "lifecycle_capture_stop_intent_scope_checked");

    auto gate = dictationLifecycleGate();
    // The two flags separate "nothing matched" from "the runner failed to stop". With owned false
    // the event is info, with owned true and stopped false it is an error, and with both true it
    // is info again.
    bool stopped = false;
    bool owned = false;
    std::function<Awaitable<void>()> body = [&]() -> Awaitable<void> {
        auto runner = activeSession().runner;
        if (!targetsActiveSession(sessionID, requestID) || !runner)
            co_return;
        // The runner stays the active session: the stop that follows finishes it.
        stopped = co_await platform::enter(*runner, runner->stopCaptureForFinalization());
        owned = true;
    };
    co_await gate->withLock(body);

    emitLifecycle(owned && !stopped ? "error" : "info", "lifecycle_capture_stop_complete", requestID,
        { { "stopped", diagnosticFlag(stopped) }, { "nativeStopBoundaryOwned", diagnosticFlag(owned) } });
    co_return dictationCaptureStopDictionary(stopped, owned);
}

// MARK: Input switch and cancel

Awaitable<bool> DictationAPI::switchDictationInputDevice(std::string uid, std::optional<std::string> requestID)
{
    // Refused before waiting for the lock, which a running start could hold for a while.
    if (uid.empty())
        co_return false;
    auto gate = dictationLifecycleGate();
    std::function<Awaitable<bool>()> body = [&]() -> Awaitable<bool> {
        auto runner = activeSession().runner;
        // Only the request id is compared, since this call takes no session id; without a request
        // id whatever recording is active is switched.
        if (!targetsActiveSession(std::nullopt, requestID) || !runner)
            co_return false;
        // Passed as a callback, so the system default is not changed here but left to the runner's
        // switch.
        DictationRunnerCapture::SetSystemDefault setSystemDefault = &DictationAPI::setAudioDevice;
        co_return co_await platform::enter(*runner, runner->switchInputDevice(uid, setSystemDefault));
    };
    co_return co_await gate->withLock(body);
}

Awaitable<bool> DictationAPI::cancelDictation(std::optional<std::string> sessionID, std::optional<std::string> requestID)
{
    emitLifecycle("info", "lifecycle_cancel_requested", requestID, { { "requestID", orNone(requestID) } });
    auto gate = dictationLifecycleGate();
    auto registry = emergencyDictationRunnerRegistry();
    if (!sessionID) {
        // Recorded before waiting for the lock, otherwise the cancel would take effect only after
        // the start in progress had finished. Unlike a stop, it does not contact the runner
        // directly; the start learns of it by asking the gate.
        const bool applied = co_await platform::enter(*gate, gate->requestCancellation(requestID));
        emitLifecycle(applied ? "info" : "warning", "lifecycle_cancel_start_cancellation", requestID,
            { { "applied", diagnosticFlag(applied) } });
    }

    std::function<Awaitable<bool>()> body = [&]() -> Awaitable<bool> {
        // While idle, a cancel without ids passes this test and returns true below, but one that
        // names a session or request returns false here.
        if (!targetsActiveSession(sessionID, requestID))
            co_return false;
        auto& session = activeSession();
        auto runner = session.runner;
        if (!runner)
            co_return true; // nothing to cancel
        // As in a stop, the session is emptied first and the registry cleared last, so the runner
        // stays registered until its cancel has returned.
        session = ActiveSession {};
        co_await platform::enter(*runner, runner->cancel());
        co_await platform::enter(*registry, registry->clear(runner));
        co_return true;
    };
    const bool cancelled = co_await gate->withLock(body);

    emitLifecycle(
        "info", "lifecycle_cancel_complete", requestID, { { "cancelled", diagnosticFlag(cancelled) } });
    co_return cancelled;
}

} // namespace orvek
