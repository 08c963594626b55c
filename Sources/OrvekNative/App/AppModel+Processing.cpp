// Post-recording processing of the application model: one task per stopped session that
// finishes its transcript, keyframes, AI and exports, and the resume of the work an earlier run
// left unfinished.

#include "OrvekNative/App/AppModel.h"

#include "CaptureCore/Frames/FrameTimeline.h"
#include "DictationCore/Facade/VoiceTypingFileTranscriber.h"
#include "OrvekNative/Frames/RegionOCRKeyframes.h"
#include "OrvekNative/Frames/ScreenClusterReview.h"
#include "OrvekNative/Shell/LocalError.h"
#include "Platform/Async/Cancellation.h"
#include "Platform/Async/Continuation.h"
#include "Platform/Async/Executors.h"
#include "Platform/AudioFiles/AudioFile.h"
#include "Platform/Core/MemoryArenas.h"
#include "Platform/TextRecognition/LineTextRecognizer.h"
#include "Platform/TextRecognition/RecognitionReadAhead.h"
#include "Platform/TextRecognition/TextRecognizer.h"

#include <algorithm>

namespace orvek {

namespace {

using platform::Awaitable;
using ProcessingStage = Output::Preparation::Stage;

// These four texts are live status only: startProcessing() picks the first one from the request,
// and process() replaces it as its steps begin.
constexpr const char* processingTranscribingText = "Transcribing\u2026";
constexpr const char* processingAIText = "Getting AI ready\u2026";
constexpr const char* processingPreparingText = "Preparing result\u2026";
constexpr const char* processingFramesText = "Finding screen changes\u2026";
// The notices become part of the session and are saved with it, and processing goes on after each
// of them. The storage message below is only shown, at the point where process() gives up.
constexpr const char* processingTranscriptNotice = "The transcript is incomplete. The recorded audio is saved.";
constexpr const char* processingKeyframeNotice
    = "Could not organize the screen images. The original screen images are saved.";
constexpr const char* processingAINotice
    = "AI could not finish. Your original transcript and the screenshots you captured are saved.";
constexpr const char* processingStorageMessage
    = "Could not finish exporting the result. Your original recording is saved.";
constexpr const char* processingSpeechUnavailable = "Speech recognition is unavailable.";
constexpr const char* processingAudioName = "audio.caf";

// Whether the error ends processing silently: a cancellation, or any error of a cancelled task.
bool processingCancelled(const std::exception_ptr& error)
{
    // Asked first, because work torn down by a cancellation can fail with an ordinary error, and
    // that should not be reported as a failure either.
    if (platform::isTaskCancelled()) {
        return true;
    }
    // Rethrowing is how the type of a stored exception is found. The pointer must not be null, so
    // callers test it before they call.
    try {
        std::rethrow_exception(error);
    } catch (const platform::CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

// The notice with the added text: the non-empty ones of both, joined by one space.
void appendProcessingNotice(Session& session, const std::string& text)
{
    if (text.empty()) {
        return;
    }
    // With "A." already there and "B." added the notice becomes "A. B."; an empty notice takes the
    // text without a leading space.
    session.notice = session.notice.empty() ? text : session.notice + " " + text;
}

} // namespace

const OrvekDiagnosticLogger& AppModel::processingLogger()
{
    static const OrvekDiagnosticLogger recordingProcessingLogger("ai.orvek.diagnostics", "RecordingProcessing");
    return recordingProcessingLogger;
}

// Derives the starting stages from what the session already holds. With a transcript, cleanup on,
// no frames and two captures, the result is transcript raw, video ready and screenshots pending.
Output::Preparation AppModel::initialPreparation(const Session& session, bool transcribed, AIOptions options)
{
    Output::Preparation preparation;
    // Raw means that the words exist but the AI cleanup is still to come; without cleanup the same
    // words count as ready.
    preparation.transcript = !transcribed ? ProcessingStage::pending : options.cleanup ? ProcessingStage::raw : ProcessingStage::ready;
    if (session.frameCount >= 1) {
        preparation.screenshots = ProcessingStage::pending;
        preparation.video = ProcessingStage::pending;
    } else {
        preparation.video = ProcessingStage::ready;
        preparation.screenshots = session.captures.empty() ? ProcessingStage::ready : ProcessingStage::pending;
    }
    return preparation;
}

// Sets the status only while the session has a running task. A progress report that arrives after
// the run ended or was cancelled is dropped here, so it cannot bring back an entry that was
// already erased.
void AppModel::setProcessingState(const platform::UUID& sessionID, std::string text)
{
    if (!processingTasks.contains(sessionID)) {
        return;
    }
    processingStates.mutate([&](auto& states) { states[sessionID] = std::move(text); });
}

// Registers the session's preparation, status and task, then returns without waiting for the work.
// The entry in processingTasks is what marks a run as live: a second start for the same session
// does nothing while it exists.
void AppModel::startProcessing(const Session& session, ProcessingRequest request)
{
    const platform::UUID sessionID = session.id;
    if (processingTasks.contains(sessionID)) {
        return;
    }
    // A preparation set before this call is kept; process() reads it as its starting point.
    if (!processingPreparations.contains(sessionID)) {
        processingPreparations[sessionID] = initialPreparation(session, request.transcribed, request.options);
    }
    std::string first;
    if (!request.transcribed) {
        first = processingTranscribingText;
    } else if (session.frameCount < 1) {
        first = request.options.enabled() ? processingAIText : processingPreparingText;
    } else {
        first = processingFramesText;
    }
    processingStates.mutate([&](auto& states) { states[sessionID] = std::move(first); });

    // The task holds the model weakly until it starts, so a queued run does not keep a closed
    // model alive. Once locked, the strong reference lasts through the cleanup after process().
    std::weak_ptr<AppModel> weak = weak_from_this();
    auto task = platform::Task<void>::spawn(platform::mainExecutor(), [weak, sessionID, request]() -> Awaitable<void> {
        auto model = weak.lock();
        if (!model) {
            co_return;
        }
        co_await model->process(sessionID, request);
        // cancelProcessing() has removed the entries of a cancelled run already.
        if (model->processingTasks.contains(sessionID)) {
            model->processingTasks.erase(sessionID);
            model->processingStates.mutate([&](auto& states) { states.erase(sessionID); });
            model->processingPreparations.erase(sessionID);
            // Reloaded after the three entries are gone, so that the reload no longer finds this
            // session in processing.
            model->reload();
        }
    });
    // setProcessingState() and the setPreparation helper in process() both look for this entry and
    // ignore the session without it.
    processingTasks[sessionID] = task;
}

// Runs the steps in order on one working copy, session: transcript, keyframes, AI, final result.
// Each long step is followed by a fresh load, or by a whole session returned from the AI step, so
// changes must be saved before the next step starts. A failed transcript, keyframe or AI step
// leaves a notice and the run continues; an error that escapes the steps ends it at the bottom. A
// cancelled run returns silently.
Awaitable<void> AppModel::process(platform::UUID sessionID, ProcessingRequest request)
{
    // Keeps the model alive across every suspension below, since the lambdas and members are used
    // through this.
    auto self = shared_from_this();
    const auto clock = m_dependencies.clock;
    const auto store = m_dependencies.store;
    const double startUptime = clock->seconds(platform::ClockKind::uptime);
    // Read once at the start; the screenshot and video stages of the early prompt are taken from
    // it.
    const Output::Preparation initial = processingPreparations.contains(sessionID)
        ? processingPreparations.at(sessionID)
        : Output::Preparation::complete;
    // The stored session, or nothing when it is gone or expired.
    auto current = [store, clock, sessionID]() -> std::optional<Session> {
        std::optional<Session> loaded = store->load(sessionID);
        // A session that expires exactly now already counts as expired.
        if (!loaded || loaded->expiresAt() <= clock->date()) {
            return std::nullopt;
        }
        return loaded;
    };
    // Like setProcessingState(), this must not recreate an entry that a cancellation has removed.
    auto setPreparation = [this, sessionID](Output::Preparation preparation) {
        if (processingTasks.contains(sessionID)) {
            processingPreparations[sessionID] = preparation;
        }
    };

    std::exception_ptr finalFailure;
    try {
        // 1. The session.
        std::optional<Session> first = current();
        if (!first) {
            // Nothing is left to finish, so the stored marker goes too and the session is not
            // offered for resuming again.
            store->clearProcessing(sessionID);
            co_return;
        }
        Session session = std::move(*first);

        // 2. The transcript from the saved audio when the live one is missing.
        if (!request.transcribed) {
            setProcessingState(sessionID, processingTranscribingText);
            ProcessingStage transcript = request.options.cleanup ? ProcessingStage::raw : ProcessingStage::ready;
            // The error is kept and judged after the handler, because success and failure share
            // the save and the prompt below, and C++ allows no co_await inside a catch block.
            std::exception_ptr failure;
            bool gone = false;
            try {
                std::vector<Speech> speech = co_await transcribe(session);
                // A cancellation may arrive while the transcriber is finishing; throwing here
                // discards its result instead of saving it.
                platform::checkCancellation();
                // Applied to a fresh copy, so edits made meanwhile stay.
                std::optional<Session> fresh = current();
                if (fresh) {
                    fresh->speech = std::move(speech);
                    session = std::move(*fresh);
                } else {
                    gone = true;
                }
            } catch (...) {
                failure = std::current_exception();
            }
            if (gone) {
                // The session disappeared during the transcription. Leaving before saveMetadata()
                // avoids writing the old copy back.
                co_return;
            }
            if (failure) {
                if (processingCancelled(failure)) {
                    co_return;
                }
                processingLogger().error("Post-recording transcription failed.");
                // This state lasts to the end: it skips the AI step, keeps the final state from
                // becoming ready and selects the failure event. Keyframes and exports still run.
                session.state = "failed";
                appendProcessingNotice(session, processingTranscriptNotice);
                transcript = ProcessingStage::unavailable;
            }
            store->saveMetadata(session);
            // Only the transcript has moved on; the other two stages stay as they were at the
            // start.
            Output::Preparation preparation { transcript, initial.screenshots, initial.video };
            setPreparation(preparation);
            // Publishes the words before the slower keyframe and AI steps, so a reader need not
            // wait for the whole run.
            co_await publishPrompt(session, preparation);
        }

        // 3. Keyframes and screen clusters.
        if (session.frameCount > 0) {
            setProcessingState(sessionID, processingFramesText);
            std::exception_ptr failure;
            bool gone = false;
            try {
                std::vector<FrameSample> samples
                    = co_await detectKeyframes(sessionID, store->directory(sessionID), session.duration);
                platform::checkCancellation();
                std::optional<Session> fresh = current();
                if (fresh) {
                    // The fresh copy replaces the working one whole, which is why the transcript
                    // step has to save its speech, state and notice first.
                    session = std::move(*fresh);
                    // Counts the clusters of similar screens, not the samples that the detection
                    // returned.
                    session.keyframeCount
                        = static_cast<std::int64_t>(FrameTimeline::clusters(samples, session.duration).size());
                    const auto intervals = FrameTimeline::keyframes(samples, session.duration);
                    for (auto& capture : session.captures) {
                        // An end time that is already set is kept.
                        if (capture.endTime) {
                            continue;
                        }
                        // Finds the keyframe that was on the same display when the capture was
                        // taken; both bounds are inclusive and the first match wins. For a frame
                        // at 4 s whose interval ends at 9 s, a capture at 6 s gets the end time 9.
                        // A capture without a match gets its end in the last step.
                        auto match = std::ranges::find_if(intervals, [&](const KeyframeInterval& interval) {
                            return interval.frame.displayID == capture.displayID && interval.frame.time <= capture.time
                                && capture.time <= interval.end;
                        });
                        if (match != intervals.end()) {
                            capture.endTime = match->end;
                        }
                    }
                } else {
                    gone = true;
                }
            } catch (...) {
                failure = std::current_exception();
            }
            if (gone) {
                co_return;
            }
            if (failure) {
                if (processingCancelled(failure)) {
                    co_return;
                }
                processingLogger().error("Keyframe detection failed after recording.");
                // Unlike a failed transcript this does not change the state, so the AI step can
                // still run and the session can still become ready.
                appendProcessingNotice(session, processingKeyframeNotice);
            }
            store->saveMetadata(session);
        }

        // 4. AI.
        if (session.state != "failed" && request.options.enabled() && !session.speech.empty()) {
            std::exception_ptr failure;
            try {
                session = co_await processAI(session, request.options);
                platform::checkCancellation();
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure) {
                if (processingCancelled(failure)) {
                    co_return;
                }
                // The working copy may be out of date after the failed step, so the failure result
                // is built on a newly loaded session and its original speech.
                std::optional<Session> fresh = current();
                if (!fresh) {
                    co_return;
                }
                session = std::move(*fresh);
                session.ai = AIResult::failed(session.speech, request.options, clock->date());
                // Replaces earlier notices, whereas the transcript and keyframe steps append
                // theirs.
                session.notice = processingAINotice;
                setMessage(processingAINotice);
                platform::checkCancellation();
            }
        }

        // 5. The final result.
        setProcessingState(sessionID, processingPreparingText);
        for (auto& capture : session.captures) {
            if (!capture.endTime) {
                // The maximum keeps the end from lying before the capture itself. With a duration
                // of 12.0 s, a capture at 3.0 ends at 12.0 and one at 12.5 ends at 12.5.
                capture.endTime = std::max(capture.time, session.duration);
            }
        }
        if (session.state != "failed") {
            session.state = "ready";
        }
        store->saveMetadata(session);
        if (auto movie = movieTasks.find(sessionID); movie != movieTasks.end()) {
            // The handle is copied out of the map because the map can change while this coroutine
            // waits, which could leave the iterator dangling.
            auto task = movie->second;
            try {
                co_await task.value();
            } catch (...) {
                // The movie's own outcome is its task's to report; here only its end matters.
            }
        }
        // The handler above swallows every exception, a cancellation of this run included, so the
        // cancellation has to be asked for again before anything is exported.
        platform::checkCancellation();

        setPreparation(Output::Preparation::complete);
        store->clearProcessing(sessionID);
        // Evaluated before and after the export: a different answer means that the store moved to
        // another folder while exporting, and the new choice must be remembered.
        auto exportRoot = [store]() -> std::filesystem::path {
            return store->exports() ? store->exports()->preferredRoot() : store->root();
        };
        const std::filesystem::path rootBefore = exportRoot();
        co_await store->savePreparingExports(session, Output::Preparation::complete);
        if (exportRoot() != rootBefore) {
            persistSaveFolder();
            if (store->exports() && !store->exports()->notice().empty()) {
                appendProcessingNotice(session, store->exports()->notice());
                // A second save is needed because the notice was added after the metadata had been
                // written.
                store->saveMetadata(session);
                setMessage(session.notice);
            }
        }
        store->writeInternalPrompt(session, Output::Preparation::complete);
        if (request.options.enabled()) {
            const double now = clock->seconds(platform::ClockKind::uptime);
            // Milliseconds from the stop to the start of this run, while the last argument below
            // is the length of the run. With a stop at 103.0, a start at 105.2 and now at 109.2
            // they are 2200 and 4000. A request without a stop time, such as a resumed one, gives
            // 0.
            const double stopToResult = request.stopStarted ? (startUptime - *request.stopStarted) * 1000 : 0;
            recordAITiming(
                session, request.localFinalizationMilliseconds, stopToResult, (now - startUptime) * 1000);
        }
        track(session.state == "ready" ? ProductEvent::recordingCompleted : ProductEvent::recordingFailed);
    } catch (...) {
        finalFailure = std::current_exception();
    }
    // The null test has to come first, since processingCancelled() rethrows the pointer. A
    // cancelled run leaves without the failure event or message.
    if (!finalFailure || processingCancelled(finalFailure)) {
        co_return;
    }
    processingLogger().error("Recording result storage or publication failed.");
    track(ProductEvent::recordingFailed);
    setMessage(processingStorageMessage);
    // Clearing the marker keeps the failed run from being offered for resuming again.
    store->clearProcessing(sessionID);
}

// Makes an early result available and treats failure as tolerable: the export is tried twice in a
// row, then logged, and the internal prompt is written either way. A cancellation stops both. The
// session is taken by value because the caller's copy must not matter while this is suspended.
Awaitable<void> AppModel::publishPrompt(Session session, Output::Preparation preparation)
{
    auto self = shared_from_this();
    const auto store = m_dependencies.store;
    bool published = false;
    bool cancelled = false;
    for (int attempt = 1; attempt <= 2 && !published && !cancelled; ++attempt) {
        std::exception_ptr failure;
        try {
            co_await store->publishPromptPreparingExports(session, preparation);
            published = true;
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure && processingCancelled(failure)) {
            cancelled = true;
        }
    }
    if (cancelled) {
        co_return;
    }
    if (!published) {
        processingLogger().error("Intermediate prompt publication failed.");
    }
    try {
        store->writeInternalPrompt(session, preparation);
    } catch (const std::exception&) {
        // The final prompt replaces it; an agent reading meanwhile finds the previous one.
    }
}

// Turns the saved audio into speech, through the injected processor when there is one, otherwise
// through the file transcriber. Empty speech is a valid result and does not fail the session; only
// a thrown error does.
Awaitable<std::vector<Speech>> AppModel::transcribe(Session session)
{
    auto self = shared_from_this();
    const std::filesystem::path audio = m_dependencies.store->directory(session.id) / processingAudioName;
    std::error_code missing;
    // The error code overload reports a problem by returning false, so an unreadable path is
    // treated like a session without audio.
    if (!std::filesystem::exists(audio, missing)) {
        co_return std::vector<Speech> {};
    }
    if (!ready && !transcriptionProcessor && servicesRequested) {
        co_await prepare();
    }
    // Tested again because prepare() may end without making the service ready.
    if (!ready && !transcriptionProcessor) {
        throw LocalError(modelError.get().empty() ? std::string(processingSpeechUnavailable) : modelError.get());
    }
    double duration = 0;
    {
        auto file = platform::AudioFile::openForReading(audio);
        // Frames divided by the sample rate: 480000 frames at 48000 per second are 10 s. The inner
        // block releases the file before the transcriber opens the same path.
        duration = static_cast<double>(file->length()) / file->processingFormat().sampleRate();
    }
    // Written as a negation so that a NaN, as from 0 divided by 0, is caught along with zero and
    // negative values.
    if (!(duration > 0)) {
        co_return std::vector<Speech> {};
    }
    if (transcriptionProcessor) {
        // Copied so that the callable survives the wait even if the member is replaced meanwhile.
        auto processor = transcriptionProcessor;
        co_return co_await processor(audio, duration, session.audioOffset);
    }
    std::vector<Speech> speech;
    for (const auto& segment : co_await VoiceTypingFileTranscriber::transcribe(audio, duration, session.audioOffset)) {
        speech.push_back({ segment.startTime, segment.endTime, segment.text });
    }
    co_return speech;
}

// Moves the screen review into a detached task and suspends until that task resumes it. The task
// gets copies of all it needs and does not touch the model directly; results and errors come back
// through a shared Outcome.
Awaitable<std::vector<FrameSample>> AppModel::detectKeyframes(
    platform::UUID sessionID, std::filesystem::path directory, double duration)
{
    auto self = shared_from_this();
    // Written by the detached task before it resumes the continuation and read only after the
    // wait, so the two sides do not use it at the same time.
    struct Outcome {
        std::vector<FrameSample> samples;
        std::exception_ptr error;
    };
    auto outcome = std::make_shared<Outcome>();
    // Shared because park fills the handle and forwardCancellation has to reach the same one.
    auto detecting = std::make_shared<platform::Task<void>>();
    std::weak_ptr<AppModel> weak = self;
    std::shared_ptr<const platform::Clock> clock = m_dependencies.clock;
    auto makeRecognizer = keyframeTextRecognizer;

    // Each report becomes a main-loop update that does nothing once the run's entry is gone.
    ScreenClusterReview::Progress progress = [weak, sessionID](std::int64_t done, std::int64_t total) {
        platform::Task<void>::spawn(platform::mainExecutor(), [weak, sessionID, done, total]() -> Awaitable<void> {
            if (auto model = weak.lock()) {
                // The third of twelve reports reads "Finding screen changes… 3 of 12".
                model->setProcessingState(sessionID,
                    std::string(processingFramesText) + " " + std::to_string(done) + " of " + std::to_string(total));
            }
            co_return;
        });
    };
    auto park = [outcome, detecting, directory, duration, clock, makeRecognizer, progress](
                    platform::Continuation<void> finished) {
        *detecting = platform::Task<void>::detached(
            [outcome, finished, directory, duration, clock, makeRecognizer, progress]() -> Awaitable<void> {
                try {
                    platform::checkCancellation();
                    // One engine for the whole review; a screen area (with the real engine: a
                    // text line) shown again is not read again.
                    auto memo = std::make_shared<platform::RecognitionMemo>();
                    // Wraps an engine in the memo shared by both engines, so an area that one has
                    // read is known to the other. With the real engine the line reader sits
                    // outside the memo, which therefore stores single lines rather than whole
                    // crops.
                    auto reader = [&makeRecognizer, &memo](std::unique_ptr<platform::TextRecognizer> engine)
                        -> std::unique_ptr<platform::TextRecognizer> {
                        auto memoized = std::make_unique<platform::MemoizingTextRecognizer>(std::move(engine), memo);
                        if (makeRecognizer) {
                            return memoized; // an injected engine reads the crops as they are
                        }
                        return std::make_unique<platform::LineTextRecognizer>(std::move(memoized));
                    };
                    // This engine is required: if it cannot be made, the exception ends the
                    // detection. It must also outlive recognize, which works on it by reference.
                    auto engine = reader(makeRecognizer ? makeRecognizer() : platform::TesseractTextRecognizer::create());
                    RegionOCRKeyframes::Recognizer recognize = RegionOCRKeyframes::recognizer(*engine);
                    // A second engine reads the crops the decision will ask for next, on another
                    // core; the review goes on without it when it cannot be made.
                    std::unique_ptr<platform::RecognitionReadAhead> ahead;
                    try {
                        ahead = std::make_unique<platform::RecognitionReadAhead>(
                            reader(makeRecognizer ? makeRecognizer() : platform::TesseractTextRecognizer::create()));
                    } catch (const platform::TextRecognitionError&) {
                        ahead.reset();
                    }
                    RegionOCRKeyframes::ReadAhead readAhead;
                    if (ahead) {
                        // Refers to ahead by reference, so ahead is declared first and destroyed
                        // last. Without a second engine the function stays empty.
                        readAhead = [&ahead](std::vector<platform::images::SharedImage> images) { ahead->expect(std::move(images)); };
                    }
                    outcome->samples = ScreenClusterReview::load(directory, duration, progress, recognize, clock, readAhead);
                    FrameTimeline::saveKeyframeIndex(directory, duration);
                } catch (...) {
                    // Nothing awaits the detached task, so an error has to be carried over by
                    // hand. This includes a failed index save, which makes the whole detection
                    // fail even though samples were found.
                    outcome->error = std::current_exception();
                }
                // The two text recognition engines and the review's frames are gone.
                platform::releaseFreedMemory();
                // Has to be reached on success and failure alike, or detectKeyframes() would wait
                // forever; that is why the handler above catches everything.
                finished.resume();
                co_return;
            });
        // A run cancelled before the detection started stops it before its first frame.
        if (platform::isTaskCancelled()) {
            detecting->cancel();
        }
    };
    // Only asks the detection to stop and leaves the continuation alone. The wait still ends
    // through the task's own resume, after its engines are released.
    auto forwardCancellation = [detecting](platform::Continuation<void>) { detecting->cancel(); };
    co_await platform::withContinuation<void>(park, forwardCancellation);
    if (outcome->error) {
        std::rethrow_exception(outcome->error);
    }
    // The explicit move is needed because a member of a shared object is not moved implicitly on
    // return.
    co_return std::move(outcome->samples);
}

// Restarts each session the store lists as unfinished, using its stored request where that can be
// read. The runs are only started here, so several can be under way together.
void AppModel::resumeUnfinishedProcessing()
{
    if (onResume) {
        onResume();
    }
    // Old work does not start while the application is quitting or busy with a recording.
    if (hostPreparingToQuit || recording || busy) {
        return;
    }
    const auto& store = m_dependencies.store;
    for (const auto& sessionID : store->unfinishedProcessing()) {
        if (processingTasks.contains(sessionID)) {
            continue;
        }
        std::optional<Session> session;
        try {
            session = store->load(sessionID);
        } catch (const std::exception&) {
            // A session that cannot be loaded is handled like a missing one, so its marker is
            // cleared below.
            session.reset();
        }
        if (!session || session->expiresAt() <= m_dependencies.clock->date()) {
            store->clearProcessing(sessionID);
            continue;
        }
        // The fallback, worked out from the session itself: saved speech means transcribed, and AI
        // is requested only if it is available now.
        ProcessingRequest request;
        request.options = aiAvailable() ? m_aiOptions : AIOptions {};
        request.transcribed = !session->speech.empty();
        if (auto payload = store->processingPayload(sessionID)) {
            try {
                // Decoded into a separate object, so a decoding error leaves the fallback
                // untouched.
                ProcessingRequest stored = ProcessingRequest::decode(*payload);
                request.options = stored.options;
                // The marker may be older than the session. If it says not transcribed but an
                // earlier run already saved speech, the audio is not transcribed again.
                request.transcribed = stored.transcribed || !session->speech.empty();
                request.localFinalizationMilliseconds = stored.localFinalizationMilliseconds;
            } catch (const std::exception&) {
                // A damaged marker still resumes, with the fallback request.
            }
        }
        startProcessing(*session, request);
    }
}

} // namespace orvek
