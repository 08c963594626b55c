#pragma once

// The one owner of what the application knows about its three permissions: which state each is in
// and whether this process can really use it (details), whether the permission setup surface is
// to be shown (visible()), and the System Settings guide that lays two panels over the settings
// window while the user switches a permission on there.
//
// Sources of what is published, per kind:
//   - microphone: always this process's own state (Probes::current); the state a newly started
//     process reports is kept apart as configuredMicrophoneState() (unknown after a failed probe);
//   - screen recording and accessibility: the fresh-process probe's state (Probes::fresh), this
//     process's own when that probe fails;
//   - usable: Probes::usability for the kind and its state.
//
// Refreshes: refresh(force, kind) starts one refresh run, or joins the one in progress (a forced
// request makes that run stale: it publishes nothing more and a complete forced run follows it
// when it ends; a request without force is then dropped). A run without force reuses states found
// less than 1 s ago. A run that completes while current re-checks a completed setup, ends
// `checking`, clears `error`, gives the setup completion notice and closes the guide once its kind
// is granted (showing the setup surface again). Callers that need fresh details wait for
// refreshTask(), and again while one is present.
//
// What starts refreshes (never in fixture mode): construction; the application becoming active;
// the workspace activating an application while a guide is open (the guide is then placed again);
// permission-change signals (QZConsumePermissionChange, polled every 0.25 s while the setup
// surface or the guide shows, coalesced to one refresh per 2 s); every 5 s while the controller
// holds open a setup surface it reopened itself; the guide every 2 s for its own kind, without
// force; the end of a drag in the guide.
//
// Setup: completedSetup() is stored under "permissionsSetupComplete" by finishSetup() (a fresh
// install removes it) and never set back. onSetupCompleted runs once each time the setup surface
// goes away, again only after it was visible in between.
//
// Requests (PermissionController+Requests.cpp): request() asks the system for a kind under a 30 s
// deadline through the permission bridge's store (the microphone only while undecided), tells
// from the outcome whether the system showed its own dialog (a screen-recording refusal within
// 0.3 s counts only when ScreenPermissionPrompt saw a new window), and when it did not and the
// kind is still missing sends the user to the settings with the guide (the settings hand-off). A
// kind stays in requesting() until its outcome is in requestResults(), accessibility one second
// longer; a full refresh follows. prepareAppRequest() and finishAppRequest() give the same
// hand-off to a front end that asked the system itself.
//
// The guide (PermissionController+Guide.cpp): openSettings() opens the kind's pane and begins the
// guide; the guide follows the largest System Settings window every 0.5 s (a strip 132 points high
// inside it, a drag demonstration 220 points taller above it until the icon was dropped, never for
// the microphone), shows only while System Settings is in front, keeps its panels in place while
// the window is missing and closes 3 s after the window went (120 s when none was ever found).
// The strip's panel holds the guide card (PermissionDragGuide), the demonstration's panel
// PermissionDragDemo; each content view takes its panel's size. Window-list rectangles (top-left
// origin) become panel rectangles (bottom-left origin) through the one flip of ScreenGeometry.h,
// with the first screen's maxY as the top (0 without screens).
//
// Fixture mode shows the setup surface with every kind denied and starts nothing: no observer, no
// timer, no refresh, no guide.
//
// Lifetime: create() gives a shared controller. Timers and observers hold it weakly; a refresh run
// holds it until the run ends; the pending change-signal refresh holds it weakly. Destroying it
// stops both observers, both timers and that pending refresh, and hides the guide's panels.
//
// Executors: the main loop, for every member, callback and task.

#include "CaptureCore/Permissions/PermissionKind.h"
#include "CaptureCore/Session/CaptureOptions.h"
#include "OrvekNative/Permissions/PermissionProbe.h"
#include "OrvekNative/Permissions/ScreenPermissionPrompt.h"
#include "OrvekNative/Screen/FloatingPanel.h"
#include "OrvekNative/Shell/AppIdentity.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/Timer.h"
#include "Platform/Preferences/Preferences.h"
#include "Platform/Time/Clock.h"
#include "Platform/UI/DragOperation.h"
#include "Platform/UI/Published.h"
#include "Platform/Workspace/Workspace.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvek {

namespace platform {
class NotificationCenter;
}

// The sources of permission states, one seam so tests decide when each answers.
struct PermissionControllerProbes {
    // The states a newly started process sees, of one kind or (nothing) all; may throw.
    std::function<platform::Awaitable<FreshPermissionStates>(std::optional<PermissionKind>)> fresh;
    // This process's own state of a kind.
    std::function<PermissionState(PermissionKind)> current;
    // Whether this process can use the kind in the given state.
    std::function<platform::Awaitable<bool>(PermissionKind, PermissionState)> usability;
    // Forgets cached usability of these kinds.
    std::function<void(const std::set<PermissionKind>&)> invalidate;

    // PermissionProbe::fresh and ::current, and one ExecutorPermissionProbe with its standard
    // checks on `clock`.
    [[nodiscard]] static PermissionControllerProbes standard(std::shared_ptr<const platform::Clock> clock);
};

// What the controller uses of the system; every empty member is the process's own.
struct PermissionControllerEnvironment {
    PermissionControllerProbes probes; // each empty member: the standard one
    std::shared_ptr<const platform::Clock> clock;
    // Where the activation notices arrive.
    platform::NotificationCenter* notifications = nullptr;
    // Opens the settings address; empty: the permission bridge's workspace.
    std::shared_ptr<platform::Workspace> workspace;
    // The application's panels and the screen list; required outside fixture mode.
    std::shared_ptr<platform::ApplicationWindows> windows;
    // The application the guide's row shows and drags; none: the main bundle's identity.
    std::optional<AppIdentity> identity;
    // The guide shows a still picture of its row ("--snapshot" among the process arguments).
    bool stillGuideRow = false;
};

class PermissionController : public std::enable_shared_from_this<PermissionController> {
public:
    enum class Fixture : bool { no, yes };
    enum class FreshInstall : bool { no, yes };
    enum class Force : bool { no, yes };
    enum class WaitForSettings : bool { no, yes };

    static constexpr std::string_view setupCompleteKey = "permissionsSetupComplete";
    // The bundle identifier of the system settings application, whose window the guide follows.
    static constexpr const char* settingsIdentifier = "com.apple.systempreferences";
    // The identifiers of the guide's two panels, after the views they hold.
    static constexpr std::string_view guidePanelIdentifier = "PermissionDragGuide";
    static constexpr std::string_view demoPanelIdentifier = "PermissionDragDemo";

    static constexpr std::chrono::milliseconds monitorInterval { 250 };
    static constexpr std::chrono::milliseconds followInterval { 500 };
    static constexpr double cacheAge = 1; // seconds a refresh without force reuses states
    static constexpr double noticeInterval = 2; // seconds between change-signal refreshes
    static constexpr double reopenedProbeInterval = 5;
    static constexpr double guideProbeInterval = 2;
    static constexpr double missingAfterSeen = 3; // seconds without the settings window, once found
    static constexpr double missingNeverSeen = 120;
    // The guide's two panels: size at creation and level.
    static constexpr platform::ScreenSize guidePanelSize { 480, 132 };
    static constexpr platform::ScreenSize demoPanelSize { 480, 352 };
    static constexpr int guidePanelLevel = platform::Panel::floatingLevel;
    static constexpr int demoPanelLevel = platform::Panel::floatingLevel + 1;
    // How much taller than the strip the demonstration is.
    static constexpr double demoExtraHeight = 220;
    // A native request's deadline, and how much longer accessibility stays in requesting().
    static constexpr std::chrono::seconds requestTimeout { 30 };
    static constexpr std::chrono::seconds accessibilityRequestHold { 1 };

    using Probes = PermissionControllerProbes;
    using Environment = PermissionControllerEnvironment;

    // The outcome of the latest request of a kind.
    struct RequestResult {
        bool openedSettings = false;
        bool timedOut = false;

        bool operator==(const RequestResult&) const = default;
    };

    // Outside fixture mode this starts the observers, the monitor and the first full refresh.
    [[nodiscard]] static std::shared_ptr<PermissionController> create(Fixture fixture, CaptureOptions options,
        std::shared_ptr<platform::PreferencesStore> defaults, FreshInstall freshInstall, Environment environment = {});
    ~PermissionController();
    PermissionController(const PermissionController&) = delete;
    PermissionController& operator=(const PermissionController&) = delete;

    // Published state: observe() calls the observer after every change of any of it.
    [[nodiscard]] platform::ui::Subscription observe(std::function<void()> observer);
    // Calls the observer after every change of details() (once per kind written).
    [[nodiscard]] platform::ui::Subscription observeDetails(std::function<void()> observer);
    [[nodiscard]] const PermissionDetails& details() const { return m_details; }
    [[nodiscard]] const std::set<PermissionKind>& requesting() const { return m_requesting; }
    [[nodiscard]] bool checking() const { return m_checking; }
    [[nodiscard]] const std::string& error() const { return m_error; }
    [[nodiscard]] std::optional<PermissionKind> guideKind() const { return m_guideKind; }
    [[nodiscard]] bool dragged() const { return m_dragged; }
    [[nodiscard]] bool showingSetup() const { return m_showingSetup; }
    // The app model's permission-settings action shows the setup surface.
    void setShowingSetup(bool showing);
    [[nodiscard]] bool completedSetup() const { return m_completedSetup; }
    // Whether the permission setup surface is shown.
    [[nodiscard]] bool visible() const { return m_checking || m_showingSetup || !m_completedSetup; }

    // Starts or joins a refresh run (nothing: all kinds); returns at once.
    void refresh(Force force, std::optional<PermissionKind> kind = std::nullopt);
    // The run in progress (empty when none).
    [[nodiscard]] const platform::Task<void>& refreshTask() const { return m_refreshTask; }
    // Completes setup when the policy allows it with these options; otherwise nothing.
    void finishSetup(const CaptureOptions& options);
    // Re-checks a completed setup against details() and options(): reopens the setup surface when
    // the policy no longer holds, closes it again when it holds and the controller had reopened it.
    void reconcileCompletedSetup();

    [[nodiscard]] const CaptureOptions& options() const { return m_options; }
    void setOptions(const CaptureOptions& options) { m_options = options; }
    [[nodiscard]] const std::map<PermissionKind, RequestResult>& requestResults() const { return m_requestResults; }
    [[nodiscard]] PermissionState configuredMicrophoneState() const { return m_configuredMicrophoneState; }
    [[nodiscard]] const std::shared_ptr<const platform::Clock>& clock() const { return m_clock; }
    // Called when the setup surface goes away.
    std::function<void()> onSetupCompleted;

    // Requests. request() returns at once (nothing in fixture mode or while the kind is being
    // requested). finishAppRequest() answers (openedSettings, timedOut) for a request a front end
    // made itself, `before` and `appAfter` as it read them, `elapsed` in seconds; the caller keeps
    // the controller alive until it answers.
    void request(PermissionKind kind);
    void prepareAppRequest(PermissionKind kind);
    platform::Awaitable<RequestResult> finishAppRequest(
        PermissionKind kind, PermissionState before, PermissionState appAfter, bool granted, bool timedOut, double elapsed);

    // The guide. openSettings() answers whether the kind's pane opened (and the guide began);
    // otherwise error() says so.
    bool openSettings(PermissionKind kind);
    void beginGuide(PermissionKind kind, WaitForSettings wait);
    void showGuide();
    void positionGuide();
    void closeGuide();
    // The user's drag of the application icon out of the guide ended with `operation`.
    void finishDrag(platform::DragOperation operation);
    // The guide view sets this while the icon is being dragged; positioning pauses meanwhile.
    [[nodiscard]] bool dragInProgress() const { return m_dragInProgress; }
    void setDragInProgress(bool inProgress) { m_dragInProgress = inProgress; }
    [[nodiscard]] const std::shared_ptr<FloatingPanel>& guidePanel() const { return m_guidePanel; }
    [[nodiscard]] const std::shared_ptr<FloatingPanel>& demoPanel() const { return m_demoPanel; }
    // What the guide card shows: the application of its row, and whether the row is a still picture.
    [[nodiscard]] const AppIdentity& identity() const { return m_identity; }
    [[nodiscard]] bool stillGuideRow() const { return m_stillGuideRow; }

private:
    // A point on the uptime clock; nothing is the distant past.
    using Instant = std::optional<std::chrono::nanoseconds>;

    PermissionController(Fixture fixture, CaptureOptions options, std::shared_ptr<platform::PreferencesStore> defaults,
        Environment environment);

    void start();
    // A task that calls `handler` for every notice named `name`, holding the controller weakly.
    void observeNotice(const std::string& name, void (PermissionController::*handler)());
    // A repeating main-loop timer that calls `tick`, holding the controller weakly.
    [[nodiscard]] platform::Timer repeatingTimer(std::chrono::nanoseconds interval, void (PermissionController::*tick)());
    void applicationBecameActive();
    void applicationActivated();
    void changed();
    [[nodiscard]] std::chrono::nanoseconds now() const;
    [[nodiscard]] double secondsSince(const Instant& instant) const;
    void setError(std::string error);

    void monitorTick();
    void permissionChanged();
    void startRun(Force force, std::optional<PermissionKind> kind);
    platform::Awaitable<void> run(std::int64_t generation, Force force, std::optional<PermissionKind> kind);
    void endRun(std::int64_t generation);
    void setupCompletionNotice();

    platform::Awaitable<void> performRequest(PermissionKind kind);
    // The fresh-process probe's state of the kind; nothing when it fails or lacks the kind.
    platform::Awaitable<std::optional<PermissionState>> freshState(PermissionKind kind);
    // After a request: the microphone as this process sees it, another kind as a fresh process
    // does (this process's view when the probe gives none).
    platform::Awaitable<PermissionState> stateAfterRequest(PermissionKind kind);
    // Opens the settings, or begins a guide that waits for them, when the request needs it;
    // answers whether the settings were opened.
    bool settingsHandoff(PermissionKind kind, PermissionState after, bool timedOut, bool dialogPresented);

    [[nodiscard]] std::shared_ptr<FloatingPanel> makeGuidePanel(std::string_view identifier,
        platform::ScreenSize size, int level, bool clickThrough) const;
    void followTick();
    void hideGuidePanels();

    const bool m_fixture;
    CaptureOptions m_options;
    std::shared_ptr<platform::PreferencesStore> m_defaults;
    Probes m_probes;
    std::shared_ptr<const platform::Clock> m_clock;
    platform::NotificationCenter* m_notifications;
    std::shared_ptr<platform::Workspace> m_workspace;
    std::shared_ptr<platform::ApplicationWindows> m_windows;
    AppIdentity m_identity;
    bool m_stillGuideRow = false;

    // Published.
    platform::ui::Published<std::uint64_t> m_revision;
    platform::ui::Published<std::uint64_t> m_detailsRevision;
    PermissionDetails m_details;
    std::set<PermissionKind> m_requesting;
    bool m_checking = true;
    std::string m_error;
    std::optional<PermissionKind> m_guideKind;
    bool m_dragged = false;
    bool m_showingSetup = false;
    bool m_completedSetup = false;

    std::map<PermissionKind, RequestResult> m_requestResults;
    std::optional<ScreenPermissionPrompt::WindowIDs> m_appScreenRequestWindows;
    FreshPermissionStates m_freshStates;
    PermissionState m_configuredMicrophoneState = PermissionState::unknown;
    Instant m_freshAt;
    platform::Timer m_permissionMonitor;
    std::vector<platform::Task<void>> m_observers;
    Instant m_lastProbe;
    Instant m_lastNoticeProbe;
    platform::Task<void> m_refreshTask;
    platform::Task<void> m_notificationTask;
    std::int64_t m_generation = 0;
    bool m_setupCompletionNotified = false;
    bool m_setupReopenedByCheck = false;

    // The guide.
    std::shared_ptr<FloatingPanel> m_guidePanel;
    std::shared_ptr<FloatingPanel> m_demoPanel;
    platform::Timer m_followTimer;
    bool m_dragInProgress = false;
    bool m_observedSettingsInactive = true;
    bool m_sawSettings = false;
    Instant m_missingSettingsSince;
};

} // namespace orvek
