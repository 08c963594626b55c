#pragma once

// The microphone recovery surfaces of the front end: the input-device chooser
// ("audioDeviceSelect"), the notice that the microphone could not start ("microphoneStartFail")
// and the notice that a recording heard no speech ("dictationFail"). The app model owns exactly
// one (AppModel::microphoneRecovery).
//
// Showing: show() first dismisses whatever was showing. In Electron mode ("--electron-helper") it
// only raises the host event "microphoneRecovery" with {"surface": <name>} (no other key) and
// remembers the model, so that dismiss() can raise "dismissMicrophoneRecovery" for that showing
// and for no other. In the window application it opens a borderless floating panel (level 3, on
// every workspace and beside full-screen windows, kept when the application is inactive): 244 × 112
// points for the chooser, 404 × 182 for a notice, its bottom-left corner at the horizontal middle
// of the visible frame of the screen under the pointer (else the main screen) less half its
// width, 24 points above that frame's bottom (bottom-left coordinates; no screen: the origin
// stays). Its content is the surface hosted by Environment::makeSurface in the stored appearance,
// and it is made key and brought front. Two event monitors go with it: a local one (left and right
// mouse down, key down: mask 1034) and a global one (left and right mouse down: mask 10):
//   - Escape (53): dismissed; Return (36): the chooser is dismissed, a notice turns into the
//     chooser; both keys are consumed. Other keys pass unchanged.
//   - A mouse down in the panel passes; one in another window of the application, or in another
//     application, dismisses (the click still passes).
//
// Device list: while the chooser shows, the model's audioDevices is emptied with
// audioDevicesLoading set, and device monitoring runs (in both modes); every list it reports, on
// any thread, is posted to the main loop and published there (audioDevicesLoading cleared). When
// monitoring does not start the list is read once instead. A facade call that throws (the
// dictation facade before the application configured it) counts as monitoring not started, an
// empty list or a failed change.
//
// Selecting: select() with the UID of a listed device, while the chooser shows and no change runs:
// the default device just closes the chooser (no change, no analytics); any other is switched to
// by the running recording (AppModel::switchRecordingMicrophone) or made the system input
// (Facade::setAudioDevice). Success sends "setting_changed" {"setting_name": "microphone",
// "previous_value": "system_default", "new_value": "selected"} when that payload is valid, then
// dismisses; failure sets the model's message (switchFailedMessage while recording, else
// selectFailedMessage) and keeps the chooser open for another choice.
//
// Staleness: every showing has a fresh generation token (each dismiss() issues a new one); every
// monitor, list callback and task carries the token it started with and does nothing once it
// differs. Device monitoring is started only for the chooser and stopped by the dismiss() that
// ends it; each start or stop is a lifecycle task that first awaits the one before it, so they
// never overlap and run in the order they were asked for.
//
// Lifetime: create() with make-shared semantics; tasks, monitors and callbacks hold the
// controller and the model weakly. Destruction removes the monitors and closes the panel.
// Executors: the main loop for every member, monitor handler and task.

#include "Platform/Async/Forward.h"
#include "Platform/Async/Task.h"
#include "Platform/Events/EventMonitors.h"
#include "Platform/Json/Json.h"
#include "Platform/UUID/UUID.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvek {

namespace platform {
class ApplicationWindows;
class View;
}

class AppModel;
class DrawingPanel;

class MicrophoneRecoveryController final : public std::enable_shared_from_this<MicrophoneRecoveryController> {
public:
    static constexpr const char* chooserSurface = "audioDeviceSelect";
    static constexpr const char* startFailedSurface = "microphoneStartFail";
    static constexpr const char* noSpeechSurface = "dictationFail";
    static constexpr double chooserWidth = 244;
    static constexpr double chooserHeight = 112;
    static constexpr double noticeWidth = 404;
    static constexpr double noticeHeight = 182;
    static constexpr int panelLevel = 3;
    // The panel's bottom edge above the bottom of the screen's visible frame.
    static constexpr double bottomGap = 24;
    // Left and right mouse down and key down; left and right mouse down.
    static constexpr std::uint64_t localEventMask = 1034;
    static constexpr std::uint64_t globalEventMask = 10;
    static constexpr std::uint16_t escapeKeyCode = 53;
    static constexpr std::uint16_t returnKeyCode = 36;
    // The chooser's fitted height: the page's height plus the padding, within these limits.
    static constexpr double fitPadding = 4;
    static constexpr double fitMinimumHeight = 28;
    static constexpr double fitMaximumHeight = 112;
    static constexpr const char* switchFailedMessage
        = "The microphone could not be switched. Recording continues with the previous input.";
    static constexpr const char* selectFailedMessage
        = "The microphone could not be selected. Check that it is connected and try again.";

    // What the controller uses of the dictation facade (DictationAPI); any member may be called
    // again before an earlier call ended only in the order the lifecycle chain allows.
    struct Facade {
        // Starts device monitoring; the function receives each device list (an array of device
        // dictionaries) on any thread. True when monitoring started.
        std::function<platform::Awaitable<bool>(std::function<void(platform::Json)>)> startAudioDeviceMonitoring;
        std::function<platform::Awaitable<platform::Json>()> listAudioDevices;
        std::function<platform::Awaitable<void>()> stopAudioDeviceMonitoring;
        // Makes the device with the UID the system input; false when it cannot.
        std::function<platform::Awaitable<bool>(std::string)> setAudioDevice;

        // The dictation facade's own operations.
        [[nodiscard]] static Facade dictationAPI();
    };

    // Makes the view hosting the front end's surface (a name above) for the model in an appearance.
    using MakeSurface = std::function<std::shared_ptr<platform::View>(
        AppModel& model, const std::string& surface, const std::string& appearance)>;

    struct Environment {
        // Empty members: the dictation facade's.
        Facade facade;
        // Where the panel is made; null: no panel and no event monitors (a process without windows).
        std::shared_ptr<platform::ApplicationWindows> windows;
        // The monitors of the panel's keys and clicks; null: none are watched.
        std::shared_ptr<platform::EventMonitors> eventMonitors;
        // Empty: the panel gets no content view.
        MakeSurface makeSurface;
    };

    [[nodiscard]] static std::shared_ptr<MicrophoneRecoveryController> create(Environment environment);
    ~MicrophoneRecoveryController();
    MicrophoneRecoveryController(const MicrophoneRecoveryController&) = delete;
    MicrophoneRecoveryController& operator=(const MicrophoneRecoveryController&) = delete;

    // The surface name for the two switches.
    [[nodiscard]] static std::string surface(bool selecting, bool startFailed);

    void show(AppModel& model, bool selecting, bool startFailed);
    void dismiss();
    void select(const std::string& uid, AppModel& model);
    // The chooser page reports its content height: the open chooser panel becomes chooserWidth
    // wide and height + fitPadding high (within the limits), its bottom-left corner kept. Ignored
    // when the chooser is not showing, there is no panel or the height is not finite.
    void fitAudioDeviceSelect(double height);

    // State.
    [[nodiscard]] bool shown() const { return m_shown; }
    [[nodiscard]] bool selecting() const { return m_selecting; }
    [[nodiscard]] bool changingDevice() const { return m_changingDevice; }
    [[nodiscard]] const platform::UUID& generation() const { return m_generation; }
    [[nodiscard]] const std::shared_ptr<DrawingPanel>& panel() const { return m_panel; }
    // The latest device-monitoring task and the latest device change (empty before the first).
    [[nodiscard]] const platform::Task<void>& lifecycle() const { return m_lifecycle; }
    [[nodiscard]] const platform::Task<void>& change() const { return m_change; }

private:
    explicit MicrophoneRecoveryController(Environment environment);

    void openPanel(AppModel& model, const std::string& surface, bool selecting);
    void installMonitors(std::weak_ptr<AppModel> model);
    void removeMonitors();
    // Chains a lifecycle task that starts monitoring for the showing of `token`, or stops it.
    void startMonitoring(std::weak_ptr<AppModel> model, platform::UUID token);
    void stopMonitoring();
    // Publishes a device list for the showing of `token` when it is still current.
    void publishDevices(const std::weak_ptr<AppModel>& model, const platform::UUID& token, const platform::Json& list);
    // The local monitor's answer for a live controller.
    std::optional<platform::ApplicationEvent> handleLocalEvent(
        const platform::ApplicationEvent& event, const std::weak_ptr<AppModel>& model);

    [[nodiscard]] static platform::Awaitable<void> runMonitoringStart(std::weak_ptr<MicrophoneRecoveryController> weak,
        platform::Task<void> previous, std::weak_ptr<AppModel> model, platform::UUID token);
    [[nodiscard]] static platform::Awaitable<void> runMonitoringStop(platform::Task<void> previous, Facade facade);
    [[nodiscard]] static platform::Awaitable<void> runChange(std::weak_ptr<MicrophoneRecoveryController> weak,
        std::weak_ptr<AppModel> model, std::string uid, bool recording, platform::UUID token);

    Environment m_environment;
    std::shared_ptr<DrawingPanel> m_panel;
    platform::UUID m_generation = platform::UUID::generate();
    platform::Task<void> m_lifecycle;
    std::optional<platform::EventMonitorToken> m_localEvents;
    std::optional<platform::EventMonitorToken> m_globalEvents;
    std::shared_ptr<platform::EventMonitors> m_monitorsInUse; // the monitors the tokens belong to
    std::weak_ptr<AppModel> m_electronModel;
    bool m_selecting = false;
    bool m_changingDevice = false;
    bool m_shown = false;
    platform::Task<void> m_change;
};

} // namespace orvek
