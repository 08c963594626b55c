#pragma once

// The shape fitted to a pointer gesture or stroke: a line, an ellipse or a rectangle, with its box
// and, for a line, its two ends. Bounds and points are fractions of the display (origin at the top
// left, y downward, 1 = the display's full width or height). A capture stores it as is.
//
// Coded form: the keys "kind" (its raw word), "bounds" (the nested arrays [[x, y], [width, height]]),
// "start" and "end" (each [x, y]); all four required, an unknown kind word fails.
// A plain value; safe to copy between threads.

#include "CaptureCore/Session/Coding.h"
#include "CaptureCore/Session/Geometry.h"

#include <optional>
#include <string>
#include <string_view>

namespace orvek {

struct GestureHighlight {
    enum class Kind { line, ellipse, rectangle };

    Kind kind = Kind::line;
    PlaneRect bounds;
    PlanePoint start; // for a line its first end, otherwise (0, 0)
    PlanePoint end; // for a line its other end, otherwise (0, 0)

    bool operator==(const GestureHighlight&) const = default;
};

[[nodiscard]] std::string toString(GestureHighlight::Kind kind);
template <>
[[nodiscard]] std::optional<GestureHighlight::Kind> fromString<GestureHighlight::Kind>(
    std::string_view rawValue);

[[nodiscard]] Json toJSON(const GestureHighlight& highlight);
void fromJSON(const Json& json, GestureHighlight& highlight);

} // namespace orvek
