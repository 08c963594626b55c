/*
 * Repaints a gesture highlight or a set of strokes over a cleared area, and supplies the two
 * helpers that DrawingView also uses to scale strokes to points and to place their badges.
 */
#include "OrvekNative/Drawing/FeedbackViews.h"

#include "OrvekNative/Drawing/DrawingMist.h"
#include "OrvekNative/Drawing/DrawingStrokeNumbers.h"
#include "OrvekNative/Drawing/GestureHighlightRenderer.h"

namespace orvek {

using platform::GraphicsContext;
using platform::GraphicsRect;

std::vector<platform::GraphicsPoint> strokePoints(const std::vector<Point>& stroke, PlaneSize size)
{
    std::vector<platform::GraphicsPoint> points;
    points.reserve(stroke.size());
    for (const auto& point : stroke)
        points.push_back({ point.x * size.width, point.y * size.height });
    return points;
}

void drawStrokeBadges(GraphicsContext& context, const std::vector<std::vector<Point>>& strokes, PlaneSize size,
    std::int64_t startingAt)
{
    // The area's y axis runs downward while DrawingStrokeNumbers::draw() needs it upright for the
    // label, so each badge gets its own shift and flip; save and restore keep these from adding
    // up.
    for (const auto& badge : DrawingStrokeNumbers::badges(strokes, size, startingAt)) {
        context.save();
        context.translate(badge.center.x, badge.center.y);
        context.flipVertically();
        DrawingStrokeNumbers::draw(badge, context);
        context.restore();
    }
}

GestureHighlightView::GestureHighlightView(GestureHighlight shape, PlaneSize imageSize, GraphicsRect frame)
    : View(frame)
    , m_shape(shape)
    , m_imageSize(imageSize)
{
}

void GestureHighlightView::draw(GraphicsContext* context, const GraphicsRect& dirtyRect)
{
    if (!context)
        return;
    context->clearRect(dirtyRect);
    // The negated tests refuse NaN as well as zero and negative sizes before the divisions below;
    // the view is then left cleared.
    if (!(m_imageSize.width > 0) || !(m_imageSize.height > 0))
        return;
    context->save();
    // Each axis scales by itself: an image 2880 wide in a view 1440 wide gives a horizontal factor
    // of 0.5.
    context->scale(bounds().width / m_imageSize.width, bounds().height / m_imageSize.height);
    GestureHighlightRenderer::paint(m_shape, m_imageSize, *context);
    context->restore();
}

DrawingFeedbackView::DrawingFeedbackView(std::vector<std::vector<Point>> strokes, bool showStrokeNumbers, GraphicsRect frame)
    : View(frame)
    , m_strokes(std::move(strokes))
    , m_showStrokeNumbers(showStrokeNumbers)
{
}

void DrawingFeedbackView::draw(GraphicsContext* context, const GraphicsRect& dirtyRect)
{
    if (!context)
        return;
    context->clearRect(dirtyRect);
    const PlaneSize size { bounds().width, bounds().height };
    // Empty strokes need no test here, since DrawingMist::stroke() returns at once when it gets no
    // points.
    for (const auto& stroke : m_strokes)
        DrawingMist::stroke(*context, strokePoints(stroke, size), DrawingMist::strokeWidth);
    if (m_showStrokeNumbers) {
        context->setAlpha(1);
        drawStrokeBadges(*context, m_strokes, size, 1);
    }
}

} // namespace orvek
