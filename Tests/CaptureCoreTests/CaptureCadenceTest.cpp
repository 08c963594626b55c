/*
 * Checks that the delay reaches the next whole second: 3.25 waits 0.75, -0.5 waits 0.5, an exact
 * second waits a full one, and a value that is not finite gives zero.
 */
#include "CaptureCore/Frames/CaptureCadence.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace orvek;
using seconds = std::chrono::duration<double>;

TEST(CaptureCadenceTest, WaitsUntilTheNextWholeSecond)
{
    struct Case {
        double elapsed, expected;
    };
    for (Case c : { Case { 3.25, 0.75 }, Case { 3.0, 1.0 }, Case { -0.5, 0.5 }, Case { 0.0, 1.0 },
             Case { std::nan(""), 0.0 }, Case { std::numeric_limits<double>::infinity(), 0.0 },
             Case { -std::numeric_limits<double>::infinity(), 0.0 } }) {
        EXPECT_DOUBLE_EQ(CaptureCadence::delay(seconds(c.elapsed)).count(), c.expected) << c.elapsed;
    }
}
