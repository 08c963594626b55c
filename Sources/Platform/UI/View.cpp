/*
 * Keeps the view tree linked and gives views their shared invalidation, hit testing, coordinate
 * conversion and event forwarding. A parent owns its subviews through shared pointers while each
 * child holds a raw pointer back, so insertion, removal and destruction must update both sides.
 * Only the root knows the panel: window() climbs to it, and redraw requests and screen conversions
 * go through what it returns. Conversions between two views pass through the panel's content
 * space, one superview step at a time.
 */
#include "Platform/UI/View.h"

#include "Platform/UI/Panel.h"

#include <algorithm>

namespace orvek::platform {

View::View(GraphicsRect frame)
    : m_frame(frame)
{
}

View::~View()
{
    // Subviews can outlive this view when something else still holds them; clearing the back
    // pointer keeps them from climbing into a destroyed parent.
    for (auto& subview : m_subviews)
        subview->m_superview = nullptr;
}

void View::setFrame(GraphicsRect frame)
{
    if (frame == m_frame)
        return;
    m_frame = frame;
    setNeedsDisplay();
}

std::shared_ptr<Panel> View::window() const
{
    // Null both when the root was never given a panel and when that panel has been destroyed,
    // since the root holds it weakly.
    return root().m_window.lock();
}

const View& View::root() const
{
    const View* view = this;
    while (view->m_superview)
        view = view->m_superview;
    return *view;
}

void View::addSubview(std::shared_ptr<View> view)
{
    insertSubview(std::move(view), m_subviews.size());
}

void View::insertSubview(std::shared_ptr<View> view, std::size_t index)
{
    if (!view || view.get() == this)
        return;
    if (view->m_superview)
        view->removeFromSuperview();
    view->m_superview = this;
    // The index is clamped only after the removal above, which may have shortened this same list:
    // moving one of three subviews to index 3 inserts it at 2, the front.
    m_subviews.insert(m_subviews.begin() + std::ptrdiff_t(std::min(index, m_subviews.size())), view);
    view->viewDidMoveToSuperview();
    if (window())
        view->notifyMovedToWindow();
    setNeedsDisplay();
}

void View::removeFromSuperview()
{
    View* parent = m_superview;
    if (!parent)
        return;
    auto keep = shared_from_this(); // the superview may hold the last reference
    // Read before the link is cut, because window() finds the panel by climbing through the
    // superview.
    const bool hadWindow = window() != nullptr;
    std::erase_if(parent->m_subviews, [this](const auto& view) { return view.get() == this; });
    m_superview = nullptr;
    parent->setNeedsDisplay();
    viewDidMoveToSuperview();
    if (hadWindow)
        notifyMovedToWindow();
}

bool View::isDescendant(const View& ancestor) const
{
    for (const View* view = this; view; view = view->m_superview) {
        if (view == &ancestor)
            return true;
    }
    return false;
}

void View::notifyMovedToWindow()
{
    auto keep = shared_from_this();
    viewDidMoveToWindow();
    if (window())
        updateTrackingAreas();
    // Loops over a copy, so a callback that adds or removes subviews can't invalidate the
    // iteration, and the copied pointers keep each subview alive until its turn.
    for (auto subviews = m_subviews; auto& subview : subviews)
        subview->notifyMovedToWindow();
}

void View::setHidden(bool hidden)
{
    if (hidden == m_hidden)
        return;
    m_hidden = hidden;
    setNeedsDisplay();
}

bool View::isHiddenOrHasHiddenAncestor() const
{
    for (const View* view = this; view; view = view->m_superview) {
        if (view->m_hidden)
            return true;
    }
    return false;
}

void View::setAlphaValue(double alpha)
{
    if (alpha == m_alpha)
        return;
    m_alpha = alpha;
    setNeedsDisplay();
}

void View::setBrightness(double brightness)
{
    if (brightness == m_brightness)
        return;
    m_brightness = brightness;
    setNeedsDisplay();
}

void View::setScale(double scale, UnitPoint anchor)
{
    if (scale == m_scale && anchor == m_scaleAnchor)
        return;
    m_scale = scale;
    m_scaleAnchor = anchor;
    setNeedsDisplay();
}

void View::setClipsToBounds(bool clips)
{
    if (clips == m_clipsToBounds)
        return;
    m_clipsToBounds = clips;
    setNeedsDisplay();
}

void View::clipSubviews(GraphicsContext& context) const
{
    if (m_clipsToBounds)
        context.clip(bounds());
}

View* View::hitTest(GraphicsPoint point)
{
    if (m_hidden || m_takesNoHits)
        return nullptr;
    const auto local = convertFromSuperview(point);
    // The right and bottom edges are exclusive: in a view 100 wide, x = 99.9 is inside and x = 100
    // is not, so adjoining views don't both claim a shared edge.
    const bool inside = local.x >= 0 && local.y >= 0 && local.x < m_frame.width && local.y < m_frame.height;
    // Without clipping the search goes on, so a subview that reaches beyond these bounds can still
    // be hit there.
    if (!inside && m_clipsToBounds)
        return nullptr;
    // Subviews are stored back to front, so the reverse walk finds the frontmost hit first.
    for (auto it = m_subviews.rbegin(); it != m_subviews.rend(); ++it) {
        if (View* hit = (*it)->hitTest(local))
            return hit;
    }
    return inside && isHitTarget() ? this : nullptr;
}

void View::layoutSubtreeIfNeeded()
{
    for (auto subviews = m_subviews; auto& subview : subviews)
        subview->layoutSubtreeIfNeeded();
}

void View::draw(GraphicsContext*, const GraphicsRect&)
{
}

void View::setNeedsDisplay()
{
    setNeedsDisplay(bounds());
}

void View::setNeedsDisplay(const GraphicsRect& rect)
{
    // Recorded even without a panel. Rectangles are neither merged nor clipped, and the list grows
    // until clearInvalidatedRects().
    m_invalidated.push_back(rect);
    if (auto panel = window())
        panel->applicationWindows()->panelNeedsUpdate(*panel);
}

// The superview's space is the panel's content (y upward) for a root view. Inside the frame,
// positions are first taken as (x, distance from the frame's top), where the scale about the
// anchor applies, then turned into the view's own y direction.
GraphicsPoint View::convertFromSuperview(GraphicsPoint point) const
{
    const bool superviewFlipped = m_superview && m_superview->isFlipped();
    double x = point.x - m_frame.x;
    double top = superviewFlipped ? point.y - m_frame.y : m_frame.y + m_frame.height - point.y;
    // Undoes the drawn scale by dividing distances from the anchor. With width 100, scale 2 and a
    // centred anchor, x = 75 becomes 50 + 25 / 2 = 62.5. Scale 0 has no inverse, so it is skipped
    // to avoid dividing by zero.
    if (m_scale != 1 && m_scale != 0) {
        const double anchorX = m_scaleAnchor.x * m_frame.width;
        const double anchorTop = m_scaleAnchor.y * m_frame.height;
        x = anchorX + (x - anchorX) / m_scale;
        top = anchorTop + (top - anchorTop) / m_scale;
    }
    return { x, isFlipped() ? top : m_frame.height - top };
}

GraphicsPoint View::convertToSuperview(GraphicsPoint point) const
{
    const bool superviewFlipped = m_superview && m_superview->isFlipped();
    double x = point.x;
    double top = isFlipped() ? point.y : m_frame.height - point.y;
    // Scale 0 needs no exception here: multiplying puts every point on the anchor.
    if (m_scale != 1) {
        const double anchorX = m_scaleAnchor.x * m_frame.width;
        const double anchorTop = m_scaleAnchor.y * m_frame.height;
        x = anchorX + (x - anchorX) * m_scale;
        top = anchorTop + (top - anchorTop) * m_scale;
    }
    return { m_frame.x + x, superviewFlipped ? m_frame.y + top : m_frame.y + m_frame.height - top };
}

GraphicsPoint View::convertFromWindow(GraphicsPoint point) const
{
    // The outermost view must convert first, as each step expects a point in its superview's
    // space; convertToWindow() runs the same chain from the inside out.
    if (m_superview)
        point = m_superview->convertFromWindow(point);
    return convertFromSuperview(point);
}

GraphicsPoint View::convertToWindow(GraphicsPoint point) const
{
    for (const View* view = this; view; view = view->m_superview)
        point = view->convertToSuperview(point);
    return point;
}

GraphicsPoint View::convertFromScreen(GraphicsPoint point) const
{
    auto panel = window();
    // Without a panel the point is taken as already being in content coordinates.
    return convertFromWindow(panel ? panel->convertFromScreen(point) : point);
}

GraphicsPoint View::convertToScreen(GraphicsPoint point) const
{
    auto panel = window();
    const auto inWindow = convertToWindow(point);
    return panel ? panel->convertToScreen(inWindow) : inWindow;
}

GraphicsPoint View::convert(GraphicsPoint point, const View* view) const
{
    return convertFromWindow(view ? view->convertToWindow(point) : point);
}

GraphicsRect View::convert(const GraphicsRect& rect, const View* view) const
{
    const GraphicsPoint corners[] = { { rect.x, rect.y }, { rect.x + rect.width, rect.y },
        { rect.x, rect.y + rect.height }, { rect.x + rect.width, rect.y + rect.height } };
    // A change of y direction swaps top and bottom, so the extremes are taken over all converted
    // corners, with the first one seeding them. For example, y 0 to 5 in a flipped view 20 high,
    // placed at the panel's origin, becomes 20 to 15 in the content, giving y = 15 and height 5.
    double minX = 0, minY = 0, maxX = 0, maxY = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const auto p = convert(corners[i], view);
        minX = i == 0 ? p.x : std::min(minX, p.x);
        minY = i == 0 ? p.y : std::min(minY, p.y);
        maxX = i == 0 ? p.x : std::max(maxX, p.x);
        maxY = i == 0 ? p.y : std::max(maxY, p.y);
    }
    return { minX, minY, maxX - minX, maxY - minY };
}

void View::mouseDown(const MouseEvent& event)
{
    // The event passes up unchanged, because its location is in window coordinates and not the
    // view's. It is dropped at the root. The other button and scroll handlers below work the same
    // way.
    if (m_superview)
        m_superview->mouseDown(event);
}

void View::mouseDragged(const MouseEvent& event)
{
    if (m_superview)
        m_superview->mouseDragged(event);
}

void View::mouseUp(const MouseEvent& event)
{
    if (m_superview)
        m_superview->mouseUp(event);
}

void View::rightMouseDown(const MouseEvent& event)
{
    if (m_superview)
        m_superview->rightMouseDown(event);
}

void View::rightMouseUp(const MouseEvent& event)
{
    if (m_superview)
        m_superview->rightMouseUp(event);
}

void View::otherMouseDown(const MouseEvent& event)
{
    if (m_superview)
        m_superview->otherMouseDown(event);
}

void View::otherMouseUp(const MouseEvent& event)
{
    if (m_superview)
        m_superview->otherMouseUp(event);
}

void View::scrollWheel(const ScrollEvent& event)
{
    if (m_superview)
        m_superview->scrollWheel(event);
}

void View::keyDown(const KeyEvent& event)
{
    // Keys skip the superviews and go straight to the panel, so an ancestor that wants them can't
    // rely on forwarding.
    if (auto panel = window()) {
        panel->noResponderFor(event);
    }
}

void View::addTrackingArea(TrackingArea area)
{
    m_trackingAreas.push_back(area);
}

void View::addCursorRect(GraphicsRect rect, const Cursor& cursor)
{
    // Only the cursor's address is kept, so the cursor must stay alive until discardCursorRects()
    // or the end of this view.
    m_cursorRects.push_back({ rect, &cursor });
}

} // namespace orvek::platform
