#pragma once

// The view behind an immediate tooltip (ImmediateTooltip.h): it lies under the control it serves,
// covering it exactly, takes no hits, follows the pointer through one tracking area and owns the
// tooltip's panel while the tooltip shows.
//
// - The pointer entering shows the tooltip at once (no delay, no animation); leaving hides it.
//   Showing does nothing while the anchor has no panel or its panel is not visible. It first hides
//   the tooltip of TooltipAnchor::current() (at most one tooltip shows in the process), then its
//   own, and becomes current.
// - The tooltip: a row of the text (11-point light, white) and, with a shortcut, its keycaps
//   (CompactShortcutKeycaps, white), 8 points apart, never wrapped or cut, padded 8 points left and
//   right and 5 top and bottom; in a TooltipPanel of exactly that size whose content is a
//   TooltipBackgroundView, placed by TooltipPlacement against the visible frame of the anchor's
//   screen (the screen the anchor's panel overlaps most; the anchor's own rectangle when none).
// - While it shows, a local event monitor of the application (ApplicationWindows::eventMonitors(),
//   none when the windows have none) hides it on any mouse-button down and key down, and passes
//   the event on unchanged.
// - hide() removes that monitor and orders the panel out and lets it go; it does nothing when
//   nothing shows and never changes current(). The anchor's destruction removes a remaining
//   monitor too.
//
// current() is a weak reference of the whole process: the anchor whose tooltip showed last, until
// that anchor is freed. The app model hides that tooltip through it.
//
// Make anchors with std::make_shared. Main loop only.

#include "Platform/Events/EventMonitors.h"
#include "Platform/UI/Element.h"
#include "Platform/UI/Panel.h"

#include <memory>
#include <optional>
#include <string>

namespace orvek {

// A tooltip's window: borderless and non-activating, clear, without shadow, at level 1002 on every
// workspace and beside full-screen applications, ignoring the mouse. It never becomes key or main,
// stays when the application deactivates, and takes its frame as given (a tooltip wider than the
// screen overflows to the right).
class TooltipPanel final : public platform::Panel {
public:
    static constexpr int windowLevel = 1002;

    TooltipPanel(std::shared_ptr<platform::ApplicationWindows> windows, platform::ScreenRect frame);

    bool canBecomeKey() const override { return false; }
    bool canBecomeMain() const override { return false; }
    platform::ScreenRect constrainFrameRect(platform::ScreenRect proposed) const override { return proposed; }
};

// The content view of a TooltipPanel: the HUD-window material (dark) with the tooltip's look over
// it: corners of radius 4, white 0.12 at 0.95 and a 1-point border of white 0.5 at 0.3.
class TooltipBackgroundView final : public platform::View {
public:
    static constexpr double cornerRadius = 4;
    static constexpr platform::GraphicsColor fill { 0.12, 0.12, 0.12, 0.95 };
    static constexpr platform::GraphicsColor border { 0.5, 0.5, 0.5, 0.3 };
    static constexpr double borderWidth = 1;

    using View::View;
    void draw(platform::GraphicsContext* context, const platform::GraphicsRect& dirtyRect) override;
};

class TooltipAnchor final : public platform::View {
public:
    static constexpr double fontSize = 11;
    static constexpr double spacing = 8;
    static constexpr double horizontalPadding = 8;
    static constexpr double verticalPadding = 5;

    TooltipAnchor(std::string text, std::optional<std::string> shortcut);
    ~TooltipAnchor() override;

    // The anchor whose tooltip showed last (null once it is freed).
    [[nodiscard]] static std::shared_ptr<TooltipAnchor> current();

    const std::string& text() const { return m_text; }
    const std::optional<std::string>& shortcut() const { return m_shortcut; }
    // Takes effect the next time the tooltip shows; one on screen keeps its content.
    void setContent(std::string text, std::optional<std::string> shortcut);
    const std::optional<platform::TrackingArea>& area() const { return m_area; }
    // The tooltip's panel while it shows.
    const std::shared_ptr<TooltipPanel>& panel() const { return m_panel; }
    const std::optional<platform::EventMonitorToken>& clickMonitor() const { return m_clickMonitor; }

    // The tooltip's content row, padded.
    [[nodiscard]] static platform::ui::Element content(
        const std::string& text, const std::optional<std::string>& shortcut);

    platform::View* hitTest(platform::GraphicsPoint) override { return nullptr; }
    // Replaces the tracking area: entered and exited, always active, over the visible rectangle.
    void updateTrackingAreas() override;
    void mouseEntered(const platform::MouseEvent& event) override;
    void mouseExited(const platform::MouseEvent& event) override;
    void hide();

private:
    void show();

    std::string m_text;
    std::optional<std::string> m_shortcut;
    std::optional<platform::TrackingArea> m_area;
    std::shared_ptr<TooltipPanel> m_panel;
    std::optional<platform::EventMonitorToken> m_clickMonitor;
    std::shared_ptr<platform::EventMonitors> m_monitors; // where m_clickMonitor was added
};

} // namespace orvek
