// Switching the recording to another microphone: the input is silenced, the caller makes the
// device the system default, the graph is rebuilt on it and the unmute proven again. A refused
// default restores the previous input; a device that does not become ready is rolled back.
//
// A stop that begins during the switch wins, as it does for recovery: after every awaited step,
// and before any rollback, restore or failure, the switch returns false at once when the stop
// intent is set, its task is cancelled or the capture is stopping or stopped. It then neither
// changes the system default again nor rebuilds nor publishes a fatal failure, and leaves the
// streams to the stop; the system default stays what the user last chose.

#include "DictationCore/Capture/AudioCapture.h"

#include "Platform/Async/Cancellation.h"

namespace orvek {

namespace {

constexpr const char* selectedMicrophoneNotReady = "The selected microphone could not become ready during recording.";
constexpr const char* previousMicrophoneNotResumed = "The microphone could not resume after device selection failed.";

} // namespace

platform::Awaitable<bool> AudioCapture::switchInputDevice(std::string uid, SetSystemDefault setSystemDefault)
{
    assertIsolated();
    using State = AudioCaptureLifecycleState;
    if (uid.empty() || m_stopIntentRequested || m_stateMachine.state != State::recording)
        co_return false;
    const auto previousUID = m_boundInputUID;
    if (previousUID && *previousUID == uid)
        co_return true;

    silenceInputForRecovery();
    transition(State::recovering);
    emitAudioDiagnostic("info", "capture_input_device_switch_begin", { { "hasPreviousInput", previousUID ? "true" : "false" } });

    const bool accepted = co_await setSystemDefault(uid);
    if (stopHasTakenOver())
        co_return false;
    if (!accepted) {
        co_await restoreInputAfterRejectedSwitch(previousUID);
        if (stopHasTakenOver())
            co_return false;
        emitAudioDiagnostic("error", "capture_input_device_switch_rejected");
        co_return false;
    }

    m_boundInputUID = uid;
    ++m_configurationChangeGeneration;
    m_routeRequiresRevalidation = true;
    m_routeMonitor->markTransitionBoundary("user_input_device_switch");

    std::exception_ptr failure;
    try {
        co_await rebuildMutedGraph();
        if (stopHasTakenOver())
            co_return false;
        co_await unmuteAndVerify(std::nullopt);
    } catch (...) {
        failure = std::current_exception();
    }
    if (stopHasTakenOver())
        co_return false;
    if (!failure) {
        emitAudioDiagnostic("info", "capture_input_device_switch_complete");
        co_return true;
    }
    emitAudioDiagnostic("error", "capture_input_device_switch_failed", { { "error", describeError(failure) } });
    if (!previousUID) {
        failRecording(selectedMicrophoneNotReady);
        co_return false;
    }

    // Roll back: the system default is the requested device now.
    const bool restored = co_await setSystemDefault(*previousUID);
    if (stopHasTakenOver())
        co_return false;
    if (!restored) {
        failRecording(selectedMicrophoneNotReady);
        co_return false;
    }
    m_boundInputUID = previousUID;
    ++m_configurationChangeGeneration;
    m_routeRequiresRevalidation = true;
    m_routeMonitor->markTransitionBoundary("user_input_device_switch_rollback");
    std::exception_ptr rollbackFailure;
    try {
        if (m_stateMachine.state != State::recovering)
            transition(State::recovering);
        co_await rebuildMutedGraph();
        if (stopHasTakenOver())
            co_return false;
        co_await unmuteAndVerify(std::nullopt);
    } catch (...) {
        rollbackFailure = std::current_exception();
    }
    if (stopHasTakenOver())
        co_return false;
    if (!rollbackFailure) {
        emitAudioDiagnostic("info", "capture_input_device_switch_rolled_back");
        co_return false;
    }
    emitAudioDiagnostic("fault", "capture_input_device_switch_rollback_failed", { { "error", describeError(rollbackFailure) } });
    failRecording(selectedMicrophoneNotReady);
    co_return false;
}

platform::Awaitable<void> AudioCapture::restoreInputAfterRejectedSwitch(std::optional<std::string> previousUID)
{
    assertIsolated();
    using State = AudioCaptureLifecycleState;
    m_boundInputUID = previousUID;
    bool firstTryFailed = false;
    try {
        co_await revalidateExistingMutedInputGraph();
        if (stopHasTakenOver())
            co_return;
        co_await unmuteAndVerify(std::nullopt);
    } catch (...) {
        firstTryFailed = true;
    }
    if (!firstTryFailed || stopHasTakenOver())
        co_return;
    bool secondTryFailed = false;
    try {
        if (m_stateMachine.state != State::recovering)
            transition(State::recovering);
        co_await rebuildMutedGraph();
        if (stopHasTakenOver())
            co_return;
        co_await unmuteAndVerify(std::nullopt);
    } catch (...) {
        secondTryFailed = true;
    }
    if (secondTryFailed && !stopHasTakenOver())
        failRecording(previousMicrophoneNotResumed);
}

} // namespace orvek
