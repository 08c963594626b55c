#pragma once

// The dictation facade: the operations through which the application uses the audio and speech
// stack. A set of static operations without instances; its process-wide values (the environment,
// the shared core audio service, the device-monitoring lifecycle) are created once, thread-safely,
// on first use.
//
// This part covers:
//   - the environment (DictationAPIEnvironment): configure() once at start-up, before the first
//     use; resetForTesting() replaces it and drops every process-wide value made from it;
//   - the speech warm-ups: the recogniser and voice-activity caches (preWarmDictation), the
//     recogniser's unload, the shared Whisper context provider, and the input warm-up that opens
//     the hardware input path ahead of a recording (prewarmAuthorizedDictationInput);
//   - the input devices as dictionaries, the system default input and the device monitor;
//   - the dictation session entry points: start, stop, capture stop, input switch and cancel;
//   - text copy and paste with the frontmost application through the shared AccessibilityService,
//     with the accessibility permission check, prompt and settings link;
//   - the output services (launch recovery, the facade's own mute and restore under the owner
//     "previous-facade"), the cue preload and prime by file path, and the key monitors (modifier
//     double tap, shortcut hold, quick-access keys and clicks), whose double tap and hold start
//     also warm the microphone input up.
//
// Errors: the operations never throw (but copy(), which rethrows the AccessibilityError of the
// copy); failures come back as false or nothing, without a log line of their own (the services
// they call log for themselves).
//
// Executors: the asynchronous operations belong to no actor; they run in the caller's task and
// hop onto the actors they call. prewarmAuthorizedDictationInput() and
// configureSharedWhisperContextProvider() are synchronous and callable from any thread.

#include "DictationCore/Facade/DictationAPIEnvironment.h"
#include "DictationCore/Runner/DictationRunner.h"
#include "DictationCore/Speech/SharedWhisperContextProvider.h"
#include "Platform/Async/Continuation.h"
#include "Platform/Async/Forward.h"
#include "Platform/Json/Json.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvek {

class AccessibilityService;
class AudioDeviceMonitoringLifecycle;
class DictationEmergencyRunnerRegistry;
class DictationLifecycleGate;

class DictationAPI {
    friend struct DictationAPITestAccess;

public:
    DictationAPI() = delete;

    // MARK: Environment

    // Sets the environment; called once by the application before the first use of the facade.
    static void configure(DictationAPIEnvironment environment);
    // For tests: replaces the environment and forgets the process-wide values made from the
    // previous one (the device-monitoring lifecycle is made again on next use).
    static void resetForTesting(DictationAPIEnvironment environment);
    // The current environment, with the recogniser cache, the voice-activity cache and the
    // whole-file engine filled in (the shared ones where unset); the cue player stays as given.
    [[nodiscard]] static DictationAPIEnvironment environment();

    // MARK: Speech runtime

    // Prepares the recogniser of `provider` (and `whisperModelName`), then the voice-activity
    // service. True when both are loaded and prepared; false when the recogniser cache refuses or
    // fails (the voice-activity service is then not touched), or either is leased by a recording.
    static platform::Awaitable<bool> preWarmDictation(std::string provider, std::optional<std::string> whisperModelName);
    // When the microphone permission is granted, starts a detached task that warms the hardware
    // input unit up (once per process); otherwise does nothing. Returns at once.
    static void prewarmAuthorizedDictationInput();
    // Unloads the recogniser unless a recording holds it; the cache's answer.
    static platform::Awaitable<bool> unloadDictationASRIfIdle();
    // Replaces the provider the Whisper recogniser borrows its context from (empty: none).
    static void configureSharedWhisperContextProvider(SharedWhisperContextProvider provider);

    // MARK: Input devices

    // One dictionary per input device of `snapshot`, in its order, with exactly the keys "id",
    // "name", "uid", "inputChannelCount", "isVirtual" and "isDefault".
    [[nodiscard]] static platform::Json deviceDictionaries(const DeviceListSnapshot& snapshot);

    // The device dictionaries of the current input devices.
    static platform::Awaitable<platform::Json> listAudioDevices();
    // Makes the device with `uid` the system-wide default input; false on any error.
    static platform::Awaitable<bool> setAudioDevice(std::string uid);
    // The name of the default input device; nothing when there is none among the input devices.
    static platform::Awaitable<std::optional<std::string>> getDefaultInputDeviceName();
    // Starts (or restarts) the device monitor: `emit` gets the current device dictionaries at once
    // and again after every change, from any thread, one call at a time. True when monitoring runs.
    // `emit` is a named function (or one that owns nothing): GCC 12 destroys an owning temporary
    // written inline in the caller's co_await statement twice, which drops whatever it captured.
    template <typename Emit>
    static platform::Awaitable<bool> startAudioDeviceMonitoring(Emit&& emit)
    {
        static_assert(platform::detail::safeInCoAwaitStatement<Emit>,
            "name this function before the co_await statement (GCC 12 destroys such temporaries twice)");
        return startAudioDeviceMonitoringWith(std::function<void(platform::Json)>(std::forward<Emit>(emit)));
    }
    // Stops the device monitor; returns when it is stopped.
    static platform::Awaitable<void> stopAudioDeviceMonitoring();

    // MARK: Sessions

    // At most one dictation session is active in the process. Every entry point below that touches
    // it runs inside the process-wide lifecycle gate, so they never overlap; before waiting for the
    // gate, a start records its intent, and a stop, capture stop or cancel without a session
    // identifier records theirs, so that a start holding the gate learns of them at its
    // checkpoints. A request or session identifier left out matches any active session; a given
    // one must equal the active session's. None of them throws.

    // The arguments of startDictation(), with the types of the runner's fields of the same names.
    // Not an aggregate: callers pass it in a co_await statement (see Platform/Async/Forward.h).
    struct StartDictationArguments {
        StartDictationArguments() = default;

        std::optional<std::string> requestID;
        // The session's trace identifier; the request identifier when absent.
        std::optional<std::string> traceID;
        std::string provider;
        std::optional<std::string> whisperModelName;
        // Raised to at least 0; a value that is not a number becomes 0.
        double initialAudioSuppressionMs = 0;
        bool transcriptionEnabled = false;
        bool lowLatencyFirstResult = false;
        std::optional<std::filesystem::path> startCuePath;
        std::optional<std::filesystem::path> endCuePath;
        bool muteSystemOutput = false;
        DictationRunner::OnTranscription onTranscription;
        DictationRunner::OnCapturedAudio onCapturedAudio;
        DictationRunner::OnTimedTranscription onTimedTranscription;
        DictationRunner::OnRms onRms;
        DictationRunner::OnNoSpeechDetected onNoSpeechDetected;
        DictationRunner::OnFatalAudioFailure onFatalAudioFailure;
        DictationRunner::AsyncQuery beforeStartCue;
    };

    // Cancels an active session, builds a runner for a new one and starts it; the start status
    // dictionary (see DictationNativeStatus.h).
    static platform::Awaitable<platform::Json> startDictation(StartDictationArguments arguments);
    // Stops the active session; the stop status dictionary with its final text.
    static platform::Awaitable<platform::Json> stopDictation(
        std::optional<std::string> sessionID, std::optional<std::string> requestID);
    // Closes only the microphone side of the active session, which stays active for the stop.
    static platform::Awaitable<platform::Json> stopDictationCapture(
        std::optional<std::string> sessionID, std::optional<std::string> requestID);
    // Moves the active session's capture to the input device `uid`; false for an empty `uid`, a
    // request that is not the active session's, or a session that is stopping or not running.
    static platform::Awaitable<bool> switchDictationInputDevice(std::string uid, std::optional<std::string> requestID);
    // Cancels a start in progress or the active session; false only when the identifiers name
    // another session.
    static platform::Awaitable<bool> cancelDictation(
        std::optional<std::string> sessionID, std::optional<std::string> requestID);

    // The process's lifecycle gate and emergency runner registry, made on first use.
    [[nodiscard]] static std::shared_ptr<DictationLifecycleGate> dictationLifecycleGate();
    [[nodiscard]] static std::shared_ptr<DictationEmergencyRunnerRegistry> emergencyDictationRunnerRegistry();
    // MARK: Accessibility copy and paste

    // The facade's one copy and paste service, made from the environment on first use.
    [[nodiscard]] static std::shared_ptr<AccessibilityService> accessibilityService();
    // Whether the process is trusted for accessibility, without a prompt. Makes the shared
    // service if needed.
    [[nodiscard]] static bool checkAccessibilityPermission();
    // The same question with the system's prompt that leads the user to the setting; the answer.
    static bool requestAccessibilityPermission();
    // Opens the accessibility pane of the system settings.
    static void openAccessibilitySettings();
    // Whether this process can really use accessibility now: a read-only query of the session's
    // focused application through the environment's accessibility tree. {"usable", "axError"}: usable
    // when the query succeeded (0) or found no focused application (-25212); otherwise also
    // "diagnostic" = "Accessibility query failed with AXError <code>.". Synchronous; any thread.
    [[nodiscard]] static platform::Json probeAccessibilityUsability();
    // Remembers the frontmost application as the target of the next copy, or forgets the target
    // when nothing or this product is in front. Main loop only.
    static void rememberFrontmostApplicationForCopy();
    // Starts reading the frontmost application's selection ahead of copy(). Main loop only.
    static void prepareFrontmostSelectionForCopy();
    // The shared service's copy() on the main loop; its AccessibilityError is rethrown.
    static platform::Awaitable<std::string> copy(bool selectAll);
    // The shared service's paste() on the main loop; false on any failure (the error is dropped).
    static platform::Awaitable<bool> pasteIntoFrontmost(std::string text);

    // MARK: Output, shutdown, cue and key-monitor services

    // Shuts the dictation stack down, in this order: device monitoring, the key monitors, the
    // lifecycle gate (closed for good), the registered runner's microphone input, the output
    // restore of every owner (the audio service refuses mutes from then on), the cancel of the
    // active session under the gate, and the output restore once more for what the cancel left.
    static platform::Awaitable<void> prepareForHelperShutdown();

    // Replays the output restores that an earlier process left in the journal.
    static platform::Awaitable<void> recoverPersistedSystemOutputAfterLaunch();
    // Mutes the system output for the owner "previous-facade"; true when the mute raised no error.
    static platform::Awaitable<bool> muteSystemOutput();
    // Restores what the owner "previous-facade" muted; true when it raised no error, the active
    // default output is restored and no recovery is pending.
    static platform::Awaitable<bool> restoreSystemVolume();
    // Loads the cue sounds of the non-empty `paths`; {"prepared", "requestedCount",
    // "preparedCount", "cacheHitCount", "failures": {path: error}}. Never fails.
    static platform::Awaitable<platform::Json> preloadDictationCues(
        std::vector<std::string> paths, std::optional<std::string> traceID);
    // Wakes the output path with the cue at `path` silently; {"primed"}. An empty path is false
    // without touching the cue player.
    static platform::Awaitable<platform::Json> primeDictationStartCue(std::string path, std::optional<std::string> traceID);

    // The key monitors, one per kind; a start releases the previous monitor of its kind first.
    // Synchronous; any thread (the slots are guarded; no callback runs under their lock).
    using DoubleTapEmit = std::function<void(const std::string& modifier, const std::optional<std::string>& side)>;
    // Installs the renderer bridge's "onDoubleTapModifierDetected" handler and starts the double
    // tap event tap; true when the tap runs (the handler stays installed either way). Every double
    // tap starts the input warm-up, then calls `emit`.
    static bool startModifierDoubleTap(DoubleTapEmit emit);
    static void stopModifierDoubleTap();
    static void startQuickAccessMonitor(
        std::function<void(const platform::Json&)> onKey, std::function<void()> onOutsideClick, bool forwardKeys);
    static void stopQuickAccessMonitor();
    // True when the hold monitor runs. Every event reaches `emit` unchanged; a "holdStart" first
    // starts the input warm-up.
    static bool startActionShortcutHold(std::function<void(const platform::Json&)> emit);
    static void stopActionShortcutHold();
    // Hands the bindings to the running hold monitor; without one they are dropped.
    static void setActionShortcutKeys(platform::Json bindings);

    // The facade's one core audio service for the default journal, made on first use: it serves
    // the dictation sessions and the output services (not the device operations above).
    [[nodiscard]] static std::shared_ptr<CoreAudioService> sharedAudioService();

private:
    // The active session: its runner with the request and session identifiers it was started
    // with. Read and written only by code that holds the lifecycle gate.
    struct ActiveSession {
        std::shared_ptr<DictationRunner> runner;
        std::optional<std::string> requestID;
        std::optional<std::string> sessionID;
    };
    [[nodiscard]] static ActiveSession& activeSession();
    // Whether given identifiers name the active session (an identifier left out always does).
    [[nodiscard]] static bool targetsActiveSession(
        const std::optional<std::string>& sessionID, const std::optional<std::string>& requestID);
    // The environment of a new runner: the facade's caches, cue player and capture service factory.
    [[nodiscard]] static DictationRunner::Environment runnerEnvironment();
    // Records a stop's intent with the gate and, when it applies, asks the registered runner to
    // stop gracefully during its start; whether the gate accepted it.
    static platform::Awaitable<bool> requestStopOfStartInProgress(
        std::optional<std::string> requestID, std::string scopeEvent);

    // Starts the detached warm-up of the hardware input unit, without a permission check.
    static void startInputWarmUp();
    // A new core audio service of the current environment, as every device list, selection and
    // monitoring start makes one. A logic error before configure() gave the facade its hardware.
    [[nodiscard]] static std::shared_ptr<CoreAudioService> makeAudioService();
    [[nodiscard]] static std::shared_ptr<AudioDeviceMonitoringLifecycle> audioDeviceMonitorLifecycle();
    static platform::Awaitable<bool> startAudioDeviceMonitoringWith(std::function<void(platform::Json)> emit);
    // The device list of a new service.
    static platform::Awaitable<DeviceListSnapshot> currentSnapshot();
};

} // namespace orvek
