#pragma once

// Rectangles and monitors of an X screen, and the one flip from X11's pixel coordinates (origin at
// the top left of the root window, y downward) into the global coordinates of ScreenGeometry.h
// (origin at the bottom left of the main screen, y upward). Every back end that reports a
// position or frame goes through toGlobal().
//
// Executors: any thread that may use the connection it is given.

#include "Platform/Screen/ScreenGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

struct _XDisplay;

namespace orvek::platform {

struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    PixelRect intersection(const PixelRect& other) const
    {
        int left = std::max(x, other.x);
        int top = std::max(y, other.y);
        int right = std::min(x + width, other.x + other.width);
        int bottom = std::min(y + height, other.y + other.height);
        return right > left && bottom > top ? PixelRect { left, top, right - left, bottom - top } : PixelRect {};
    }
    bool isEmpty() const { return width <= 0 || height <= 0; }
    bool operator==(const PixelRect&) const = default;
};

// A RandR monitor: its number is the atom of its name.
struct X11Monitor {
    std::uint32_t number = 0;
    PixelRect rect;
};

// The RandR monitors of the root window, the primary (main) one first.
[[nodiscard]] std::vector<X11Monitor> randrMonitors(_XDisplay* display, unsigned long root);

// The one flip, given the main monitor.
[[nodiscard]] inline ScreenRect toGlobal(const PixelRect& rect, const X11Monitor& main)
{
    double mainBottom = main.rect.y + main.rect.height;
    return { { double(rect.x - main.rect.x), mainBottom - (rect.y + rect.height) }, { double(rect.width), double(rect.height) } };
}

// Its inverse, for a window placed at a global frame: whole pixels, at least 1 × 1.
[[nodiscard]] inline PixelRect toPixels(const ScreenRect& frame, const X11Monitor& main)
{
    double mainBottom = main.rect.y + main.rect.height;
    return { int(std::lround(main.rect.x + frame.origin.x)), int(std::lround(mainBottom - frame.maxY())),
        std::max(1, int(std::lround(frame.size.width))), std::max(1, int(std::lround(frame.size.height))) };
}

} // namespace orvek::platform
