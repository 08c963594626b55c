// What the user sees of a starting and running recording: the HUD, the recorded display with its
// border, the recording clock and meter, and the handshake with the front end that has to draw
// them in Electron mode before the recorder plays its start cue.

#include "OrvekNative/App/AppModel.h"
#include "OrvekNative/Design/RecordingHUD.h"

#include "OrvekNative/Drawing/GestureFeedbackOverlay.h"
#include "OrvekNative/Screen/FloatingPanel.h"
#include "Platform/Async/Asio.h"
#include "Platform/Async/Cancellation.h"
#include "Platform/Async/Executors.h"
#include "Platform/Async/Sleep.h"
#include "Platform/Async/Task.h"
#include "Platform/Events/EventMonitorsModel.h"

#include <algorithm>
#include <cmath>

namespace orvek {

void AppModel::prepareRecordingSurfaces()
{
    auto& given = m_dependencies;
    m_windows = given.windows ? given.windows : given.permissions.windows;
    m_eventMonitors = given.eventMonitors;
}

std::optional<platform::ScreenInfo> AppModel::screenUnderPointer(bool orMain) const
{
    if (!m_windows || !m_windows->layout()) {
        return std::nullopt;
    }
    const auto& layout = *m_windows->layout();
    const auto screens = layout.screens();
    const auto pointer = layout.pointerLocation();
    for (const auto& screen : screens) {
        if (screen.frame.contains(pointer)) {
            return screen;
        }
    }
    if (orMain && !screens.empty()) {
        return screens.front();
    }
    return std::nullopt;
}

void AppModel::updateRecordingMeter(double time, float rms)
{
    elapsed = time;
    const auto whole = static_cast<std::int64_t>(std::trunc(time));
    if (whole != elapsedSecond.get()) {
        elapsedSecond = whole;
    }
    // Every assignment notifies the HUD's meter, which rebuilds and redraws it: a level that
    // repeats (a silent microphone reports 0 on every tick) assigns nothing.
    if (microphoneMeter->level.get() != rms) {
        microphoneMeter->level = rms;
    }
}

void AppModel::showHUD()
{
    if (raiseHostEvent("showHUD")) {
        return;
    }
    if (!hud && m_windows) {
        auto panel = std::make_shared<FloatingPanel>(
            m_windows, platform::ScreenRect { { 0, 0 }, { hudWidth, hudHeight } }, m_dependencies.clock);
        panel->setOpaque(false);
        panel->setFillColor(platform::PanelColor { 0, 0, 0, 0 });
        panel->setHasShadow(true);
        panel->setLevel(hudLevel);
        panel->setCollectionBehavior(
            platform::PanelCollectionBehavior::canJoinAllSpaces | platform::PanelCollectionBehavior::fullScreenAuxiliary);
        panel->setAllowsOffscreenPosition(true);
        panel->setIdentifier(hudIdentifier);
        panel->setContentView(RecordingHUD::makeHostView(
            { weak_from_this(), m_dependencies.webSurfaceHost ? *m_dependencies.webSurfaceHost : WebSurfaceHost {}, {} }));
        hud = std::move(panel);
    }
    if (auto screen = screenUnderPointer(false)) {
        positionHUD(*screen);
    }
    if (hud) {
        hud->orderFront();
    }
}

void AppModel::showBorder(const platform::ScreenInfo& screen)
{
    auto displayID = displayTarget.displayID ? platform::Json(*displayTarget.displayID) : platform::Json(nullptr);
    if (raiseHostEvent("recordingDisplay", platform::Json { { "displayID", displayID } })) {
        return;
    }
    if (m_dependencies.showBorder) {
        m_dependencies.showBorder(screen);
        return;
    }
    if (!m_windows) {
        return;
    }
    // Made once per model; later displays and recordings re-frame it.
    if (!border) {
        auto panel = std::make_shared<FloatingPanel>(m_windows, screen.frame, m_dependencies.clock);
        // It frames the whole display, menu bar included.
        panel->setAllowsOffscreenPosition(true);
        panel->setOpaque(false);
        panel->setFillColor(platform::PanelColor { 0, 0, 0, 0 });
        panel->setIgnoresMouseEvents(true);
        panel->setEdgeBand(borderEdgeBand);
        panel->setHasShadow(false);
        panel->setLevel(borderLevel);
        panel->setCollectionBehavior(
            platform::PanelCollectionBehavior::canJoinAllSpaces | platform::PanelCollectionBehavior::fullScreenAuxiliary);
        panel->setIdentifier(borderIdentifier);
        if (m_dependencies.makeWebSurface) {
            panel->setContentView(m_dependencies.makeWebSurface(*this, std::nullopt, "glow", appearancePreference()));
        }
        border = std::move(panel);
    }
    border->setFrame(screen.frame);
    border->display();
    border->orderFront();
}

void AppModel::positionHUD(const platform::ScreenInfo& screen, std::optional<bool> preview)
{
    auto displayID = screen.number ? platform::Json(*screen.number) : platform::Json(nullptr);
    if (raiseHostEvent("recordingDisplay", platform::Json { { "displayID", displayID } })) {
        return;
    }
    if (!hud) {
        return;
    }
    if (m_dependencies.positionHUD) {
        m_dependencies.positionHUD(screen, preview);
        return;
    }
    // preview false: the given screen, lifted; true (or none while a preview is open): the
    // preview's screen, lowered below its bottom edge unless the pointer raised it.
    const platform::ScreenInfo* chosen = &screen;
    std::optional<platform::ScreenInfo> previewScreen;
    bool lifted = true;
    if (preview.value_or(capturePreview != nullptr)) {
        lifted = false;
        if (capturePreview) {
            previewScreen = screenOfFrame(capturePreview->frame());
            if (previewScreen) {
                chosen = &*previewScreen;
            }
        }
    }
    lifted = lifted || previewHUDRaised;
    const double x = chosen->frame.minX() + chosen->frame.size.width / 2 - hudWidth / 2;
    const double y = lifted ? chosen->visibleFrame.minY() + previewHUDRaisedGap
                            : chosen->frame.minY() - previewHUDLoweredInset;
    const bool animated = hud->isVisible() && !(m_windows && m_windows->reducesMotion());
    hud->move({ x, y }, animated ? FloatingPanel::Animation::animated : FloatingPanel::Animation::none);
}

std::optional<platform::ScreenInfo> AppModel::screenOfFrame(const platform::ScreenRect& frame) const
{
    if (!m_windows || !m_windows->layout()) {
        return std::nullopt;
    }
    // The screen holding the panel's centre, else the one it overlaps most.
    const platform::ScreenPoint centre { frame.minX() + frame.size.width / 2, frame.minY() + frame.size.height / 2 };
    std::optional<platform::ScreenInfo> best;
    double bestArea = 0;
    for (const auto& candidate : m_windows->layout()->screens()) {
        if (candidate.frame.contains(centre)) {
            return candidate;
        }
        const double width = std::min(frame.maxX(), candidate.frame.maxX()) - std::max(frame.minX(), candidate.frame.minX());
        const double height = std::min(frame.maxY(), candidate.frame.maxY()) - std::max(frame.minY(), candidate.frame.minY());
        if (width > 0 && height > 0 && width * height > bestArea) {
            bestArea = width * height;
            best = candidate;
        }
    }
    return best;
}

void AppModel::selectDisplayAt(platform::ScreenPoint point)
{
    if (!m_windows || !m_windows->layout()) {
        return;
    }
    // The first screen in the system's order whose frame holds the click; none: nothing.
    for (const auto& candidate : m_windows->layout()->screens()) {
        if (candidate.frame.contains(point)) {
            selectRecordingDisplay(candidate, RecordingDisplayTarget::Input::click);
            return;
        }
    }
}

void AppModel::closeCapturePreview()
{
    if (raiseHostEvent("closePreview")) {
        return;
    }
    std::optional<platform::ScreenInfo> screen;
    if (capturePreview) {
        screen = screenOfFrame(capturePreview->frame());
    }
    if (!screen && hud) {
        screen = screenOfFrame(hud->frame());
    }
    if (!screen && m_windows && m_windows->layout() && !m_windows->layout()->screens().empty()) {
        screen = m_windows->layout()->screens().front();
    }
    discardCapturePreview();
    if (screen) {
        positionHUD(*screen, false);
    }
}

void AppModel::showRecordingShortcutSettings()
{
    showSettings();
    shortcutSettingsRequest = platform::UUID::generate().uuidString();
}

void AppModel::selectRecordingDisplay(const platform::ScreenInfo& screen, RecordingDisplayTarget::Input input)
{
    // A display is chosen only while a recording starts or runs.
    if (!recording && !recordingPresentationID.get()) {
        return;
    }
    if (!screen.number) {
        return;
    }
    const auto candidate = displayTarget.candidate(*screen.number, input);
    if (!candidate || displayTarget.displayID == candidate) {
        return;
    }
    if (gestureFeedback) {
        gestureFeedback->dismiss();
    }
    if (drawing) {
        if (!drawingSave) {
            return;
        }
        auto save = drawingSave;
        save();
        // The display does not change while a drawing stays open.
        if (drawing) {
            return;
        }
    }
    if (gestureFeedback) {
        gestureFeedback->dismiss();
    }
    gestures.reset();
    lastPoint.reset();
    displayTarget.commit(*candidate);
    const bool capturing = !active || active->options.automatic || active->options.manual || active->options.gestures;
    if (capturing) {
        showBorder(screen);
    }
    positionHUD(screen);
}

void AppModel::recordingSurfacePresented(const std::string& presentationID, const std::string& surface)
{
    if (recordingPresentationID.get() != presentationID || (surface != "hud" && surface != "glow")) {
        return;
    }
    presentedRecordingSurfaces.insert(surface);
}

platform::Awaitable<bool> AppModel::prepareRecordingPresentation()
{
    auto self = shared_from_this();
    if (hostPreparingToQuit) {
        co_return false;
    }
    recordingPresentationID = platform::UUID::generate().uuidString();
    presentedRecordingSurfaces.clear();
    updateRecordingMeter(0, 0);
    if (auto screen = screenUnderPointer(true)) {
        selectRecordingDisplay(*screen, RecordingDisplayTarget::Input::start);
    }
    if (publishRecordingPresentation) {
        publishRecordingPresentation();
    }
    if (!electronMode()) {
        showHUD();
        // One turn of the main loop, so that what waits on it (the HUD's first drawing) runs.
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        co_return !presentationRefused();
    }

    std::set<std::string> expected { "hud" };
    if (captureEnabled()) {
        expected.insert("glow");
    }
    const auto& clock = m_dependencies.clock;
    const auto deadline = clock->now(platform::ClockKind::uptime) + presentationTimeout;
    for (;;) {
        const bool presented = std::ranges::all_of(
            expected, [this](const std::string& surface) { return presentedRecordingSurfaces.contains(surface); });
        if (presented) {
            co_return !presentationRefused();
        }
        if (presentationRefused() || clock->now(platform::ClockKind::uptime) >= deadline || platform::isTaskCancelled()) {
            co_return false;
        }
        // A cancelled sleep ends early; the check above then answers.
        co_await platform::sleepUnlessCancelled(clock, platform::ClockKind::uptime, presentationPoll);
    }
}

void AppModel::goLive(bool captureOn)
{
    // Step 41: the display under the pointer.
    if (auto screen = screenUnderPointer(true)) {
        selectRecordingDisplay(*screen, RecordingDisplayTarget::Input::start);
    }

    // Step 42: a click on another display moves the recording there.
    stopDisplayClickMonitoring();
    if (!m_eventMonitors) {
        // No monitors given: clicks on other displays are not watched.
        m_eventMonitors = std::make_shared<platform::EventMonitorsModel>();
    }
    std::weak_ptr<AppModel> weak = weak_from_this();
    // Clicks elsewhere are placed by the pointer; clicks in our own windows carry their point
    // already converted from the window to screen coordinates.
    auto click = [weak](std::optional<platform::ScreenPoint> point) {
        auto model = weak.lock();
        if (!model) {
            return;
        }
        if (model->m_dependencies.displayClick) {
            model->m_dependencies.displayClick(*model);
            return;
        }
        if (!point && model->m_windows && model->m_windows->layout()) {
            point = model->m_windows->layout()->pointerLocation();
        }
        if (point) {
            model->selectDisplayAt(*point);
        }
    };
    constexpr auto mask = platform::EventMonitorMask::anyMouseDown;
    displayGlobalClickMonitor
        = m_eventMonitors->addGlobalMonitor(mask, [click](const platform::ApplicationEvent&) { click(std::nullopt); });
    displayLocalClickMonitor = m_eventMonitors->addLocalMonitor(
        mask, [click](const platform::ApplicationEvent& event) -> std::optional<platform::ApplicationEvent> {
            click(event.windowNumber ? std::optional(event.location) : std::nullopt);
            return event;
        });

    // Step 43: the HUD where the pointer is, the pointer timer and the sampling tasks.
    showHUD();
    pointerTimer = platform::Timer::repeating(
        platform::mainExecutor(), std::chrono::nanoseconds(1'000'000'000 / 30),
        [weak] {
            platform::Task<void>::spawn(platform::mainExecutor(), [weak]() -> platform::Awaitable<void> {
                if (auto model = weak.lock()) {
                    model->tickPointer();
                }
                co_return;
            });
        },
        m_dependencies.clock);
    if (captureOn) {
        captureTask = platform::Task<void>::spawn(platform::mainExecutor(), [weak] { return runCaptureTask(weak); });
    }
    if (liveTranscription) {
        speechTask = platform::Task<void>::spawn(platform::mainExecutor(), [weak] { return runSpeechTask(weak); });
    }
}

void AppModel::stopDisplayClickMonitoring()
{
    for (auto* token : { &displayGlobalClickMonitor, &displayLocalClickMonitor }) {
        if (*token && m_eventMonitors) {
            m_eventMonitors->removeMonitor(**token);
        }
        token->reset();
    }
}

} // namespace orvek
