/*
 * Checks the ten bar heights that ActionWaveform derives from a time, a loudness and a morph
 * amount, and the keyframe interpolation beneath them. Sample frames are compared with rounded
 * values, and further cases cover looping, mirroring and out-of-range input.
 */
#include "CaptureCore/Design/ActionWaveform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using orvek::ActionWaveform;

namespace {

// The expected heights have three decimals, so rounding alone can be off by 0.0005; the tolerance
// sits just above that. A size mismatch returns from this helper before any indexing, but the
// calling test goes on.
void expectHeights(const std::vector<double>& actual, const std::vector<double>& expected, const char* what)
{
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (std::size_t index = 0; index < actual.size(); ++index)
        EXPECT_NEAR(actual[index], expected[index], 0.0006) << what << ", bar " << index + 1;
}

} // namespace

TEST(ActionWaveformTest, HeightsFollowTheTableLoudnessAndMorph)
{
    expectHeights(ActionWaveform::heights(0, 1, 1), { 9.377, 14, 14, 14, 14, 14, 14, 14, 14, 9.377 }, "frame 0");
    expectHeights(ActionWaveform::heights(0, 0, 1),
        { 2.813, 7.687, 4.24, 5.547, 6.3, 6.3, 5.547, 4.24, 7.687, 2.813 }, "quiet: rms counts as 0.3");
    // Time is in seconds at 24 frames per second: 0.5 × 24 = frame 12.
    expectHeights(ActionWaveform::heights(0.5, 1, 1),
        { 5.679, 14, 8.479, 12.292, 14, 14, 12.292, 8.479, 14, 5.679 }, "frame 12");
    // A morph of zero or less flattens all ten bars to 2, whatever the loudness.
    for (double morph : { 0.0, -1.0 })
        expectHeights(ActionWaveform::heights(0.7, 1, morph), std::vector<double>(10, 2), "flat dots");

    // Negative and NaN times must equal time 0 exactly. The loop is 40 frames long, and 40.0 / 24
    // is not exact in binary, so that case uses the tolerance.
    const auto atZero = ActionWaveform::heights(0, 0.6, 0.8);
    EXPECT_EQ(ActionWaveform::heights(-3, 0.6, 0.8), atZero);
    EXPECT_EQ(ActionWaveform::heights(std::numeric_limits<double>::quiet_NaN(), 0.6, 0.8), atZero);
    expectHeights(ActionWaveform::heights(40.0 / 24, 0.6, 0.8), atZero, "one loop later");

    for (double time : { 0.13, 0.77, 1.31 }) {
        const auto heights = ActionWaveform::heights(time, 0.9, 0.7);
        for (std::size_t index = 0; index < 5; ++index)
            EXPECT_EQ(heights[index], heights[9 - index]) << "mirrored at " << time;
    }
}

TEST(ActionWaveformTest, InterpolationMeetsItsKeysAndFallsBack)
{
    for (const auto& bar : ActionWaveform::base()) {
        ASSERT_EQ(bar.keys.size(), 9u);
        // A frame on a key ends the pair before it, at the parameter the bisection leaves just
        // short of 1: exact to 0.00001 where the entering handle is 1; where it is not, the
        // remainder (1 − m ≈ 5e-7) is scaled by the handle and the step to the key.
        for (const auto& key : bar.keys)
            EXPECT_NEAR(ActionWaveform::interpolate(key.frame, bar.keys), key.value, key.inY == 1 ? 0.00001 : 0.001)
                << "frame " << key.frame;
    }
    const auto& first = ActionWaveform::base().front().keys;
    EXPECT_EQ(ActionWaveform::interpolate(41, first), 90) << "past the last key: its value";
    EXPECT_EQ(ActionWaveform::interpolate(3, {}), 100);
    // Comparing addresses shows that both calls return the same table, not a fresh copy.
    EXPECT_EQ(&ActionWaveform::base(), &ActionWaveform::base());
}
