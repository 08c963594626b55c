#pragma once

// Short on-screen feedback after a gesture capture or a saved drawing: the highlight or the strokes
// shown for a moment in a transparent, click-through panel exactly over the recorded display.
//
// present() replaces whatever is shown with a FloatingPanel ("gesture-feedback", level 1000, never
// key, ignores the mouse) framed on the shot's display, and starts a fade task on the main loop that
// sets the panel's alpha every 1/60 s from the uptime since presenting:
//   highlight (3.5 s): t during the first second, 1 until 2 s, then (3.5 − t) ÷ 1.5;
//   drawing (1.5 s):   (1.5 − t) ÷ 1.5 (it starts fully visible);
// both at 1 throughout when the system asks to reduce motion. At the end the overlay dismisses
// itself. The task holds the overlay and the panel weakly and ends quietly when it is cancelled,
// either is gone, or another panel has taken the place of its own.
//
// Make it with std::make_shared (the fade task holds it weakly). Main loop only.

#include "CaptureCore/Frames/GestureHighlight.h"
#include "CaptureCore/Session/Point.h"
#include "OrvekNative/Screen/FloatingPanel.h"
#include "OrvekNative/Screen/ScreenShot.h"
#include "Platform/Async/Task.h"
#include "Platform/Time/Clock.h"

#include <memory>
#include <vector>

namespace orvek {

class GestureFeedbackOverlay : public std::enable_shared_from_this<GestureFeedbackOverlay> {
public:
    static constexpr double highlightDuration = 3.5; // seconds
    static constexpr double drawingDuration = 1.5;
    static constexpr std::chrono::nanoseconds fadeStep { 16'666'667 };
    static constexpr const char* panelIdentifier = "gesture-feedback";

    explicit GestureFeedbackOverlay(std::shared_ptr<platform::ApplicationWindows> windows,
        std::shared_ptr<const platform::Clock> clock = platform::SystemClock::shared());
    ~GestureFeedbackOverlay();
    GestureFeedbackOverlay(const GestureFeedbackOverlay&) = delete;
    GestureFeedbackOverlay& operator=(const GestureFeedbackOverlay&) = delete;

    void showHighlight(const GestureHighlight& highlight, const ScreenShot& shot);
    // Does nothing when every stroke is empty (what is shown stays).
    void showDrawing(const std::vector<std::vector<Point>>& strokes, const ScreenShot& shot, bool showStrokeNumbers);
    // Stops the fade and closes the panel; harmless when nothing is shown.
    void dismiss();

    const std::shared_ptr<FloatingPanel>& panel() const { return m_panel; }
    bool isAnimating() const { return m_animation && !m_animation.isFinished(); }

    // The panel's alpha t seconds after presenting.
    [[nodiscard]] static double alpha(double t, bool drawing, bool reducesMotion);

private:
    void present(std::shared_ptr<platform::View> view, const ScreenShot& shot, bool drawing);

    std::shared_ptr<platform::ApplicationWindows> m_windows;
    std::shared_ptr<const platform::Clock> m_clock;
    std::shared_ptr<FloatingPanel> m_panel;
    platform::Task<void> m_animation;
};

} // namespace orvek
