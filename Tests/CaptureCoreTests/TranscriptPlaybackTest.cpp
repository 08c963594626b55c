/*
 * Checks how a session time becomes a position in the audio file: the offset is subtracted and the
 * result is held inside the file, while unusable input gives no position.
 */
#include "CaptureCore/Frames/TranscriptPlayback.h"

#include <gtest/gtest.h>
#include <limits>

using namespace orvek;

TEST(TranscriptPlaybackTest, MapsSessionTimesIntoTheAudioFile)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double subnormal = std::numeric_limits<double>::denorm_min();
    struct Case {
        double sessionTime, audioOffset, duration;
        std::optional<double> expected;
    };
    // 10 - 0.5 gives 9.5, and 0.2 - 0.5 would be negative, so it becomes 0. The upper limit is the
    // duration less 0.001, itself held at 0 when the file is shorter than that, as with 0.0005.
    const Case cases[] = {
        { 10, 0.5, 60, 9.5 },
        { 0.2, 0.5, 60, 0.0 },
        { 100, 0, 60, 59.999 },
        { 60, 0, 60, 59.999 },
        { 0, 0, 0.0005, 0.0 },
        { 30, 0, 0.0005, 0.0 },
        { 30, 0, subnormal, 0.0 },
        { 1, 0, 0, std::nullopt },
        { 1, 0, -1, std::nullopt },
        { 1, 0, nan, std::nullopt },
        { 1, 0, inf, std::nullopt },
        { inf, 0, 60, std::nullopt },
        { -inf, 0, 60, std::nullopt },
        { nan, 0, 60, std::nullopt },
        { 1, inf, 60, std::nullopt },
        { 1, nan, 60, std::nullopt },
    };
    for (const Case& c : cases) {
        const auto position = TranscriptPlayback::audioTime(c.sessionTime, c.audioOffset, c.duration);
        // Presence is compared first, so the values are read only when both sides have one.
        EXPECT_EQ(position.has_value(), c.expected.has_value())
            << c.sessionTime << " " << c.audioOffset << " " << c.duration;
        if (position && c.expected) {
            EXPECT_DOUBLE_EQ(*position, *c.expected) << c.sessionTime << " " << c.audioOffset << " " << c.duration;
        }
    }
}
