/*
 * Collects freehand strokes from mouse events and keeps them with the screenshot they belong to,
 * which can be swapped while drawing goes on. Mouse down opens a stroke, drags extend it and
 * redraw only near the new segment, and mouse up closes it, reports the strokes and settles a swap
 * that had to wait. Keys and scrolling lead to completion, discarding or undo. The handlers that
 * run owner callbacks first take a shared pointer to the view, because a callback may drop the
 * last other reference to it. Painting uses strokePoints() and drawStrokeBadges(), shared with the
 * feedback views.
 */
#include "OrvekNative/Drawing/DrawingView.h"

#include "OrvekNative/Drawing/DrawingMist.h"
#include "OrvekNative/Drawing/FeedbackViews.h"
#include "OrvekNative/Drawing/ShortcutKeyTokens.h"
#include "Platform/UI/Panel.h"

#include <algorithm>
#include <cmath>

namespace orvek {

using namespace platform;

namespace {

constexpr std::string_view pressWord = "Press ";
constexpr std::string_view releaseWord = "Release ";
constexpr std::string_view closingWords = " to finish drawing";

const GraphicsFont hintFont { "Inter", 12, GraphicsFont::Weight::regular, false };
const GraphicsFont capFont { "Inter", 11, GraphicsFont::Weight::medium, false };

bool intersects(const GraphicsRect& a, const GraphicsRect& b)
{
    // The comparisons are strict: rectangles that only touch along an edge do not count as
    // meeting.
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// Needs at least one point, since it starts from front(); draw() skips empty strokes before
// calling it.
GraphicsRect boundsOf(const std::vector<GraphicsPoint>& points, double margin)
{
    double minX = points.front().x;
    double maxX = minX;
    double minY = points.front().y;
    double maxY = minY;
    for (const auto& point : points) {
        minX = std::min(minX, point.x);
        maxX = std::max(maxX, point.x);
        minY = std::min(minY, point.y);
        maxY = std::max(maxY, point.y);
    }
    return { minX - margin, minY - margin, maxX - minX + 2 * margin, maxY - minY + 2 * margin };
}

void removeAll(std::string& text, std::string_view what)
{
    // The search resumes where the text was cut, so adjacent repeats go too. `what` must not be
    // empty, or the loop would never end.
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at))
        text.erase(at, what.size());
}

} // namespace

// The base class is initialised first, so the shot's size is read before the shot is moved into
// m_shot.
DrawingView::DrawingView(ScreenShot shot, double timelineOrigin)
    : View({ 0, 0, shot.bounds.size.width, shot.bounds.size.height })
    , m_shot(std::move(shot))
    , m_timelineOrigin(timelineOrigin)
{
}

bool DrawingView::isUndoKey(const KeyEvent& event)
{
    // Either the key's position or the letter it types is enough, so a layout with "z" on another
    // key also works.
    const bool zKey = event.keyCode == zKeyCode || event.charactersIgnoringModifiers == "z";
    const bool commandOrControl = event.modifierFlags & (ModifierFlags::command | ModifierFlags::control);
    return zKey && commandOrControl && !(event.modifierFlags & ModifierFlags::shift);
}

Point DrawingView::strokePoint(const MouseEvent& event) const
{
    const auto location = convertFromWindow(event.locationInWindow);
    // Clamping pins a drag that leaves the view to its edge, and a view without extent gives 0
    // instead of dividing by zero.
    auto fraction = [](double value, double extent) { return extent > 0 ? std::clamp(value / extent, 0.0, 1.0) : 0.0; };
    return { fraction(location.x, bounds().width), fraction(location.y, bounds().height), event.timestamp - m_timelineOrigin };
}

void DrawingView::setDrawingCursor() const
{
    if (auto panel = window())
        panel->applicationWindows()->setCurrentCursor(&DrawingMist::cursor());
}

void DrawingView::setCursorIfPointerInside()
{
    auto panel = window();
    if (!panel)
        return;
    const auto pointer = panel->applicationWindows()->layout()->pointerLocation();
    const auto point = convertFromScreen({ pointer.x, pointer.y });
    if (point.x >= 0 && point.y >= 0 && point.x < bounds().width && point.y < bounds().height)
        setDrawingCursor();
}

void DrawingView::notifyChanged()
{
    if (changed)
        changed(m_strokes);
}

void DrawingView::mouseDown(const MouseEvent& event)
{
    setDrawingCursor();
    m_strokeInProgress = true;
    // The stroke starts with one point, so it shows as a dot before any drag; `changed` is not
    // called until mouse up.
    m_strokes.push_back({ strokePoint(event) });
    setNeedsDisplay();
}

void DrawingView::mouseDragged(const MouseEvent& event)
{
    setDrawingCursor();
    if (m_strokes.empty() || m_strokes.back().empty())
        return;
    const Point previous = m_strokes.back().back();
    const Point next = strokePoint(event);
    m_strokes.back().push_back(next);
    const double width = bounds().width;
    const double height = bounds().height;
    const double left = std::min(previous.x, next.x) * width;
    const double top = std::min(previous.y, next.y) * height;
    // The ink reaches 9 points to each side of the path, within the margin of 11. In a view 1000
    // wide, a move from 0.50 to 0.51 marks 32 points starting at x = 489.
    setNeedsDisplay({ left - dragMargin, top - dragMargin, std::abs(next.x - previous.x) * width + 2 * dragMargin,
        std::abs(next.y - previous.y) * height + 2 * dragMargin });
}

void DrawingView::mouseUp(const MouseEvent& event)
{
    auto keep = shared_from_this();
    // The release position becomes the stroke's last point before the strokes are reported.
    mouseDragged(event);
    m_strokeInProgress = false;
    notifyChanged();
    setNeedsDisplay();
    // Runs once the stroke is complete, so the saved group includes it. If saving fails, the
    // waiting shot stays in its slot and the next mouse up tries again, unless an update or
    // discard() has cleared it.
    if (m_deferredCleanShot && commitGroup()) {
        m_shot = std::move(*m_deferredCleanShot);
        m_deferredCleanShot.reset();
    }
}

bool DrawingView::commitGroup()
{
    auto keep = shared_from_this();
    if (!m_strokes.empty()) {
        // Without a saveGroup callback, existing strokes count as unsaved and are kept. With no
        // strokes there is nothing to save, and the commit succeeds.
        if (!saveGroup || !saveGroup(m_strokes)) {
            setNeedsDisplay();
            return false;
        }
    }
    m_strokes.clear();
    notifyChanged();
    setNeedsDisplay();
    return true;
}

void DrawingView::updateCleanShot(ScreenShot shot, bool sceneChanged)
{
    // During a stroke only the latest scene change is kept; an update without a scene change drops
    // the waiting shot and leaves m_shot as it is.
    if (m_strokeInProgress) {
        if (sceneChanged)
            m_deferredCleanShot = std::move(shot);
        else
            m_deferredCleanShot.reset();
        return;
    }
    m_deferredCleanShot.reset();
    // The strokes belong to the old m_shot, so they are committed before it is replaced. Without a
    // scene change they stay and only the shot is exchanged.
    if (sceneChanged && !commitGroup())
        return;
    m_shot = std::move(shot);
}

void DrawingView::undoLastStroke()
{
    auto keep = shared_from_this();
    if (!m_strokes.empty())
        m_strokes.pop_back();
    // The owner is told even when there was no stroke to remove.
    notifyChanged();
    setNeedsDisplay();
}

void DrawingView::discard()
{
    auto keep = shared_from_this();
    m_strokeInProgress = false;
    m_deferredCleanShot.reset();
    m_strokes.clear();
    // The owner learns through `changed` that the strokes are gone before `cancel` runs.
    notifyChanged();
    if (cancel)
        cancel();
}

void DrawingView::keyDown(const KeyEvent& event)
{
    auto keep = shared_from_this();
    if (event.keyCode == returnKeyCode) {
        if (complete)
            complete(m_strokes);
    } else if (event.keyCode == escapeKeyCode) {
        discard();
    } else if (isUndoKey(event)) {
        undoLastStroke();
    } else if (!performKeyEquivalent(event)) {
        View::keyDown(event);
    }
}

bool DrawingView::performKeyEquivalent(const KeyEvent& event)
{
    if (!isUndoKey(event))
        return false;
    undoLastStroke();
    return true;
}

void DrawingView::scrollWheel(const ScrollEvent&)
{
    auto keep = shared_from_this();
    // In review mode scrolling does not complete the drawing; Return still does.
    if (!reviewMode && complete)
        complete(m_strokes);
}

void DrawingView::mouseEntered(const MouseEvent&)
{
    setDrawingCursor();
}

void DrawingView::mouseMoved(const MouseEvent&)
{
    setDrawingCursor();
}

void DrawingView::cursorUpdate(const MouseEvent&)
{
    setDrawingCursor();
}

void DrawingView::viewDidMoveToWindow()
{
    if (auto panel = window())
        panel->invalidateCursorRects(*this);
}

void DrawingView::updateTrackingAreas()
{
    // Clearing the old areas first keeps repeated calls from stacking them.
    removeTrackingAreas();
    m_drawingTrackingArea = TrackingArea { bounds(),
        TrackingArea::mouseEnteredAndExited | TrackingArea::mouseMoved | TrackingArea::cursorUpdate
            | TrackingArea::activeAlways | TrackingArea::inVisibleRect };
    addTrackingArea(*m_drawingTrackingArea);
}

void DrawingView::resetCursorRects()
{
    addCursorRect(bounds(), DrawingMist::cursor());
}

DrawingView::CompletionHint DrawingView::completionHint(const std::string& doneShortcutHint, double viewWidth, double viewHeight)
{
    CompletionHint hint;
    // Only a leading "Release " selects that word; other text gets "Press ". Both words are then
    // cut out wherever they occur, which leaves the key names for the parser.
    hint.words = doneShortcutHint.starts_with(releaseWord) ? releaseWord : pressWord;
    std::string keys = doneShortcutHint;
    removeAll(keys, pressWord);
    removeAll(keys, releaseWord);
    hint.keys = ShortcutKeyTokens::parse(keys);
    hint.closingWords = closingWords;

    const double wordsWidth = GraphicsContext::measureText(hint.words, hintFont).width;
    const double closingWidth = GraphicsContext::measureText(hint.closingWords, hintFont).width;
    std::vector<double> capWidths;
    for (const auto& key : hint.keys)
        capWidths.push_back(std::max(GraphicsContext::measureText(key, capFont).width + 8, 18.0));
    double contentWidth = wordsWidth + closingWidth;
    for (double width : capWidths)
        contentWidth += width;
    // Gaps lie only between caps. The test also keeps the unsigned size() - 1 from wrapping when
    // there are none.
    if (!capWidths.empty())
        contentWidth += 3 * double(capWidths.size() - 1);

    // With words 34 wide, closing words 96 and caps of 18 and 30, the content is 34 + 96 + 48 + 3
    // = 181. In a view 1000 wide the pill starts at 395.5 and is 209 wide, the caps start at 443.5
    // and 464.5, and the closing words at 494.5, ending 14 before the pill's right edge.
    hint.pill = { (viewWidth - contentWidth) / 2 - 14, viewHeight - 80, contentWidth + 28, 34 };
    hint.wordsOrigin = { hint.pill.x + 14, hint.pill.y + 9 };
    double x = hint.pill.x + 14 + wordsWidth;
    for (std::size_t i = 0; i < capWidths.size(); ++i) {
        if (i > 0)
            x += 3;
        hint.caps.push_back({ x, hint.pill.y + 8, capWidths[i], 18 });
        x += capWidths[i];
    }
    hint.closingOrigin = { x, hint.pill.y + 9 };
    return hint;
}

void DrawingView::drawCompletionHint(GraphicsContext& context) const
{
    const auto hint = completionHint(doneShortcutHint, bounds().width, bounds().height);
    const GraphicsColor white { 1, 1, 1, 1 };
    context.fillRoundedRect(hint.pill, 17, { 0.1, 0.1, 0.1, 0.85 });
    context.drawTextAt(hint.words, hintFont, white, hint.wordsOrigin);
    for (std::size_t i = 0; i < hint.caps.size(); ++i) {
        const auto& cap = hint.caps[i];
        context.fillRoundedRect(cap, 3, white.withAlpha(0.14));
        context.drawText(hint.keys[i], capFont, white, { cap.x + cap.width / 2, cap.y + cap.height / 2 });
    }
    context.drawTextAt(hint.closingWords, hintFont, white, hint.closingOrigin);
}

void DrawingView::draw(GraphicsContext* context, const GraphicsRect& dirtyRect)
{
    if (!context)
        return;
    // On its own overlay panel the view replaces what lies under it with a 1 % veil; in review mode
    // it lies over the frame's image in the same window, so it draws no background and the frame
    // shows through.
    if (!reviewMode)
        context->replaceRect(dirtyRect, { 0, 0, 0, 0.01 });
    const PlaneSize size { bounds().width, bounds().height };
    context->save();
    // A stroke that meets the rectangle is painted along its whole length; the clip keeps its
    // translucent ink from building up on pixels outside the rectangle.
    context->clip(dirtyRect);
    context->save();
    // The inner save and restore confine the ink opacity to the strokes, so badges and hint do not
    // fade with them. A non-finite opacity counts as 1.
    context->setAlpha(std::isfinite(inkOpacity) ? inkOpacity : 1);
    for (const auto& stroke : m_strokes) {
        if (stroke.empty())
            continue;
        auto points = strokePoints(stroke, size);
        if (!intersects(boundsOf(points, strokeMargin), dirtyRect))
            continue;
        DrawingMist::stroke(*context, std::move(points), DrawingMist::strokeWidth);
    }
    context->restore();
    // Takes all strokes, not just those repainted above, because a badge's number depends on the
    // strokes before it.
    if (showStrokeNumbers)
        drawStrokeBadges(*context, m_strokes, size, startingStrokeNumber);
    if (!reviewMode && showsCompletionHint)
        drawCompletionHint(*context);
    context->restore();
}

} // namespace orvek
