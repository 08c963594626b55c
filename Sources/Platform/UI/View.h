#pragma once

// A view of the windows model: the content of a panel, which draws itself and takes the pointer
// and keyboard events the panel routes to it.
//
// Like the panels it is an in-process model: nothing is put on a real screen. What the product
// relies on is kept:
// - a frame in the panel's content (points, origin at the bottom left), bounds at 0, 0, and
//   isFlipped() (origin at the top left, y downward);
// - draw(context, dirtyRect) in the view's own coordinates; the context is null when there is no
//   current graphics context. setNeedsDisplay() records the rectangle (tests read what was
//   invalidated with invalidatedRects()); Panel::display() draws the view into the panel's image;
// - responder methods for mouse down, dragged, up, entered, exited and moved, cursor updates,
//   scroll and key down, and performKeyEquivalent(); unhandled keys go on to the panel;
// - tracking areas, cursor rectangles and a hook when the view moves into a panel.
//
// Events carry what the views read: a location in the panel's content (points, origin at the
// bottom left), the system uptime of the event in seconds, the key code, the characters without
// modifiers and the modifier flags.
//
// Make views with std::make_shared. Main loop only.

#include "Platform/Graphics/GraphicsContext.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvek::platform {

class Panel;

// The pointer image with its hot spot (the point of the image that marks the pointer location).
struct Cursor {
    images::Image image;
    GraphicsPoint hotSpot;
};

struct ModifierFlags {
    static constexpr std::uint32_t shift = 1u << 17;
    static constexpr std::uint32_t control = 1u << 18;
    static constexpr std::uint32_t option = 1u << 19;
    static constexpr std::uint32_t command = 1u << 20;
};

struct MouseEvent {
    GraphicsPoint locationInWindow;
    double timestamp = 0; // seconds of system uptime
    std::uint32_t modifierFlags = 0;
};

struct KeyEvent {
    std::uint16_t keyCode = 0;
    std::string charactersIgnoringModifiers;
    std::uint32_t modifierFlags = 0;
};

struct ScrollEvent {
    GraphicsPoint locationInWindow;
    double deltaX = 0;
    double deltaY = 0;
    double timestamp = 0;
};

struct TrackingArea {
    enum Options : std::uint32_t {
        mouseEnteredAndExited = 1u << 0,
        mouseMoved = 1u << 1,
        cursorUpdate = 1u << 2,
        activeAlways = 1u << 7,
        inVisibleRect = 1u << 9,
    };

    GraphicsRect rect; // view coordinates; the visible rectangle when inVisibleRect is set
    std::uint32_t options = 0;
};

struct CursorRect {
    GraphicsRect rect; // view coordinates
    const Cursor* cursor = nullptr;
};

class View : public std::enable_shared_from_this<View> {
public:
    explicit View(GraphicsRect frame);
    virtual ~View() = default;
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    const GraphicsRect& frame() const { return m_frame; }
    GraphicsRect bounds() const { return { 0, 0, m_frame.width, m_frame.height }; }
    virtual bool isFlipped() const { return false; }
    // The panel the view is the content of (null when it has none).
    std::shared_ptr<Panel> window() const { return m_window.lock(); }

    virtual void draw(GraphicsContext* context, const GraphicsRect& dirtyRect);
    void setNeedsDisplay();
    void setNeedsDisplay(const GraphicsRect& rect);
    const std::vector<GraphicsRect>& invalidatedRects() const { return m_invalidated; }
    void clearInvalidatedRects() { m_invalidated.clear(); }

    // A point of the panel's content in view coordinates (y downward when flipped).
    GraphicsPoint convertFromWindow(GraphicsPoint point) const;
    // A point of the screen (global points, origin at the bottom left) in view coordinates; the
    // view must have a panel.
    GraphicsPoint convertFromScreen(GraphicsPoint point) const;

    virtual bool acceptsFirstResponder() const { return false; }
    virtual bool acceptsFirstMouse() const { return false; }
    virtual void mouseDown(const MouseEvent&) { }
    virtual void mouseDragged(const MouseEvent&) { }
    virtual void mouseUp(const MouseEvent&) { }
    virtual void mouseEntered(const MouseEvent&) { }
    virtual void mouseExited(const MouseEvent&) { }
    virtual void mouseMoved(const MouseEvent&) { }
    virtual void cursorUpdate(const MouseEvent&) { }
    virtual void scrollWheel(const ScrollEvent&) { }
    // By default a key goes on to the panel, which records it as unhandled.
    virtual void keyDown(const KeyEvent& event);
    // True when the view consumed the key as a key equivalent.
    virtual bool performKeyEquivalent(const KeyEvent&) { return false; }

    // Called after the view became a panel's content.
    virtual void viewDidMoveToWindow() { }
    // Called when the tracking areas are to be brought up to date (the visible rectangle changed).
    virtual void updateTrackingAreas() { }
    // Called when the panel recomputes the view's cursor rectangles (after they were discarded).
    virtual void resetCursorRects() { }

    void addTrackingArea(TrackingArea area);
    void removeTrackingAreas() { m_trackingAreas.clear(); }
    const std::vector<TrackingArea>& trackingAreas() const { return m_trackingAreas; }
    void addCursorRect(GraphicsRect rect, const Cursor& cursor);
    void discardCursorRects() { m_cursorRects.clear(); }
    const std::vector<CursorRect>& cursorRects() const { return m_cursorRects; }

private:
    friend class Panel;

    GraphicsRect m_frame;
    std::weak_ptr<Panel> m_window;
    std::vector<GraphicsRect> m_invalidated;
    std::vector<TrackingArea> m_trackingAreas;
    std::vector<CursorRect> m_cursorRects;
};

} // namespace orvek::platform
