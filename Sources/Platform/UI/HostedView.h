#pragma once

// The view that one element (Element.h) becomes in the tree: it keeps the element's description,
// its environment, its place's state and tasks, lays itself and its subviews out by the proposal
// protocol and draws what the element describes. Made and updated only by a ViewHost.
//
// Main loop only.

#include "Platform/UI/Animator.h"
#include "Platform/UI/Element.h"
#include "Platform/UI/Scope.h"
#include "Platform/UI/Scroller.h"

#include <any>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orvek::platform::ui {

class HostedView : public View {
public:
    explicit HostedView(ViewHost& host);
    ~HostedView() override;

    bool isFlipped() const override { return true; }
    const Node& node() const { return *m_node; }
    const Environment& environment() const { return m_environment; }

    // Brings the view and its subtree up to `node` in `environment` (reconciliation).
    void update(std::shared_ptr<const Node> node, const Environment& environment);
    // Cancels the tasks of the subtree and drops its state (the view left the tree).
    void teardown();

    [[nodiscard]] GraphicsSize sizeThatFits(ProposedSize proposal);
    // Takes `frame` (in the superview's coordinates) and places the subviews.
    void place(GraphicsRect frame);
    // The distance from the top to the first text baseline at `size` (the bottom without text).
    [[nodiscard]] double firstBaseline(GraphicsSize size);

    // The view of the subtree with explicit id `id` (null when none).
    HostedView* find(const std::string& id);
    // Scroll views: the offset of the content, and scrolling to a view of the content.
    GraphicsPoint scrollOffset() const { return m_scrollOffset; }
    // With an animation (and motion shown) the offset glides to its place on the system clock; a
    // later scroll of any kind takes over from where the glide is.
    void scrollTo(HostedView& target, UnitPoint anchor, const std::optional<Animation>& animation = {});
    void stepScrollGlide(double now);
    // The scroller along the trailing edge of a vertical scroll view (null when it has none, and
    // for every other view). setVerticalScroller() puts another one in its place at once; it stays
    // across rebuilds (the element's own scroller is made only when there is none).
    Scroller* verticalScroller() const;
    void setVerticalScroller(std::shared_ptr<Scroller> scroller);
    // How a scroll view shows its scrollers (Scroller.h); legacy until set.
    ScrollerStyle scrollerStyle() const { return m_scrollerStyle; }
    void setScrollerStyle(ScrollerStyle style) { m_scrollerStyle = style; }
    // Collects the subtree's preference values and schedules, after layout, the readers whose
    // value changed since they last heard.
    void deliverPreferences();

    void draw(GraphicsContext* context, const GraphicsRect& dirtyRect) override;
    void clipSubviews(GraphicsContext& context) const override;
    bool isHitTarget() const override;
    void mouseDown(const MouseEvent& event) override;
    void mouseDragged(const MouseEvent& event) override;
    void mouseUp(const MouseEvent& event) override;
    bool performKeyEquivalent(const KeyEvent& event) override;
    // Enabled buttons take keyboard focus; Space performs the focused one.
    bool acceptsFirstResponder() const override;
    void didBecomeFirstResponder() override;
    void didResignFirstResponder() override;
    void keyDown(const KeyEvent& event) override;
    void rightMouseDown(const MouseEvent& event) override;
    void mouseEntered(const MouseEvent& event) override;
    void mouseExited(const MouseEvent& event) override;
    void scrollWheel(const ScrollEvent& event) override;
    std::optional<std::string> accessibilityText() const override;
    std::optional<GraphicsColor> accessibilityForegroundColor() const override;
    std::optional<GraphicsColor> fillColor() const override;
    bool accessibilityPerformAdjustment(AccessibilityAdjustment adjustment) override;

private:
    friend class Scope;
    struct TaskSlot {
        std::string key;
        std::function<void()> cancel;
    };
    struct ChangeSlot {
        std::any value;
    };
    struct Delivered {
        const void* key;
        std::any value;
    };

    // The elements of the subviews of this view, as the node describes them now.
    std::vector<Element> childElements();
    void reconcile(const std::vector<Element>& elements);
    HostedView& child(std::size_t index) const;
    // The subview of the wrapped content (for a background, the one above the background).
    HostedView& content() const;
    std::vector<GraphicsSize> stackSizes(
        ProposedSize proposal, std::vector<double>* crossOffsets, GraphicsSize* total);
    GraphicsSize measure(ProposedSize proposal);
    std::any collect(const PreferenceReader& reader) const;
    TextStyle textStyle(std::optional<double> width) const;
    void buildDeferredChild(GraphicsSize size);
    // Frames the scroller and sets its knob from the content size and the offset.
    void placeScroller();
    bool containsWindowPoint(GraphicsPoint locationInWindow) const;
    DragValue dragValue(const MouseEvent& event) const;
    // Buttons: the pressed and hover state their label is made from.
    void setButtonState(bool pressedInside, bool hovered);
    // Drag sources: hands the drag to the application's drag source once the pointer moved far enough.
    void beginDragSourceIfMoved(const MouseEvent& event);
    // Opens a menu with its top-left corner at a global point.
    void openMenu(const std::vector<MenuItem>& items, GraphicsPoint topLeftOnScreen);

    ViewHost& m_host;
    std::shared_ptr<const Node> m_node;
    Environment m_environment;
    std::shared_ptr<View> m_hostedView; // Kind::hosted
    std::shared_ptr<Scroller> m_scroller; // Kind::scroll
    GraphicsPoint m_scrollOffset;
    struct ScrollGlide;
    std::unique_ptr<ScrollGlide> m_scrollGlide; // Kind::scroll, while an animated scrollTo runs
    GraphicsSize m_contentSize;
    std::vector<std::shared_ptr<void>> m_states;
    std::vector<TaskSlot> m_tasks;
    std::vector<ChangeSlot> m_changes;
    std::vector<Delivered> m_delivered;
    std::uint64_t m_cacheGeneration = 0;
    std::vector<std::pair<ProposedSize, GraphicsSize>> m_sizeCache;
    bool m_pressed = false; // a press went down on the view and is not released yet
    bool m_pressedInside = false; // ... and the pointer is over the view now
    bool m_hovered = false;
    bool m_focused = false; // the panel's first responder
    bool m_dragging = false;
    GraphicsPoint m_dragStart;
    GraphicsPoint m_dragStartInWindow;
    bool m_dragSourceStarted = false;
    std::shared_ptr<Panel> m_openMenu; // the last menu the view opened (closed ones are inert)
    bool m_trackingHover = false;
    bool m_dismantled = false; // Kind::hosted: the hosted view went to the element's dismantle
    ScrollerStyle m_scrollerStyle = ScrollerStyle::legacy;
};

} // namespace orvek::platform::ui
