#pragma once

// The back end of the Electron shell: one host per process, started by "--electron-helper".
//
// The process shows no window of its own. It owns one application model, reads request lines from
// standard input and writes replies and events as JSON lines to a saved duplicate of the standard
// output it was started with (descriptor 1 itself then points at standard error, so nothing else
// reaches the shell's reading end). It still records: screen captures, pointer and key events and
// the clipboard use the X display named by DISPLAY when there is one; without one they fail with
// their usual errors and the protocol keeps working.
//
// Lines (ElectronProtocol.h): every output line is one JSON object written by the canonical writer
// (keys sorted at every depth) and one line feed, in one write; a line that cannot be written
// starts one shutdown. Input lines are read on a thread of their own (platform::LineReader, at most
// 1,048,576 bytes buffered) and each is handled in a main-loop task of its own: a network response
// goes to the network relay; a request is answered by command() with {"id","result"} or
// {"id","error"} and, for every method but "playback" and "pause", followed by a forced snapshot.
// Requests interleave at their waits; a live id cannot be used twice. Once closing, requests are
// ignored.
//
// Publication: a 0.2 s timer sends the "snapshot" event when its canonical bytes changed, and a
// 0.05 s timer the "meter" and "playback" events when their values changed (publish(),
// publishRealtime()).
//
// Shutdown (end of input, overflow, a failed write or the "shutdown" method), in order: the network
// relay closed (every call), then once: new recordings refused and processing cancelled, playback
// paused, shortcut recording ended, a starting recording awaited in 50 ms steps, a running
// recording stopped, busy work awaited in 50 ms steps, the movie tasks present at that moment
// awaited one after the other, the microphone recovery surface and the permission guide closed, the
// timers stopped, "shutdownComplete" sent, exit status 0. None of the waits has a time limit.
// "shutdownComplete" is the last line: a reply that is ready after it (the "shutdown" method's own)
// is not written.
//
// Methods (ElectronHost+Dispatch.cpp): command() answers one request by its method name. While the
// service policy blocks the application only the recovery names run; every other name, unknown
// ones included, fails with the policy error. Names are matched whole and case-sensitively against
// the table of 72 names; an unknown name fails with LocalError "Unknown native operation.". A
// method that takes a session resolves its argument (resolveSession()) before any test of its own.
// A value of the wrong shape is never an error: the method replies false, or true where it ignores
// the request.
//
// Everything here runs on the main loop; the reader thread and loggers on other threads reach the
// host only by posting to it. Created with create() and shared: callbacks hold it weakly.

#include "CaptureCore/Permissions/PermissionKind.h"
#include "OrvekNative/App/AppModel.h"
#include "OrvekNative/Bridge/ElectronRequest.h"
#include "OrvekNative/Bridge/PlaybackClock.h"
#include "Platform/Async/Forward.h"
#include "Platform/Async/Timer.h"
#include "Platform/Json/Json.h"
#include "Platform/Preferences/Preferences.h"
#include "Platform/Process/LineReader.h"
#include "Platform/Time/Clock.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvek {

namespace platform {
class ApplicationWindows;
}

struct RealEnvironment;

class ElectronHost : public std::enable_shared_from_this<ElectronHost> {
public:
    // The most bytes the reader buffers without a line feed.
    static constexpr std::size_t maximumBufferedInput = 1'048'576;
    static constexpr std::chrono::milliseconds snapshotInterval { 200 };
    static constexpr std::chrono::milliseconds realtimeInterval { 50 };
    static constexpr std::chrono::milliseconds shutdownPollInterval { 50 };
    // How often permissionRequest looks whether the controller still requests the kind.
    static constexpr std::chrono::milliseconds permissionRequestPoll { 50 };

    // What the host works with; the process's own is made by runAndExit(), tests give theirs.
    struct Environment {
        // Writes one whole line (line feed included) to the protocol output; false when it failed.
        std::function<bool(std::string_view line)> write;
        // Ends the process with a status; in the process it does not return.
        std::function<void(int status)> exit;
        // Starts the reader of request lines with the host's handlers; nullptr: no reader (lines
        // arrive through lineArrived() and inputEnded()).
        std::function<std::unique_ptr<platform::LineReader>(platform::LineReader::Handlers handlers)> startReader;
        // The standard user defaults.
        std::shared_ptr<platform::PreferencesStore> defaults;
        // Whether the tutorial is pending, given whether the theme setup is (it may store its answer).
        std::function<bool(bool themeSetupRequired)> prepareTutorial;
        // The application identity's diagnostics, sent with "ready".
        platform::Json identity = platform::Json::object();
        // The network relay: every input object with "networkResponse", and its close.
        std::function<void(const platform::Json& message)> relayReceive;
        std::function<void()> relayClose;
        // Collaborators the shutdown closes. Absent: the host's playback clock is paused; the other
        // three act on the model's shortcut controller, microphone recovery surface and permission
        // guide.
        std::function<void()> pausePlayback;
        std::function<void()> endShortcutRecording;
        std::function<void()> dismissMicrophoneRecovery;
        std::function<void()> closePermissionGuide;
        // Answers requests in place of the host's own methods (tests); nullptr: command() answers.
        std::function<platform::Awaitable<platform::Json>(std::string method, std::optional<platform::Json> value)>
            command;
        // Sleeps and timers; nullptr: the process clock.
        std::shared_ptr<const platform::Clock> clock;
        // The playback clock of the session the front end plays back; nullptr: an idle clock.
        std::shared_ptr<PlaybackClock> playback;
        // Where the reduce-motion setting is kept (nullptr: "reduceMotion" is false), and the
        // reading of the system's setting that refreshes it at every snapshot (empty: the stored
        // value is reported as it is).
        std::shared_ptr<platform::ApplicationWindows> windows;
        std::function<bool()> readReduceMotion;
    };

    [[nodiscard]] static std::shared_ptr<ElectronHost> create(std::shared_ptr<AppModel> model, Environment environment);
    ~ElectronHost();
    ElectronHost(const ElectronHost&) = delete;
    ElectronHost& operator=(const ElectronHost&) = delete;

    // The process's host, once runAndExit() made it.
    [[nodiscard]] static std::shared_ptr<ElectronHost> shared();

    // The Electron mode of the program on the machine's back ends (`real`, built once by the
    // program's entry); never returns. `arguments`: the whole command line.
    [[noreturn]] static void runAndExit(const RealEnvironment& real, const std::vector<std::string>& arguments);

    // Schedules the timers, sends "ready" and the first snapshot, and starts the reader.
    void start();
    // The orderly end of the process (see the header comment).
    [[nodiscard]] platform::Awaitable<void> shutdown();

    // Writes one object as a line. A write that fails starts one shutdown in a task of its own.
    void send(const platform::Json& object);
    // send() of {"event": name, "value": payload}.
    void emit(const std::string& name, platform::Json payload);

    // Handles one input line (without its line feed).
    [[nodiscard]] platform::Awaitable<void> receive(std::string line);
    // The reader's handlers: a line starts receive() in a task of its own; the end of input starts
    // shutdown().
    void lineArrived(std::string line);
    void inputEnded();

    // Method dispatch (ElectronHost+Dispatch.cpp).
    static constexpr const char* unknownOperationMessage = "Unknown native operation.";
    static constexpr const char* unavailableSessionMessage = "This recording is no longer available.";
    static constexpr const char* policyErrorDomain = "Orvek.Policy";
    static constexpr std::int64_t policyErrorCode = 1;
    static constexpr const char* policyUnverifiedDescription
        = "Orvek couldn\u2019t verify its update settings for 24 hours. Connect to the internet and try again.";
    static constexpr const char* updateRequiredDescription = "Update Orvek to continue.";

    // Answers one request: its result, or an error whose what() becomes the reply's "error". The
    // policy error is a platform::DomainError (policyErrorDomain, policyErrorCode); an unknown
    // name a LocalError; a method's own errors pass through.
    [[nodiscard]] platform::Awaitable<platform::Json> command(std::string method, std::optional<platform::Json> value);
    // The 16 method names that run while the service policy blocks the application.
    [[nodiscard]] static const std::set<std::string, std::less<>>& recoveryCommands();
    // Every method name, in dispatch order.
    [[nodiscard]] static std::vector<std::string_view> methodNames();
    // The stored session a request names: the value as a string, else the request object's
    // "sessionID" string, parsed as a UUID of either letter case and loaded through
    // AppModel::sessionDetail(), whose errors pass through unchanged. A session past its retention
    // (retentionDays above 0 and expiresAt() not later than the model clock's date) counts as gone.
    // Every other failure is LocalError unavailableSessionMessage.
    [[nodiscard]] Session resolveSession(const ElectronRequest& request);

    // The session detail (ElectronHost+Detail.cpp).
    //
    // A value's JSON form with dates as ISO 8601 text in UTC with whole seconds, read back from
    // the written bytes; null when it cannot be written (a number that is not finite).
    [[nodiscard]] static platform::Json encoded(const Session& session);
    [[nodiscard]] static platform::Json encoded(const std::vector<Capture>& captures);
    [[nodiscard]] static platform::Json encoded(const std::vector<Speech>& speech);
    [[nodiscard]] static platform::Json encoded(const AINugget& nugget);
    // The session's keys (encoded(); none when that is null), then "title", "presentedSpeech",
    // "originalSpeech", "intervals" ({"id", "captureID", "start", "end"} per review interval),
    // "keyframes" ({"id": position from "0", "file": the frame's file as the log names it, "start",
    // "end"}; [] when the frame log cannot be read), "canUndo", "movieState" and "processingState"
    // (the model's texts, else ""), "movieAvailable" (whether "walkthrough.mp4" exists in the
    // session folder) and "summary" ({"nugget": presentedNugget()}, else {}). Never fails; reads
    // the frame log on the calling thread.
    [[nodiscard]] platform::Json detail(const Session& session) const;

    // Publication (ElectronHost+Publication.cpp).
    //
    // Sends a "snapshot" event when forced or when the canonical bytes of snapshot() differ from
    // the last ones sent; either way a sent snapshot's bytes become the last ones. A snapshot that
    // cannot be serialised is skipped and changes nothing.
    void publish(bool force);
    // Sends {"meter": {"rms": level}} when the model's microphone level differs from the last one
    // sent, and "playback" ({"sessionID", "time", "playing", "audioUnavailable"}) when the playback
    // clock's time or playing state differ from the last sent; audioUnavailable alone sends
    // nothing. The last values start at -1, -1 and false.
    void publishRealtime();
    // The state object of the "snapshot" event: the product snapshot of the surface "sessions"
    // and the host's 36 keys; "captureMistStartedAt" and "captureBeamStartedAt" (milliseconds
    // since 1970) are left out while the model holds no time. Refreshes the reduce-motion
    // setting first.
    [[nodiscard]] platform::Json snapshot() const;
    // One entry per permission kind, keyed by its raw word (see permissionEntries()).
    [[nodiscard]] platform::Json permissionSnapshot() const;
    // The entries of permissionSnapshot() for these details: "kind", "state", "appState",
    // "executorState", "owner", "canRequest", "requiresRestart", "diagnostic", and for the
    // microphone "settingsState" (`configuredMicrophone`). A kind without a detail counts as
    // unknown and not usable.
    [[nodiscard]] static platform::Json permissionEntries(
        const PermissionDetails& details, PermissionState configuredMicrophone);
    // The stored "appearance" when it is "dark", "light" or "system"; otherwise "system".
    [[nodiscard]] std::string appearance() const;

    // The session loaded into the playback clock (none: the playback event names "").
    [[nodiscard]] const std::optional<platform::UUID>& playbackSession() const { return m_playbackSession; }
    void setPlaybackSession(std::optional<platform::UUID> session) { m_playbackSession = std::move(session); }
    [[nodiscard]] const std::shared_ptr<PlaybackClock>& playback() const { return m_environment.playback; }

    [[nodiscard]] const std::shared_ptr<AppModel>& model() const { return m_model; }
    [[nodiscard]] bool closing() const { return m_closing; }
    // Always false: the snapshot reports it.
    [[nodiscard]] bool fixtureMode() const { return m_fixtureMode; }

private:
    // One entry of the method table: the name and its handler, one that answers at once or one that
    // awaits. An entry with neither answers unknownOperationMessage until its handler exists.
    struct Method {
        std::string_view name;
        platform::Json (ElectronHost::*run)(const ElectronRequest& request) = nullptr;
        platform::Awaitable<platform::Json> (ElectronHost::*runAsync)(ElectronRequest request) = nullptr;
    };
    // The table, in dispatch order.
    [[nodiscard]] static const std::vector<Method>& methods();

    // Method handlers, by the group of methods they belong to.
    // Recording, permission and onboarding methods.
    [[nodiscard]] platform::Json handleSnapshot(const ElectronRequest& request);
    [[nodiscard]] platform::Json handleProductReady(const ElectronRequest& request);
    [[nodiscard]] platform::Json handleRecordingSurfacePresented(const ElectronRequest& request);
    [[nodiscard]] platform::Json handleAnalyticsActivity(const ElectronRequest& request);
    [[nodiscard]] platform::Awaitable<platform::Json> handlePermissionSnapshot(ElectronRequest request);
    [[nodiscard]] platform::Json handlePermissionRequestStarted(const ElectronRequest& request);
    [[nodiscard]] platform::Awaitable<platform::Json> handlePermissionRequest(ElectronRequest request);
    [[nodiscard]] platform::Awaitable<platform::Json> handlePermissionRequestResolved(ElectronRequest request);
    [[nodiscard]] platform::Awaitable<platform::Json> handlePermissionContinue(ElectronRequest request);
    [[nodiscard]] platform::Awaitable<platform::Json> handleCompleteThemeSetup(ElectronRequest request);
    [[nodiscard]] platform::Awaitable<platform::Json> handleCompleteTutorial(ElectronRequest request);
    [[nodiscard]] platform::Json handleTutorialTranscriptionTrace(const ElectronRequest& request);
    [[nodiscard]] platform::Json handleDismissTutorialResult(const ElectronRequest& request);
    [[nodiscard]] platform::Json handleAcceptLegal(const ElectronRequest& request);
    [[nodiscard]] platform::Json handleToggle(const ElectronRequest& request);
    [[nodiscard]] platform::Awaitable<platform::Json> handleStop(ElectronRequest request);
    [[nodiscard]] platform::Awaitable<platform::Json> handleCancel(ElectronRequest request);
    [[nodiscard]] platform::Awaitable<platform::Json> handlePrepareModels(ElectronRequest request);
    [[nodiscard]] platform::Json handleCapture(const ElectronRequest& request);
    [[nodiscard]] platform::Json handleDraw(const ElectronRequest& request);
    [[nodiscard]] platform::Json handleLiveRemove(const ElectronRequest& request);
    [[nodiscard]] platform::Json handleLivePreview(const ElectronRequest& request);
    [[nodiscard]] platform::Json handleClosePreview(const ElectronRequest& request);
    [[nodiscard]] platform::Json handleSelectMicrophoneTapped(const ElectronRequest& request);
    // onDictationFailDismissed and onAudioDeviceSelectDismissed.
    [[nodiscard]] platform::Json handleMicrophoneRecoveryDismissed(const ElectronRequest& request);
    [[nodiscard]] platform::Json handleSelectAudioDevice(const ElectronRequest& request);
    // A forced refresh of every permission kind, then the controller's refresh runs awaited until
    // none is left (nothing without a controller).
    [[nodiscard]] platform::Awaitable<void> refreshPermissionsAndWait();
    // The reply of a finished permission request: {detail, openedSettings, timedOut}, after the
    // permission_result event with whether the kind is usable.
    [[nodiscard]] platform::Json permissionReply(PermissionKind kind, bool openedSettings, bool timedOut);
    // Session and review methods (ElectronHost+SessionMethods.cpp).
    [[nodiscard]] platform::Json handleDetail(const ElectronRequest& request);
    [[nodiscard]] platform::Json handleSelect(const ElectronRequest& request);
    [[nodiscard]] platform::Json handleSessionPage(const ElectronRequest& request);
    [[nodiscard]] platform::Json handleSessions(const ElectronRequest& request);
    [[nodiscard]] platform::Awaitable<platform::Json> handleEditReviewText(ElectronRequest request);
    [[nodiscard]] platform::Json handleRenameSession(const ElectronRequest& request);
    // copySession and copyToClipboard.
    [[nodiscard]] platform::Json handleCopySession(const ElectronRequest& request);
    [[nodiscard]] platform::Json handleCopyImages(const ElectronRequest& request);
    [[nodiscard]] platform::Json handleDeleteSession(const ElectronRequest& request);
    [[nodiscard]] platform::Json handleRemoveSessionFromApp(const ElectronRequest& request);
    [[nodiscard]] platform::Json handleCancelSessionDeletion(const ElectronRequest& request);
    [[nodiscard]] platform::Json handleRevealDeletionFolder(const ElectronRequest& request);
    [[nodiscard]] platform::Json handleRetryAI(const ElectronRequest& request);
    [[nodiscard]] platform::Json handleRetryTranscription(const ElectronRequest& request);
    [[nodiscard]] platform::Json handleOpenFolder(const ElectronRequest& request);
    [[nodiscard]] platform::Json handleCreateMovie(const ElectronRequest& request);
    [[nodiscard]] platform::Json handleRemoveCapture(const ElectronRequest& request);
    [[nodiscard]] platform::Json handleAnnotateCapture(const ElectronRequest& request);
    [[nodiscard]] platform::Json handleUndoCapture(const ElectronRequest& request);
    [[nodiscard]] platform::Json handleIncludeKeyframe(const ElectronRequest& request);
    [[nodiscard]] platform::Json handleInsertFrame(const ElectronRequest& request);
    [[nodiscard]] platform::Json handlePlayback(const ElectronRequest& request);
    [[nodiscard]] platform::Json handlePause(const ElectronRequest& request);
    [[nodiscard]] platform::Json handleAsset(const ElectronRequest& request);
    // Whether a text or title edit of the session may run now: not while busy, while it is
    // recorded or while it is processed.
    [[nodiscard]] bool sessionEditable(const platform::UUID& sessionID) const;
    // Settings, shortcut, update and shutdown methods (ElectronHost+SettingsMethods.cpp).
    [[nodiscard]] platform::Json handleSettings(const ElectronRequest& request);
    [[nodiscard]] platform::Json handleShowRecordingShortcutSettings(const ElectronRequest& request);
    [[nodiscard]] platform::Json handleToggleSidebar(const ElectronRequest& request);
    [[nodiscard]] platform::Json handleShortcutEditing(const ElectronRequest& request);
    [[nodiscard]] platform::Json handleShortcut(const ElectronRequest& request);
    [[nodiscard]] platform::Json handleChooseSaveFolder(const ElectronRequest& request);
    [[nodiscard]] platform::Json handleSetting(const ElectronRequest& request);
    [[nodiscard]] platform::Json handleAIAvailable(const ElectronRequest& request);
    [[nodiscard]] platform::Json handleDismissNotice(const ElectronRequest& request);
    [[nodiscard]] platform::Json handleOpenResult(const ElectronRequest& request);
    [[nodiscard]] platform::Json handleDismiss(const ElectronRequest& request);
    [[nodiscard]] platform::Json handleCheckForUpdates(const ElectronRequest& request);
    [[nodiscard]] platform::Json handleOpenUpdateDownload(const ElectronRequest& request);
    [[nodiscard]] platform::Json handleRefreshShortcuts(const ElectronRequest& request);
    [[nodiscard]] platform::Json handleEnableModifierShortcuts(const ElectronRequest& request);
    [[nodiscard]] platform::Awaitable<platform::Json> handleRefreshServices(ElectronRequest request);
    [[nodiscard]] platform::Json handleTrackUpdateRequested(const ElectronRequest& request);
    [[nodiscard]] platform::Json handleTrackUpdateFailed(const ElectronRequest& request);
    [[nodiscard]] platform::Json handlePrepareForInstall(const ElectronRequest& request);
    [[nodiscard]] platform::Awaitable<platform::Json> handleShutdown(ElectronRequest request);
    // Pauses the host's session playback (Environment::pausePlayback).
    void pausePlayback();

    ElectronHost(std::shared_ptr<AppModel> model, Environment environment);
    // What shared() answers; main loop only.
    static std::weak_ptr<ElectronHost>& sharedSlot();
    void installModelCallbacks();
    void startShutdownTask();
    [[nodiscard]] platform::Awaitable<void> waitWhile(std::function<bool()> condition);

    std::shared_ptr<AppModel> m_model;
    Environment m_environment;
    platform::Timer m_timer;
    platform::Timer m_meterTimer;
    float m_lastMeter = -1;
    double m_lastPlaybackTime = -1;
    bool m_lastPlaying = false;
    bool m_fixtureMode = false;
    std::optional<std::string> m_lastSnapshot;
    std::optional<platform::UUID> m_playbackSession;
    bool m_closing = false;
    // Set just before "shutdownComplete" is sent: a request that ends after it (the "shutdown"
    // request itself) gets no reply, so that line stays the last one.
    bool m_shutdownComplete = false;
    std::set<std::int64_t> m_activeRequests;
    std::unique_ptr<platform::LineReader> m_reader;
};

} // namespace orvek
