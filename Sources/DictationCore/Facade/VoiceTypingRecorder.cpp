/*
 * Drives a dictation session for narration recording, linking the facade's callbacks to a
 * VoiceRecordingState. start() creates the state and a request ID, hands the facade a session
 * whose callbacks write audio, transcript and failures into that state, and waits for the outcome.
 * stop() and cancel() name the session by that ID, then close the state and clear the ID; the
 * state itself stays for the readers until the next start(). The recorder's methods belong to the
 * main executor while facade work runs in detached tasks, so the fields are reached through the
 * state's lock.
 */
#include "DictationCore/Facade/VoiceTypingRecorder.h"

#include "DictationCore/Facade/VoiceTypingCues.h"
#include "DictationCore/Speech/VoiceTypingError.h"
#include "Platform/Async/Task.h"
#include "Platform/UUID/UUID.h"

#include <utility>

namespace orvek {

using platform::Awaitable;
using platform::Json;
using Fields = VoiceRecordingState::Fields;

namespace {

// Runs a facade operation off the main loop; awaiting the task's value resumes the caller on its
// own executor. (A separate statement from the co_await: the work is a lambda with captures.)
template <typename T, typename Work>
platform::Task<T> offMainLoop(Work work)
{
    return platform::Task<T>::detached(std::move(work));
}

// Whether `dictionary[key]` holds the flag true.
bool holdsTrue(const Json& dictionary, const char* key)
{
    if (!dictionary.is_object())
        return false;
    auto found = dictionary.find(key);
    // The type test comes before get(), so a value of another type counts as false.
    return found != dictionary.end() && found->is_boolean() && found->get<bool>();
}

// The text under `key`; none when the key is missing or holds no text.
std::optional<std::string> textOf(const Json& dictionary, const char* key)
{
    if (!dictionary.is_object())
        return std::nullopt;
    auto found = dictionary.find(key);
    // Empty text counts as none, so stop() falls back to its own message instead of storing a
    // blank failure.
    if (found == dictionary.end() || !found->is_string() || found->get_ref<const std::string&>().empty())
        return std::nullopt;
    return found->get<std::string>();
}

// A free coroutine taking its arguments by value: the state and the samples live in its frame, not
// in the captures of the lambda that calls it.
Awaitable<CapturedAudioSamples> writeCapturedBlock(std::shared_ptr<VoiceRecordingState> state, CapturedAudioSamples samples)
{
    co_return state->write(samples);
}

} // namespace

// Binding the actor to the main executor is what the assertIsolated() calls in the methods below
// rely on.
VoiceTypingRecorder::VoiceTypingRecorder(Facade facade, std::shared_ptr<const platform::Clock> clock)
    : platform::Actor(platform::mainExecutor())
    , m_facade(std::move(facade))
    , m_clock(std::move(clock))
{
}

VoiceTypingRecorder::Facade VoiceTypingRecorder::Facade::live()
{
    Facade facade;
    facade.startDictation = [](SessionStart session) { return DictationAPI::startDictation(std::move(session)); };
    facade.stopDictation = [](Identifier sessionID, Identifier requestID) {
        return DictationAPI::stopDictation(std::move(sessionID), std::move(requestID));
    };
    facade.stopDictationCapture = [](Identifier sessionID, Identifier requestID) {
        return DictationAPI::stopDictationCapture(std::move(sessionID), std::move(requestID));
    };
    facade.switchDictationInputDevice = [](std::string uid, Identifier requestID) {
        return DictationAPI::switchDictationInputDevice(std::move(uid), std::move(requestID));
    };
    facade.cancelDictation = [](Identifier sessionID, Identifier requestID) {
        return DictationAPI::cancelDictation(std::move(sessionID), std::move(requestID));
    };
    return facade;
}

// The callbacks capture the state and not the recorder, so a late callback from an earlier session
// still writes to that session's own state and not to a newer recording's. The request and the
// trace share one ID.
VoiceTypingRecorder::SessionStart VoiceTypingRecorder::makeSessionStart(const std::shared_ptr<VoiceRecordingState>& state,
    const std::string& requestID, bool transcribe, bool lowLatencyFirstResult, bool reportNoSpeech,
    TranscriptionUpdate onTranscriptionUpdate, DictationRunner::AsyncQuery beforeStartCue) const
{
    SessionStart session;
    session.requestID = requestID;
    session.traceID = requestID;
    session.provider = "parakeet";
    session.initialAudioSuppressionMs = 0;
    session.transcriptionEnabled = transcribe;
    session.lowLatencyFirstResult = lowLatencyFirstResult;
    session.startCuePath = VoiceTypingCues::start();
    session.endCuePath = VoiceTypingCues::stop();
    session.muteSystemOutput = false;

    session.onTranscription = [state, clock = m_clock](std::string, std::string, std::optional<std::string>, bool isFinal,
                                  float, std::optional<double> vadDurationMs, std::optional<double> asrDurationMs,
                                  std::optional<double> pipelineDurationMs) {
        auto now = clock->date();
        state->withLock([&](Fields& f) {
            f.transcriptionCallbackCount += 1;
            f.lastTranscriptionAt = now;
            f.lastVADDurationMs = vadDurationMs;
            f.lastASRDurationMs = asrDurationMs;
            f.lastPipelineDurationMs = pipelineDurationMs;
            f.lastResultWasFinal = isFinal;
        });
    };
    // write() holds the state's lock for its whole run.
    session.onCapturedAudio = [state](CapturedAudioSamples samples) { return writeCapturedBlock(state, std::move(samples)); };
    // The executor is captured because the callback holds no pointer to the recorder. The
    // transcript is changed before the task is spawned, so an update that calls segments() finds
    // this result already applied.
    session.onTimedTranscription = [state, update = std::move(onTranscriptionUpdate), main = executor()](
                                       std::string text, std::vector<TranscriptionSegment> segments) {
        state->withLock([&](Fields& f) { f.transcript.apply(text, segments); });
        // After unlocking: its own main-loop task, never awaited; the callee reads segments itself.
        if (update)
            platform::Task<void>::spawn(main, update);
    };
    // Without reportNoSpeech no handler is installed, so the warning stays empty and
    // consumeNoSpeechDetected() returns false.
    if (reportNoSpeech)
        session.onNoSpeechDetected = [state] { state->withLock([](Fields& f) { f.warning = noMicrophoneSignal; }); };
    // A later failure replaces an earlier one; start() throws with this text when the session did
    // not start.
    session.onFatalAudioFailure = [state](std::string message) {
        state->withLock([&](Fields& f) { f.failure = std::move(message); });
    };
    session.beforeStartCue = std::move(beforeStartCue);
    return session;
}

// Returns normally only when the facade's answer holds started as true; otherwise the session is
// cancelled and an error thrown.
Awaitable<void> VoiceTypingRecorder::start(std::filesystem::path url, bool transcribe, bool lowLatencyFirstResult,
    bool reportNoSpeech, TranscriptionUpdate onTranscriptionUpdate, DictationRunner::AsyncQuery beforeStartCue)
{
    assertIsolated();
    // Throws the writer's error with the recorder unchanged.
    auto state = VoiceRecordingState::create(url, m_clock);
    // The earlier state is released unclosed: its writer completes the file as it goes.
    m_state = state;
    auto requestID = platform::UUID::generate().uuidString();
    // Stored before the await, so that stop(), cancel() or a device switch called while the start
    // is pending can already name the session.
    m_requestID = requestID;

    auto session = makeSessionStart(state, requestID, transcribe, lowLatencyFirstResult, reportNoSpeech,
        std::move(onTranscriptionUpdate), std::move(beforeStartCue));
    auto startDictation = [start = m_facade.startDictation, session = std::move(session)]() { return start(session); };
    auto task = offMainLoop<Json>(std::move(startDictation));
    auto result = co_await task.value();
    if (holdsTrue(result, "started"))
        co_return;

    // Cancelling comes before the failure is read, so a failure reported during the cancel is
    // still picked up. The fields stay readable although cancel() has closed the state.
    co_await cancel();
    auto failure = state->withLock([](Fields& f) { return f.failure; });
    throw VoiceTypingError::message(failure.value_or(microphoneNotReady));
}

// Leaves the request ID and the state in place, so stop() can still finish the session and a block
// delivered late is still written.
Awaitable<void> VoiceTypingRecorder::stopCapture()
{
    assertIsolated();
    if (!m_requestID)
        co_return;
    auto stopCapture = [stop = m_facade.stopDictationCapture, requestID = m_requestID]() {
        return stop(std::nullopt, requestID);
    };
    auto task = offMainLoop<Json>(std::move(stopCapture));
    co_await task.value();
}

Awaitable<void> VoiceTypingRecorder::stop()
{
    assertIsolated();
    if (!m_requestID)
        co_return;
    auto stopDictation = [stop = m_facade.stopDictation, requestID = m_requestID]() { return stop(std::nullopt, requestID); };
    auto task = offMainLoop<Json>(std::move(stopDictation));
    auto result = co_await task.value();
    // Both flags must be true. For example, processingSucceeded true with audioLifecycleSucceeded
    // false and no processingError stores finalizationIncomplete, replacing any failure recorded
    // earlier.
    const bool clean = holdsTrue(result, "processingSucceeded") && holdsTrue(result, "audioLifecycleSucceeded");
    if (!clean && m_state) {
        auto failure = textOf(result, "processingError").value_or(finalizationIncomplete);
        m_state->withLock([&](Fields& f) { f.failure = std::move(failure); });
    }
    // Closed only after the facade's stop has returned: a block arriving during the stop would
    // otherwise be refused because the state is closed.
    if (m_state)
        m_state->close();
    // From here stop(), stopCapture() and switchInputDevice() return early, while the state
    // remains for snapshot() and segments().
    m_requestID.reset();
}

// Closes the state even when no request is active, and ignores the facade's answer: a cancel that
// answers false still clears the request ID.
Awaitable<void> VoiceTypingRecorder::cancel()
{
    assertIsolated();
    if (m_requestID) {
        auto cancelDictation = [cancel = m_facade.cancelDictation, requestID = m_requestID]() {
            return cancel(std::nullopt, requestID);
        };
        auto task = offMainLoop<bool>(std::move(cancelDictation));
        co_await task.value();
    }
    if (m_state)
        m_state->close();
    m_requestID.reset();
}

// False means that no request is active or that the facade answered false; the recording state is
// not touched here.
Awaitable<bool> VoiceTypingRecorder::switchInputDevice(std::string uid)
{
    assertIsolated();
    if (!m_requestID)
        co_return false;
    auto switchDevice = [switchInput = m_facade.switchDictationInputDevice, uid = std::move(uid), requestID = m_requestID]() {
        return switchInput(uid, requestID);
    };
    auto task = offMainLoop<bool>(std::move(switchDevice));
    co_return co_await task.value();
}

// Copies the values under one lock, so frames, firstTime, failure and rms belong to the same
// moment; before the first start() the result is a default Snapshot.
VoiceTypingRecorder::Snapshot VoiceTypingRecorder::snapshot() const
{
    assertIsolated();
    if (!m_state)
        return {};
    return m_state->withLock([](Fields& f) { return Snapshot { f.frames, f.firstTime, f.failure, f.rms }; });
}

// Reports a pending warning once, as reading it clears it. On a closed state it returns false and
// leaves the warning where it is.
bool VoiceTypingRecorder::consumeNoSpeechDetected()
{
    assertIsolated();
    if (!m_state)
        return false;
    return m_state->withLock([](Fields& f) {
        if (f.closed || !f.warning)
            return false;
        f.warning.reset();
        return true;
    });
}

// Returns a copy, since callbacks may change the transcript as soon as the lock is released.
std::vector<TranscriptionSegment> VoiceTypingRecorder::segments() const
{
    assertIsolated();
    if (!m_state)
        return {};
    return m_state->withLock([](Fields& f) { return f.transcript.segments; });
}

std::optional<VoiceTypingTraceSnapshot> VoiceTypingRecorder::traceSnapshot() const
{
    assertIsolated();
    if (!m_state)
        return std::nullopt;
    return m_state->withLock([](Fields& f) {
        const auto& segments = f.transcript.segments;
        VoiceTypingTraceSnapshot trace;
        trace.capturedCallbackCount = f.capturedCallbackCount;
        trace.transcriptionCallbackCount = f.transcriptionCallbackCount;
        trace.capturedFrames = f.frames;
        trace.segmentCount = static_cast<std::int64_t>(segments.size());
        trace.lastCapturedSourceEnd = f.lastCapturedSourceEnd;
        // Calling back() on an empty vector is undefined, so without segments the end time keeps
        // its default.
        if (!segments.empty())
            trace.lastTranscriptSegmentEnd = segments.back().endTime;
        trace.lastCaptureAt = f.lastCaptureAt;
        trace.lastTranscriptionAt = f.lastTranscriptionAt;
        trace.vadDurationMs = f.lastVADDurationMs;
        trace.asrDurationMs = f.lastASRDurationMs;
        trace.pipelineDurationMs = f.lastPipelineDurationMs;
        trace.resultWasFinal = f.lastResultWasFinal;
        return trace;
    });
}

} // namespace orvek
