/*
 * Burns strokes or a gesture highlight into a bitmap copy of a screenshot and shares the result as
 * a new image. Stroke points are fractions and scale straight to pixels, while the brush width and
 * the badges are measured in display points and go through one scale factor. Strokes are painted
 * before the badges, so the badges lie on top.
 */
#include "OrvekNative/Drawing/DrawingMist.h"
#include "OrvekNative/Drawing/DrawingStrokeNumbers.h"
#include "OrvekNative/Drawing/GestureHighlightRenderer.h"
#include "OrvekNative/Frames/FrameWriter.h"

#include <cmath>

namespace orvek {

using namespace platform;

namespace {

// A bitmap of the image's pixel size holding the image, origin at the bottom left; none when it
// cannot be made.
std::unique_ptr<GraphicsContext> bitmapOf(const images::SharedImage& image)
{
    return image ? GraphicsContext::create(*image, GraphicsContext::Origin::bottomLeft) : nullptr;
}

} // namespace

images::SharedImage FrameWriter::annotated(const images::SharedImage& image, const std::vector<std::vector<Point>>& strokes,
    std::optional<double> displayWidth, bool showStrokeNumbers, std::int64_t startingStrokeNumber)
{
    auto context = bitmapOf(image);
    if (!context)
        return image;
    const double width = context->width();
    const double height = context->height();
    // Pixels per display point: an image 2880 wide from a 1440-point display gives 2.
    const double scale = displayWidth && std::isfinite(*displayWidth) && *displayWidth > 0 ? width / *displayWidth : 1;

    for (const auto& stroke : strokes) {
        std::vector<GraphicsPoint> points;
        points.reserve(stroke.size());
        for (const auto& point : stroke)
            points.push_back({ point.x * width, (1 - point.y) * height });
        DrawingMist::stroke(*context, std::move(points), scale * DrawingMist::strokeWidth);
    }

    if (showStrokeNumbers) {
        const PlaneSize points { width / scale, height / scale };
        for (const auto& badge : DrawingStrokeNumbers::badges(strokes, points, startingStrokeNumber)) {
            context->save();
            // The move comes before the scaling, so its offset is in pixels. With scale 2, a
            // height of 900 points and a centre at y 100, it goes 2 × 800 = 1600 above the bottom
            // edge.
            context->translate(scale * badge.center.x, scale * (points.height - badge.center.y));
            context->scale(scale, scale);
            DrawingStrokeNumbers::draw(badge, *context);
            context->restore();
        }
    }
    return images::share(context->image());
}

images::SharedImage FrameWriter::highlighted(const images::SharedImage& image, const GestureHighlight& shape)
{
    auto context = bitmapOf(image);
    if (!context)
        return image;
    GestureHighlightRenderer::paint(shape, { double(context->width()), double(context->height()) }, *context);
    return images::share(context->image());
}

} // namespace orvek
