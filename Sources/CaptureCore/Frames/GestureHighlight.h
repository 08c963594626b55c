#pragma once

// The shape fitted to a pointer gesture or stroke: a line, an ellipse or a rectangle, with its box
// and, for a line, its two ends. Bounds and points are fractions of the display (origin at the top
// left, y downward, 1 = the display's full width or height). A capture stores it as is.
//
// fit() turns the pointer samples of a gesture into a highlight: a horizontal line for flat strokes
// and back-and-forth scribbles, a line along the principal axis for other straight strokes, and
// otherwise a rectangle or an ellipse, whichever outline the samples lie closer to. Distances are
// measured in display points (x × width, y × height).
//
// Coded form: the keys "kind" (its raw word), "bounds" (the nested arrays [[x, y], [width, height]]),
// "start" and "end" (each [x, y]); all four required, an unknown kind word fails.
// A plain value; safe to copy between threads.

#include "CaptureCore/Session/Coding.h"
#include "CaptureCore/Session/Geometry.h"

#include "CaptureCore/Session/Point.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvek {

struct GestureHighlight {
    enum class Kind { line, ellipse, rectangle };

    Kind kind = Kind::line;
    PlaneRect bounds;
    PlanePoint start; // for a line its first end, otherwise (0, 0)
    PlanePoint end; // for a line its other end, otherwise (0, 0)

    // The highlight of the samples (fractions of a display of width × height points, y downward);
    // none for fewer than 3 samples, a display size that is not a finite positive number, a
    // non-finite coordinate, or a path that spans less than 12 points in both directions. A box is
    // at least 8 points wide and tall.
    [[nodiscard]] static std::optional<GestureHighlight> fit(std::span<const Point> samples, double width, double height);

    // Whether `other` marks the same place: same kind, overlapping boxes (lines enlarged by 0.008 on
    // every side first), the smaller box at least a quarter of the larger, and at least 45 % of the
    // smaller box inside the overlap.
    [[nodiscard]] bool sameTarget(const GestureHighlight& other) const;

    bool operator==(const GestureHighlight&) const = default;

private:
    // The ellipse through samples (in points) around `box` (fractions), found by a reweighted
    // least-squares conic fit in which every direction from the centre counts alike; the box itself
    // whenever the fit is underdetermined or its centre falls outside the box.
    static PlaneRect averagedEllipse(std::span<const PlanePoint> points, const PlaneRect& box, double width, double height);
};

[[nodiscard]] std::string toString(GestureHighlight::Kind kind);
template <>
[[nodiscard]] std::optional<GestureHighlight::Kind> fromString<GestureHighlight::Kind>(
    std::string_view rawValue);

[[nodiscard]] Json toJSON(const GestureHighlight& highlight);
void fromJSON(const Json& json, GestureHighlight& highlight);

} // namespace orvek
