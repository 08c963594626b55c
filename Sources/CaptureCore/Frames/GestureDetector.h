#pragma once

// Decides whether a short pointer path is a gesture: a small closed loop, or a quick horizontal
// shake with at least two changes of direction. The thresholds are absolute values in the unit of
// the points' x and y (the caller's choice); times are seconds. A pure function without state,
// callable from any thread.

#include "CaptureCore/Session/Point.h"

#include <vector>

namespace orvek {

class GestureDetector {
public:
    GestureDetector() = delete;

    // The points in the order sampled. Paths of fewer than 12 points, or lasting less than 0.25 s
    // or more than 1.8 s, are never gestures.
    [[nodiscard]] static bool detect(const std::vector<Point>& points);
};

} // namespace orvek
