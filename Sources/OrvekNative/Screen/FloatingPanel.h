#pragma once

// The application's overlay panels: FloatingPanel (the recording HUD, border and gesture feedback;
// never key or main, moves with a short animation, may sit partly off screen) and DrawingPanel
// (the drawing overlay and other panels that take keys: key but never main).
//
// The screen capture recognises the application's own overlays as the visible instances of these
// two classes.
//
// Moving: move(to, Animation::animated) runs a task on the main loop that eases the frame origin
// from where it is to the target over 0.44 s (cubic ease-out, e = 1 − (1 − p)³, p the elapsed
// fraction of the uptime clock), one step every 1/60 s. The task holds the panel weakly and ends
// at the target, when the panel goes away, or when it is cancelled: by the next move, orderOut()
// or close(). A cancelled move leaves the panel where the last step put it.
//
// Frame constraint (both classes): with allowsOffscreenPosition() a proposed frame is taken
// unchanged; otherwise Panel's rule keeps it inside the union of the screens' visible frames (see
// Panel.h).
//
// Key equivalents (both classes): when the content view is the drawing view and the key is its undo
// key, the view's last stroke is undone and the key consumed. A DrawingPanel that becomes key lets
// the drawing view restore the drawing cursor: its cursor rectangles are recomputed, the cursor set
// when the pointer is inside, and the pointer test repeated once on the next turn of the main loop
// when the panel is then still visible and key.
//
// Make panels with std::make_shared (the move task holds a weak pointer). Main loop only.

#include "Platform/Async/Task.h"
#include "Platform/Time/Clock.h"
#include "Platform/UI/Panel.h"

#include <memory>

namespace orvek {

class FloatingPanel : public platform::Panel {
public:
    enum class Animation { none, animated };

    static constexpr double moveDuration = 0.44; // seconds
    static constexpr std::chrono::nanoseconds moveStep { 16'666'667 };

    FloatingPanel(std::shared_ptr<platform::ApplicationWindows> windows, platform::ScreenRect frame,
        std::shared_ptr<const platform::Clock> clock = platform::SystemClock::shared());
    ~FloatingPanel() override;

    bool allowsOffscreenPosition() const { return m_allowsOffscreenPosition; }
    void setAllowsOffscreenPosition(bool allows) { m_allowsOffscreenPosition = allows; }

    void move(platform::ScreenPoint to, Animation animation);
    // Whether a move animation is running.
    bool isMoving() const { return m_movement && !m_movement.isFinished(); }

    void orderOut() override;
    void close() override;
    platform::ScreenRect constrainFrameRect(platform::ScreenRect proposed) const override;
    bool canBecomeKey() const override { return false; }
    bool canBecomeMain() const override { return false; }
    bool performKeyEquivalent(const platform::KeyEvent& event) override;

private:
    void cancelMovement();

    std::shared_ptr<const platform::Clock> m_clock;
    bool m_allowsOffscreenPosition = false;
    platform::Task<void> m_movement;
};

class DrawingPanel : public platform::Panel {
public:
    using platform::Panel::Panel;

    bool canBecomeKey() const override { return true; }
    bool canBecomeMain() const override { return false; }
    void becomeKey() override;
    bool performKeyEquivalent(const platform::KeyEvent& event) override;
    // With allowsOffscreenPosition() a proposed frame is taken unchanged (the drawing overlay
    // covers its whole display, menu bar included, so its strokes lie over what they mark).
    bool allowsOffscreenPosition() const { return m_allowsOffscreenPosition; }
    void setAllowsOffscreenPosition(bool allows) { m_allowsOffscreenPosition = allows; }
    platform::ScreenRect constrainFrameRect(platform::ScreenRect proposed) const override;

    void restoreDrawingCursor();

private:
    bool m_allowsOffscreenPosition = false;
};

} // namespace orvek
