#pragma once

// Points, sizes and rectangles of the window system's global coordinate space: points (not
// pixels), origin at the bottom-left corner of the main screen, y upward. Plain values.

#include <algorithm>

namespace orvek::platform {

struct ScreenPoint {
    double x = 0;
    double y = 0;

    bool operator==(const ScreenPoint&) const = default;
};

struct ScreenSize {
    double width = 0;
    double height = 0;

    bool operator==(const ScreenSize&) const = default;
};

struct ScreenRect {
    ScreenPoint origin;
    ScreenSize size;

    double minX() const { return origin.x; }
    double minY() const { return origin.y; }
    double maxX() const { return origin.x + size.width; }
    double maxY() const { return origin.y + size.height; }
    // Half-open: the left and bottom edges belong to the rectangle, the right and top edges don't.
    bool contains(ScreenPoint point) const
    {
        return point.x >= minX() && point.x < maxX() && point.y >= minY() && point.y < maxY();
    }

    bool operator==(const ScreenRect&) const = default;
};

// The area two rectangles share (0 when they do not overlap).
inline double overlapArea(const ScreenRect& a, const ScreenRect& b)
{
    double width = std::min(a.maxX(), b.maxX()) - std::max(a.minX(), b.minX());
    double height = std::min(a.maxY(), b.maxY()) - std::max(a.minY(), b.minY());
    return width > 0 && height > 0 ? width * height : 0;
}

// The one flip from global coordinates to those of a window list (origin at the top-left corner of
// the main screen, y downward), given the main screen's height: the same rectangle, its origin
// the top-left corner. The flip is its own inverse: given a window-list rectangle it answers the
// global one.
inline ScreenRect topLeftRect(const ScreenRect& frame, double mainScreenHeight)
{
    return { { frame.minX(), mainScreenHeight - frame.maxY() }, frame.size };
}

} // namespace orvek::platform
