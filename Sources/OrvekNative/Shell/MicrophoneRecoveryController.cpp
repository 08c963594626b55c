/*
 * Shows the chooser or notice as a floating panel, or in Electron mode as a host event, and keeps
 * the model's device list filled while the chooser is up. Control runs from show() through
 * openPanel(), installMonitors() and startMonitoring(); dismiss() undoes all of it and is also the
 * first step of the next show(). Work that outlives a call runs as coroutines on the main
 * executor, which hold the controller weakly and compare m_generation before touching its state.
 * m_lifecycle chains starts and stops of device monitoring, while m_change holds a device switch,
 * which does not wait for that chain.
 */
#include "OrvekNative/Shell/MicrophoneRecoveryController.h"

#include "CaptureCore/Services/AnalyticsPayload.h"
#include "CaptureCore/Services/ProductEvent.h"
#include "DictationCore/Facade/DictationAPI.h"
#include "OrvekNative/App/AppModel.h"
#include "OrvekNative/Screen/FloatingPanel.h"
#include "Platform/Async/Executors.h"
#include "Platform/Async/MainLoop.h"
#include "Platform/Events/EventMonitorsModel.h"
#include "Platform/UI/Panel.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace orvek {

using platform::ApplicationEvent;
using platform::ApplicationEventType;
using platform::Awaitable;
using platform::Json;

namespace {

// The device dictionaries of a facade answer (anything but an array: none).
std::vector<Json> recoveryDeviceList(const Json& list)
{
    std::vector<Json> devices;
    if (list.is_array()) {
        // Entries are copied unchecked; select() skips one that is not an object.
        for (const auto& device : list) {
            devices.push_back(device);
        }
    }
    return devices;
}

} // namespace

MicrophoneRecoveryController::Facade MicrophoneRecoveryController::Facade::dictationAPI()
{
    Facade facade;
    facade.startAudioDeviceMonitoring = [](std::function<void(Json)> emit) -> Awaitable<bool> {
        co_return co_await DictationAPI::startAudioDeviceMonitoring(emit);
    };
    facade.listAudioDevices = [] { return DictationAPI::listAudioDevices(); };
    facade.stopAudioDeviceMonitoring = [] { return DictationAPI::stopAudioDeviceMonitoring(); };
    facade.setAudioDevice = [](std::string uid) { return DictationAPI::setAudioDevice(std::move(uid)); };
    return facade;
}

// Fills only the empty facade members, so a caller can replace one operation and keep the real
// ones for the rest: with just setAudioDevice given, the other three come from DictationAPI.
std::shared_ptr<MicrophoneRecoveryController> MicrophoneRecoveryController::create(Environment environment)
{
    auto standard = Facade::dictationAPI();
    auto& facade = environment.facade;
    if (!facade.startAudioDeviceMonitoring) {
        facade.startAudioDeviceMonitoring = std::move(standard.startAudioDeviceMonitoring);
    }
    if (!facade.listAudioDevices) {
        facade.listAudioDevices = std::move(standard.listAudioDevices);
    }
    if (!facade.stopAudioDeviceMonitoring) {
        facade.stopAudioDeviceMonitoring = std::move(standard.stopAudioDeviceMonitoring);
    }
    if (!facade.setAudioDevice) {
        facade.setAudioDevice = std::move(standard.setAudioDevice);
    }
    // The constructor is private, so std::make_shared cannot reach it; a shared_ptr must own the
    // object because the tasks and monitors use weak_from_this().
    return std::shared_ptr<MicrophoneRecoveryController>(new MicrophoneRecoveryController(std::move(environment)));
}

MicrophoneRecoveryController::MicrophoneRecoveryController(Environment environment)
    : m_environment(std::move(environment))
{
}

MicrophoneRecoveryController::~MicrophoneRecoveryController()
{
    // The handlers can no longer lock their weak pointer at this point, but their registrations
    // would stay in the shared monitors without this call.
    removeMonitors();
    // The member is emptied before close(), so whatever looks at m_panel during the close finds
    // none.
    if (auto panel = std::exchange(m_panel, nullptr)) {
        panel->close();
    }
}

std::string MicrophoneRecoveryController::surface(bool selecting, bool startFailed)
{
    // Selecting wins over a failed start: (true, true) gives the chooser.
    if (selecting) {
        return chooserSurface;
    }
    return startFailed ? startFailedSurface : noSpeechSurface;
}

void MicrophoneRecoveryController::show(AppModel& model, bool selecting, bool startFailed)
{
    dismiss();
    m_selecting = selecting;
    m_shown = true;
    // Emptying the list keeps the previous showing's devices off the new chooser; the loading flag
    // stays set until publishDevices() delivers a list for this showing.
    if (selecting) {
        model.audioDevices = std::vector<Json> {};
        model.audioDevicesLoading = true;
    }
    const auto name = surface(selecting, startFailed);
    // Must be read after dismiss(), which has just replaced the token; an earlier copy would make
    // this showing's device lists count as outdated.
    const auto token = m_generation;
    std::weak_ptr<AppModel> weakModel = model.weak_from_this();

    if (model.electronMode()) {
        // The shell draws the surface; only the announcement goes out, and dismiss() withdraws it.
        m_electronModel = weakModel;
        model.raiseHostEvent("microphoneRecovery", Json { { "surface", name } });
    } else if (m_environment.windows) {
        openPanel(model, name, selecting);
        installMonitors(weakModel);
    }

    // Runs in Electron mode and without windows too, since the list goes to the model and not to
    // the panel.
    if (selecting) {
        startMonitoring(weakModel, token);
    }
}

void MicrophoneRecoveryController::openPanel(AppModel& model, const std::string& name, bool selecting)
{
    const double width = selecting ? chooserWidth : noticeWidth;
    const double height = selecting ? chooserHeight : noticeHeight;
    // The origin is a placeholder until the screen is known below.
    auto panel = std::make_shared<DrawingPanel>(m_environment.windows, platform::ScreenRect { { 0, 0 }, { width, height } });
    panel->setOpaque(false);
    panel->setFillColor(platform::PanelColor { 0, 0, 0, 0 });
    panel->setLevel(panelLevel);
    panel->setHidesOnDeactivate(false);
    panel->setCollectionBehavior(
        platform::PanelCollectionBehavior::canJoinAllSpaces | platform::PanelCollectionBehavior::fullScreenAuxiliary);
    if (m_environment.makeSurface) {
        panel->setContentView(m_environment.makeSurface(model, name, model.appearancePreference()));
    }
    if (auto screen = model.screenUnderPointer(true)) {
        const auto& visible = screen->visibleFrame;
        // On a visible frame starting at x 0 and 1920 wide, the chooser starts at 960 - 122 = 838
        // and a notice at 960 - 202 = 758.
        panel->setFrameOrigin({ visible.minX() + visible.size.width / 2 - width / 2, visible.minY() + bottomGap });
    }
    m_panel = panel;
    panel->makeKeyAndOrderFront();
}

void MicrophoneRecoveryController::installMonitors(std::weak_ptr<AppModel> model)
{
    // No monitors given: the panel's keys and clicks are not watched.
    auto monitors = m_environment.eventMonitors ? m_environment.eventMonitors
                                                : std::make_shared<platform::EventMonitorsModel>();
    std::weak_ptr<MicrophoneRecoveryController> weak = weak_from_this();
    const auto token = m_generation;
    // The tokens mean something only to the object that issued them, and the fallback made above
    // has no other lasting owner here.
    m_monitorsInUse = monitors;
    // The mask 1034 is the global mask 10 plus 1024 for key down. The handler's return value
    // decides the event's fate: the event itself passes it on, nullopt consumes it.
    m_localEvents = monitors->addLocalMonitor(
        localEventMask, [weak, token, model](const ApplicationEvent& event) -> std::optional<ApplicationEvent> {
            auto self = weak.lock();
            // An outdated handler hands the event back untouched, so it cannot swallow a key meant
            // for a later showing.
            if (!self || self->m_generation != token) {
                return event;
            }
            return self->handleLocalEvent(event, model);
        });
    m_globalEvents = monitors->addGlobalMonitor(globalEventMask, [weak, token](const ApplicationEvent&) {
        auto self = weak.lock();
        if (self && self->m_generation == token) {
            self->dismiss();
        }
    });
}

std::optional<ApplicationEvent> MicrophoneRecoveryController::handleLocalEvent(
    const ApplicationEvent& event, const std::weak_ptr<AppModel>& model)
{
    if (event.type == ApplicationEventType::keyDown) {
        if (event.keyCode == escapeKeyCode) {
            dismiss();
            return std::nullopt;
        }
        if (event.keyCode == returnKeyCode) {
            if (m_selecting) {
                dismiss();
            } else if (auto alive = model.lock()) {
                // show() dismisses first, so the monitor that delivered this key is removed and
                // replaced while its handler is still running. With the model gone the notice
                // stays, yet the key is still consumed.
                show(*alive, true, false);
            }
            return std::nullopt;
        }
        return event;
    }
    // A click in the panel belongs to the surface; one in any other window of ours ends it.
    if (!m_panel || event.windowNumber != m_panel->windowNumber()) {
        dismiss();
    }
    return event;
}

void MicrophoneRecoveryController::removeMonitors()
{
    // Resetting each token makes a second call do nothing, which matters because the destructor
    // calls this again after a dismiss().
    for (auto* token : { &m_localEvents, &m_globalEvents }) {
        if (*token && m_monitorsInUse) {
            m_monitorsInUse->removeMonitor(**token);
        }
        token->reset();
    }
    m_monitorsInUse.reset();
}

// Also works when nothing shows: the token still changes, but no host event goes out and no stop
// task is queued.
void MicrophoneRecoveryController::dismiss()
{
    if (auto model = m_electronModel.lock()) {
        model->raiseHostEvent("dismissMicrophoneRecovery");
    }
    m_electronModel.reset();
    // From here on pending device lists and a running change are outdated. runChange() returns
    // without touching m_changingDevice in that case, so the flag has to be cleared here or the
    // next chooser would refuse every choice.
    m_generation = platform::UUID::generate();
    m_changingDevice = false;
    removeMonitors();
    if (auto panel = std::exchange(m_panel, nullptr)) {
        panel->close();
    }
    // Reads the flag before it is cleared below; a notice started no monitoring and so has none to
    // stop.
    if (m_selecting) {
        stopMonitoring();
    }
    m_selecting = false;
    m_shown = false;
}

void MicrophoneRecoveryController::startMonitoring(std::weak_ptr<AppModel> model, platform::UUID token)
{
    // Opening, closing and reopening the chooser queues start, stop, start. Without the chain the
    // stop could overtake the first start or end the second one's monitoring.
    auto previous = m_lifecycle;
    std::weak_ptr<MicrophoneRecoveryController> weak = weak_from_this();
    m_lifecycle = platform::Task<void>::spawn(platform::mainExecutor(),
        [weak, previous, model, token] { return runMonitoringStart(weak, previous, model, token); });
}

void MicrophoneRecoveryController::stopMonitoring()
{
    auto previous = m_lifecycle;
    // The facade is copied so that the stop still runs if the controller is destroyed while the
    // task waits.
    auto facade = m_environment.facade;
    m_lifecycle = platform::Task<void>::spawn(
        platform::mainExecutor(), [previous, facade] { return runMonitoringStop(previous, facade); });
}

Awaitable<void> MicrophoneRecoveryController::runMonitoringStart(std::weak_ptr<MicrophoneRecoveryController> weak,
    platform::Task<void> previous, std::weak_ptr<AppModel> model, platform::UUID token)
{
    if (previous) {
        co_await previous.value();
    }
    // The facade is copied out and the strong pointer released before the next await, so a slow
    // facade call does not keep the controller alive.
    Facade facade;
    {
        auto self = weak.lock();
        // The chooser closed while this task waited its turn, so monitoring is not started for it.
        if (!self || self->m_generation != token) {
            co_return;
        }
        facade = self->m_environment.facade;
    }
    // The facade reports on any thread: only the hop to the main loop happens there.
    std::function<void(Json)> emit = [weak, model, token](Json list) {
        platform::MainLoop::shared().post([weak, model, token, list = std::move(list)] {
            if (auto self = weak.lock()) {
                self->publishDevices(model, token, list);
            }
        });
    };
    bool started = false;
    try {
        // The call stands inside the try along with the await, because a plain function may throw
        // before it returns an awaitable.
        auto starting = facade.startAudioDeviceMonitoring(emit);
        started = co_await std::move(starting);
    } catch (const std::exception&) {
        started = false;
    }
    if (started) {
        co_return;
    }
    // An empty list is published even when reading fails, as otherwise the chooser would stay in
    // its loading state.
    Json list = Json::array();
    try {
        auto listing = facade.listAudioDevices();
        list = co_await std::move(listing);
    } catch (const std::exception&) {
        list = Json::array();
    }
    if (auto self = weak.lock()) {
        self->publishDevices(model, token, list);
    }
}

Awaitable<void> MicrophoneRecoveryController::runMonitoringStop(platform::Task<void> previous, Facade facade)
{
    if (previous) {
        co_await previous.value();
    }
    try {
        auto stopping = facade.stopAudioDeviceMonitoring();
        co_await std::move(stopping);
    } catch (const std::exception&) {
        // Nothing was monitoring.
    }
}

void MicrophoneRecoveryController::publishDevices(
    const std::weak_ptr<AppModel>& model, const platform::UUID& token, const Json& list)
{
    // Checked on arrival, since the chooser may have closed between the report and this call.
    if (m_generation != token) {
        return;
    }
    if (auto alive = model.lock()) {
        alive->audioDevices = recoveryDeviceList(list);
        alive->audioDevicesLoading = false;
    }
}

void MicrophoneRecoveryController::select(const std::string& uid, AppModel& model)
{
    // One change at a time: a second choice is ignored until the first has ended or the chooser
    // was dismissed.
    if (!m_selecting || m_changingDevice) {
        return;
    }
    const auto& devices = model.audioDevices.get();
    auto found = std::find_if(devices.begin(), devices.end(), [&uid](const Json& device) {
        // For an entry that is not an object, end() stands for "no uid", so both cases fail the
        // same test below.
        const auto entry = device.is_object() ? device.find("uid") : device.end();
        return entry != device.end() && entry->is_string() && entry->get<std::string>() == uid;
    });
    if (found == devices.end()) {
        return;
    }
    // The match above accepts only objects, so this lookup is valid; a missing or non-boolean
    // isDefault counts as not the default.
    const auto isDefault = found->find("isDefault");
    if (isDefault != found->end() && isDefault->is_boolean() && isDefault->get<bool>()) {
        // Already the device in use.
        dismiss();
        return;
    }
    // Read once, so that the way of switching and the failure message agree even if the recording
    // ends meanwhile.
    const bool recording = model.recording;
    // Set before the task is spawned, so a second choice is refused even if the task has not run
    // yet.
    m_changingDevice = true;
    std::weak_ptr<MicrophoneRecoveryController> weak = weak_from_this();
    std::weak_ptr<AppModel> weakModel = model.weak_from_this();
    const auto token = m_generation;
    m_change = platform::Task<void>::spawn(platform::mainExecutor(),
        [weak, weakModel, uid, recording, token] { return runChange(weak, weakModel, uid, recording, token); });
}

Awaitable<void> MicrophoneRecoveryController::runChange(std::weak_ptr<MicrophoneRecoveryController> weak,
    std::weak_ptr<AppModel> model, std::string uid, bool recording, platform::UUID token)
{
    // Stays false when the model or the controller is already gone, which leads to the same path
    // as a refused change.
    bool changed = false;
    if (recording) {
        if (auto alive = model.lock()) {
            auto switching = alive->switchRecordingMicrophone(uid);
            changed = co_await std::move(switching);
        }
    } else {
        std::function<Awaitable<bool>(std::string)> setAudioDevice;
        if (auto self = weak.lock()) {
            setAudioDevice = self->m_environment.facade.setAudioDevice;
        }
        if (setAudioDevice) {
            try {
                auto setting = setAudioDevice(uid);
                changed = co_await std::move(setting);
            } catch (const std::exception&) {
                changed = false;
            }
        }
    }

    auto self = weak.lock();
    // A switch that succeeded stands, but it is not tracked and no message is set. The flag is
    // left alone because it may now belong to a later showing's change.
    if (!self || self->m_generation != token) {
        co_return; // the chooser closed meanwhile
    }
    self->m_changingDevice = false;
    auto alive = model.lock();
    if (changed) {
        if (alive) {
            // The values are fixed labels; neither the device's UID nor its name is sent.
            const AnalyticsPayload::Parameters parameters { { "setting_name", "microphone" },
                { "previous_value", "system_default" }, { "new_value", "selected" } };
            if (AnalyticsPayload(ProductEvent::settingChanged, parameters).isValid()) {
                alive->track(ProductEvent::settingChanged, parameters);
            }
        }
        self->dismiss();
        co_return;
    }
    if (alive) {
        alive->setMessage(recording ? switchFailedMessage : selectFailedMessage);
    }
}

void MicrophoneRecoveryController::fitAudioDeviceSelect(double height)
{
    // The finite test is needed because std::clamp would pass a NaN through to the frame.
    if (!m_selecting || !m_panel || !std::isfinite(height)) {
        return;
    }
    // A page height of 60 gives 64, 10 gives 14 and is raised to 28, and 200 gives 204 and is cut
    // to 112.
    const double fitted = std::clamp(height + fitPadding, fitMinimumHeight, fitMaximumHeight);
    auto frame = m_panel->frame();
    // Only the size changes; with bottom-left coordinates the panel grows upward from a fixed
    // bottom edge.
    frame.size = { chooserWidth, fitted };
    m_panel->setFrame(frame);
}

} // namespace orvek
