// The record trigger, the admission rules and the start of a recording: permissions, speech
// model, session and its files, the live movie, the narration recorder, then the recording goes
// live. Failures go through one path by stage; every exit ends with the same clean-up.

#include "OrvekNative/App/AppModel.h"

#include "CaptureCore/Permissions/PermissionPolicy.h"
#include "DictationCore/Facade/DictationAPI.h"
#include "DictationCore/Facade/VoiceTypingRecorder.h"
#include "OrvekNative/Frames/FrameWriter.h"
#include "OrvekNative/Movie/WalkthroughMovie.h"
#include "OrvekNative/Shell/MicrophoneRecoveryController.h"
#include "Platform/Async/Enter.h"
#include "Platform/Async/Executors.h"
#include "Platform/Async/Task.h"

#include <algorithm>
#include <exception>
#include <ios>

namespace orvek {

namespace {

// Opens (creating or truncating) one per-session log for writing; nullptr when it cannot.
std::unique_ptr<std::ofstream> recordingStartOpenLog(const std::filesystem::path& path)
{
    auto log = std::make_unique<std::ofstream>(path, std::ios::out | std::ios::trunc | std::ios::binary);
    return log->is_open() ? std::move(log) : nullptr;
}

platform::Awaitable<void> recordingStartForgetPreviousFrame(FrameWriter& writer)
{
    writer.forgetPrevious();
    co_return;
}

} // namespace

const char* AppModel::startFailureMessage(StartStage stage)
{
    switch (stage) {
    case StartStage::storage:
        return "Could not prepare a save folder. Choose another folder in Settings and try again.";
    case StartStage::microphone:
        return "Could not start the microphone. Check your microphone, then start a new session.";
    case StartStage::capture:
        break;
    }
    return "Could not start recording. Check microphone and screen access, then try again.";
}

const char* AppModel::startFailureDiagnostic(StartStage stage)
{
    switch (stage) {
    case StartStage::storage:
        return "Recording start failed while preparing session storage.";
    case StartStage::microphone:
        return "Recording start failed while starting the microphone.";
    case StartStage::capture:
        break;
    }
    return "Recording start failed while preparing audio or screen capture.";
}

void AppModel::toggle()
{
    if (onToggle) {
        onToggle();
        return;
    }
    auto self = shared_from_this();
    if (recording) {
        stopTask = platform::Task<void>::spawn(platform::mainExecutor(), [self]() { return self->stop(); });
        return;
    }
    // A toggle during a start, or while a finished recording is processed, is dropped silently.
    if (busy || !processingTasks.empty()) {
        return;
    }
    startTask = platform::Task<void>::spawn(platform::mainExecutor(), [self]() { return self->start(); });
}

bool AppModel::admitRecording()
{
    if (hostPreparingToQuit) {
        return false;
    }
    if (!legalAccepted || themeSetupRequired) {
        showMainWindow();
        return false;
    }
    if (policyAccessCheck && policyAccessCheck()) {
        setMessage(policyUnverifiedMessage());
        track(ProductEvent::recordingBlocked);
        showMainWindow();
        return false;
    }
    if (!processingTasks.empty()) {
        setMessage(finishingLastRecordingMessage);
        return false;
    }
    if (recordingBlocked) {
        setMessage(serviceNotice);
        track(ProductEvent::recordingBlocked);
        return false;
    }
    return true;
}

bool AppModel::captureEnabled() const
{
    return m_options.automatic || m_options.manual || m_options.gestures;
}

platform::Awaitable<void> AppModel::start()
{
    auto self = shared_from_this();
    // A start already under way is left alone: these two exits skip the clean-up.
    if (busy || recording || !processingTasks.empty()) {
        co_return;
    }
    if (!admitRecording()) {
        co_return;
    }
    try {
        co_await startSteps();
    } catch (const std::exception&) {
        // The steps handle their own failures; what still escapes (a cancelled wait) ends the
        // start like a refusal.
        logger().error("Recording start ended early.");
        busy = false;
    }
    finishStart();
}

platform::Awaitable<void> AppModel::startSteps()
{
    using Force = PermissionController::Force;
    // Steps 3 to 7.
    microphoneRecovery->dismiss();
    updateRecordingMeter(0, 0);
    busy = true;
    starting = true;
    phase = startingPhase;
    if (servicesRequested) {
        showHUD();
    }
    if (permissions->visible()) {
        busy = false;
        permissions->setShowingSetup(true);
        permissions->refresh(Force::yes);
        showMainWindow();
        co_return;
    }

    // Steps 8 to 13: microphone, speech model and a fresh permission check.
    if (servicesRequested) {
        if (m_dependencies.prewarmInput) {
            m_dependencies.prewarmInput();
        } else {
            DictationAPI::prewarmAuthorizedDictationInput();
        }
    }
    if (!ready) {
        co_await prepareAfterPermissions();
    }
    if (!ready || !admitRecording()) {
        busy = false;
        co_return;
    }
    const CaptureOptions requested = m_options;
    permissions->refresh(Force::yes);
    while (auto refreshing = permissions->refreshTask()) {
        try {
            co_await refreshing.value();
        } catch (const std::exception&) {
            // A failed refresh leaves the details it had; the policy below decides on them.
        }
    }
    if (!PermissionPolicy::canContinue(permissions->details(), requested)) {
        busy = false;
        permissions->setShowingSetup(true);
        permissions->refresh(Force::yes);
        showMainWindow();
        co_return;
    }
    if (!admitRecording()) {
        busy = false;
        co_return;
    }

    // Steps 14 to 17.
    dismissResult();
    busy = true;
    setMessage("");
    const bool captureOn = captureEnabled();
    if (writer) {
        // The first frame of the new recording never counts as a repeat.
        co_await platform::enter(writer, recordingStartForgetPreviousFrame);
    }
    if (!admitRecording()) {
        busy = false;
        co_return;
    }

    // Steps 18 to 25: the session, its registration and its logs.
    auto& store = *m_dependencies.store;
    Session session(m_dependencies.clock->date());
    session.retentionDays = m_retentionDays;
    session.options = m_options;
    session.notice = "";
    std::optional<StartStage> failure;
    std::optional<Session> created;
    try {
        // The store's creation checks the save folder once more, which clears the notice of a
        // fallback made here (the fallback is then the checked folder): the notice is noted first.
        std::string fallbackNotice;
        if (const auto& exports = store.exports()) {
            exports->validateSaveRoot();
            fallbackNotice = exports->notice();
        }
        persistSaveFolder();
        store.create(session);
        created = session;
        persistSaveFolder();
        if (const auto& exports = store.exports(); exports && !exports->notice().empty()) {
            fallbackNotice = exports->notice();
        }
        if (!fallbackNotice.empty()) {
            setMessage(fallbackNotice);
        }
        const auto folder = store.directory(session.id);
        framesLog = recordingStartOpenLog(folder / "frames.jsonl");
        pointerLog = framesLog ? recordingStartOpenLog(folder / "pointer.jsonl") : nullptr;
        if (!framesLog || !pointerLog) {
            failure = StartStage::storage;
        } else if (tutorialRequired) {
            // A timing log that cannot be opened only leaves the tutorial without timing lines.
            transcriptionTimingLog = recordingStartOpenLog(folder / "transcription-timings.jsonl");
        }
    } catch (const std::exception&) {
        failure = StartStage::storage;
    }
    if (failure) {
        co_await failStart(*failure, created);
        co_return;
    }

    // Steps 26 to 29.
    const auto folder = store.directory(session.id);
    active = session;
    origin = m_dependencies.clock->seconds(platform::ClockKind::uptime);
    std::shared_ptr<WalkthroughMovie> madeMovie;
    if (captureOn) {
        try {
            madeMovie = m_dependencies.makeMovie ? m_dependencies.makeMovie(folder) : WalkthroughMovie::create(folder);
        } catch (const std::exception&) {
            failure = StartStage::capture;
        }
        if (failure) {
            co_await failStart(*failure, std::nullopt);
            co_return;
        }
    }
    movie = madeMovie;
    audioOffset = 0;
    elapsed = 0;
    liveText = "";
    gestures.reset();
    lastPoint.reset();
    displayTarget = RecordingDisplayTarget {};
    gestureEvidence = GestureDeduplicator {};
    rawFrameCount = 0;
    localKeyframeCount = 0;
    includedCaptureCount = 0;
    captureFeedback = "";
    captureBeamStartedAt = std::nullopt;
    captureMistStartedAt = std::nullopt;

    // Steps 30 to 34: the narration recorder, whose start runs the presentation handshake.
    liveTranscription = tutorialRequired;
    const bool tutorial = tutorialRequired;
    std::weak_ptr<AppModel> weak = weak_from_this();
    VoiceTypingRecorder::TranscriptionUpdate onTranscriptionUpdate;
    if (liveTranscription) {
        onTranscriptionUpdate = [weak]() -> platform::Awaitable<void> {
            if (auto model = weak.lock()) {
                model->updateSpeech(false);
            }
            co_return;
        };
    }
    // The recorder may ask from its own executor; the handshake runs on the main loop.
    DictationRunner::AsyncQuery beforeStartCue = [weak]() -> platform::Awaitable<bool> {
        auto handshake = platform::Task<bool>::spawn(platform::mainExecutor(), [weak]() -> platform::Awaitable<bool> {
            auto model = weak.lock();
            if (!model) {
                co_return false;
            }
            co_return co_await model->prepareRecordingPresentation();
        });
        co_return co_await handshake.value();
    };
    if (!microphone) {
        failure = StartStage::microphone;
    } else {
        try {
            co_await microphone->start(folder / "audio.caf", liveTranscription, tutorial, !tutorial,
                onTranscriptionUpdate, beforeStartCue);
        } catch (const std::exception&) {
            failure = StartStage::microphone;
        }
    }
    if (failure) {
        co_await failStart(*failure, std::nullopt);
        co_return;
    }
    const auto snapshot = microphone->snapshot();
    // Time zero is the first sample's capture time, but never later than now: a source that hands
    // over audio faster than real time (a burst after a stall, a pipe) gets stamps that follow on
    // from each other past the clock, and a time zero ahead of the clock would hold the recording
    // clock, and every time read from it, below zero.
    const double now = m_dependencies.clock->seconds(platform::ClockKind::uptime);
    origin = std::min(snapshot.startSeconds.value_or(now), now);
    updateRecordingMeter(0, 0);
    // Quitting makes the failure path delete the session silently.
    if (hostPreparingToQuit || recordingBlocked) {
        co_await failStart(StartStage::capture, std::nullopt);
        co_return;
    }

    // Steps 35 to 40: live.
    liveCaptures = std::vector<Capture> {};
    track(ProductEvent::recordingStarted);
    sessionPage = 0;
    recording = true;
    if (tutorial) {
        tutorialSessionID = session.id;
        resultCopied = false;
    }
    shortcutController->cancelPendingGestures();
    shortcutController->setCaptureEnabled(true);
    shortcutController->retryMonitors();
    busy = false;
    phase = recordingPhase;
    selection = session.id;
    if (tutorial) {
        writeTranscriptionTiming("recording_started", platform::Json::object());
    }
    reload();
    goLive(captureOn);
}

platform::Awaitable<void> AppModel::failStart(StartStage stage, std::optional<Session> created)
{
    if (microphone) {
        co_await microphone->cancel();
    }
    busy = false;
    recording = false;
    if (auto made = std::exchange(movie, nullptr)) {
        co_await platform::enter(made, [](WalkthroughMovie& live) { return live.cancel(); });
    }
    auto& store = *m_dependencies.store;
    // The session to mark: the active one, or the one the store made before it became active.
    std::optional<Session> session = active ? active : created;
    if (hostPreparingToQuit) {
        if (session) {
            try {
                store.delete_(session->id);
            } catch (const std::exception&) {
                // The next expiry sweep tries again.
            }
        }
        active.reset();
        closeLogs();
        releaseScreenBuffers();
        reload();
        co_return;
    }
    track(ProductEvent::recordingFailed);
    switch (stage) {
    case StartStage::storage:
        logger().error("Recording start failed while preparing session storage.");
        break;
    case StartStage::microphone:
        logger().error("Recording start failed while starting the microphone.");
        break;
    case StartStage::capture:
        logger().error("Recording start failed while preparing audio or screen capture.");
        break;
    }
    const std::string text = startFailureMessage(stage);
    setMessage(text);
    if (session) {
        session->state = "failed";
        session->notice = text;
        try {
            store.saveMetadata(*session);
            store.publish(*session);
        } catch (const std::exception&) {
            // The session stays listed as failed (or as created); nothing more can be done now.
        }
    }
    active.reset();
    closeLogs();
    releaseScreenBuffers();
    reload();
    if (stage == StartStage::microphone) {
        // The recovery surface says it; the notice keeps the microphone text.
        setMessage("");
        microphoneRecovery->show(*this, false, true);
    }
}

void AppModel::finishStart()
{
    starting = false;
    recordingPresentationID = std::nullopt;
    if (!recording) {
        if (hud) {
            hud->orderOut();
        }
        if (border) {
            border->orderOut();
        }
    }
}

} // namespace orvek
