// The stop of a recording: taking down what the recording runs, closing the microphone, saving the
// session as "processing" with its processing marker, the first prompt and the pointer prompt
// copy, the completion notice, and the tail that every stop ends with (logs, list, movie,
// processing). Also the two closers the stop shares with the other recording operations: the
// audio timing without a live transcript and the drawing overlay.

#include "OrvekNative/App/AppModel.h"

#include "CaptureCore/Session/ClipboardLease.h"
#include "DictationCore/Facade/VoiceTypingRecorder.h"
#include "OrvekNative/Drawing/DrawingView.h"
#include "OrvekNative/Drawing/GestureFeedbackOverlay.h"
#include "OrvekNative/Movie/WalkthroughMovie.h"
#include "OrvekNative/Screen/FloatingPanel.h"
#include "Platform/Async/Cancellation.h"
#include "Platform/Async/Enter.h"
#include "Platform/Async/Executors.h"
#include "Platform/Async/Sleep.h"
#include "Platform/Pasteboard/Pasteboard.h"

#include <algorithm>
#include <exception>

namespace orvek {

namespace {

constexpr std::chrono::nanoseconds recordingStopFadeStep { 16'666'667 };

// Waits for a task of the recording to end, whatever its outcome; nothing for an empty handle.
platform::Awaitable<void> recordingStopAwaitEnd(platform::Task<void> task)
{
    if (!task) {
        co_return;
    }
    try {
        co_await task.value();
    } catch (...) {
        // The tasks report their own failures; the stop only needs them ended.
    }
}

// Fades a closed drawing panel out over `duration` seconds of uptime, then orders it out. The
// fade keeps the panel until it is out, as the running animation would.
platform::Awaitable<void> recordingStopFadeOut(
    std::shared_ptr<DrawingPanel> panel, std::shared_ptr<const platform::Clock> clock, double duration)
{
    const auto began = clock->now(platform::ClockKind::uptime);
    for (;;) {
        const double elapsed = std::chrono::duration<double>(clock->now(platform::ClockKind::uptime) - began).count();
        if (elapsed >= duration || platform::isTaskCancelled()) {
            panel->setAlphaValue(0);
            panel->orderOut();
            co_return;
        }
        panel->setAlphaValue(1 - elapsed / duration);
        // A cancelled sleep ends early; the next turn then orders the panel out.
        co_await platform::sleepUnlessCancelled(clock, platform::ClockKind::uptime, recordingStopFadeStep);
    }
}

} // namespace

platform::Awaitable<void> AppModel::stop()
{
    auto self = shared_from_this();
    if (onStop) {
        if (!recording) {
            co_return;
        }
        auto hook = onStop;
        co_await hook();
        recording = false;
        co_return;
    }
    // Step 1.
    if (!recording || busy || !active) {
        co_return;
    }
    const platform::UUID sessionID = active->id;
    StopOutcome outcome;
    try {
        outcome = co_await stopSteps();
    } catch (const std::exception&) {
        // The steps handle their failures; what still escapes (a cancelled wait) goes to the tail
        // without a saved session, so the model is left idle.
        logger().error(resultFailedDiagnostic);
    }
    co_await stopTail(sessionID, std::move(outcome));
}

platform::Awaitable<AppModel::StopOutcome> AppModel::stopSteps()
{
    const auto& clock = *m_dependencies.clock;
    auto& store = *m_dependencies.store;

    // Steps 2 to 6. The clipboard lease is noted before anything can wait, so a copy the user
    // makes while the stop runs is seen.
    const platform::UUID sessionID = active->id;
    const double stopStarted = clock.seconds(platform::ClockKind::uptime);
    const ClipboardLease lease { sessionID, resultPasteboard->changeCount() };
    busy = true;
    recording = false;
    microphoneMeter->level = 0;
    phase = finishingPhase;
    if (gestureFeedback) {
        gestureFeedback->dismiss();
    }
    const AIOptions options = m_aiAvailable ? m_aiOptions : AIOptions { false, false };
    const bool live = liveTranscription;
    if (hideTooltip) {
        hideTooltip();
    }
    elapsed = clock.seconds(platform::ClockKind::uptime) - origin;

    // Step 7: drawing and shortcuts. The open drawing is saved as a capture.
    drawRequest = platform::UUID::generate();
    if (drawingSave) {
        auto save = drawingSave;
        save();
    }
    holdOwnsDrawing = false;
    shortcutController->cancelPendingGestures();
    shortcutController->setCaptureEnabled(false);

    // Steps 8 to 11.
    discardCapturePreview();
    if (border) {
        border->orderOut();
    }
    moveHUDToRecordedDisplay();
    stopDisplayClickMonitoring();
    pointerTimer.cancel();
    pointerTimer = {};
    captureTask.cancel();
    speechTask.cancel();

    // Steps 12 to 16: the microphone first, so the audio file is complete; the sampling tasks end
    // at their current iteration; a queued manual capture runs to its end.
    if (microphone) {
        co_await microphone->stopCapture();
    }
    co_await recordingStopAwaitEnd(captureTask);
    co_await recordingStopAwaitEnd(speechTask);
    co_await recordingStopAwaitEnd(manualTask);
    dismissDrawing(false);
    if (microphone) {
        co_await microphone->stop();
    }
    if (live) {
        updateSpeech(true);
    } else {
        finalizeAudioTiming();
    }

    // Steps 17 to 19.
    track(ProductEvent::recordingStopped);
    const double finishedAt = clock.seconds(platform::ClockKind::uptime);
    if (!active) {
        co_return StopOutcome {};
    }

    // Steps 20 to 22.
    Session session = *active;
    session.endedAt = clock.date();
    session.duration = elapsed;
    const bool transcribed = live || !session.speech.empty();
    if (session.state != "failed") {
        session.state = "processing";
    }
    const ProcessingRequest request { options, transcribed, stopStarted, (finishedAt - stopStarted) * 1000 };
    auto storageFailed = [this] {
        logger().error(resultFailedDiagnostic);
        track(ProductEvent::recordingFailed);
        setMessage(resultFailedMessage);
    };
    try {
        store.saveMetadata(session);
        store.markProcessing(sessionID, request.payload());
    } catch (const std::exception&) {
        storageFailed();
        co_return StopOutcome {};
    }

    // Steps 23 to 26. A failure from here on keeps the marker: the session read back, when it is
    // still stored and live, goes on to its movie and processing.
    phase = preparingResultPhase;
    const auto preparation = initialPreparation(session, transcribed, options);
    processingPreparations[sessionID] = preparation;
    const auto& exports = store.exports();
    auto rootPath = [&store, &exports] { return (exports ? exports->preferredRoot() : store.root()).string(); };
    const std::string rootBefore = rootPath();
    bool published = false;
    try {
        co_await store.publishPromptPreparingExports(session, preparation);
        if (rootPath() != rootBefore) {
            persistSaveFolder();
            if (exports && !exports->notice().empty()) {
                std::string joined;
                for (const auto& text : { session.notice, exports->notice() }) {
                    if (!text.empty()) {
                        joined += (joined.empty() ? "" : " ") + text;
                    }
                }
                session.notice = joined;
                store.saveMetadata(session);
                setMessage(joined);
            }
        }
        store.writeInternalPrompt(session, preparation);
        published = true;
    } catch (const std::exception&) {
        storageFailed();
    }
    if (!published) {
        std::optional<Session> stored;
        try {
            stored = store.load(sessionID);
        } catch (const std::exception&) {
            // Read errors are dropped: the session then goes without movie and processing.
        }
        if (stored && stored->expiresAt() > clock.date()) {
            co_return StopOutcome { stored, request };
        }
        co_return StopOutcome { std::nullopt, request };
    }

    // Steps 27 to 29.
    resultCopied = false;
    if (lease.mayCopy(session.id, resultPasteboard->changeCount(), false)) {
        resultCopied = copyPointer(session);
    }
    showResult(session);
    co_return StopOutcome { session, request };
}

platform::Awaitable<void> AppModel::stopTail(platform::UUID sessionID, StopOutcome outcome)
{
    // T1 to T5.
    dismissDrawing(false);
    const auto& saved = outcome.saved;
    if (saved && selection.get() == saved->id && !showingSettings) {
        sidebarOpen = false;
    }
    closeLogs();
    releaseScreenBuffers();
    active.reset();
    busy = false;
    phase = readyPhase;
    closeRecordingPanels();
    reload();

    // T6 and T7. A live writer that no movie task took over is cancelled as well, so its staging
    // folder never stays behind.
    auto live = std::exchange(movie, nullptr);
    if (saved && saved->frameCount >= 1) {
        createMovie(*saved, live);
        if (movieTasks.contains(saved->id)) {
            live.reset();
        }
    }
    co_await cancelLiveMovie(live);

    // T8.
    if (saved && outcome.request) {
        startProcessing(*saved, *outcome.request);
    } else {
        processingPreparations.erase(sessionID);
    }
}

void AppModel::discardCapturePreview()
{
    previewHoverTask.cancel();
    previewHoverTask = {};
    previewHUDRaised = false;
    if (capturePreview) {
        capturePreview->close();
        capturePreview.reset();
    }
}

void AppModel::moveHUDToRecordedDisplay()
{
    if (!hud || !m_windows || !m_windows->layout()) {
        return;
    }
    for (const auto& screen : m_windows->layout()->screens()) {
        // Two displays without a number count as the same one.
        if (screen.number == displayTarget.displayID) {
            const double x = screen.frame.minX() + screen.frame.size.width / 2 - hudWidth / 2;
            hud->move({ x, screen.visibleFrame.minY() + 8 }, FloatingPanel::Animation::none);
            return;
        }
    }
}

void AppModel::finalizeAudioTiming()
{
    if (!microphone) {
        return;
    }
    const auto snapshot = microphone->snapshot();
    if (snapshot.failure) {
        setMessage(audioStoppedMessage);
        if (active) {
            active->state = "failed";
            active->notice += " " + m_message;
        }
    }
    if (snapshot.frames < 1) {
        return;
    }
    audioOffset = std::max(snapshot.startSeconds.value_or(origin) - origin, 0.0);
    if (active) {
        active->audioOffset = audioOffset;
    }
}

void AppModel::closeRecordingPanels()
{
    discardCapturePreview();
    if (hideTooltip) {
        hideTooltip();
    }
    if (hud) {
        hud->orderOut();
    }
    if (border) {
        border->orderOut();
    }
}

platform::Awaitable<void> AppModel::cancelLiveMovie(const std::shared_ptr<WalkthroughMovie>& live)
{
    if (live) {
        co_await platform::enter(live, [](WalkthroughMovie& writer) { return writer.cancel(); });
    }
}

void AppModel::dismissDrawing(bool immediately)
{
    if (drawing) {
        if (auto view = std::dynamic_pointer_cast<DrawingView>(drawing->contentView())) {
            view->inkOpacity = 1;
        }
    }
    // The arrow is the cursor shown when none is set.
    if (m_windows) {
        m_windows->setCurrentCursor(nullptr);
    }
    drawingSave = nullptr;
    drawRequest = platform::UUID::generate();
    holdOwnsDrawing = false;
    drawingActive = false;
    auto panel = std::exchange(drawing, nullptr);
    if (!panel) {
        return;
    }
    if (immediately) {
        panel->setAlphaValue(0);
        panel->orderOut();
        return;
    }
    platform::Task<void>::spawn(platform::mainExecutor(), [panel, clock = m_dependencies.clock]() {
        return recordingStopFadeOut(panel, clock, drawingFadeDuration);
    });
}

} // namespace orvek
