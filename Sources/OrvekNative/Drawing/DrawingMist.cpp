/*
 * Builds a soft-edged line by laying 32 translucent strokes of shrinking width over one another,
 * and renders a single dot of it once as the cursor image.
 */
#include "OrvekNative/Drawing/DrawingMist.h"

#include <cmath>

namespace orvek {

const platform::GraphicsColor DrawingMist::color { 239.0 / 255, 75.0 / 255, 60.0 / 255, 1 };

// The differences telescope, so the 32 alphas add up to 0.95 × (1 − e^−6.25), about 0.948; k = 1
// gives about 0.0058 and k = 32 about 0.0009.
double DrawingMist::passAlpha(int k)
{
    auto falloff = [](double step) {
        const double spread = 2.5 * step / passes;
        return std::exp(-spread * spread);
    };
    return 0.95 * (falloff(k - 1) - falloff(k));
}

void DrawingMist::stroke(platform::GraphicsContext& context, std::vector<platform::GraphicsPoint> points, double width)
{
    if (points.empty())
        return;
    if (points.size() == 1)
        points.push_back({ points[0].x + 0.01, points[0].y });
    for (int k = passes; k >= 1; --k)
        context.strokePath(points, width * k / passes, color.withAlpha(passAlpha(k)));
}

const DrawingMist::Cursor& DrawingMist::cursor()
{
    // A function-local static is built once even when first calls overlap, and its address stays
    // valid for DrawingView::setDrawingCursor().
    static const Cursor made = [] {
        Cursor cursor { {}, { 16, 16 } };
        auto context
            = platform::GraphicsContext::create(cursorSize, cursorSize, platform::GraphicsContext::Origin::bottomLeft);
        if (context) {
            stroke(*context, { { 16, 16 }, { 16.01, 16 } }, cursorWidth);
            cursor.image = context->image();
        }
        return cursor;
    }();
    return made;
}

} // namespace orvek
