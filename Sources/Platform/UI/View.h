#pragma once

// A view of the application's one view tree: a rectangle of a panel's content that draws itself,
// holds subviews and takes the pointer and keyboard events the panel routes to it.
//
// The tree is drawn by presenters (ViewRenderer, OffscreenPresenter; a live presenter later); the
// tree itself knows no toolkit. What the product relies on:
// - a frame in the superview's coordinates (for a panel's content view: the panel's content, in
//   points, origin at the bottom left), bounds at 0, 0, and isFlipped() (origin at the top left,
//   y downward; the declarative views are all flipped);
// - subviews back to front, a superview, hidden (the view and its subviews neither draw nor take
//   events), an alpha, a brightness and a scale about an anchor applied when drawn (the scale also
//   in conversions and hit testing), "takes no hits" (clicks pass through the view and its
//   subviews to what lies beneath), clipping to the bounds;
// - hitTest(), and conversion of points and rectangles between any two views of one tree, the
//   panel's content and the screen (global points, origin at the bottom left);
// - keyboard focus: the panel's first responder; Tab and Shift+Tab, when no view takes them, move
//   it through the visible views that accept it, in the tree's order;
// - draw(context, dirtyRect) in the view's own coordinates; the context is null when there is no
//   current graphics context. setNeedsDisplay() records the rectangle (tests read what was
//   invalidated with invalidatedRects()); Panel::display() draws the tree into the panel's image;
// - responder methods for mouse down, dragged, up, entered, exited and moved, cursor updates,
//   scroll and key down, and performKeyEquivalent(); unhandled mouse downs, drags, ups and scrolls
//   go on to the superview, unhandled keys go on to the panel;
// - accessibility: a label, a value, hidden, children ignored, enabled, adjustable (the test
//   selector API, AccessibilityQuery.h);
// - tracking areas, cursor rectangles and a hook when the view moves into a panel.
//
// Events carry what the views read: a location in the panel's content (points, origin at the
// bottom left), the system uptime of the event in seconds, the key code, the characters without
// modifiers and the modifier flags.
//
// Make views with std::make_shared. Main loop only.

#include "Platform/Events/ModifierFlags.h"
#include "Platform/Graphics/GraphicsContext.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvek::platform {

class Panel;

// The pointer image with its hot spot (the point of the image that marks the pointer location).
struct Cursor {
    images::Image image;
    GraphicsPoint hotSpot;
};

struct MouseEvent {
    GraphicsPoint locationInWindow;
    double timestamp = 0; // seconds of system uptime
    std::uint32_t modifierFlags = 0;
    // 0 the left button, 1 the right one, 2 and up the others (middle 2, back 3, forward 4).
    int buttonNumber = 0;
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

// A point of a rectangle in unit coordinates: (0, 0) its top left, (1, 1) its bottom right.
struct UnitPoint {
    double x = 0.5;
    double y = 0.5;

    bool operator==(const UnitPoint&) const = default;
};

// The two actions of an adjustable accessibility element (a slider's step up and step down).
enum class AccessibilityAdjustment { increment, decrement };

struct AccessibilityProperties {
    std::optional<std::string> label;
    std::string value;
    bool hidden = false;
    bool childrenIgnored = false; // the view is one element; its subviews are not elements
    bool enabled = true;
    bool adjustable = false;

    bool operator==(const AccessibilityProperties&) const = default;
};

class View : public std::enable_shared_from_this<View> {
public:
    explicit View(GraphicsRect frame);
    virtual ~View();
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    const GraphicsRect& frame() const { return m_frame; }
    void setFrame(GraphicsRect frame);
    GraphicsRect bounds() const { return { 0, 0, m_frame.width, m_frame.height }; }
    virtual bool isFlipped() const { return false; }
    // The panel whose tree the view is in (null when it has none).
    std::shared_ptr<Panel> window() const;

    // The tree. Subviews are kept back to front; a view added elsewhere leaves its old superview.
    View* superview() const { return m_superview; }
    const std::vector<std::shared_ptr<View>>& subviews() const { return m_subviews; }
    void addSubview(std::shared_ptr<View> view);
    // Inserts at `index` (clamped to the number of subviews) from the back.
    void insertSubview(std::shared_ptr<View> view, std::size_t index);
    void removeFromSuperview();
    bool isDescendant(const View& ancestor) const;
    // Called after the view joined or left a superview.
    virtual void viewDidMoveToSuperview() { }

    bool isHidden() const { return m_hidden; }
    void setHidden(bool hidden);
    // True when the view or one of its ancestors is hidden.
    bool isHiddenOrHasHiddenAncestor() const;
    double alphaValue() const { return m_alpha; }
    void setAlphaValue(double alpha);
    double brightness() const { return m_brightness; }
    void setBrightness(double brightness);
    double scale() const { return m_scale; }
    UnitPoint scaleAnchor() const { return m_scaleAnchor; }
    void setScale(double scale, UnitPoint anchor = {});
    bool takesNoHits() const { return m_takesNoHits; }
    void setTakesNoHits(bool takesNoHits) { m_takesNoHits = takesNoHits; }
    bool clipsToBounds() const { return m_clipsToBounds; }
    void setClipsToBounds(bool clips);
    // Limits the drawing of the subviews (the bounds when clipsToBounds(); subclasses clip to a
    // shape). Called in the view's drawing coordinates.
    virtual void clipSubviews(GraphicsContext& context) const;
    // The size the view would like, when it has one (used by the declarative layer).
    virtual std::optional<GraphicsSize> intrinsicContentSize() const { return std::nullopt; }

    // The deepest visible view under `point` (in the superview's coordinates; for a content view,
    // the panel's content) that takes hits, or null. A view that is no hit target itself (a pure
    // layout container) is passed through when none of its subviews is hit.
    virtual View* hitTest(GraphicsPoint point);
    virtual bool isHitTarget() const { return true; }

    // Brings the tree's layout up to date before it is drawn or hit; by default for each subview.
    virtual void layoutSubtreeIfNeeded();

    virtual void draw(GraphicsContext* context, const GraphicsRect& dirtyRect);
    void setNeedsDisplay();
    void setNeedsDisplay(const GraphicsRect& rect);
    const std::vector<GraphicsRect>& invalidatedRects() const { return m_invalidated; }
    void clearInvalidatedRects() { m_invalidated.clear(); }

    // A point of the panel's content in view coordinates (y downward when flipped).
    GraphicsPoint convertFromWindow(GraphicsPoint point) const;
    GraphicsPoint convertToWindow(GraphicsPoint point) const;
    // A point of the screen (global points, origin at the bottom left) in view coordinates; the
    // view must have a panel.
    GraphicsPoint convertFromScreen(GraphicsPoint point) const;
    GraphicsPoint convertToScreen(GraphicsPoint point) const;
    // A point of the superview's coordinates in this view's, and back.
    GraphicsPoint convertFromSuperview(GraphicsPoint point) const;
    GraphicsPoint convertToSuperview(GraphicsPoint point) const;
    // A point or rectangle of `view` (of the same tree) in this view's coordinates; null `view`:
    // the root's superview space (the panel's content). Rectangles come back as the bounding box
    // of their converted corners.
    GraphicsPoint convert(GraphicsPoint point, const View* view) const;
    GraphicsRect convert(const GraphicsRect& rect, const View* view) const;

    AccessibilityProperties& accessibility() { return m_accessibility; }
    const AccessibilityProperties& accessibility() const { return m_accessibility; }
    // What a label query reports besides the frame: the text shown, and the colours it is drawn
    // in and filled with (none when the view has no such thing).
    virtual std::optional<std::string> accessibilityText() const { return std::nullopt; }
    virtual std::optional<GraphicsColor> accessibilityForegroundColor() const { return std::nullopt; }
    virtual std::optional<GraphicsColor> fillColor() const { return std::nullopt; }
    // Performs an adjustable element's increment or decrement action; false when it has none.
    virtual bool accessibilityPerformAdjustment(AccessibilityAdjustment) { return false; }

    virtual bool acceptsFirstResponder() const { return false; }
    // Called by the panel when the view became, or stopped being, its first responder (the view
    // with keyboard focus).
    virtual void didBecomeFirstResponder() { }
    virtual void didResignFirstResponder() { }
    virtual bool acceptsFirstMouse() const { return false; }
    virtual void mouseDown(const MouseEvent& event);
    virtual void mouseDragged(const MouseEvent& event);
    virtual void mouseUp(const MouseEvent& event);
    // The right and other buttons; by default on to the superview, like the left one.
    virtual void rightMouseDown(const MouseEvent& event);
    virtual void rightMouseUp(const MouseEvent& event);
    virtual void otherMouseDown(const MouseEvent& event);
    virtual void otherMouseUp(const MouseEvent& event);
    virtual void mouseEntered(const MouseEvent&) { }
    virtual void mouseExited(const MouseEvent&) { }
    virtual void mouseMoved(const MouseEvent&) { }
    virtual void cursorUpdate(const MouseEvent&) { }
    virtual void scrollWheel(const ScrollEvent& event);
    // By default a key goes on to the panel, which records it as unhandled.
    virtual void keyDown(const KeyEvent& event);
    // A key released, and a modifier key pressed or released (the event's flags are those held
    // afterwards); ignored by default.
    virtual void keyUp(const KeyEvent&) { }
    virtual void flagsChanged(const KeyEvent&) { }
    // True when the view consumed the key as a key equivalent.
    virtual bool performKeyEquivalent(const KeyEvent&) { return false; }

    // Called after the view's tree joined or left a panel (for each view of the tree).
    virtual void viewDidMoveToWindow() { }
    // Called when the tracking areas are to be brought up to date: right after the view's tree
    // joined a panel (after viewDidMoveToWindow()), and when the visible rectangle changed.
    virtual void updateTrackingAreas() { }
    // Called when the panel recomputes the view's cursor rectangles (after they were discarded).
    virtual void resetCursorRects() { }

    void addTrackingArea(TrackingArea area);
    void removeTrackingAreas() { m_trackingAreas.clear(); }
    const std::vector<TrackingArea>& trackingAreas() const { return m_trackingAreas; }
    void addCursorRect(GraphicsRect rect, const Cursor& cursor);
    void discardCursorRects() { m_cursorRects.clear(); }
    const std::vector<CursorRect>& cursorRects() const { return m_cursorRects; }

protected:
    // The root of the tree this view is in.
    const View& root() const;

private:
    friend class Panel;
    void notifyMovedToWindow();

    GraphicsRect m_frame;
    std::weak_ptr<Panel> m_window; // set on the root only
    View* m_superview = nullptr;
    std::vector<std::shared_ptr<View>> m_subviews;
    bool m_hidden = false;
    double m_alpha = 1;
    double m_brightness = 0;
    double m_scale = 1;
    UnitPoint m_scaleAnchor;
    bool m_takesNoHits = false;
    bool m_clipsToBounds = false;
    AccessibilityProperties m_accessibility;
    std::vector<GraphicsRect> m_invalidated;
    std::vector<TrackingArea> m_trackingAreas;
    std::vector<CursorRect> m_cursorRects;
};

} // namespace orvek::platform
