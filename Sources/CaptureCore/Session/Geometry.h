#pragma once

// Plain planar geometry in doubles: a point, a size and a rectangle given by its origin and size.
// Values only; their unit (points, pixels or display fractions) is set by whoever holds them.

namespace orvek {

struct PlanePoint {
    double x = 0;
    double y = 0;

    bool operator==(const PlanePoint&) const = default;
};

struct PlaneSize {
    double width = 0;
    double height = 0;

    bool operator==(const PlaneSize&) const = default;
};

struct PlaneRect {
    PlanePoint origin;
    PlaneSize size;

    bool operator==(const PlaneRect&) const = default;
};

} // namespace orvek
