/*
 * Feeds generated pointer paths to GestureDetector::detect() and checks which ones count as a loop
 * or a shake. The corners given to path() set the shape, the steps set the number of points and
 * the duration sets the speed, so a case can sit just on either side of one limit while the rest
 * stays the same.
 */
#include "CaptureCore/Frames/GestureDetector.h"

#include <gtest/gtest.h>

using namespace orvek;

namespace {

struct XY {
    double x;
    double y;
};

// The corners joined by straight legs, each cut into `steps` equal steps, sampled evenly over the
// duration from time 100.
std::vector<Point> path(const std::vector<XY>& corners, int steps, double duration)
{
    // The list of corners must not be empty. Each leg adds its steps but not its start, so no
    // corner appears twice: the six corners of the loop give 5 * 3 + 1 = 16 points with 3 steps
    // and 11 with 2.
    std::vector<XY> positions { corners.front() };
    for (std::size_t leg = 1; leg < corners.size(); ++leg) {
        for (int step = 1; step <= steps; ++step) {
            double part = static_cast<double>(step) / steps;
            positions.push_back({ corners[leg - 1].x + (corners[leg].x - corners[leg - 1].x) * part,
                corners[leg - 1].y + (corners[leg].y - corners[leg - 1].y) * part });
        }
    }
    std::vector<Point> points;
    const auto last = static_cast<double>(positions.size() - 1);
    for (std::size_t index = 0; index < positions.size(); ++index) {
        // The last sample takes the duration itself, so the division adds no rounding to the cases
        // that lie exactly on a time limit. It also avoids dividing by zero when there is a single
        // corner.
        double offset
            = index + 1 == positions.size() ? duration : duration * static_cast<double>(index) / last;
        points.push_back({ positions[index].x, positions[index].y, 100 + offset });
    }
    return points;
}

// A square loop 0.1 wide and high, ending 0.02 from its start: path length 0.38.
const std::vector<XY> loop { { 0, 0 }, { 0.1, 0 }, { 0.1, 0.1 }, { 0, 0.1 }, { 0, 0.05 }, { 0, 0.02 } };

// Three horizontal legs 0.2 wide, the y alternating by 0.01: two reversals.
std::vector<XY> zigzag(double width = 0.2, double height = 0.01)
{
    // The height is put on the points halfway, so x turns back only at the two ends. With 2 steps
    // per leg the seven corners give 13 points.
    return { { 0, 0 }, { width / 2, height }, { width, 0 }, { width / 2, height }, { 0, 0 },
        { width / 2, height }, { width, 0 } };
}

// Right, then a run of small steps in place, then back left: one reversal, path length 0.5.
std::vector<XY> oneReversal(double jitter)
{
    std::vector<XY> corners { { 0, 0 }, { 0.2, 0 } };
    // These ten steps alternate in y and, by the jitter, in x. If the x steps count, they add
    // reversals of their own and the path becomes a shake; if they are too small, the one turn at
    // 0.2 remains. Callers pass 1 step per leg, because cutting a leg would also cut the jitter
    // into smaller steps.
    for (int step = 1; step <= 10; ++step)
        corners.push_back({ step % 2 == 1 ? 0.2 - jitter : 0.2, step % 2 == 1 ? 0.01 : 0 });
    corners.push_back({ 0, 0 });
    return corners;
}

} // namespace

TEST(GestureDetectorTest, DetectsLoopsAndShakes)
{
    struct Case {
        const char* name;
        std::vector<Point> points;
        bool expected;
    };
    const std::vector<Case> cases {
        { "closed loop", path(loop, 3, 0.5), true },
        { "loop of 11 points", path(loop, 2, 0.5), false },
        { "loop drawn in 0.2 s", path(loop, 3, 0.2), false },
        { "loop drawn in exactly 0.25 s", path(loop, 3, 0.25), true },
        { "loop drawn in exactly 1.8 s", path(loop, 3, 1.8), true },
        { "loop drawn in 2 s", path(loop, 3, 2), false },
        { "loop ending 0.035 from its start",
            path({ { 0, 0 }, { 0.1, 0 }, { 0.1, 0.1 }, { 0, 0.1 }, { 0, 0.035 } }, 3, 0.5), false },
        // Not longer than 2.2 x size, and too high for a shake.
        { "there and back", path({ { 0, 0 }, { 0.1, 0.026 }, { 0.005, 0.002 } }, 6, 0.5), false },
        { "loop scribbled over three times",
            path({ { 0, 0 }, { 0.1, 0 }, { 0.1, 0.1 }, { 0, 0.1 }, { 0, 0 }, { 0.1, 0 }, { 0.1, 0.1 },
                     { 0, 0.1 }, { 0, 0 }, { 0.1, 0 }, { 0.1, 0.1 }, { 0, 0.1 }, { 0, 0 } },
                1, 1),
            false },
        { "loop 0.45 wide", path({ { 0, 0 }, { 0.45, 0 }, { 0.45, 0.1 }, { 0, 0.1 }, { 0, 0.02 } }, 3, 0.5),
            false },
        { "shake with two reversals", path(zigzag(), 2, 1), true },
        { "shake 0.5 wide", path(zigzag(0.5, 0.01), 2, 1), false },
        { "shake 0.49 wide", path(zigzag(0.49, 0.01), 2, 1), true },
        { "shake too high for its width", path(zigzag(0.2, 0.03), 2, 1), false },
        { "one reversal", path(oneReversal(0), 1, 1), false },
        { "steps under 0.004 in x neither set nor break a direction", path(oneReversal(0.003), 1, 1), false },
        { "steps of 0.004 in x count", path(oneReversal(0.0041), 1, 1), true },
        { "no points", {}, false },
    };
    for (const Case& testCase : cases)
        EXPECT_EQ(GestureDetector::detect(testCase.points), testCase.expected) << testCase.name;
}
