// The cancellation of a recording: everything the recording runs is taken down, the narration and
// the live movie are thrown away and the session is deleted with its folder, its index record and
// its export folder, so nothing of the recording remains.

#include "OrvekNative/App/AppModel.h"

#include "DictationCore/Facade/VoiceTypingRecorder.h"
#include "OrvekNative/Drawing/GestureFeedbackOverlay.h"
#include "OrvekNative/Movie/WalkthroughMovie.h"
#include "OrvekNative/Screen/FloatingPanel.h"
#include "Platform/Async/Enter.h"

#include <exception>

namespace orvek {

namespace {

// Waits for a task of the recording to end, whatever its outcome; nothing for an empty handle.
platform::Awaitable<void> recordingCancelAwaitEnd(platform::Task<void> task)
{
    if (!task) {
        co_return;
    }
    try {
        co_await task.value();
    } catch (...) {
        // The tasks were cancelled and report their own failures; only their end matters here.
    }
}

} // namespace

platform::Awaitable<void> AppModel::cancelRecording()
{
    auto self = shared_from_this();
    if (onCancelRecording) {
        auto hook = onCancelRecording;
        co_await hook();
        co_return;
    }
    // A stop or another cancellation under way holds busy.
    if (!recording || busy || !active) {
        co_return;
    }
    const platform::UUID sessionID = active->id;
    busy = true;
    cancelling = true;
    recording = false;
    phase = cancellingPhase;

    // Gestures, a draw request still waiting for its screenshot and the display-choice clicks.
    if (gestureFeedback) {
        gestureFeedback->dismiss();
    }
    drawRequest = platform::UUID::generate();
    shortcutController->cancelPendingGestures();
    shortcutController->setCaptureEnabled(false);
    stopDisplayClickMonitoring();

    // From here on the steps of the recording that are still finishing find no session.
    active.reset();
    if (tutorialSessionID.get() == sessionID) {
        tutorialSessionID = std::nullopt;
        tutorialResultMessage = "";
    }
    pointerTimer.cancel();
    pointerTimer = {};
    captureTask.cancel();
    speechTask.cancel();
    manualTask.cancel();

    if (microphone) {
        co_await microphone->cancel();
    }
    // Discarded, not saved: the drawing's save handler is dropped before the panel closes.
    dismissDrawing(false);
    co_await recordingCancelAwaitEnd(captureTask);
    co_await recordingCancelAwaitEnd(speechTask);
    co_await recordingCancelAwaitEnd(manualTask);
    captureTask = {};
    speechTask = {};
    manualTask = {};
    auto live = std::exchange(movie, nullptr);
    co_await cancelLiveMovie(live);
    closeLogs();
    releaseScreenBuffers();

    closeRecordingPanels();

    liveCaptures = {};
    liveText = "";
    microphoneMeter->level = 0;
    elapsed = 0;
    rawFrameCount = 0;
    localKeyframeCount = 0;
    includedCaptureCount = 0;
    captureFeedback = "";
    if (selection.get() == sessionID) {
        selection = std::nullopt;
    }

    try {
        m_dependencies.store->delete_(sessionID);
        track(ProductEvent::recordingCancelled);
        setMessage("");
    } catch (const std::exception&) {
        logger().error(cancelDeletionFailedMessage);
        setMessage(cancelDeletionFailedMessage);
    }
    cancelling = false;
    busy = false;
    phase = readyPhase;
    reload();
}

} // namespace orvek
