/*
 * Keeps the application's panels in one registry and carries input from a panel to its views. A
 * panel enters the registry in its constructor and leaves it in close() or, if never closed, in
 * its destructor; the registry holds plain pointers, which is why leaving also clears the key and
 * modal window. Changes of state are reported through panelNeedsUpdate(). Presses and key events
 * pass the local monitors first, then go to the view under the pointer, or to key equivalents and
 * the first responder. Handlers may close the panel or replace its content, so the senders hold
 * strong references while they call out.
 */
#include "Platform/UI/Panel.h"

#include "Platform/Notifications/NotificationCenter.h"
#include "Platform/Screen/ScreenCaptureModel.h"
#include "Platform/Screen/ScreenCaptureX11.h"
#include "Platform/UI/ViewRenderer.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <utility>

namespace orvek::platform {

namespace {

// Whether `frame` lies inside the union of `areas`. Visible frames of screens do not overlap one
// another, so the frame is covered exactly when the parts of it inside each area add up to it.
bool liesInside(const ScreenRect& frame, const std::vector<ScreenRect>& areas)
{
    // A 100 by 100 frame halfway across two adjoining areas collects 5000 + 5000 and counts as
    // inside, although neither area holds it alone. The tiny relative tolerance absorbs rounding
    // in the sums. A frame without area passes anywhere, as nothing needs to be covered.
    double covered = 0;
    for (const auto& area : areas) {
        covered += overlapArea(frame, area);
    }
    double whole = frame.size.width * frame.size.height;
    return covered >= whole * (1 - 1e-9);
}

} // namespace

ApplicationWindows::ApplicationWindows(std::shared_ptr<const ScreenLayout> layout)
    : m_layout(std::move(layout))
{
    assert(m_layout);
}

// Falls back to the panel's own number when there is no presenter or the presenter has no server
// window for the panel.
std::uint32_t ApplicationWindows::serverWindowID(const Panel& panel) const
{
    if (m_presenter) {
        if (auto id = m_presenter->serverWindowID(panel))
            return *id;
    }
    return panel.windowNumber();
}

// Returns strong references in a list of its own, so callers may close panels while they walk it.
std::vector<std::shared_ptr<Panel>> ApplicationWindows::windows() const
{
    std::vector<std::shared_ptr<Panel>> result;
    for (auto* panel : m_panels) {
        // A panel that is being destroyed (or was not made by make_shared) is not handed out.
        if (auto shared = panel->weak_from_this().lock()) {
            result.push_back(std::move(shared));
        }
    }
    return result;
}

std::vector<std::shared_ptr<Panel>> ApplicationWindows::visibleBackToFront() const
{
    auto result = windows();
    std::erase_if(result, [](const auto& panel) { return !panel->isVisible(); });
    // Level decides first and the order of the latest orderFront() second, so a panel at level
    // 2000 stays above one at level 0 however often the lower one is raised.
    std::stable_sort(result.begin(), result.end(), [](const auto& a, const auto& b) {
        return a->m_level != b->m_level ? a->m_level < b->m_level : a->m_order < b->m_order;
    });
    return result;
}

// Called from the Panel constructor, before a shared pointer owns the panel, so windows() does not
// list it until make_shared has finished.
void ApplicationWindows::add(Panel* panel)
{
    panel->m_windowNumber = m_nextWindowNumber++;
    m_panels.push_back(panel);
}

void ApplicationWindows::remove(Panel* panel)
{
    std::erase(m_panels, panel);
    // These are plain pointers and would dangle once the panel is destroyed. No other panel is
    // made key in its place.
    if (m_keyWindow == panel) {
        m_keyWindow = nullptr;
    }
    if (m_modalWindow == panel) {
        m_modalWindow = nullptr;
    }
}

// The frame is taken as given; it is fitted to the screens later, by setFrame() or orderFront().
Panel::Panel(std::shared_ptr<ApplicationWindows> windows, ScreenRect frame)
    : m_windows(std::move(windows))
{
    assert(m_windows);
    m_windows->add(this);
    m_frame = frame;
}

Panel::~Panel()
{
    // A closed panel has already left the registry and reported the change.
    if (!m_closed) {
        m_windows->remove(this);
        m_windows->panelNeedsUpdate(*this);
    }
}

// Sizes are compared after fitting, so a mere move, including one that only pushes the frame back
// onto a screen, posts no resize notification.
void Panel::setFrame(ScreenRect frame)
{
    const auto size = m_frame.size;
    m_frame = constrainFrameRect(frame);
    m_windows->panelNeedsUpdate(*this);
    if (!(m_frame.size == size))
        NotificationCenter::defaultCenter().post(didResizeNotification, weak_from_this());
}

void Panel::setStyleMask(PanelStyle style)
{
    m_style = style;
    m_windows->panelNeedsUpdate(*this);
}

void Panel::setMinSize(ScreenSize size)
{
    m_minSize = size;
    m_windows->panelNeedsUpdate(*this);
}

void Panel::setTitleHidden(bool hidden)
{
    m_titleHidden = hidden;
    m_windows->panelNeedsUpdate(*this);
}

void Panel::setParentPanel(Panel* parent)
{
    // A panel is never its own ancestor.
    for (auto* ancestor = parent; ancestor; ancestor = ancestor->parentPanel()) {
        // The walk starts at the new parent itself, so both a panel as its own parent and a longer
        // cycle are refused. The earlier parent then stays. A cycle would make this very loop
        // endless.
        if (ancestor == this)
            return;
    }
    m_parent = parent ? parent->weak_from_this() : std::weak_ptr<Panel> {};
    m_windows->panelNeedsUpdate(*this);
}

// A sheet that was closed directly, without endSheet(), counts as gone even while someone still
// holds it.
Panel* Panel::attachedSheet() const
{
    auto sheet = m_sheet.lock();
    return sheet && !sheet->isClosed() ? sheet.get() : nullptr;
}

void Panel::beginSheet(const std::shared_ptr<Panel>& sheet)
{
    if (!sheet || sheet.get() == this)
        return;
    // One sheet at a time: a different one still attached is ended first. Beginning the attached
    // sheet again just raises it. The link is weak, so the caller has to keep the sheet alive.
    if (auto* earlier = attachedSheet(); earlier && earlier != sheet.get())
        endSheet(*earlier);
    m_sheet = sheet;
    sheet->setParentPanel(this);
    sheet->orderFront();
}

// A panel that is not the current sheet is left untouched. The sheet is hidden, not closed, so it
// can be shown again with beginSheet().
void Panel::endSheet(Panel& sheet)
{
    if (m_sheet.lock().get() != &sheet)
        return;
    m_sheet.reset();
    sheet.orderOut();
}

// This, like deminiaturize(), zoom() and performWindowDrag(), is left wholly to the presenter and
// does nothing without one.
void Panel::miniaturize()
{
    if (auto* presenter = m_windows->presenter())
        presenter->miniaturize(*this);
}

void Panel::deminiaturize()
{
    if (auto* presenter = m_windows->presenter())
        presenter->deminiaturize(*this);
}

void Panel::zoom()
{
    if (auto* presenter = m_windows->presenter())
        presenter->zoom(*this);
}

void Panel::performWindowDrag(const MouseEvent& event)
{
    if (auto* presenter = m_windows->presenter())
        presenter->beginMoveDrag(*this, event);
}

void Panel::liveResizeEnded()
{
    NotificationCenter::defaultCenter().post(didEndLiveResizeNotification, weak_from_this());
}

void Panel::fullScreenExited()
{
    NotificationCenter::defaultCenter().post(didExitFullScreenNotification, weak_from_this());
}

void Panel::setFrameOrigin(ScreenPoint origin)
{
    setFrame(ScreenRect { origin, m_frame.size });
}

// Moves a frame onto a screen without changing its size. With a visible area of 1920 by 1040 at
// the origin, a 400 by 300 frame at (1800, -100) goes to x = 1920 - 400 = 1520; its top, at 200,
// is raised to 300, which gives y = 0. A frame spread over several visible areas stays where it
// is, and without screens nothing is constrained.
ScreenRect Panel::constrainFrameRect(ScreenRect proposed) const
{
    auto screens = m_windows->layout()->screens();
    if (screens.empty()) {
        return proposed;
    }
    std::vector<ScreenRect> visible;
    for (const auto& screen : screens) {
        visible.push_back(screen.visibleFrame);
    }
    if (liesInside(proposed, visible)) {
        return proposed;
    }
    // The screen the frame overlaps most; the main screen (first) when it overlaps none.
    const ScreenRect* target = &visible.front();
    double best = 0;
    for (const auto& area : visible) {
        double overlap = overlapArea(proposed, area);
        // The strict comparison gives a tie to the earlier screen and leaves the main screen in
        // place when all overlaps are zero.
        if (overlap > best) {
            best = overlap;
            target = &area;
        }
    }
    ScreenRect result = proposed;
    // std::clamp needs its lower bound at or below the upper one. The inner max ensures that for a
    // frame wider than the area, which then lines up with the left edge.
    result.origin.x = std::clamp(
        proposed.minX(), target->minX(), std::max(target->minX(), target->maxX() - proposed.size.width));
    // Top edge first: a frame taller than the area keeps its top on the area's top edge.
    double top = std::clamp(
        proposed.maxY(), std::min(target->maxY(), target->minY() + proposed.size.height), target->maxY());
    result.origin.y = top - proposed.size.height;
    return result;
}

GraphicsPoint Panel::convertFromScreen(GraphicsPoint point) const
{
    return { point.x - m_frame.origin.x, point.y - m_frame.origin.y };
}

GraphicsPoint Panel::convertToScreen(GraphicsPoint point) const
{
    return { point.x + m_frame.origin.x, point.y + m_frame.origin.y };
}

void Panel::setBackingScaleFactor(double scale)
{
    if (scale > 0)
        m_backingScale = scale;
}

void Panel::orderFront()
{
    if (m_closed) {
        return;
    }
    // Fitted again here, since the constructor does not do it and the screens may have changed
    // since the last setFrame().
    m_frame = constrainFrameRect(m_frame);
    m_visible = true;
    // The counter only grows, so the panel raised last is the frontmost of its level.
    m_order = m_windows->m_nextOrder++;
    m_windows->panelNeedsUpdate(*this);
}

// Only hides the panel: it stays registered and orderFront() can bring it back, which close()
// rules out. The key window becomes empty and is not passed on.
void Panel::orderOut()
{
    m_visible = false;
    if (m_windows->m_keyWindow == this) {
        m_windows->m_keyWindow = nullptr;
    }
    m_windows->panelNeedsUpdate(*this);
}

void Panel::close()
{
    if (m_closed) {
        return;
    }
    m_visible = false;
    // Set for good: orderFront() refuses a closed panel, and the destructor sees that it need not
    // remove it again.
    m_closed = true;
    m_windows->remove(this);
    m_windows->panelNeedsUpdate(*this);
}

// Detaches the old tree before attaching the new one, so each learns of its own change of window.
// Installing a view needs a panel already owned by a shared pointer, as shared_from_this() throws
// otherwise; a constructor therefore cannot do it.
void Panel::setContentView(std::shared_ptr<View> view)
{
    auto previous = std::move(m_contentView);
    m_contentView = std::move(view);
    // These records point into the old tree; keeping them would send a drag, a release or an exit
    // to views no longer shown here.
    m_pointerInside.clear();
    m_hoverView.reset();
    m_mouseDownView.reset();
    if (previous) {
        previous->m_window.reset();
        previous->notifyMovedToWindow();
    }
    if (m_contentView) {
        m_contentView->removeFromSuperview();
        m_contentView->m_window = std::static_pointer_cast<Panel>(shared_from_this());
        m_contentView->notifyMovedToWindow(); // also brings the tracking areas up to date
    }
    m_windows->panelNeedsUpdate(*this);
}

void Panel::display()
{
    if (!m_contentView) {
        return;
    }
    // A live presenter draws the panel from its tree on its next frame; the content image is the
    // panel's picture where nothing presents it (the in-process screen model composes it). Drawing
    // it as well would cost a display-sized panel a full rendering nobody looks at.
    if (m_windows->presenter()) {
        m_windows->panelNeedsUpdate(*this);
        return;
    }
    // When nothing can be rendered the previous picture is kept.
    if (auto image = ViewRenderer::render(*m_contentView, m_backingScale)) {
        m_content = images::share(std::move(*image));
    }
}

// Refusing a view leaves the current responder in place, and choosing the current one again
// succeeds without any callbacks. Null clears the responder.
bool Panel::makeFirstResponder(View* view)
{
    if (view && !view->acceptsFirstResponder()) {
        return false;
    }
    auto previous = m_firstResponder.lock();
    if (previous.get() == view) {
        return true;
    }
    // Stored before the callbacks, so both views already see the new responder when they are told;
    // the old one resigns before the new one takes over.
    m_firstResponder = view ? view->weak_from_this() : std::weak_ptr<View> {};
    if (previous) {
        previous->didResignFirstResponder();
    }
    if (view) {
        view->didBecomeFirstResponder();
    }
    return true;
}

namespace {

// A view comes before its subviews, and siblings follow in their stored order; that is the Tab
// order. A hidden view takes its whole subtree out of it.
void panelCollectKeyViews(View& view, std::vector<View*>& views)
{
    if (view.isHidden()) {
        return;
    }
    if (view.acceptsFirstResponder()) {
        views.push_back(&view);
    }
    for (const auto& subview : view.subviews()) {
        panelCollectKeyViews(*subview, views);
    }
}

} // namespace

void Panel::selectNextKeyView()
{
    selectKeyView(1);
}

void Panel::selectPreviousKeyView()
{
    selectKeyView(-1);
}

void Panel::selectKeyView(int step)
{
    if (!m_contentView) {
        return;
    }
    // Subviews may come into being only during layout, so the tree is brought up to date before it
    // is searched.
    m_contentView->layoutSubtreeIfNeeded();
    std::vector<View*> views;
    panelCollectKeyViews(*m_contentView, views);
    if (views.empty()) {
        return;
    }
    const auto count = static_cast<std::ptrdiff_t>(views.size());
    const auto current = std::find(views.begin(), views.end(), firstResponder());
    std::ptrdiff_t index = 0;
    if (current == views.end()) {
        // With no current view in the list, going forward starts at the first and going back at
        // the last.
        index = step > 0 ? 0 : count - 1;
    } else {
        // Adding the count keeps the dividend from going negative: from the first of three views,
        // one step back is (0 - 1 + 3) % 3 = 2, the last.
        index = ((current - views.begin()) + step + count) % count;
    }
    makeFirstResponder(views[static_cast<std::size_t>(index)]);
}

// Plain Tab moves the focus on and Shift+Tab moves it back, whatever the state of caps lock. Tab
// with another modifier is recorded like the remaining keys.
void Panel::noResponderFor(const KeyEvent& event)
{
    constexpr std::uint16_t tabKeyCode = 48;
    const auto flags = event.modifierFlags & ~ModifierFlags::capsLock;
    if (event.keyCode == tabKeyCode && (flags == 0 || flags == ModifierFlags::shift)) {
        selectKeyView(flags == 0 ? 1 : -1);
        return;
    }
    m_unhandledKeys.push_back(event);
}

void Panel::makeKeyAndOrderFront()
{
    orderFront();
    // A panel that is already key is still raised, but becomeKey() is not repeated for it.
    if (m_closed || !canBecomeKey() || isKeyWindow()) {
        return;
    }
    m_windows->m_keyWindow = this;
    becomeKey();
    m_windows->panelNeedsUpdate(*this);
}

void Panel::invalidateCursorRects(View& view)
{
    view.discardCursorRects();
    view.resetCursorRects();
}

// Layout comes first, or the hit test would run against outdated frames. The caller must have
// checked that there is a content view.
View* Panel::hitView(GraphicsPoint locationInWindow) const
{
    m_contentView->layoutSubtreeIfNeeded();
    return m_contentView->hitTest(locationInWindow);
}

// Only lets the monitors see the press: their answer is dropped, and no view, menu or key state is
// touched.
void Panel::sendForeignMouseDown(const MouseEvent& event)
{
    if (m_ignoresMouseEvents)
        return;
    auto keep = shared_from_this(); // a monitor may close the panel
    const auto type = event.buttonNumber == 0 ? ApplicationEventType::leftMouseDown
        : event.buttonNumber == 1              ? ApplicationEventType::rightMouseDown
                                               : ApplicationEventType::otherMouseDown;
    (void)monitored(type, event);
}

// Offers the event to the local monitors, with its location turned into global points. An empty
// result means that a monitor swallowed it and the caller must stop; without monitors the event
// passes unchanged.
std::optional<MouseEvent> Panel::monitored(ApplicationEventType type, const MouseEvent& event) const
{
    const auto& monitors = m_windows->eventMonitors();
    if (!monitors)
        return event;
    const auto global = convertToScreen(event.locationInWindow);
    ApplicationEvent aimed;
    aimed.type = type;
    aimed.flags = event.modifierFlags;
    aimed.location = ScreenPoint { global.x, global.y };
    aimed.buttonNumber = event.buttonNumber;
    aimed.windowNumber = m_windowNumber;
    auto passed = monitors->deliverToApplication(aimed);
    if (!passed)
        return std::nullopt;
    // A monitor may change the flags; where the click lands stays.
    auto result = event;
    result.modifierFlags = static_cast<std::uint32_t>(passed->flags);
    return result;
}

// Unlike for mouse events, a monitor may replace the key code and the characters as well as the
// flags. Missing characters become an empty string.
std::optional<KeyEvent> Panel::monitored(ApplicationEventType type, const KeyEvent& event) const
{
    const auto& monitors = m_windows->eventMonitors();
    if (!monitors)
        return event;
    ApplicationEvent aimed;
    aimed.type = type;
    aimed.keyCode = event.keyCode;
    aimed.flags = event.modifierFlags;
    aimed.charactersIgnoringModifiers = event.charactersIgnoringModifiers;
    aimed.windowNumber = m_windowNumber;
    auto passed = monitors->deliverToApplication(aimed);
    if (!passed)
        return std::nullopt;
    return KeyEvent { passed->keyCode, passed->charactersIgnoringModifiers.value_or(""),
        static_cast<std::uint32_t>(passed->flags) };
}

void Panel::sendMouseDown(const MouseEvent& original)
{
    if (m_ignoresMouseEvents || !m_contentView || !m_visible) {
        return;
    }
    auto keep = shared_from_this(); // a monitor or the handler may close the panel
    const auto filtered = monitored(ApplicationEventType::leftMouseDown, original);
    // The content view is checked again because a monitor may have removed it. A swallowed press
    // returns before closeOtherMenus(), so open menus stay open.
    if (!filtered || !m_contentView)
        return;
    closeOtherMenus();
    const auto& event = *filtered;
    auto keepContent = m_contentView; // the handler may replace the content view
    View* hit = hitView(event.locationInWindow);
    if (!hit) {
        return;
    }
    auto view = hit->shared_from_this();
    // The click that makes the panel key is used up by that, unless the view accepts such a first
    // click. No press is recorded then, so this click does not make the view the target of drags.
    if (!isKeyWindow() && canBecomeKey()) {
        makeKeyAndOrderFront();
        if (!view->acceptsFirstMouse()) {
            return;
        }
    }
    // Drags and the release follow this view, even when the pointer has left it.
    m_mouseDownView = view;
    view->mouseDown(event);
}

void Panel::sendMouseDragged(const MouseEvent& event)
{
    if (m_ignoresMouseEvents || !m_contentView) {
        return;
    }
    if (auto view = m_mouseDownView.lock()) {
        view->mouseDragged(event);
    }
}

void Panel::sendMouseUp(const MouseEvent& event)
{
    if (m_ignoresMouseEvents || !m_contentView) {
        return;
    }
    if (auto view = m_mouseDownView.lock()) {
        // Cleared before the handler runs, so the press is over by then and a second release finds
        // no view.
        m_mouseDownView.reset();
        view->mouseUp(event);
    }
}

namespace {

// The right and bottom edges are left out, so a point on the border of two adjoining rectangles
// belongs to just one: a width of 10 from 0 takes in 0 but not 10.
bool contains(const GraphicsRect& rect, GraphicsPoint point)
{
    return point.x >= rect.x && point.x < rect.x + rect.width && point.y >= rect.y
        && point.y < rect.y + rect.height;
}

// The visible views of the tree, back to front (a view before its subviews).
void collectVisible(const std::shared_ptr<View>& view, std::vector<std::shared_ptr<View>>& into)
{
    if (view->isHidden()) {
        return;
    }
    into.push_back(view);
    for (const auto& subview : view->subviews()) {
        collectVisible(subview, into);
    }
}

} // namespace

// Compares the tracking areas under the pointer with the views recorded as entered on earlier
// moves, and sends exits, entries and moves from the difference. Views are visited back to front,
// so several nested ones can be inside at once, not just the hit view.
void Panel::sendMouseMoved(const MouseEvent& event)
{
    if (m_ignoresMouseEvents || !m_contentView) {
        return;
    }
    auto keepContent = m_contentView;
    View* hit = hitView(event.locationInWindow);
    auto hitShared = hit ? hit->shared_from_this() : nullptr;
    const bool hitChanged = m_hoverView.lock() != hitShared;
    m_hoverView = hitShared;
    bool entered = false;
    // The cursor follows the cursor rectangles of the hit view, else of its nearest ancestor with
    // one there; it is set when the hit view changes and when a tracking area is entered.
    auto applyCursor = [&] {
        for (const View* view = hit; view; view = view->superview()) {
            const auto point = view->convertFromWindow(event.locationInWindow);
            const Cursor* cursor = nullptr;
            for (const auto& rect : view->cursorRects()) {
                if (contains(rect.rect, point)) {
                    // The search goes on after a match, so of overlapping rectangles the last one
                    // added wins.
                    cursor = rect.cursor;
                }
            }
            if (cursor) {
                m_windows->setCurrentCursor(cursor);
                return;
            }
        }
    };

    // The strong references keep the views alive while handlers change the tree during the loop.
    std::vector<std::shared_ptr<View>> views;
    collectVisible(m_contentView, views);
    // Views that left the tree or were hidden since the last move are exited without an event.
    std::erase_if(m_pointerInside, [&views](const std::weak_ptr<View>& weak) {
        auto view = weak.lock();
        return !view || std::find(views.begin(), views.end(), view) == views.end();
    });
    for (const auto& view : views) {
        if (view->trackingAreas().empty()) {
            continue;
        }
        const auto point = view->convertFromWindow(event.locationInWindow);
        // The options of all areas under the pointer are merged, so overlapping areas act as one
        // and moving between them sends neither exit nor entry. An area without options never
        // counts as entered.
        std::uint32_t options = 0;
        for (const auto& area : view->trackingAreas()) {
            const auto rect = (area.options & TrackingArea::inVisibleRect) ? view->bounds() : area.rect;
            if (contains(rect, point)) {
                options |= area.options;
            }
        }
        const bool inside = options != 0;
        auto found = std::find_if(m_pointerInside.begin(), m_pointerInside.end(),
            [&view](const std::weak_ptr<View>& weak) { return weak.lock() == view; });
        const bool wasInside = found != m_pointerInside.end();
        if (inside != wasInside) {
            if (!inside) {
                // The record changes before the handler is called. The iterator must not be used
                // after this, since the handler may alter the list too.
                m_pointerInside.erase(found);
                view->mouseExited(event);
                continue;
            }
            m_pointerInside.push_back(view);
            // Once per move is enough, as the cursor depends only on the hit view and the point.
            // It is set before the handlers, so cursorUpdate() can still choose another.
            if (!entered) {
                entered = true;
                applyCursor();
            }
            if (options & TrackingArea::mouseEnteredAndExited) {
                view->mouseEntered(event);
            }
            if (options & TrackingArea::cursorUpdate) {
                view->cursorUpdate(event);
            }
        }
        if (inside && (options & TrackingArea::mouseMoved)) {
            view->mouseMoved(event);
        }
    }
    // Covers a move between views that entered no tracking area, which would otherwise leave the
    // old cursor showing.
    if (hitChanged && !entered) {
        applyCursor();
    }
}

void Panel::sendScrollWheel(const ScrollEvent& event)
{
    if (m_ignoresMouseEvents || !m_contentView) {
        return;
    }
    auto keepContent = m_contentView;
    // The wheel goes to the view under the pointer, whether or not the panel is key, and does not
    // pass the monitors.
    if (View* hit = hitView(event.locationInWindow)) {
        auto view = hit->shared_from_this();
        view->scrollWheel(event);
    }
}

void Panel::sendRightMouseDown(const MouseEvent& event)
{
    sendButtonDown(ApplicationEventType::rightMouseDown, event);
}

void Panel::sendOtherMouseDown(const MouseEvent& event)
{
    sendButtonDown(ApplicationEventType::otherMouseDown, event);
}

// Shared by the right and the other buttons. Unlike a left press it does not make the panel key,
// so every press that hits a view reaches it. The view is remembered for the release, and a later
// press of either kind replaces it.
void Panel::sendButtonDown(ApplicationEventType type, const MouseEvent& original)
{
    if (m_ignoresMouseEvents || !m_contentView || !m_visible)
        return;
    auto keep = shared_from_this();
    const auto event = monitored(type, original);
    if (!event || !m_contentView)
        return;
    closeOtherMenus();
    auto keepContent = m_contentView;
    View* hit = hitView(event->locationInWindow);
    if (!hit)
        return;
    auto view = hit->shared_from_this();
    m_otherMouseDownView = view;
    if (type == ApplicationEventType::rightMouseDown)
        view->rightMouseDown(*event);
    else
        view->otherMouseDown(*event);
}

// A press inside a menu must not close it before its row gets the click, so menus skip this.
void Panel::closeOtherMenus()
{
    if (isMenu())
        return;
    for (const auto& panel : m_windows->windows()) {
        if (panel->isMenu())
            panel->close();
    }
}

void Panel::sendRightMouseUp(const MouseEvent& event)
{
    if (auto view = m_otherMouseDownView.lock()) {
        m_otherMouseDownView.reset();
        view->rightMouseUp(event);
    }
}

void Panel::sendOtherMouseUp(const MouseEvent& original)
{
    auto keep = shared_from_this(); // a monitor may close the panel
    // Taken out before any early return, so a release that is ignored or swallowed still ends the
    // press.
    auto view = std::exchange(m_otherMouseDownView, {}).lock();
    if (m_ignoresMouseEvents)
        return;
    // The release passes the local monitors first (the back button acts on it); a swallowed one
    // reaches no view, not even the one that took the press.
    const auto event = monitored(ApplicationEventType::otherMouseUp, original);
    if (event && view)
        view->otherMouseUp(*event);
}

// Only the first responder hears of a release; key equivalents act on the press alone.
void Panel::sendKeyUp(const KeyEvent& original)
{
    auto keep = shared_from_this();
    const auto event = monitored(ApplicationEventType::keyUp, original);
    if (!event)
        return;
    if (auto responder = m_firstResponder.lock())
        responder->keyUp(*event);
}

void Panel::sendFlagsChanged(const KeyEvent& original)
{
    auto keep = shared_from_this();
    const auto event = monitored(ApplicationEventType::flagsChanged, original);
    if (!event)
        return;
    if (auto responder = m_firstResponder.lock())
        responder->flagsChanged(*event);
}

// Offers the key to the content tree, then to the panel, then to the first responder, and stops at
// the first of the two equivalents that handles it. This lets a shortcut win over the focused
// view. Without a responder the key ends in noResponderFor(), which handles Tab.
void Panel::sendKeyDown(const KeyEvent& original)
{
    auto keep = shared_from_this();
    const auto filtered = monitored(ApplicationEventType::keyDown, original);
    if (!filtered)
        return;
    const auto& event = *filtered;
    if (auto view = m_contentView; view && view->performKeyEquivalent(event)) {
        return;
    }
    if (performKeyEquivalent(event)) {
        return;
    }
    if (auto responder = m_firstResponder.lock()) {
        responder->keyDown(event);
    } else {
        noResponderFor(event);
    }
}

// Decided once, on the first call, and shared from then on: the X11 screen if it can be made,
// otherwise the in-process model. Both a null result and an exception lead to the model.
std::shared_ptr<ScreenCapture> systemScreenCapture()
{
    static const std::shared_ptr<ScreenCapture> screen = []() -> std::shared_ptr<ScreenCapture> {
        try {
            if (auto x11 = ScreenCaptureX11::create())
                return x11;
        } catch (const std::exception&) {
            // No display: the screens exist only in the model.
        }
        return std::make_shared<ScreenCaptureModel>();
    }();
    return screen;
}

// Made on the first call and shared by later ones, so panels created through it stand in one
// registry with one key window.
std::shared_ptr<ApplicationWindows> systemApplicationWindows()
{
    static const std::shared_ptr<ApplicationWindows> windows = [] {
        auto made = std::make_shared<ApplicationWindows>(systemScreenCapture());
        // The application's own events pass its local monitors (tooltips, back navigation).
        made->setEventMonitors(systemEventMonitors());
        return made;
    }();
    return windows;
}

} // namespace orvek::platform
