#pragma once

// Watches the pointer path over the recording display and says when the user has just completed a
// highlight gesture: a scribble of at least three horizontal back-and-forth passes, or two loops
// around one spot. It hands back the samples of the gesture, from which the highlight is fitted
// (GestureHighlight::fit).
//
// Samples carry x and y as fractions of the display (0 at the left and top edges, 1 at the right
// and bottom edges) and the recording time in seconds. Every distance is measured in display
// points: x × width, y × height, with the display size given to append().
//
// The path keeps these invariants: finite coordinates within 0...1, non-decreasing times, no sample
// more than 4.2 s older than the newest, consecutive samples at least 1 point apart. After a
// recognised gesture no other is reported for 2 s of recording time.
//
// A plain value, owned and mutated by the app model on the main loop.

#include "CaptureCore/Session/Point.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

namespace orvek {

struct PointerGestureTracker {
    std::vector<Point> points; // the current path, oldest first
    std::optional<std::uint32_t> displayID; // the display the path belongs to
    double lastCapture = -std::numeric_limits<double>::infinity(); // time of the last gesture

    // Empties the path and forgets the display and the last gesture.
    void reset();

    // Adds one pointer sample on `displayID` (a display of width × height points). Returns the
    // samples of the gesture that this sample completes, oldest first and ending with it, and then
    // starts a new path; otherwise nothing. Invalid input (non-finite values, coordinates outside
    // 0...1, a display size that is not a finite positive number) empties the path.
    [[nodiscard]] std::optional<std::vector<Point>> append(
        const Point& point, std::uint32_t displayID, double width, double height);

    // Whether the samples form at least three horizontal back-and-forth passes, within a band of
    // limited height and without circling. Also used by the highlight fitting.
    [[nodiscard]] static bool horizontalPasses(std::span<const Point> points, double width, double height);

private:
    // Whether the samples circle twice around one centre and fit an ellipse.
    [[nodiscard]] static bool twoLoops(std::span<const Point> points, double width, double height);
};

} // namespace orvek
