#pragma once

// The application model: the state every front end shows and the operations that act on it. One
// model per process; it lives on the main loop: every member is read, written and called there,
// and the tasks it starts run there too.
//
// Observable members are Observed<T> values (Observed.h): every assignment, an equal value
// included, sends the one change notification, after which every front end renders again. The
// settings (options, showStrokeNumbers, aiOptions, aiAvailable, retentionDays) and message are
// assigned through their setters, which also persist, report or mirror them
// (AppModel+Settings.cpp). Plain members are stored state nobody observes.
//
// message and noticeMessage: every assigned message is stored; unless the host is quitting, the
// text is empty or it is a transient confirmation (isTransientMessage()), noticeMessage becomes
// the same text, so noticeMessage keeps the last lasting message.
//
// track() is the one analytics entry: nothing leaves before the product services exist (they are
// created once the legal terms are accepted), and recordingStarted always carries the settings
// snapshot analyticsSettings().
//
// Front-end surfaces: with "--electron-helper" among the arguments the model shows no native
// surface and raises a host event through hostEvent instead (nothing when no sink is installed;
// see raiseHostEvent()).
//
// Collaborators of the recording workflow (the narration recorder, the screen recorder, the frame
// writer, the gesture feedback overlay) and the surfaces of later front ends come through
// Dependencies; an absent one is nullptr until construction of the real application fills it.
//
// AI steps (AppModel+AI.cpp): processAI() runs the AI pipeline for a finished session as the
// model's single current AI run (aiOperation, aiSessionID, aiTask), shows its progress, refuses
// a result when the run was replaced or the stored session was deleted, expired or edited
// meanwhile (AIProcessingError::staleSession), and words failures for the user; retryAI() runs AI
// again on a saved session; recordAITiming() writes "ai-timing.json".
//
// Created with create() and shared: tasks and callbacks hold the model weakly where they must not
// keep it alive.

#include "CaptureCore/AI/AIOptions.h"
#include "CaptureCore/AI/AIProcessing.h"
#include "CaptureCore/AI/AIProvider.h"
#include "CaptureCore/Services/AnalyticsPayload.h"
#include "CaptureCore/Services/AppServicePolicy.h"
#include "CaptureCore/Services/ProductEvent.h"
#include "CaptureCore/Frames/GestureDeduplicator.h"
#include "CaptureCore/Frames/ModifierGestureDecision.h"
#include "CaptureCore/Frames/PointerGestureTracker.h"
#include "CaptureCore/Frames/RecordingDisplayTarget.h"
#include "CaptureCore/Session/CaptureOptions.h"
#include "CaptureCore/Session/CaptureUndoHistory.h"
#include "CaptureCore/Session/Output.h"
#include "CaptureCore/Session/Session.h"
#include "CaptureCore/Session/SessionStore.h"
#include "CaptureCore/Session/SessionSummary.h"
#include "OrvekNative/AI/AIBackendConfiguration.h"
#include "OrvekNative/App/PreparedAppStorage.h"
#include "OrvekNative/App/ProcessingRequest.h"
#include "OrvekNative/App/Observed.h"
#include "OrvekNative/Design/MicrophoneMeter.h"
#include "OrvekNative/Permissions/PermissionController.h"
#include "OrvekNative/Screen/ScreenShot.h"
#include "OrvekNative/Audio/LocalTranscriber.h"
#include "OrvekNative/Shell/MicrophoneRecoveryController.h"
#include "OrvekNative/Shortcuts/ShortcutController.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/Timer.h"
#include "Platform/Events/EventMonitors.h"
#include "Platform/Bundle/Bundle.h"
#include "Platform/Json/Json.h"
#include "Platform/Preferences/Preferences.h"
#include "Platform/Process/Environment.h"
#include "Platform/Process/SpawnedProcess.h"
#include "Platform/Screen/ScreenCapture.h"
#include "Platform/Time/Clock.h"
#include "Platform/UUID/UUID.h"
#include "SupportCore/OrvekDiagnosticLogger.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orvek {

namespace platform {
class AccessibilityTree;
class AccessibilityTrust;
class FolderChooser;
class HttpsSession;
class Pasteboard;
class TextRecognizer;
class UserDirectories;
class Workspace;
class View;
}

class AppServices;
class DrawingPanel;
class DrawingView;
class FloatingPanel;
class FrameWriter;
class GestureFeedbackOverlay;
class ProductAnalytics;
struct RealEnvironment;
class ScreenRecorder;
class VoiceTypingRecorder;
class WalkthroughMovie;
struct WebSurfaceHost;

class AppModel : public std::enable_shared_from_this<AppModel> {
public:
    // The address users write to when something keeps failing; ends the 24-hour policy message.
    static constexpr const char* supportEmail = "support@orvek.ai";
    // Preference keys of the settings.
    static constexpr const char* captureOptionsKey = "captureOptions";
    static constexpr const char* showStrokeNumbersKey = "showStrokeNumbers";
    static constexpr const char* aiOptionsKey = "aiOptions"; // JSON data
    static constexpr const char* retentionDaysKey = "retentionDays";
    static constexpr std::int64_t defaultRetentionDays = 30;
    static constexpr const char* readyPhase = "Ready to record";
    static constexpr const char* preparingPhase = "Getting speech recognition ready\u2026";
    static constexpr const char* defaultServiceStatus = "Updates are unavailable in this version of Orvek.";
    // The argument that makes the process the Electron back end.
    static constexpr const char* electronHelperArgument = "--electron-helper";
    // The name of the AI timing record in a session folder.
    static constexpr const char* aiTimingName = "ai-timing.json";

    enum class DocumentsAccess { granted, denied, unknown };

    // What the model is built from.
    struct Dependencies {
        // A session store to use instead of the standard one: no storage is then prepared,
        // migrated or exported.
        std::shared_ptr<SessionStore> store;
        // The preferences store every setting is read from and written to (legalDefaults).
        std::shared_ptr<platform::PreferencesStore> preferences;
        // Start the services after construction (both hosts do; tests and embedders may not).
        bool startServices = false;
        // Storage the Electron host has already prepared.
        std::optional<PreparedAppStorage> preparedStorage;
        // Dates and durations; nullptr: the process clock.
        std::shared_ptr<platform::Clock> clock;
        // What the AI provider of a run is built from; nothing: the main bundle and the process
        // environment at the time of the run.
        std::optional<platform::Bundle> bundle;
        std::optional<platform::Environment> environment;
        std::vector<std::string> arguments; // the whole command line, executable path included
        std::optional<std::filesystem::path> credentialURL; // the developer credential file
        AIBackendConfiguration::Relay relay; // nullptr: the front end's relay

        // The application's display name (the last folder of the default save folder).
        std::string displayName = "Orvek";
        // The user's standard folders; nullptr: the running user's.
        const platform::UserDirectories* directories = nullptr;
        // Where prompts and images are copied; nullptr: a pasteboard that refuses every write.
        std::shared_ptr<platform::Pasteboard> resultPasteboard;
        // The desktop session (the model's `workspace`); nullptr: an in-process session model
        // (nothing is really opened or revealed).
        std::shared_ptr<platform::Workspace> workspace;
        // The HTTPS session of the AI client outside Electron mode; nullptr: one of its own per run.
        std::shared_ptr<platform::HttpsSession> https;
        // Asks the user for a folder (the save folder). With a display, the window application
        // passes GTK's chooser on its presenter's display and the Electron back end one with a
        // connection of its own (platform::gtk::GtkFolderChooser); nullptr: every question is
        // answered cancelled, as without a display.
        std::shared_ptr<platform::FolderChooser> folderChooser;
        // The Documents-folder access check and request; empty: the native permission bridge.
        std::function<DocumentsAccess()> documentsAccess;
        std::function<void(std::function<void(bool granted)>)> requestDocumentsAccess;
        // What the shortcut controller uses of the system; empty members: in-process models.
        ShortcutController::Environment shortcuts;

        // What the permission controller uses of the system; empty members: the process's own.
        PermissionController::Environment permissions;
        // Makes the product services of the model; empty: AppServices::create with the version
        // of the main bundle.
        std::function<std::shared_ptr<AppServices>(const std::shared_ptr<AppModel>&)> makeServices;
        // Ends the process after a storage failure with its message; empty: the message and a line
        // feed on standard error, then exit status 1. A handler that returns makes construction
        // throw StorageFailure instead of going on without storage.
        std::function<void(const std::string& message)> fatal;
        // Ends the process with a status (the audio verification mode); empty: std::exit.
        std::function<void(int status)> exit;

        // The main window and the application's termination (AppModel+Policy.cpp).
        // Brings the application forward and then every window titled `title`, in the
        // application's window order: de-miniaturized, made key and ordered front. Empty:
        // showApplicationWindows() on the application's windows.
        std::function<void(const std::string& title)> showWindows;
        // Asks the application to terminate in the ordinary way, so its quit rules apply. Empty:
        // the main loop stops, after which the program ends as after any other quit.
        std::function<void()> terminate;

        // Collaborators of the recording workflow; nullptr until the application provides them.
        std::shared_ptr<VoiceTypingRecorder> microphone;
        std::shared_ptr<ScreenRecorder> screen;
        std::shared_ptr<FrameWriter> writer;
        std::shared_ptr<GestureFeedbackOverlay> gestureFeedback;

        // ---- Recording start and presentation (AppModel+RecordingStart.cpp,
        // AppModel+RecordingPresentation.cpp) ----
        // The application's panels and its screen list; nullptr: permissions.windows, else the
        // process's (none in fixture mode: then no native panel is made).
        std::shared_ptr<platform::ApplicationWindows> windows;
        // The monitors of the display-choice clicks; nullptr: none are watched.
        std::shared_ptr<platform::EventMonitors> eventMonitors;
        // Where the speech models lie (modelsFolder()); nothing: "Models" in the owner bundle's
        // resources. The program passes the folder its dictation stack installed them in.
        std::optional<std::filesystem::path> speechModelsFolder;
        // Replaces the standard model preparation (the model's modelLoader) when set.
        std::function<platform::Awaitable<void>()> modelLoader;
        // Warms the microphone input up ahead of a recording; empty:
        // DictationAPI::prewarmAuthorizedDictationInput.
        std::function<void()> prewarmInput;
        // Replace the border and HUD placement of the window application when set (embedding and
        // tests); empty: the model's own panels. Electron mode never calls them.
        std::function<void(const platform::ScreenInfo& screen)> showBorder;
        std::function<void(const platform::ScreenInfo& screen, std::optional<bool> preview)> positionHUD;
        // The display-click handling of a recording; empty: the screen under the pointer becomes
        // the recorded display (selectRecordingDisplay with the click input).
        std::function<void(AppModel& model)> displayClick;
        // Makes the live movie of a session folder; empty: WalkthroughMovie::create.
        std::function<std::shared_ptr<WalkthroughMovie>(const std::filesystem::path& directory)> makeMovie;

        // ---- Frame sampling (AppModel+FrameSampling.cpp) ----
        // Whether this process may read other applications' windows, and the tree it reads the
        // focused window's title from; nullptr: trusted, and no title found. The frontmost
        // application comes from the model's workspace.
        std::shared_ptr<platform::AccessibilityTrust> accessibilityTrust;
        std::shared_ptr<platform::AccessibilityTree> accessibilityTree;

        // ---- The result notice (AppModel+ResultNotice.cpp) and the microphone recovery panel ----
        // Makes the view hosting the front end's web surface `surface`, of a session or of none,
        // in the given appearance (the window application: ProductWebView::makeHostView()); empty:
        // the panels get no content view.
        std::function<std::shared_ptr<platform::View>(AppModel& model, const std::optional<Session>& session,
            const std::string& surface, const std::string& appearance)>
            makeWebSurface;
        // Where the web surfaces inside native views (the HUD's "captureBeam") get their web view
        // and are shown; nullptr: no web view is made (the surfaces are fed but shown nowhere).
        std::shared_ptr<const WebSurfaceHost> webSurfaceHost;

        // ---- Microphone recovery (Shell/MicrophoneRecoveryController.h) ----
        // The device calls of the recovery surfaces; empty members: the dictation facade's. Its
        // panel uses `windows` (as the recording surfaces do), `eventMonitors` and makeWebSurface.
        MicrophoneRecoveryController::Facade microphoneRecoveryFacade;

        // The real machine's: every back end from the program's composition root (its
        // preferences, clock, bundle, environment and folders, the credential file's fixed place,
        // the X11 windows, events, screen, pasteboard and workspace, the HTTPS session, and the
        // microphone on the dictation stack; see Shell/RealEnvironment.h), the standard storage.
        [[nodiscard]] static Dependencies standard(const RealEnvironment& real, std::vector<std::string> arguments);
    };

    // Thrown by construction when the fatal handler returned after a storage failure.
    struct StorageFailure : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    // Builds the model (see AppModel+Construction.cpp): settings, shortcut controller, storage,
    // permission controller, store and export roots; then, with startServices, the services.
    [[nodiscard]] static std::shared_ptr<AppModel> create(Dependencies dependencies);
    // The end of the process, after the main loop returned: drops this last owner of the model and
    // runs the loop on until the work the model started has ended (a permission probe in flight
    // keeps its controller until it answers), for at most 5 s, so nothing is left half done.
    static void release(std::shared_ptr<AppModel> model);
    ~AppModel();
    AppModel(const AppModel&) = delete;
    AppModel& operator=(const AppModel&) = delete;

private:
    // Declared first: every Observed member below refers to it.
    ChangeNotifier m_changes;

public:
    // Host integration.
    // Set by prepareForHostShutdown(): messages no longer reach noticeMessage and new recordings
    // are refused.
    bool hostPreparingToQuit = false;
    // Installed by the front-end host: sends one host event with its payload.
    std::function<void(const std::string& event, const platform::Json& payload)> hostEvent;

    // Legal terms and onboarding.
    Observed<bool> legalAccepted { m_changes, false };
    bool servicesRequested = false;
    Observed<bool> themeSetupRequired { m_changes, false };
    Observed<bool> tutorialRequired { m_changes, false };
    Observed<std::string> tutorialResultMessage { m_changes };
    Observed<std::optional<platform::UUID>> tutorialSessionID { m_changes };

    // Service policy and updates (applyServicePolicy()).
    // Installed by the product services coordinator: true while the service policy has gone
    // unverified for too long.
    std::function<bool()> policyAccessCheck;
    Observed<bool> recordingBlocked { m_changes, false };
    Observed<std::string> serviceNotice { m_changes };
    Observed<std::string> serviceStatus { m_changes, defaultServiceStatus };
    Observed<bool> updatesConfigured { m_changes, false };
    Observed<bool> updateRequired { m_changes, false };
    std::string updateMinimumVersion = "0.0.0";
    std::string updateTargetVersion = "0.0.0";
    bool updateAvailable = false;
    bool automaticUpdatesEnabled = true;
    Observed<bool> updateDownloadAvailable { m_changes, false };
    // The product services coordinator, while product services run.
    std::shared_ptr<AppServices> appServices;
    // Creates the product services (Dependencies::makeServices).
    void createServices();
    // Sends firstLaunch once after a fresh install: when the terms are accepted, product analytics
    // exist and the pending flag is set; the flag then goes.
    void trackFirstLaunchIfPending();

    // Speech model (AppModel+Preparation.cpp).
    Observed<std::string> phase { m_changes, preparingPhase };
    Observed<bool> ready { m_changes, false };
    Observed<bool> modelLoading { m_changes, true };
    Observed<std::string> modelError { m_changes };
    platform::Task<void> preparationTask;
    // Replaces the standard model preparation when set (embedding and tests).
    std::function<platform::Awaitable<void>()> modelLoader;
    // Replaces whole-file transcription when set (embedding and tests): file, duration, offset.
    std::function<platform::Awaitable<std::vector<Speech>>(std::filesystem::path, double, double)>
        transcriptionProcessor;

    static constexpr const char* unavailablePhase = "Speech recognition unavailable";
    static constexpr const char* verificationNotReady = "Could not prepare speech recognition. Try again.";

    // Loads the speech models unless they are ready; concurrent callers share one attempt. Never
    // fails: a failure shows in modelError and phase.
    [[nodiscard]] platform::Awaitable<void> prepare();
    // prepare() once the terms are accepted and the permission setup is no longer shown.
    [[nodiscard]] platform::Awaitable<void> prepareAfterPermissions();
    // Starts the background preparation when the terms are accepted and the permission setup is
    // not shown; at most one at a time.
    void schedulePreparationAfterPermissions();
    // The "--verify-audio <path> <output>" mode: streams the file into a copy in 4 s chunks,
    // transcribes the copy, writes the timing report and ends the process (status 0, or 1 with
    // "Verification failed" on standard error).
    [[nodiscard]] platform::Awaitable<void> verifyAudio(std::filesystem::path path, std::filesystem::path output);
    // Ends the process (Dependencies::exit).
    std::function<void(int status)> exitProcess;
    // The speech models: Dependencies::speechModelsFolder, else "Models" in the owner bundle's
    // resources.
    [[nodiscard]] std::filesystem::path modelsFolder() const;

    // Result delivery.
    Observed<std::string> copyToast { m_changes };
    Observed<platform::UUID> copyToastRevision { m_changes, platform::UUID::generate() };
    platform::Task<void> copyToastTask;
    Observed<bool> resultCopied { m_changes, false };
    std::shared_ptr<platform::Pasteboard> resultPasteboard;
    platform::Task<void> resultTimer;

    // Recording state.
    Observed<bool> busy { m_changes, false };
    Observed<bool> starting { m_changes, false };
    Observed<bool> cancelling { m_changes, false };
    Observed<bool> recording { m_changes, false };
    Observed<std::optional<std::string>> recordingPresentationID { m_changes };
    std::set<std::string> presentedRecordingSurfaces;
    // Installed by the front-end host: publishes the front end's state at once (called after a new
    // recording presentation was published).
    std::function<void()> publishRecordingPresentation;
    double elapsed = 0;
    Observed<std::int64_t> elapsedSecond { m_changes, 0 };
    std::shared_ptr<MicrophoneMeter> microphoneMeter;
    Observed<std::string> liveText { m_changes };
    Observed<std::int64_t> rawFrameCount { m_changes, 0 };
    Observed<std::int64_t> localKeyframeCount { m_changes, 0 };

    // Captures of the running recording and review edits.
    CaptureUndoHistory captureUndoHistory;
    Observed<std::int64_t> captureUndoRevision { m_changes, 0 };
    Observed<std::optional<platform::UUID>> reviewDrawingSessionID { m_changes };
    Observed<std::optional<Capture>> reviewDrawingCapture { m_changes };
    Observed<std::int64_t> includedCaptureCount { m_changes, 0 };
    Observed<std::vector<Capture>> liveCaptures { m_changes };
    std::shared_ptr<DrawingPanel> capturePreview;
    platform::Task<void> previewHoverTask;
    bool previewHUDRaised = false;
    Observed<std::optional<platform::Date>> captureBeamStartedAt { m_changes };
    Observed<std::optional<platform::Date>> captureMistStartedAt { m_changes };
    Observed<std::string> captureFeedback { m_changes };

    // Messages and the session list.
    Observed<std::optional<std::map<std::string, std::string>>> deletionFallback { m_changes };
    Observed<std::string> noticeMessage { m_changes };
    // The current page of the session list, newest first (reloadSessionList()).
    Observed<std::vector<SessionSummary>> sessions { m_changes };
    Observed<std::int64_t> sessionPage { m_changes, 0 };
    Observed<std::int64_t> sessionCount { m_changes, 0 };
    std::int64_t sessionPageSize = 50;
    struct DetailCache {
        std::int64_t revision = 0;
        Session session;
    };
    std::optional<DetailCache> detailCache;
    Observed<std::map<platform::UUID, std::int64_t>> reviewedKeyframeCounts { m_changes };
    Observed<bool> showingSettings { m_changes, false };
    Observed<std::string> shortcutSettingsRequest { m_changes };
    Observed<std::optional<platform::UUID>> selection { m_changes };
    Observed<std::map<platform::UUID, std::string>> movieStates { m_changes };
    Observed<std::map<platform::UUID, std::string>> processingStates { m_changes };

    // Processing and AI.
    // The running tasks of post-recording processing and of movies, by session.
    std::map<platform::UUID, platform::Task<void>> processingTasks;
    std::map<platform::UUID, Output::Preparation> processingPreparations;
    bool liveTranscription = false;

    // Settings (assigned through their setters, AppModel+Settings.cpp).
    [[nodiscard]] const CaptureOptions& options() const { return m_options; }
    void setOptions(CaptureOptions options);
    [[nodiscard]] bool showStrokeNumbers() const { return m_showStrokeNumbers; }
    void setShowStrokeNumbers(bool show);
    [[nodiscard]] const AIOptions& aiOptions() const { return m_aiOptions; }
    void setAIOptions(AIOptions options);
    [[nodiscard]] bool aiAvailable() const { return m_aiAvailable; }
    void setAIAvailable(bool available);
    [[nodiscard]] std::int64_t retentionDays() const { return m_retentionDays; }
    void setRetentionDays(std::int64_t days);
    Observed<std::int64_t> storageRevision { m_changes, 0 };
    Observed<bool> choosingSaveFolder { m_changes, false };

    // Saves an appearance ("dark", "light" or "system"; with completeSetup the first-run theme
    // choice is made), notifies observers (the windows and their web surfaces take the new
    // scheme at once) and reports a real change. False, and nothing changed, for another value.
    bool setAppearance(std::string_view appearance, bool completeSetup);
    // The settings snapshot sent with the start of the services, the legal acceptance and every
    // recording start: the 15 settings as their analytics values.
    [[nodiscard]] AnalyticsPayload::Parameters analyticsSettings() const;
    // The analytics value of a retention period: the number for 0, 1, 3, 7, 14 and 30, else "other".
    [[nodiscard]] static std::string analyticsRetention(std::int64_t days);
    // "default" when the standardized path is the Documents folder followed by the display
    // name, else "custom".
    [[nodiscard]] std::string analyticsFolder(const std::filesystem::path& path) const;

    // Owned collaborators and device lists.
    std::shared_ptr<PermissionController> permissions;
    Observed<std::vector<platform::Json>> audioDevices { m_changes };
    Observed<bool> sidebarOpen { m_changes, true };
    Observed<bool> audioDevicesLoading { m_changes, false };
    std::shared_ptr<MicrophoneRecoveryController> microphoneRecovery;
    std::shared_ptr<VoiceTypingRecorder> microphone;
    LocalTranscriber transcriber;
    std::shared_ptr<ScreenRecorder> screen;
    std::shared_ptr<FrameWriter> writer;
    std::map<platform::UUID, platform::Task<void>> movieTasks;
    // Replaces the live movie writer's finish when set (embedding and tests).
    std::function<platform::Awaitable<void>(Session, std::filesystem::path)> movieFinalizer;
    std::optional<Session> active; // the session being recorded
    GestureDeduplicator gestureEvidence;
    std::shared_ptr<GestureFeedbackOverlay> gestureFeedback;

    // Recording internals.
    double origin = 0; // system uptime at the recording's start, seconds
    double audioOffset = 0; // of the audio start against the screen timeline, seconds
    platform::Task<void> captureTask;
    platform::Task<void> speechTask;
    platform::Timer pointerTimer;
    platform::Timer retentionTimer;
    PointerGestureTracker gestures;
    RecordingDisplayTarget displayTarget;
    // The mouse-down monitors that choose the recorded display.
    std::optional<platform::EventMonitorToken> displayGlobalClickMonitor;
    std::optional<platform::EventMonitorToken> displayLocalClickMonitor;
    bool captureBusy = false;
    platform::Task<void> manualTask;
    // The open "frames.jsonl", "pointer.jsonl" and "transcription-timings.jsonl" of the running
    // recording.
    std::unique_ptr<std::ofstream> framesLog;
    std::unique_ptr<std::ofstream> pointerLog;
    std::unique_ptr<std::ofstream> transcriptionTimingLog;
    std::optional<Point> lastPoint;
    std::shared_ptr<FloatingPanel> hud;
    std::shared_ptr<FloatingPanel> border;

    // Drawing, shortcuts and lifecycle.
    std::shared_ptr<DrawingPanel> drawing;
    Observed<bool> drawingActive { m_changes, false };
    platform::UUID drawRequest = platform::UUID::generate();
    bool holdOwnsDrawing = false;
    bool pendingDraw = false;
    std::function<void()> drawingSave;
    std::shared_ptr<ShortcutController> shortcutController;
    Observed<std::int64_t> shortcutRevision { m_changes, 0 };
    // Installs the model's handlers on the shortcut controller and starts it.
    void registerShortcuts();
    // What the shortcuts start. toggle() starts or stops a recording (AppModel+RecordingStart.cpp;
    // onToggle, when installed, replaces it); captureManual() is a manual capture or draw request
    // (AppModel+LiveCaptures.cpp; onCaptureManual, when installed, replaces it);
    // handleDrawShortcut() is the draw shortcut's tap, hold, release and cancel
    // (AppModel+DrawingOverlay.cpp; onDrawShortcut, when installed, replaces it).
    void toggle();
    void captureManual(bool draw);
    void handleDrawShortcut(ModifierGestureDecision::Output output);
    std::function<void()> onToggle;
    std::function<void(bool draw)> onCaptureManual;
    std::function<void(ModifierGestureDecision::Output)> onDrawShortcut;
    // Closes the completion surface of resultSessionID.
    void dismissResult();
    // Restarts the post-recording processing an earlier run left unfinished: every session with a
    // processing marker gets its task, with the marker's request (or the fallback request when the
    // marker does not decode); markers of sessions that are gone or expired are removed. Nothing
    // while the host quits, a recording runs or the model is busy. onResume, when set, is told of
    // every call first.
    void resumeUnfinishedProcessing();
    std::function<void()> onResume;
    // The application-termination observer.
    platform::Task<void> terminationObserver;
    std::shared_ptr<DrawingPanel> resultPanel;
    std::optional<platform::UUID> resultSessionID;
    platform::Task<void> permissionPreparationTask;
    bool expiryCleanupFailureReported = false;

    // Save-folder access.
    std::function<DocumentsAccess()> documentsAccess;
    std::function<void(std::function<void(bool granted)>)> requestDocumentsAccess;
    std::filesystem::path documentsDirectory;
    std::shared_ptr<platform::FolderChooser> folderChooser;

    // Derived values, computed on every read.
    // Legal terms accepted, no theme setup pending, recording not blocked, the policy check absent
    // or false, and no session being processed; tested in this order.
    [[nodiscard]] bool canStartRecording();
    [[nodiscard]] bool processing() const { return !processingTasks.empty(); }
    [[nodiscard]] bool finishingMovies() const { return !movieTasks.empty(); }
    [[nodiscard]] std::optional<platform::UUID> activeSessionID() const;
    // Whether the detail pane shows the running recording rather than a saved session.
    [[nodiscard]] bool showsLiveSession() const;
    [[nodiscard]] const CaptureOptions& effectiveCaptureOptions() const { return m_options; }

    // The main user message; setting it mirrors a lasting message into noticeMessage.
    [[nodiscard]] const std::string& message() const { return m_message; }
    void setMessage(std::string text);
    // Whether a message is a transient confirmation that never becomes the notice: it begins
    // with "Captured ", "Highlight saved", "Recording canceled.", "Copied ", "Transcript
    // updated." or "Screenshot added." (case-sensitive).
    [[nodiscard]] static bool isTransientMessage(std::string_view text);

    // The one change notification.
    void addObserver(std::function<void()> observer);
    void sendChange();

    // Whether the process is the Electron back end ("--electron-helper" among the arguments).
    [[nodiscard]] bool electronMode() const;
    // Electron mode: sends the host event when a sink is installed, else nothing. Answers whether
    // the process is in Electron mode, so a caller shows its native surface only on false.
    bool raiseHostEvent(const std::string& event, const platform::Json& payload = platform::Json::object());

    // The logger of the model's operations (category "AppModel").
    [[nodiscard]] static const OrvekDiagnosticLogger& logger();

    // The current AI run (written only by the AI steps). aiTask is empty when none is current.
    std::optional<platform::UUID> aiOperation;
    std::optional<platform::UUID> aiSessionID;
    platform::Task<AIProcessing::Completed> aiTask;
    // A ready-made provider used for every run instead of building one (none in normal operation).
    std::shared_ptr<AIProvider> aiProvider;

    // False while the check is absent, else its answer.
    [[nodiscard]] bool policyAccessBlocked();
    // policyAccessBlocked() or updateRequired.
    [[nodiscard]] bool applicationBlocked();

    [[nodiscard]] const std::shared_ptr<SessionStore>& store() const { return m_dependencies.store; }
    // Whether services were withheld: no startServices, "--snapshot" or "--verify-audio".
    [[nodiscard]] bool fixtureMode() const { return m_fixtureMode; }
    [[nodiscard]] bool hasArgument(std::string_view argument) const;
    [[nodiscard]] const std::shared_ptr<platform::Clock>& clock() const { return m_dependencies.clock; }

    // Sends the event with the current date to product analytics: nothing without product
    // services or their analytics; recordingStarted carries analyticsSettings() in place of the
    // given parameters.
    void track(ProductEvent event, const AnalyticsPayload::Parameters& parameters = {});

    static constexpr const char* expiryNotice
        = "Could not delete some expired sessions. Could not remove their internal app data. Try reopening Orvek.";
    static constexpr const char* loadFailedMessage = "Could not load your sessions. Try reopening Orvek.";
    // The expiry sweep and list refresh: deletes expired sessions (never the one being recorded),
    // shows or withdraws the expiry notice, re-reads the list and drops the work of sessions that
    // no longer exist. Never fails: a database failure becomes loadFailedMessage.
    void reload();
    // Re-reads the session count and the current page (AppModel+Sessions.cpp), moving the page
    // back when sessions disappeared. Never fails: a store failure becomes loadFailedMessage and
    // keeps what was read before it.
    void reloadSessionList();

    // (stop() is declared with the recording stop below.)

    // Cancels the session's processing task and drops its task entry, status text and
    // preparation, and cancels the AI run when it belongs to that session. The AI members stay
    // (the run clears them when it ends), and so does the marker, so the work resumes later.
    void cancelProcessing(const platform::UUID& sessionID);

    // Applies the service policy: versions, switches, updateRequired, recordingBlocked and the
    // service notice.
    void applyServicePolicy(const AppServicePolicy& policy, const std::string& currentVersion);

    // AI steps.

    // The session to save after AI ran for it (see the header comment). Throws
    // AIProcessingError::staleSession, platform::CancellationError, the store's load errors, the
    // revision's encoding error and the pipeline's errors.
    [[nodiscard]] platform::Awaitable<Session> processAI(Session session, AIOptions options);
    // Runs AI again on a saved session; nothing when a retry is not allowed now.
    std::optional<platform::Task<void>> retryAI(const Session& session);
    // Writes "ai-timing.json" in the session folder; failures are dropped.
    void recordAITiming(const Session& session, double localFinalizationMilliseconds,
        double stopToResultMilliseconds, double processingMilliseconds);
    // The session's JSON with sorted keys and without its AI result; throws when it cannot be
    // encoded.
    [[nodiscard]] static std::vector<std::uint8_t> aiRevision(const Session& session);

    // The message shown when the service policy has gone unverified for 24 hours.
    [[nodiscard]] static std::string policyUnverifiedMessage();

    // ---- Service policy, legal terms, onboarding and the main window (AppModel+Policy.cpp) ----

    static constexpr const char* onboardingRecordedKey = "orvek.analytics.onboardingRecorded";
    // The relaunch helper inside the bundle's folder.
    static constexpr const char* relaunchHelperPath = "Contents/MacOS/Kestrin";

    // Refreshes the service policy now (forced) and applies it; nothing without product services.
    [[nodiscard]] platform::Awaitable<void> refreshServices();
    // Forward to the product services; nothing without them.
    void checkForUpdates();
    void openUpdateDownload();
    // Accepts the legal terms of `version`: once; a refused version changes nothing. Creates the
    // product services when they were requested and are absent, then sends settingsSnapshot,
    // firstLaunch (when pending) and consentAccepted in this order, and schedules the speech-model
    // preparation.
    void acceptLegal(std::string_view version);
    // Sends onboardingCompleted once per installation (onboardingRecordedKey); without product
    // analytics nothing is sent and nothing remembered, so a later call can still send it.
    void trackOnboardingCompleted();
    // Reports user activity ("foreground" or "interaction") to product analytics, if any.
    void trackActivity(const std::string& source);
    // After a permission grant: starts the relaunch helper with "--relaunch", this process's id
    // and the bundle path, then terminates the application (Dependencies::terminate). Nothing
    // while recording, busy or writing a movie; in Electron mode the "restart" host event only.
    // A helper that cannot start leaves the application running with a message to reopen it.
    void restartForPermissions();
    // The relaunch helper last started (kept so that its end can be awaited; never signalled).
    std::unique_ptr<platform::SpawnedProcess> relaunchHelper;
    // Brings the main window forward (Electron mode: the "showMain" host event).
    void showMainWindow();
    // Every panel of `windows` titled `title`, in the application's window order: de-miniaturized,
    // made key and ordered front. An X11 application cannot take the focus from others beyond what
    // the window manager allows, so "ignoring other applications" is what ordering our windows
    // front does here.
    static void showApplicationWindows(platform::ApplicationWindows* windows, const std::string& title);
    // Opens the settings at their start and brings the main window forward; settingsOpened is
    // sent only when they were not shown already.
    void showSettings();

    // ---- Session list and review edits (AppModel+Sessions.cpp) ----

    static constexpr const char* editFailedMessage = "Could not save the screenshot edit. Try again.";
    // The index of the last page for `count` sessions: 0 for none, else (count - 1) / page size.
    [[nodiscard]] std::int64_t lastSessionPage(std::int64_t count) const;
    // Shows `page`, limited to the pages of the sessionCount already held.
    void changeSessionPage(std::int64_t page);
    // The stored session for the detail view; the one cached entry is reused while the store's
    // revision of the session is unchanged. Nothing when the store does not hold it (the cache
    // then forgets it). Throws the store's errors.
    [[nodiscard]] std::optional<Session> sessionDetail(const platform::UUID& id);
    // A review edit of a stored session's captures: `edit` receives the stored session, changes
    // it through the store and returns the changed session. Recorded as one undo entry. False,
    // without calling the edit, while busy, while the session is processed, or when it cannot be
    // loaded; false with editFailedMessage when the edit or its undo record fails (a saved change
    // then stays, without an undo entry, and the list is not reloaded).
    using ReviewEdit = std::function<Session(const Session&)>;
    bool editReviewCaptures(const platform::UUID& sessionID, const ReviewEdit& edit);

    // ---- Post-recording processing, its resume and cancellation, and the pointer prompt copy
    // (AppModel+Processing.cpp, AppModel+PointerCopy.cpp, AppModel+SaveFolder.cpp) ----
    //
    // One processing task per session (processingTasks) finishes a stopped recording: the
    // transcript from "audio.caf" when the live one is missing, keyframes and screen clusters from
    // the saved frames (in a detached task on the worker pool, cancelled with the processing
    // task), AI, then the final record, exports and prompt. processingStates and
    // processingPreparations hold the session's status text and readiness exactly while its task
    // entry exists. The marker "processing.json" (ProcessingRequest) stays until just before the
    // final export, so a run cut short by a quit, a crash or cancelProcessing() starts again
    // through resumeUnfinishedProcessing(). Times are read from the model's uptime clock, expiry
    // from its wall clock. Failures end in session notices or the message; cancellations end a
    // run silently. Main loop only.

    // The first readiness of a session's result: the transcript ready when final without cleanup,
    // raw when final with cleanup, pending otherwise; with frames, screenshots and video pending;
    // without, the video ready and the screenshots ready unless there are captures.
    [[nodiscard]] static Output::Preparation initialPreparation(
        const Session& session, bool transcribed, AIOptions options);
    // Starts the session's processing task with its first status text; nothing when the session
    // already has one.
    void startProcessing(const Session& session, ProcessingRequest request);
    // Puts the session's pointer prompt on resultPasteboard; false, with analytics, a log line and
    // the message, when the pasteboard refuses the write.
    bool copyPointer(const Session& session);
    // What both copies of the pointer prompt share: the write to resultPasteboard (clear, then
    // the text), its analytics with `trigger` and the tutorial's resultCopied. False, with
    // resultDeliveryFailed tracked, when the pasteboard refused the text.
    bool writePointerPrompt(const Session& session, const char* trigger);
    // (persistSaveFolder() is declared with the recording start below.)
    // Makes a text recognition engine of one keyframe detection, on the worker thread that runs
    // it; empty: Tesseract. Called twice per detection: one engine for the decision, one that
    // reads ahead on a thread of its own.
    std::function<std::unique_ptr<platform::TextRecognizer>()> keyframeTextRecognizer;
    // The logger of post-recording processing (category "RecordingProcessing").
    [[nodiscard]] static const OrvekDiagnosticLogger& processingLogger();

private:
    // The body of a processing task; never throws.
    [[nodiscard]] platform::Awaitable<void> process(platform::UUID sessionID, ProcessingRequest request);
    // The session's transcript from its saved audio.
    [[nodiscard]] platform::Awaitable<std::vector<Speech>> transcribe(Session session);
    // Runs the keyframe detection of a session folder in a detached task and returns its frames.
    [[nodiscard]] platform::Awaitable<std::vector<FrameSample>> detectKeyframes(
        platform::UUID sessionID, std::filesystem::path directory, double duration);
    // Publishes the intermediate prompt (two tries), then writes "prompt.txt".
    [[nodiscard]] platform::Awaitable<void> publishPrompt(Session session, Output::Preparation preparation);
    // Sets the status text while the session's task entry exists.
    void setProcessingState(const platform::UUID& sessionID, std::string text);

public:
    // ---- End of post-recording processing ----

    // ---- Walkthrough movie tasks and session actions (AppModel+Movie.cpp,
    // AppModel+SessionActions.cpp) ----
    //
    // One movie task per session (movieTasks) finishes the recording's live movie writer, or
    // rebuilds "walkthrough.mp4" from the saved frames, then republishes the movie of the export
    // folder while the session is still stored and live. Each task first waits, in order, for
    // every movie task that existed when it was created, so movies of different sessions are made
    // one at a time. The task runs on the main loop and holds the model weakly; it removes its own
    // movieTasks entry when it ends (a deletion removes and cancels the entry earlier).
    // movieStates shows "Preparing video…" while it runs and the fixed failure text after a
    // failure; a cancelled task, or one whose session folder is gone, leaves movieStates alone.
    //
    // The session actions copy a session's pointer prompt or its screenshots to resultPasteboard
    // (the general pasteboard), undo a review edit, delete a session and settle a deletion that
    // failed. Main loop only.

    static constexpr const char* moviePreparingText = "Preparing video\u2026";
    static constexpr const char* movieFailedText = "Could not prepare the video. Your original screen images and "
                                                   "audio are saved. Click Prepare video to try again.";
    static constexpr const char* copiedMessage = "Copied to clipboard.";
    static constexpr const char* copyToastText = "Copied. Paste into your AI chat.";
    static constexpr const char* copyFailedMessage = "Could not copy the result. Try Copy again.";
    static constexpr const char* copyImagesFailedMessage = "Could not copy the screenshots. Try again.";
    static constexpr const char* undoFailedMessage = "Could not undo the screenshot edit. Try again.";
    // How long the copy notice stays after its last change.
    static constexpr std::chrono::nanoseconds copyToastDuration { 5'400'000'000 };

    // Starts the session's movie task with its live writer (the stopped recording's; nullptr:
    // rebuild from the saved frames). Nothing when the session has a movie task already, has no
    // frame, is being recorded, has no session folder or has expired.
    void createMovie(const Session& session, std::shared_ptr<WalkthroughMovie> live);

    // Copies the session's pointer prompt; notify: the user asked for it (else an automatic
    // copy, which shows no copy notice). False when the pasteboard refused the text.
    bool copy(const Session& session, bool notify);
    // Shows the copy notice for copyToastDuration with a new revision; a newer notice restarts it.
    void showCopyToast(const std::string& text);
    // Copies every screenshot of the session's result as images and file URLs, all or nothing.
    void copyImages(const Session& session);
    // Undoes the newest review edit of the session; captureUndoRevision rises whatever happens.
    void undoReviewCapture(const platform::UUID& sessionID);
    // Deletes a stored session with its movie and processing work; nothing for the session being
    // recorded or while busy. A failed deletion is kept in deletionFallback.
    void delete_(const Session& session);
    // Settles deletionFallback for `id`: remove false keeps the session, remove true removes it
    // from the application (its export folder stays). True when the fallback was settled.
    bool resolveDeletion(const std::string& id, bool remove);
    // Shows the folder of deletionFallback for `id` in the file manager.
    void revealDeletionFolder(const std::string& id);
    // Where revealDeletionFolder() shows folders and frame samples find the frontmost application
    // (Dependencies::workspace; never null).
    std::shared_ptr<platform::Workspace> workspace;

    // ---- End of walkthrough movie tasks and session actions ----

    // ---- Frame sampling and the pointer log (AppModel+FrameSampling.cpp), the live transcript
    // and the transcription timing log (AppModel+LiveTranscript.cpp) ----
    //
    // While a recording runs, the capture task (captureTask, only with a capture switch on) takes
    // one frame at once and then one at every whole second of recording time (CaptureCadence),
    // never queueing a late one; the pointer timer runs tickPointer() every 1/30 s; in the
    // tutorial the speech task (speechTask) refreshes the live transcript every 2 s. Both tasks
    // hold the model weakly. Recording time is uptime minus origin everywhere.
    //
    // The per-session logs ("frames.jsonl", "pointer.jsonl", "transcription-timings.jsonl") get
    // one canonical JSON object (sorted keys) and one line feed per line, through the handles the
    // start opened; closeLogs() closes them. Failures never stop the recording: they end in the
    // message, the session notice or a diagnostic line, as each operation says. Main loop only.

    static constexpr const char* captureFailedMessage
        = "Could not capture the screen. Check screen recording access in System Settings.";
    static constexpr const char* captureFailedNotice = " Some screen images could not be captured.";
    static constexpr const char* noDisplayMessage = "Click a display to choose what to record.";
    static constexpr const char* audioStoppedMessage = "Audio recording stopped unexpectedly. Some speech may be missing.";
    static constexpr const char* pointerLogFailedMessage
        = "Could not save your pointer movements. Some highlights may be missing.";
    static constexpr const char* transcriptSaveFailedMessage = "Could not finish the transcript. Some speech may be missing.";
    static constexpr const char* transcriptIncompleteNotice = "The transcript is incomplete. The recorded audio is saved.";
    static constexpr const char* timingWriteFailedDiagnostic = "Could not write transcription timing diagnostics.";
    // A drawing's background is replaced as a new scene from this changed area on.
    static constexpr double sceneChangeArea = 0.05;
    // The least movement (|dx| + |dy| in display fractions) that logs a pointer sample.
    static constexpr double pointerMoveThreshold = 0.0001;
    // Characters of a window title kept in a frame record.
    static constexpr std::size_t windowTitleLimit = 500;
    static constexpr std::chrono::seconds speechRefreshInterval { 2 };
    static constexpr std::size_t tutorialTraceFieldLimit = 8;

    // One frame sample (see AppModel+FrameSampling.cpp); skipped while one runs, never fails.
    [[nodiscard]] platform::Awaitable<void> sampleFrame();
    // A screenshot of the recorded display, leaving out our windows (and the drawing overlay when
    // asked), keeping the guided-practice window in the tutorial. Throws LocalError
    // noDisplayMessage without a recorded display (or without a screen recorder), else the
    // recorder's errors.
    [[nodiscard]] platform::Awaitable<ScreenShot> takeScreenShot(bool excludingAnnotations);
    // One pointer tick: clock and meter, the recorder's no-speech and failure reports, the pointer
    // log and the hand-off to gesture recognition.
    void tickPointer();
    // Closes "frames.jsonl", "pointer.jsonl" and "transcription-timings.jsonl" in this order
    // (close errors ignored) and forgets them.
    void closeLogs();
    // Lets the screen recorder free what it keeps from one screenshot to the next (pixel buffers,
    // the window server's shared segment), at a recording's end: an idle program holds no frame
    // buffers, and the next recording makes them again.
    void releaseScreenBuffers();
    // Replaces sampleFrame() in the capture task when set (tests pace the task with it).
    std::function<platform::Awaitable<void>()> frameSampler;

    // (scheduleCapture(), which a recognised gesture path goes to, is declared with the live
    // capture saving below.)

    // Refreshes the active session's speech, audio offset and liveText from the recorder, writes
    // the poll and published timing lines and saves the record when the speech changed (always
    // with final). Runs to its end without waiting. A failure text of the recorder is added to the
    // notice only once. An empty final transcript never replaces a non-empty live one.
    void updateSpeech(bool final);
    // Appends one timing line ("at", "event", "recordingElapsedMs" over the fields) while the
    // tutorial runs and its log is open; a write failure is a diagnostic line only.
    void writeTranscriptionTiming(const std::string& event, platform::Json fields);
    // A tutorial trace event of the front end: "scroll_ready", "renderer_transcript_seen" or
    // "phrase_matched" with at most tutorialTraceFieldLimit numeric fields named by
    // ^[A-Za-z][A-Za-z0-9]{0,30}$; anything else is dropped silently.
    void recordTutorialTranscriptionEvent(const std::string& event, const std::map<std::string, double>& fields);
    // The recorder heard no speech in the recording of `sessionID`: cancels it and, when
    // `present`, shows the microphone recovery surface in its dictation-failure form.
    [[nodiscard]] platform::Awaitable<void> handleNoSpeechDetected(platform::UUID sessionID, bool present);
    // Moves the running recording to the input device `uid`; false while no recording runs, while
    // busy or when the recorder refused.
    [[nodiscard]] platform::Awaitable<bool> switchRecordingMicrophone(std::string uid);

private:
    // The bodies of the capture and speech tasks.
    [[nodiscard]] static platform::Awaitable<void> runCaptureTask(std::weak_ptr<AppModel> weak);
    [[nodiscard]] static platform::Awaitable<void> runSpeechTask(std::weak_ptr<AppModel> weak);
    // The failure handling of a frame sample.
    void frameSampleFailed();
    // The "frames.jsonl" record of a saved frame, with the frontmost application when allowed.
    [[nodiscard]] platform::Json frameRecord(const ScreenShot& shot, const std::string& file, bool repeatsPrevious) const;
    // Appends one line to an open log; false when it could not be written.
    static bool appendLogLine(std::ofstream& log, const platform::Json& record);
    // Recording time now: uptime minus origin, at least 0.
    [[nodiscard]] double recordingTime() const;

public:
    // ---- End of frame sampling and the live transcript ----

    // ---- Recording stop (AppModel+RecordingStop.cpp), the result notice
    // (AppModel+ResultNotice.cpp) ----
    //
    // stop() turns the running recording into a stored session: overlays, monitors and sampling
    // taken down, the microphone closed, the final transcript, the record saved as "processing"
    // with its processing marker (ProcessingRequest), the first prompt published and "prompt.txt"
    // written, the pointer prompt copied only while the clipboard lease taken at the start still
    // matches, the completion notice shown; then, on every path, the tail: logs closed, the model
    // idle again, the list reloaded, the live movie handed to createMovie() (or cancelled) and the
    // session handed to post-recording processing. It suspends only at the recorder, the tasks it
    // awaits, the export and the movie's cancel; busy (from its third step) and recording false
    // keep every other start, stop and cancellation out meanwhile. Failures end in the message,
    // the log and recordingFailed; it never throws.
    //
    // showResult() raises "completion" in Electron mode and otherwise makes the hidden completion
    // panel ("completion-notice", 520 × 68 at level 999, above the bottom of the screen under the
    // pointer) with the web surface "completion"; the surface shows it through fitCompletion() and
    // revealCompletion(). dismissResult() closes it. Main loop only.

    static constexpr const char* finishingPhase = "Finishing\u2026";
    static constexpr const char* preparingResultPhase = "Preparing result\u2026";
    static constexpr const char* resultFailedMessage
        = "Could not finish exporting the result. Your original recording is saved.";
    static constexpr const char* resultFailedDiagnostic = "Recording result storage or publication failed.";
    static constexpr const char* completionIdentifier = "completion-notice";
    static constexpr double completionWidth = 520;
    static constexpr double completionHeight = 68;
    static constexpr int completionLevel = 999;
    // How long the drawing overlay takes to fade out when it is not closed immediately.
    static constexpr double drawingFadeDuration = 0.16;

    // Finishes the running recording; nothing while not recording, busy or without a session.
    // When onStop is installed (a test seam of the callers' side) it runs in place of the stop
    // and recording turns false after it.
    [[nodiscard]] platform::Awaitable<void> stop();
    std::function<platform::Awaitable<void>()> onStop;
    // Applies the recorder's failure text (message, the session's state "failed" and notice) and
    // its audio offset against origin to the model and the active session, without a transcript.
    void finalizeAudioTiming();
    // Closes the drawing overlay, open or not: the pending draw request dropped, the drawing state
    // cleared, the arrow cursor back, the panel faded out (at once when `immediately`, else over
    // drawingFadeDuration) and then ordered out.
    void dismissDrawing(bool immediately);
    // Hides the immediate tooltip that is showing: hide() on TooltipAnchor::current() when set.
    // Tests may replace it to watch the call.
    std::function<void()> hideTooltip;

    // Shows the completion notice of a just-stopped session (see above); an earlier one is closed
    // first.
    void showResult(const Session& session);
    // (dismissResult() is declared with the shortcuts above; fitCompletion() and
    // revealCompletion() with the result panel below.)

private:
    // Steps 2 to 29 of stop(); the saved session and the processing request the tail goes on with.
    struct StopOutcome {
        std::optional<Session> saved;
        std::optional<ProcessingRequest> request;
    };
    [[nodiscard]] platform::Awaitable<StopOutcome> stopSteps();
    // The tail of every stop that passed its admission.
    [[nodiscard]] platform::Awaitable<void> stopTail(platform::UUID sessionID, StopOutcome outcome);
    // Puts the HUD at the bottom centre of the recorded display, when a screen matches it.
    void moveHUDToRecordedDisplay();
    // Closes the capture preview and ends its hover task, leaving the HUD where it is (the stop
    // and the cancellation place it themselves); no host event.
    void discardCapturePreview();
    // Closes what a recording shows: the capture preview, the tooltip, the HUD and the border.
    void closeRecordingPanels();
    // Cancels a live movie writer on its own executor; nothing without one. The caller keeps `live`
    // until the returned awaitable ends.
    [[nodiscard]] static platform::Awaitable<void> cancelLiveMovie(const std::shared_ptr<WalkthroughMovie>& live);

public:
    // ---- End of the recording stop and the result notice ----

    // ---- Recording cancellation (AppModel+RecordingCancel.cpp) ----
    //
    // cancelRecording() abandons the running recording: gestures, monitors, sampling and the
    // microphone stopped without keeping the narration, an open drawing discarded, the live movie
    // cancelled on its executor, the logs closed, the panels hidden, the live state reset and the
    // session deleted with SessionStore::delete_ (record, folder and export folder). busy holds from
    // its start, active is cleared before its first wait. A deletion failure is the only failure:
    // cancelDeletionFailedMessage in the message and the log, no product event. Never throws.

    static constexpr const char* cancellingPhase = "Canceling recording\u2026";
    static constexpr const char* cancelDeletionFailedMessage
        = "Recording stopped, but some files could not be deleted. Try deleting the session from Sessions.";

    // Cancels the running recording; nothing while not recording, busy or without a session.
    // When onCancelRecording is installed (a test seam of the callers' side) it runs in its place.
    [[nodiscard]] platform::Awaitable<void> cancelRecording();
    std::function<platform::Awaitable<void>()> onCancelRecording;

    // ---- End of the recording cancellation ----

    // ---- Live captures and host shutdown (AppModel+LiveCaptures.cpp) ----
    //
    // captureManual() (declared with the shortcuts above) finishes an open drawing, withdraws a
    // pending draw request or queues a screenshot or drawing through scheduleCapture().
    // previewLiveCapture() shows a capture of the running recording in the full-screen preview
    // panel on the screen under the pointer with the HUD lowered to its bottom edge; the hover task
    // raises the HUD while the pointer is near it (Electron mode: the host event "preview").
    // removeLiveCapture() drops a capture from the running recording's result; its image stays in
    // the session folder, unreferenced. All run on the main loop and never throw.

    static constexpr const char* capturePreviewIdentifier = "capture-preview";
    static constexpr int capturePreviewLevel = 1000;
    // The HUD's rectangle over a preview: centred, 30 points below the bottom of the screen's
    // frame when lowered, 8 points above the bottom of its visible frame when raised.
    static constexpr double previewHUDWidth = 432;
    static constexpr double previewHUDHeight = 80;
    static constexpr double previewHUDLoweredInset = 30;
    static constexpr double previewHUDRaisedGap = 8;
    static constexpr std::chrono::milliseconds previewHoverInterval { 50 };
    static constexpr const char* captureRemovedFeedback = "Screenshot removed from result";
    static constexpr const char* removeCaptureFailedMessage = "Could not remove the screenshot. Try again.";

    void previewLiveCapture(const Capture& capture);
    // The capture the preview was opened on (what its content view starts with; the preview's
    // view is made elsewhere).
    std::optional<platform::UUID> previewedCaptureID;
    void removeLiveCapture(const Capture& capture);
    // The front-end host is shutting down: refuses new recordings and stops mirroring messages
    // into the notice (hostPreparingToQuit), clears both messages and cancels every running
    // processing task. Waits for nothing.
    void prepareForHostShutdown();

private:
    // The body of previewHoverTask.
    [[nodiscard]] static platform::Awaitable<void> runPreviewHover(std::weak_ptr<AppModel> weak, platform::ScreenInfo screen);
    // Whether the pointer lies in the HUD's hot zone over the preview's screen.
    [[nodiscard]] bool previewPointerInHotZone(const platform::ScreenInfo& screen) const;

public:
    // ---- End of the live captures and host shutdown ----

    // ---- The result panel (AppModel+ResultPanel.cpp) ----
    //
    // The completion surface sizes and reveals the hidden panel showResult() made: fitCompletion()
    // takes the page's content size within the panel limits (the width only when given and
    // finite, kept centred; the height with the bottom edge fixed) and reveals the panel;
    // revealCompletion() brings it front without activating the application, once, and starts
    // resultTimer, which dismisses the panel after completionCloseDelay unless it was replaced or
    // dismissed meanwhile (it holds the model and the panel weakly). Reports for another session,
    // without a panel, or with a non-finite height are ignored. openCompletedResult() opens the
    // session of the notice in the main window (both modes). Geometry is in the window model's
    // bottom-left coordinates. Main loop only.

    static constexpr double completionMinimumWidth = 300;
    static constexpr double completionMaximumWidth = 520;
    static constexpr double completionMinimumHeight = 68;
    static constexpr double completionMaximumHeight = 229;
    static constexpr std::chrono::seconds completionCloseDelay { 7 };

    void fitCompletion(const platform::UUID& sessionID, double height, std::optional<double> width);
    void revealCompletion(const platform::UUID& sessionID);
    // Selects the notice's session (while the store still holds it), closes settings and the
    // sidebar, dismisses the notice and shows the main window.
    void openCompletedResult();

    // The whole command line the model was made with.
    [[nodiscard]] const std::vector<std::string>& arguments() const { return m_dependencies.arguments; }
    // The raw "appearance" preference, "dark" when unset (what web surfaces are built with).
    [[nodiscard]] std::string appearancePreference() const;

private:
    // The body of resultTimer.
    [[nodiscard]] static platform::Awaitable<void> runResultTimer(
        std::weak_ptr<AppModel> weak, std::weak_ptr<DrawingPanel> panel);

public:
    // ---- End of the result panel ----

    // ---- Live capture saving (AppModel+CaptureSaving.cpp) and the drawing overlay
    // (AppModel+DrawingOverlay.cpp) ----
    //
    // scheduleCapture() runs the one capture task of a recording (manualTask): later requests are
    // dropped while it runs, not queued. The capture time is read before the screenshot; after it
    // the session, the gesture's display and a draw request's display and token are tested again,
    // and what no longer fits is discarded silently. A draw request opens the drawing overlay
    // (showDrawing()); one whose screenshot arrives while the recording is stopping is saved as a
    // manual screenshot instead. The task clears manualTask and pendingDraw whatever the outcome;
    // a screenshot or save failure ends in captureSaveFailedMessage and one log line.
    //
    // saveCapture() turns a screenshot into a capture of the running session: a gesture gets its
    // fitted highlight and is compared with the earlier gesture captures (gestureEvidence); a
    // repeat only adds its time to the earlier capture's repeatedAt and a "repeated" line to
    // "gesture-events.jsonl". Otherwise the annotated JPEG is written atomically under a name of
    // its own ("capture-" + a new UUID + ".jpg", not the capture's id), the capture appended,
    // published, saved and reported. A manual capture without strokes gets the pointer ring
    // (ringPoints() around the screenshot's pointer). It throws at the step that failed (nothing
    // is rolled back). saveGestureEvent() appends one canonical line (sorted keys) to the session's
    // "gesture-events.jsonl", creating the file when missing (a failure to create it is
    // fileWriteUnknown).
    //
    // The drawing overlay: handleDrawShortcut() reacts to the draw shortcut's tap, hold and
    // release (a hold that opened the overlay owns it: releasing saves it, cancelling discards
    // it); showDrawing() lays the panel "annotation-overlay" over the screenshot's display with a
    // DrawingView whose callbacks hold the model and the view weakly and do nothing once the
    // recording's session changed. Every stroke change rewrites the drafts
    // ("annotation-draft.jpg" through "annotation-draft.next.jpg", then "annotation-draft.json");
    // no strokes remove them. A group of strokes is saved as one drawing capture whose time is its
    // earliest point and whose end is at least the recording time of the save; finishing saves
    // the rest and closes the overlay at once, cancelling fades it out (dismissDrawing()).
    // Main loop only; nothing here waits except the screenshot of the capture task.

    static constexpr const char* captureSaveFailedMessage
        = "Could not save the screenshot. Check available disk space and try again.";
    static constexpr const char* captureSaveFailedDiagnostic = "Could not save a live capture.";
    static constexpr const char* repeatedGestureFeedback = "Same area already captured";
    static constexpr const char* repeatedGestureMessage = "Highlight saved with the existing screenshot.";
    static constexpr const char* gestureSavedFeedback = "Highlight saved";
    static constexpr const char* drawingSavedFeedback = "Drawing saved";
    static constexpr const char* screenshotSavedFeedback = "Screenshot saved";
    static constexpr const char* gestureEventsName = "gesture-events.jsonl";
    // The pointer ring of a manual capture: 25 points, the last repeating the first, 10 display
    // points from the pointer.
    static constexpr int ringPointCount = 25;
    static constexpr double ringRadius = 10;
    static constexpr const char* draftFailedMessage = "Could not save the drawing draft. Check available disk space.";
    static constexpr const char* draftFailedDiagnostic = "Could not write the drawing draft.";
    static constexpr const char* drawingSaveFailedMessage = "Could not save the drawing. Try saving it again.";
    static constexpr const char* drawingSaveFailedDiagnostic = "Could not save the drawing.";
    static constexpr const char* draftImageName = "annotation-draft.jpg";
    static constexpr const char* draftStagingName = "annotation-draft.next.jpg";
    static constexpr const char* draftStrokesName = "annotation-draft.json";
    static constexpr const char* drawingOverlayIdentifier = "annotation-overlay";
    static constexpr int drawingOverlayLevel = 1000;
    static constexpr const char* releaseHintWords = "Release ";
    static constexpr const char* pressHintWords = "Press ";

    // Queues a screenshot: a draw request (draw), a gesture capture (gesture: its pointer path) or
    // a manual capture. Nothing while a capture task runs or without an active session.
    void scheduleCapture(bool draw, std::optional<std::vector<Point>> gesture);
    // Saves a screenshot taken `time` seconds into the recording as a capture of `kind` with these
    // strokes (see above). Nothing without an active session.
    void saveCapture(const ScreenShot& shot, double time, CaptureKind kind, const std::vector<std::vector<Point>>& strokes);
    void saveGestureEvent(const platform::UUID& sessionID, const platform::UUID& captureID, double time,
        const std::vector<std::vector<Point>>& strokes, bool repeated);
    // The closed ring of a manual capture around the screenshot's pointer, all points at `time`.
    [[nodiscard]] static std::vector<Point> ringPoints(const ScreenShot& shot, double time);
    // Opens the drawing overlay on a draw request's screenshot taken `time` seconds into the
    // recording. Nothing without an active session or without an application window list.
    void showDrawing(const ScreenShot& shot, double time);
    // (handleDrawShortcut() is declared with the shortcuts above.)

    // ---- Re-transcription (AppModel+Retranscription.cpp), the save folder choice
    // (AppModel+SaveFolder.cpp) and small members (AppModel+SmallMembers.cpp) ----
    //
    // retry() transcribes a stored session's "audio.caf" again with the whole-file transcriber
    // (or transcriptionProcessor), replaces its speech, drops its AI result, saves, publishes and
    // rewrites "prompt.txt". The updated session is built from the value passed in; busy keeps
    // other edits out while the task runs. Whatever happens, the task ends with busy false, the
    // ready phase and reload().
    //
    // The save folder: chooseSaveFolder() asks the folder chooser (Dependencies::folderChooser)
    // for a folder; its answer arrives later on the main loop, choosingSaveFolder being true until
    // then (and while a Documents permission request is pending). A folder inside Documents needs
    // the Documents permission asked once per choice when undetermined; the folder is applied
    // whatever the answer. applyChosenSaveFolder() makes it the preferred export root, validates
    // it (refreshSaveFolder()) and reports a real change as settingChanged "save_folder".

    static constexpr const char* retranscribingPhase = "Re-transcribing\u2026";
    static constexpr const char* transcriptUpdatedMessage = "Transcript updated. Click Copy to copy the updated result.";
    static constexpr const char* transcriptUpdateFailedMessage = "Could not update the transcript. Try again.";
    static constexpr const char* transcriptUpdateFailedDiagnostic = "Could not re-transcribe a session.";
    static constexpr const char* saveFolderPrompt = "Use folder";
    static constexpr const char* saveFolderPanelMessage
        = "New sessions will be saved here. Existing sessions stay where they are.";
    static constexpr const char* saveFolderFailedMessage = "Could not access the save folder. Choose another folder in Settings.";
    static constexpr const char* saveFolderFailedDiagnostic = "Could not validate the save folder.";
    static constexpr const char* documentsDeniedMessage = "Orvek can't use Documents. Allow Orvek in System Settings "
                                                          "\u203A Privacy & Security \u203A Files & Folders, then "
                                                          "choose the folder again.";

    // Re-transcribes the session from its saved narration; nothing (no task) while recording, busy
    // or while the session is being processed.
    std::optional<platform::Task<void>> retry(const Session& session);
    // Validates the save root: on success persists it (and shows the exports' fallback notice); on
    // failure shows saveFolderFailedMessage and keeps the preference.
    void refreshSaveFolder();
    // Lets the user choose the save folder; nothing while recording, busy or already choosing.
    void chooseSaveFolder();
    // Uses `folder` as the save folder, asking for Documents access first where needed.
    void useChosenSaveFolder(const std::filesystem::path& folder);
    // Opens the session's result folder (its export folder, else its session folder).
    void openFolder(const Session& session);
    // The current save root: the exports' preferred root, else the store's root.
    [[nodiscard]] std::filesystem::path saveRoot() const;
    // Shows the permission setup: refreshes every permission, brings the window titled with the
    // application's display name forward and activates the application.
    void permissionSettings();
    // Reports a setting change: the three base parameters with `extra` merged in (an extra value
    // wins over a base one of the same key).
    void reportSettingChange(const std::string& name, const std::string& previous, const std::string& value,
        const AnalyticsPayload::Parameters& extra);

private:
    [[nodiscard]] platform::Awaitable<void> retranscribe(Session session);
    void applyChosenSaveFolder(const std::filesystem::path& folder, bool inDocuments);

public:
    // The preferences store the settings live in (the window chrome reads its design revision there).
    [[nodiscard]] const std::shared_ptr<platform::PreferencesStore>& preferences() const { return m_dependencies.preferences; }

    // ---- Recording admission and start (AppModel+RecordingStart.cpp), presentation and the
    // recorded display (AppModel+RecordingPresentation.cpp), the save folder
    // (AppModel+SaveFolder.cpp) ----
    //
    // toggle() (declared with the shortcuts above) stops a running recording, else starts one in
    // startTask unless busy or a session is being processed; onToggle, when installed, replaces it.
    //
    // start(): the whole start of a recording, on the main loop. It re-runs the admission after
    // each of its waits (speech preparation, permission refresh, the hop to the frame writer) and
    // tests quitting and the service policy once more after the recorder started. Each failure
    // goes through one path by stage (storage, microphone, capture): the recorder and the movie
    // cancelled, recording_failed, the stage's diagnostic line and message, the session (when one
    // was created) marked "failed" with the message as its notice, saved and published. While the
    // host quits the half-made session is deleted instead, silently. Every exit ends with the
    // clean-up: starting false, no presentation, the native HUD and border hidden unless recording.
    // The permission branches open the permission setup instead and are no failures.
    //
    // The presentation handshake (prepareRecordingPresentation()) runs just before the recorder's
    // start cue: a new recordingPresentationID, the display under the pointer chosen, the front
    // end asked to publish; in Electron mode it waits (10 ms steps, at most 5 s of uptime) until
    // the front end reported "hud" (and "glow" when capture is on) for that identifier.

    static constexpr const char* startingPhase = "Starting recording\u2026";
    static constexpr const char* recordingPhase = "Recording";
    static constexpr const char* finishingLastRecordingMessage = "Finishing your last recording. Try again in a moment.";
    static constexpr const char* saveFolderPathKey = "saveFolderPath";
    static constexpr const char* hudIdentifier = "recording-hud";
    static constexpr double hudWidth = 432;
    static constexpr double hudHeight = 80;
    static constexpr int hudLevel = 1001;
    // How long the handshake waits for the front end's surfaces, and its polling step.
    static constexpr std::chrono::seconds presentationTimeout { 5 };
    static constexpr std::chrono::milliseconds presentationPoll { 10 };

    // A start failure's stage, with its message and diagnostic line.
    enum class StartStage { storage, microphone, capture };
    [[nodiscard]] static const char* startFailureMessage(StartStage stage);
    [[nodiscard]] static const char* startFailureDiagnostic(StartStage stage);

    [[nodiscard]] platform::Awaitable<void> start();
    // The live movie of the running recording; none without capture.
    std::shared_ptr<WalkthroughMovie> movie;
    // The running start or stop begun by toggle() (empty before the first).
    platform::Task<void> startTask;
    platform::Task<void> stopTask;
    // Writes the export folder manager's preferred root to "saveFolderPath" and raises
    // storageRevision; nothing without an export folder manager.
    void persistSaveFolder();

    [[nodiscard]] platform::Awaitable<bool> prepareRecordingPresentation();
    // The front end reports a drawn recording surface; a report for another presentation or
    // another surface name than "hud" and "glow" is ignored.
    void recordingSurfacePresented(const std::string& presentationID, const std::string& surface);
    void showHUD();
    void selectRecordingDisplay(const platform::ScreenInfo& screen, RecordingDisplayTarget::Input input);
    // elapsed on every call; the meter level only when it differs from the shown one (its observers
    // redraw the HUD); elapsedSecond only when the whole second changes.
    void updateRecordingMeter(double time, float rms);
    // The glowing border around the recorded display (the "recording-border" panel, made once and
    // re-framed) and the HUD's place at the bottom centre of a screen: lifted 8 points above the
    // visible frame's bottom, or 30 points below the frame's bottom while a capture preview is open
    // and the pointer is not over it; animated only when the HUD is visible and motion is not
    // reduced. Electron mode: the host event "recordingDisplay" only (the border: the recorded
    // display's number; the HUD: the screen's; null when none).
    void showBorder(const platform::ScreenInfo& screen);
    void positionHUD(const platform::ScreenInfo& screen, std::optional<bool> preview = std::nullopt);
    // A click at `point` (screen coordinates) records the first screen holding it; none: nothing.
    void selectDisplayAt(platform::ScreenPoint point);
    // The screen a panel frame lies on (its centre's, else the one it overlaps most).
    [[nodiscard]] std::optional<platform::ScreenInfo> screenOfFrame(const platform::ScreenRect& frame) const;
    // Opens the settings (showSettings()) and asks the front end to show the recording shortcut:
    // shortcutSettingsRequest becomes a new UUID's text.
    void showRecordingShortcutSettings();
    // Closes the capture preview: the hover task ended, the HUD back in its lifted place on the
    // preview's screen (else the HUD's, else the main one). Electron mode: "closePreview" only.
    void closeCapturePreview();
    static constexpr const char* borderIdentifier = "recording-border";
    static constexpr int borderLevel = 999;
    // The border panel's window is a band this many points wide along the display's edges: the
    // "glow" surface draws its frame and soft inner shadow there, and the screen inside the band
    // is no part of the window (Panel::setEdgeBand()).
    static constexpr double borderEdgeBand = 32;
    // Removes the display-choice click monitors.
    void stopDisplayClickMonitoring();
    // The screen under the pointer (first in the screen order), else with `orMain` the main one.
    [[nodiscard]] std::optional<platform::ScreenInfo> screenUnderPointer(bool orMain) const;

private:
    [[nodiscard]] bool admitRecording();
    // Steps 3 to 43 of start(); the clean-up follows them whatever way they end.
    [[nodiscard]] platform::Awaitable<void> startSteps();
    // The recorded display, the click monitors, the HUD, the pointer timer and the sampling tasks.
    void goLive(bool captureOn);
    // The windows and event monitors of the recording surfaces, from the dependencies.
    void prepareRecordingSurfaces();
    // The failure path of start(); the clean-up runs after it.
    // `created` is the session the store made when it is not (yet) the active one.
    [[nodiscard]] platform::Awaitable<void> failStart(StartStage stage, std::optional<Session> created);
    void finishStart();
    [[nodiscard]] bool captureEnabled() const;
    [[nodiscard]] bool presentationRefused() const { return hostPreparingToQuit || recordingBlocked; }
    std::shared_ptr<platform::ApplicationWindows> m_windows;
    std::shared_ptr<platform::EventMonitors> m_eventMonitors;

    // The capture task's body (scheduleCapture()): the session, display target and draw token
    // noted when it was scheduled.
    [[nodiscard]] platform::Awaitable<void> runScheduledCapture(platform::UUID sessionID, RecordingDisplayTarget target,
        platform::UUID token, bool draw, std::optional<std::vector<Point>> gesture);
    // The view of the open drawing overlay; nullptr when none is open.
    [[nodiscard]] std::shared_ptr<DrawingView> openDrawingView() const;
    // The draw shortcut's key text after the hint's words, on the open drawing's view.
    void setDrawingHint(const char* words);
    // The overlay's callbacks: the drafts of `strokes` in `folder`, the group save of `strokes` of
    // the drawing opened at `openedAt`. Both do nothing (the save answers false) once the running
    // session is not `sessionID`.
    void writeDrawingDraft(const platform::UUID& sessionID, const DrawingView& view,
        const std::vector<std::vector<Point>>& strokes, const std::filesystem::path& folder);
    [[nodiscard]] bool saveDrawingGroup(const platform::UUID& sessionID, const DrawingView& view,
        const std::vector<std::vector<Point>>& strokes, double openedAt);

private:
    explicit AppModel(Dependencies dependencies);

    // Construction steps 6 to 12 (storage, permission controller, store and export roots) and 14
    // (the services).
    void prepareStorage();
    void setUpExportRoots(const std::filesystem::path& applicationSupport, const AppIdentity& identity);
    void startServices();
    [[nodiscard]] const platform::UserDirectories& directories() const;
    [[nodiscard]] platform::Bundle mainBundle() const;
    [[noreturn]] void storageFailure(const std::string& message);
    void reportShortcutChange(const std::string& id, const std::string& previous, const std::string& value,
        const std::string& type, const std::string& previousShortcut, const std::string& newShortcut);

    void updateAIStatus(AIStage stage, const platform::UUID& operation);
    [[nodiscard]] static platform::Awaitable<void> reportAIStatus(
        std::weak_ptr<AppModel> weak, AIStage stage, platform::UUID operation);
    [[nodiscard]] std::shared_ptr<AIProvider> buildProvider(std::shared_ptr<AIProviderRefusal> refusal) const;
    [[nodiscard]] platform::Awaitable<void> runAIRetry(platform::UUID sessionID);
    // Product analytics of the product services; nullptr while they are absent.
    [[nodiscard]] ProductAnalytics* productAnalytics() const;

    // Sends settingChanged with the parameters when the analytics validation accepts them.
    void trackSettingChange(const AnalyticsPayload::Parameters& parameters);
    // Reports one setting change (name, previous and new value).
    void reportSettingChange(const std::string& name, const std::string& previous, const std::string& value);
    // Hands the capture options to the permission controller, which re-decides whether the
    // completed permission setup must reopen.
    void handOptionsToPermissions();

    Dependencies m_dependencies;
    bool m_fixtureMode = false;
    bool m_freshInstall = false;
    std::string m_message;
    CaptureOptions m_options;
    bool m_showStrokeNumbers = true;
    AIOptions m_aiOptions;
    bool m_aiAvailable = true;
    std::int64_t m_retentionDays = defaultRetentionDays;
};

} // namespace orvek
