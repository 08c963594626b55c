#pragma once

// Where the small time badges of strokes go: one badge per non-empty stroke, numbered in stroke
// order, labelled with the stroke's start time in the recording ("mm:ss"), placed up and to the
// left of its first point and kept inside the drawing area. Positions are in points of the drawing
// area, origin at the top left, y downward. Pure; any thread.

#include "CaptureCore/Session/Geometry.h"
#include "CaptureCore/Session/Point.h"
#include "Platform/Graphics/GraphicsContext.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orvek {

struct DrawingStrokeNumbers {
    struct Badge {
        std::int64_t number = 0;
        std::string label;
        PlanePoint center;
        double radius = 0;

        bool operator==(const Badge&) const = default;
    };

    // Strokes hold display fractions; `size` is the drawing area in points. Empty strokes get no
    // badge and are not counted.
    [[nodiscard]] static std::vector<Badge> badges(
        const std::vector<std::vector<Point>>& strokes, PlaneSize size, std::int64_t startingAt);

    // Draws the badge around the context's origin, in the context's units: a circle of its radius
    // filled dark (sRGB 36, 25, 23 at 0.94) with a 0.5-wide outline in the annotation colour, and the
    // label in white, system font 5.5 at medium weight with monospaced digits, centred by its ink.
    static void draw(const Badge& badge, platform::GraphicsContext& context);

    // "mm:ss" of the whole seconds of `time`; negative and non-finite times are 0, minutes uncapped.
    [[nodiscard]] static std::string label(double time);
};

} // namespace orvek
