/*
 * Turns strokes into small time badges: badges() sizes each badge from the text label() makes and
 * places it by the stroke's first point, and draw() paints one around an origin the caller has
 * already moved to its centre.
 */
#include "OrvekNative/Drawing/DrawingStrokeNumbers.h"

#include "OrvekNative/Drawing/DrawingMist.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace orvek {

std::string DrawingStrokeNumbers::label(double time)
{
    // Beyond about 31,000 years the seconds no longer fit a count; such a time is clamped there.
    const double whole = std::isfinite(time) && time > 0 ? std::floor(std::min(time, 1e12)) : 0;
    // 125.9 becomes 125 and prints "02:05"; a time clamped at 1e12 gives eleven minute digits,
    // which still fit the buffer.
    const auto seconds = std::int64_t(whole);
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld", static_cast<long long>(seconds / 60),
        static_cast<long long>(seconds % 60));
    return text;
}

void DrawingStrokeNumbers::draw(const Badge& badge, platform::GraphicsContext& context)
{
    const double r = badge.radius;
    const platform::GraphicsRect circle { -r, -r, 2 * r, 2 * r };
    context.fillEllipse(circle, { 36.0 / 255, 25.0 / 255, 23.0 / 255, 0.94 });
    context.strokeEllipse(circle, 0.5, DrawingMist::color);
    const platform::GraphicsFont font { "", 5.5, platform::GraphicsFont::Weight::medium, true };
    context.drawText(badge.label, font, { 1, 1, 1, 1 }, { 0, 0 });
}

std::vector<DrawingStrokeNumbers::Badge> DrawingStrokeNumbers::badges(
    const std::vector<std::vector<Point>>& strokes, PlaneSize size, std::int64_t startingAt)
{
    std::vector<Badge> result;
    for (const auto& stroke : strokes) {
        if (stroke.empty())
            continue;
        const Point& first = stroke.front();
        Badge badge;
        // Counts the badges made so far, so a skipped empty stroke leaves no gap in the numbers.
        badge.number = std::int64_t(result.size()) + startingAt;
        badge.label = label(first.time);
        // The label is ASCII digits and a colon, so its length is its character count.
        badge.radius = std::max(std::ceil((double(badge.label.size()) * 6.5 + 8) * 0.5), 10.0) * 0.5;
        const double inset = badge.radius + 2;
        const double x = first.x * size.width - (badge.radius + 3);
        const double y = first.y * size.height - (badge.radius + 3);
        // The upper bound is never below inset, which std::clamp requires, even when the area is
        // smaller than the badge. For "02:05" the radius is 10.5 and inset 12.5, so a first point
        // on the top edge gives y = −13.5, moved to 12.5.
        badge.center = { std::clamp(x, inset, std::max(size.width - inset, inset)),
            std::clamp(y, inset, std::max(size.height - inset, inset)) };
        result.push_back(std::move(badge));
    }
    return result;
}

} // namespace orvek
