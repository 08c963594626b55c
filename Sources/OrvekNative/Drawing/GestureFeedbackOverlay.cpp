/*
 * Puts a highlight or drawn strokes on screen for a moment and fades them by the clock. Both show
 * functions wrap their input in a view the size of the shot's display and hand it to present(),
 * which closes the panel on show, sets up a new one and spawns the task that steps its alpha. The
 * panel and the task handle are the shared state: dismiss() clears both, and a task whose panel
 * was replaced stops without touching the new one.
 */
#include "OrvekNative/Drawing/GestureFeedbackOverlay.h"

#include "OrvekNative/Drawing/FeedbackViews.h"
#include "Platform/Async/Cancellation.h"
#include "Platform/Async/Executors.h"
#include "Platform/Async/Sleep.h"

#include <algorithm>

namespace orvek {

using namespace platform;

GestureFeedbackOverlay::GestureFeedbackOverlay(std::shared_ptr<ApplicationWindows> windows, std::shared_ptr<const Clock> clock)
    : m_windows(std::move(windows))
    , m_clock(std::move(clock))
{
}

GestureFeedbackOverlay::~GestureFeedbackOverlay()
{
    // The task's weak pointer to the overlay no longer locks here, so the task would end without
    // closing the panel.
    dismiss();
}

double GestureFeedbackOverlay::alpha(double t, bool drawing, bool reducesMotion)
{
    if (reducesMotion)
        return 1;
    if (drawing)
        return std::clamp((drawingDuration - t) / drawingDuration, 0.0, 1.0);
    if (t < 1)
        return std::max(t, 0.0);
    if (t < 2)
        return 1;
    // The 1.5 is highlightDuration minus the 2 s at which the fade begins, so the ramp leaves from
    // exactly 1; at 2.75 s it gives 0.75 ÷ 1.5 = 0.5. These values have to change together.
    return std::clamp((highlightDuration - t) / 1.5, 0.0, 1.0);
}

void GestureFeedbackOverlay::showHighlight(const GestureHighlight& highlight, const ScreenShot& shot)
{
    const PlaneSize imageSize = shot.image ? PlaneSize { double(shot.image->width), double(shot.image->height) } : PlaneSize {};
    present(std::make_shared<GestureHighlightView>(
                highlight, imageSize, GraphicsRect { 0, 0, shot.bounds.size.width, shot.bounds.size.height }),
        shot, false);
}

void GestureFeedbackOverlay::showDrawing(
    const std::vector<std::vector<Point>>& strokes, const ScreenShot& shot, bool showStrokeNumbers)
{
    if (std::all_of(strokes.begin(), strokes.end(), [](const auto& stroke) { return stroke.empty(); }))
        return;
    present(std::make_shared<DrawingFeedbackView>(
                strokes, showStrokeNumbers, GraphicsRect { 0, 0, shot.bounds.size.width, shot.bounds.size.height }),
        shot, true);
}

void GestureFeedbackOverlay::dismiss()
{
    m_animation.cancel();
    m_animation = {};
    if (m_panel) {
        // Cleared before close(), so that a dismiss() reached from within close() finds no panel
        // and does nothing more.
        auto panel = std::move(m_panel);
        m_panel = nullptr;
        panel->close();
    }
}

void GestureFeedbackOverlay::present(std::shared_ptr<View> view, const ScreenShot& shot, bool drawing)
{
    dismiss();
    auto panel = std::make_shared<FloatingPanel>(m_windows, shot.bounds, m_clock);
    panel->setIgnoresMouseEvents(true);
    // Transparent around what it shows, without a shadow: an opaque panel would cover the whole
    // display with black where no compositor blends it.
    panel->setOpaque(false);
    panel->setFillColor(PanelColor { 0, 0, 0, 0 });
    panel->setHasShadow(false);
    panel->setIdentifier(std::string(panelIdentifier));
    panel->setLevel(Panel::screenSaverLevel);
    panel->setCollectionBehavior(
        PanelCollectionBehavior::canJoinAllSpaces | PanelCollectionBehavior::fullScreenAuxiliary);
    // The panel covers the display exactly, menu bar included.
    panel->setAllowsOffscreenPosition(true);
    panel->setFrame(shot.bounds);
    panel->setContentView(std::move(view));
    const bool reducesMotion = m_windows->reducesMotion();
    // Equals alpha() at t = 0 and is set before the panel is ordered front, so a highlight does
    // not flash at full strength before the first step.
    panel->setAlphaValue(drawing || reducesMotion ? 1 : 0);
    panel->orderFront();
    m_panel = panel;

    const double duration = drawing ? drawingDuration : highlightDuration;
    const auto presented = m_clock->now(ClockKind::uptime);
    std::weak_ptr<GestureFeedbackOverlay> weakSelf = weak_from_this();
    std::weak_ptr<FloatingPanel> weakPanel = panel;
    m_animation = Task<void>::spawn(mainExecutor(),
        [weakSelf, weakPanel, clock = m_clock, presented, duration, drawing, reducesMotion]() -> Awaitable<void> {
            while (!isTaskCancelled()) {
                auto self = weakSelf.lock();
                auto panel = weakPanel.lock();
                if (!self || !panel || panel->isClosed() || self->m_panel != panel)
                    co_return;
                const double t = std::chrono::duration<double>(clock->now(ClockKind::uptime) - presented).count();
                if (t >= duration) {
                    // Cancels and drops the handle of this very task; the local pointers keep the
                    // overlay and the panel alive until the return.
                    self->dismiss();
                    co_return;
                }
                // With reduced motion this sets 1 again, but the loop must still run, since it
                // closes the panel at the end.
                panel->setAlphaValue(alpha(t, drawing, reducesMotion));
                self.reset(); // both are held only weakly while the task sleeps
                panel.reset();
                if (!co_await sleepUnlessCancelled(clock, ClockKind::uptime, fadeStep))
                    co_return;
            }
        });
}

} // namespace orvek
