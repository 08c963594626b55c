// The manual capture and draw requests of a running recording, the capture preview with its HUD
// hover handling, the removal of a live capture from the result, and the model's part of the
// front-end host's shutdown.

#include "OrvekNative/App/AppModel.h"
#include "OrvekNative/Design/CapturePreview.h"

#include "OrvekNative/Drawing/DrawingView.h"
#include "OrvekNative/Screen/FloatingPanel.h"
#include "Platform/Async/Cancellation.h"
#include "Platform/Async/Executors.h"
#include "Platform/Async/MainLoop.h"
#include "Platform/Async/Sleep.h"

#include <algorithm>
#include <exception>

namespace orvek {

namespace {

// Where the lowered HUD lies over a preview's screen, and where it goes when raised.
platform::ScreenRect liveCaptureLoweredHUD(const platform::ScreenInfo& screen)
{
    const double x = screen.frame.minX() + screen.frame.size.width / 2 - AppModel::previewHUDWidth / 2;
    return { { x, screen.frame.minY() - AppModel::previewHUDLoweredInset },
        { AppModel::previewHUDWidth, AppModel::previewHUDHeight } };
}

platform::ScreenRect liveCaptureRaisedHUD(const platform::ScreenInfo& screen)
{
    auto rect = liveCaptureLoweredHUD(screen);
    rect.origin.y = screen.visibleFrame.minY() + AppModel::previewHUDRaisedGap;
    return rect;
}

// The smallest rectangle holding both.
platform::ScreenRect liveCaptureUnion(const platform::ScreenRect& a, const platform::ScreenRect& b)
{
    const double minX = std::min(a.minX(), b.minX());
    const double minY = std::min(a.minY(), b.minY());
    return { { minX, minY }, { std::max(a.maxX(), b.maxX()) - minX, std::max(a.maxY(), b.maxY()) - minY } };
}

} // namespace

void AppModel::captureManual(bool draw)
{
    if (onCaptureManual) {
        onCaptureManual(draw);
        return;
    }
    if (!recording || busy || !active || !active->options.manual) {
        return;
    }
    // A second draw request while the first waits for its screenshot withdraws it.
    if (draw && pendingDraw) {
        drawRequest = platform::UUID::generate();
        return;
    }
    if (drawing) {
        if (auto view = std::dynamic_pointer_cast<DrawingView>(drawing->contentView())) {
            view->inkOpacity = 1;
            if (view->complete) {
                auto complete = view->complete;
                complete(view->strokes());
            }
        }
        // The capture request takes a plain screenshot once finishing closed the overlay.
        if (drawing || draw) {
            return;
        }
    }
    scheduleCapture(draw, std::nullopt);
}

bool AppModel::previewPointerInHotZone(const platform::ScreenInfo& screen) const
{
    if (!m_windows || !m_windows->layout()) {
        return false;
    }
    auto zone = liveCaptureLoweredHUD(screen);
    if (previewHUDRaised) {
        zone = liveCaptureUnion(zone, liveCaptureRaisedHUD(screen));
    }
    const auto pointer = m_windows->layout()->pointerLocation();
    return zone.contains(pointer) && screen.frame.contains(pointer);
}

platform::Awaitable<void> AppModel::runPreviewHover(std::weak_ptr<AppModel> weak, platform::ScreenInfo screen)
{
    for (;;) {
        if (platform::isTaskCancelled()) {
            co_return;
        }
        std::shared_ptr<platform::Clock> clock;
        {
            auto model = weak.lock();
            if (!model || !model->capturePreview || !model->hud || !model->hud->isVisible()) {
                co_return;
            }
            const bool inside = model->previewPointerInHotZone(screen);
            if (inside != model->previewHUDRaised) {
                model->previewHUDRaised = inside;
                model->positionHUD(screen, true);
            }
            clock = model->m_dependencies.clock;
        }
        if (!co_await platform::sleepUnlessCancelled(clock, platform::ClockKind::uptime, previewHoverInterval)) {
            co_return;
        }
    }
}

void AppModel::previewLiveCapture(const Capture& capture)
{
    if (electronMode()) {
        raiseHostEvent("preview", platform::Json { { "captureID", capture.id.uuidString() } });
        return;
    }
    if (hideTooltip) {
        hideTooltip();
    }
    if (!active) {
        return;
    }
    const auto screen = screenUnderPointer(false);
    if (!screen) {
        return;
    }
    previewHoverTask.cancel();
    previewHUDRaised = false;
    if (capturePreview) {
        capturePreview->close();
    }

    auto panel = std::make_shared<DrawingPanel>(m_windows, screen->frame);
    // It covers the whole screen, menu bar included, like the drawing overlay.
    panel->setAllowsOffscreenPosition(true);
    panel->setOpaque(false);
    panel->setFillColor(platform::PanelColor { 0, 0, 0, 0 });
    panel->setLevel(capturePreviewLevel);
    panel->setCollectionBehavior(
        platform::PanelCollectionBehavior::canJoinAllSpaces | platform::PanelCollectionBehavior::fullScreenAuxiliary);
    panel->setHidesOnDeactivate(false);
    // Without a compositor its darkening lies over a still of the screen, as the drawing overlay's
    // strokes do, instead of over black.
    panel->setUncompositedBackdrop(platform::PanelUncompositedBackdrop::screenStill);
    panel->setIdentifier(capturePreviewIdentifier);
    // The view's close runs after the event that asked for it, so the panel is never released
    // while it delivers that event.
    std::weak_ptr<AppModel> weak = weak_from_this();
    panel->setContentView(CapturePreview::makeHostView({ weak, capture.id,
                                                           [weak] {
                                                               platform::MainLoop::shared().post([weak] {
                                                                   if (auto model = weak.lock())
                                                                       model->closeCapturePreview();
                                                               });
                                                           } },
        { 0, 0, screen->frame.size.width, screen->frame.size.height }));
    capturePreview = panel;
    previewedCaptureID = capture.id;
    positionHUD(*screen, true);
    panel->makeKeyAndOrderFront();
    if (panel->contentView()) {
        panel->makeFirstResponder(panel->contentView().get());
    }
    previewHoverTask = platform::Task<void>::spawn(platform::mainExecutor(),
        [weak = weak_from_this(), shown = *screen] { return runPreviewHover(weak, shown); });
}

void AppModel::removeLiveCapture(const Capture& capture)
{
    if (!recording || busy || !active) {
        return;
    }
    Session edited = *active;
    std::erase_if(edited.captures, [&](const Capture& kept) { return kept.id == capture.id; });
    try {
        m_dependencies.store->saveMetadata(edited);
        m_dependencies.store->publish(edited);
    } catch (const std::exception&) {
        logger().error(removeCaptureFailedMessage);
        setMessage(removeCaptureFailedMessage);
        return;
    }
    // The image stays in the session folder, no longer referenced.
    active = edited;
    liveCaptures = edited.captures;
    includedCaptureCount = static_cast<std::int64_t>(edited.captures.size());
    captureFeedback = captureRemovedFeedback;
}

void AppModel::prepareForHostShutdown()
{
    hostPreparingToQuit = true;
    setMessage("");
    noticeMessage = "";
    std::vector<platform::UUID> running;
    for (const auto& [sessionID, task] : processingTasks) {
        running.push_back(sessionID);
    }
    for (const auto& sessionID : running) {
        cancelProcessing(sessionID);
    }
}

} // namespace orvek
