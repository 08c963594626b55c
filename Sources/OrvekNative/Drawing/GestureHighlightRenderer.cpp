/*
 * Draws a highlight given in fractions of the image, scaling them to pixels and flipping y for a
 * bottom-left origin. Line widths follow the image width down to a minimum, and the fill or band
 * is painted before the outline, which therefore lies on top.
 */
#include "OrvekNative/Drawing/GestureHighlightRenderer.h"

#include "OrvekNative/Drawing/DrawingMist.h"

#include <algorithm>

namespace orvek {

// The minimum takes over below 1650 pixels: 1100 ÷ 550 = 2 gives 3, while 2200 gives 4.
double GestureHighlightRenderer::outlineWidth(double imageWidth)
{
    return std::max(imageWidth / 550, 3.0);
}

double GestureHighlightRenderer::bandWidth(double imageWidth)
{
    return std::max(imageWidth / 140, 12.0);
}

void GestureHighlightRenderer::paint(const GestureHighlight& highlight, PlaneSize size, platform::GraphicsContext& context)
{
    const double width = size.width;
    const double height = size.height;
    const double outline = outlineWidth(width);
    context.save();
    switch (highlight.kind) {
    case GestureHighlight::Kind::ellipse:
    case GestureHighlight::Kind::rectangle: {
        const PlaneRect& box = highlight.bounds;
        // The box's lower edge becomes the rectangle's origin: with height 1000, y 0.2 and box
        // height 0.3 it is 1000 × (1 − 0.5) = 500, and the rectangle reaches up to 800.
        const platform::GraphicsRect rect { width * box.origin.x, height * (1 - (box.origin.y + box.size.height)),
            width * box.size.width, height * box.size.height };
        if (highlight.kind == GestureHighlight::Kind::ellipse) {
            context.fillEllipse(rect, DrawingMist::color.withAlpha(0.16));
            context.strokeEllipse(rect, outline, DrawingMist::color.withAlpha(0.95));
        } else {
            context.fillRect(rect, DrawingMist::color.withAlpha(0.16));
            context.strokeRect(rect, outline, DrawingMist::color.withAlpha(0.95));
        }
        break;
    }
    case GestureHighlight::Kind::line: {
        const std::vector<platform::GraphicsPoint> segment { { width * highlight.start.x, height * (1 - highlight.start.y) },
            { width * highlight.end.x, height * (1 - highlight.end.y) } };
        context.strokePath(segment, bandWidth(width), DrawingMist::color.withAlpha(0.2));
        context.strokePath(segment, outline, DrawingMist::color.withAlpha(0.95));
        break;
    }
    }
    context.restore();
}

} // namespace orvek
