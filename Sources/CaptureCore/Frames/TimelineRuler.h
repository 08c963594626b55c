#pragma once

// The tick marks of a review's time ruler for a duration and zoom: major ticks at whole multiples
// of a "nice" step (1, 2, 5, 10, 15, 30 s, 1, 2, 5, 10, 30 min, 1 h, then whole hours) and minor
// ticks halfway between them, never more than 81 marks. A namespace of pure operations without
// state; callable from any thread.

#include <vector>

namespace orvek {

class TimelineRuler {
public:
    TimelineRuler() = delete;

    struct Mark {
        double time = 0; // seconds
        bool major = false; // at a whole multiple of the step (the first mark included)

        bool operator==(const Mark&) const = default;
    };

    // Ascending marks from 0 up to the duration. About 5 steps per zoom level (at least 5, at most
    // 40 from zoom 8 on) fit the duration. No marks when the duration is not a finite number
    // greater than 0 or the zoom is not finite.
    [[nodiscard]] static std::vector<Mark> marks(double duration, double zoom);
};

} // namespace orvek
