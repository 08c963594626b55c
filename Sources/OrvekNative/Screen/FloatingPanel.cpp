/*
 * Moves overlay panels, decides whether a proposed frame is constrained, and routes the undo key
 * to a drawing view. An animated move is a main-loop task whose handle sits in m_movement; a new
 * move, hiding, closing and destruction of a FloatingPanel all cancel it first. Both panel classes
 * share one undo helper, while DrawingPanel alone restores the cursor on becoming key.
 */
#include "OrvekNative/Screen/FloatingPanel.h"

#include "OrvekNative/Drawing/DrawingView.h"
#include "Platform/Async/Asio.h"

#include "Platform/Async/Cancellation.h"
#include "Platform/Async/Executors.h"
#include "Platform/Async/Sleep.h"

#include <algorithm>
#include <cmath>

namespace orvek {

using namespace platform;

FloatingPanel::FloatingPanel(std::shared_ptr<ApplicationWindows> windows, ScreenRect frame, std::shared_ptr<const Clock> clock)
    : Panel(std::move(windows), frame)
    , m_clock(std::move(clock))
{
}

FloatingPanel::~FloatingPanel()
{
    cancelMovement();
}

void FloatingPanel::cancelMovement()
{
    m_movement.cancel();
    // Dropping the handle makes isMoving() false at once, without waiting for the cancelled task
    // to notice.
    m_movement = {};
}

void FloatingPanel::move(ScreenPoint target, Animation animation)
{
    // Done for both kinds of move and before the origin is read; otherwise an older animation
    // could go on overwriting the new position.
    cancelMovement();
    if (animation == Animation::none) {
        setFrameOrigin(target);
        return;
    }
    auto start = frame().origin;
    std::weak_ptr<Panel> weakPanel = weak_from_this();
    m_movement = Task<void>::spawn(mainExecutor(), [weakPanel, start, target, clock = m_clock]() -> Awaitable<void> {
        auto began = clock->now(ClockKind::uptime);
        while (!isTaskCancelled()) {
            auto panel = weakPanel.lock();
            if (!panel) {
                co_return;
            }
            double elapsed = std::chrono::duration<double>(clock->now(ClockKind::uptime) - began).count();
            double progress = std::min(elapsed / moveDuration, 1.0);
            // Halfway, at 0.22 s, this gives 1 − 0.5³ = 0.875, so a move from x 100 to 300 already
            // stands at 275. Progress comes from the clock and not from a count of steps, so a
            // late wake-up skips ahead and does not lengthen the move.
            double eased = 1 - std::pow(1 - progress, 3);
            panel->setFrameOrigin({ start.x + (target.x - start.x) * eased, start.y + (target.y - start.y) * eased });
            panel.reset(); // the panel is held only weakly while the task sleeps
            // Tested after the frame is set, so the step with progress 1 still places the panel at
            // the target.
            if (progress >= 1 || !co_await sleepUnlessCancelled(clock, ClockKind::uptime, moveStep)) {
                co_return;
            }
        }
    });
}

void FloatingPanel::orderOut()
{
    cancelMovement();
    Panel::orderOut();
}

void FloatingPanel::close()
{
    cancelMovement();
    Panel::close();
}

namespace {

// The undo key of a drawing view that is the panel's content: the last stroke is undone.
bool undoDrawingStroke(const Panel& panel, const KeyEvent& event)
{
    auto view = std::dynamic_pointer_cast<DrawingView>(panel.contentView());
    if (!view || !DrawingView::isUndoKey(event)) {
        return false;
    }
    view->undoLastStroke();
    return true;
}

} // namespace

bool FloatingPanel::performKeyEquivalent(const KeyEvent& event)
{
    return undoDrawingStroke(*this, event);
}

bool DrawingPanel::performKeyEquivalent(const KeyEvent& event)
{
    return undoDrawingStroke(*this, event);
}

ScreenRect DrawingPanel::constrainFrameRect(ScreenRect proposed) const
{
    return m_allowsOffscreenPosition ? proposed : Panel::constrainFrameRect(proposed);
}

void DrawingPanel::becomeKey()
{
    Panel::becomeKey();
    restoreDrawingCursor();
}

void DrawingPanel::restoreDrawingCursor()
{
    auto view = std::dynamic_pointer_cast<DrawingView>(contentView());
    if (!view) {
        return;
    }
    invalidateCursorRects(*view);
    view->setCursorIfPointerInside();
    std::weak_ptr<Panel> weakPanel = weak_from_this();
    std::weak_ptr<DrawingView> weakView = view;
    // By the time this runs the panel or view may be gone, hidden or replaced, hence the weak
    // pointers and the second look at the content view.
    asio::post(mainExecutor(), [weakPanel, weakView] {
        auto panel = weakPanel.lock();
        auto view = weakView.lock();
        if (panel && view && panel->isVisible() && panel->isKeyWindow() && panel->contentView() == view) {
            view->setCursorIfPointerInside();
        }
    });
}

ScreenRect FloatingPanel::constrainFrameRect(ScreenRect proposed) const
{
    return m_allowsOffscreenPosition ? proposed : Panel::constrainFrameRect(proposed);
}

} // namespace orvek
