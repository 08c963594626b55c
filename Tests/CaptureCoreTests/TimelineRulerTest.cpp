#include "CaptureCore/Frames/TimelineRuler.h"

#include <gtest/gtest.h>
#include <limits>

using namespace orvek;
using Mark = TimelineRuler::Mark;

namespace {

// Marks every `half` seconds from 0, `count` + 1 of them, the even ones major.
std::vector<Mark> evenMarks(double half, int count)
{
    std::vector<Mark> marks;
    for (int j = 0; j <= count; ++j)
        marks.push_back({ half * j, j % 2 == 0 });
    return marks;
}

} // namespace

TEST(TimelineRulerTest, MarksUseNiceStepsAndHalfSteps)
{
    const double infinity = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double duration;
        double zoom;
        std::vector<Mark> expected;
    };
    const std::vector<Case> cases {
        { 10, 1, evenMarks(1, 10) }, // target 2, step 2
        { 10, 0.2, evenMarks(1, 10) }, // zoom below 1 counts as 1
        { 3600, 0.5, evenMarks(900, 4) }, // target 720, step 1800
        { 100000, 20, evenMarks(1800, 55) }, // 40 divisions, target 2500, step 3600
        { 36000, 1, evenMarks(3600, 10) }, // target 7200: two-hour steps
        { 3600 * 5 * 2.5, 1, evenMarks(5400, 8) }, // target 2.5 h rounds up to 3 h
        { 60, 2, evenMarks(5, 12) }, // 10 divisions, target 6, step 10
        { 61, 7.9, evenMarks(1, 61) }, // 39.5 divisions, target 1.54, step 2
        { 12, 100, evenMarks(0.5, 24) }, // 40 divisions, target 0.3, step 1
        { 0.2, 1, { { 0, true } } },
        { 0, 1, {} },
        { -5, 1, {} },
        { infinity, 1, {} },
        { nan, 1, {} },
        { 10, infinity, {} },
        { 10, nan, {} },
    };
    for (const Case& testCase : cases) {
        auto marks = TimelineRuler::marks(testCase.duration, testCase.zoom);
        EXPECT_EQ(marks, testCase.expected) << testCase.duration << " at zoom " << testCase.zoom;
        EXPECT_LE(marks.size(), 81u);
    }
}
