/*
 * Tests the mapping from capture times to sample offsets over spans of 16 kHz audio, and the
 * joining of stable segments with a newly transcribed tail.
 */
#include "DictationCore/Speech/VoiceSampleTimeline.h"

#include <gtest/gtest.h>
#include <vector>

using namespace orvek;

TEST(VoiceSampleTimelineTest, OffsetsAcrossSpansAndGaps)
{
    VoiceSampleTimeline timeline;
    // The spans cover 10 to 11 s and 12 to 12.5 s. Offsets skip the gap, so 12.25 s is 16000 +
    // 0.25 x 16000 = 20000.
    timeline.spans = { { 16000, 10.0 }, { 8000, 12.0 } };
    struct Case {
        double time;
        std::int64_t offset;
    };
    const Case cases[] = {
        { 9.0, 0 }, // before the first span
        { 10.0, 0 },
        { 10.5, 8000 },
        { 10.50004, 8001 }, // to the nearest sample
        { 11.0, 16000 }, // the end of the first span
        { 11.2, 16000 }, // in the gap: the next span's first sample
        { 12.25, 20000 },
        { 20.0, 24000 }, // after every span
    };
    for (const auto& c : cases)
        EXPECT_EQ(timeline.sampleOffset(c.time), c.offset) << c.time;

    // Removes the first span whole and 4000 samples of the second, whose start moves by 0.25 s. A
    // negative count changes nothing.
    timeline.dropFirst(20000);
    ASSERT_EQ(timeline.spans.size(), 1u);
    EXPECT_EQ(timeline.spans[0].count, 4000);
    EXPECT_DOUBLE_EQ(timeline.spans[0].sourceStart, 12.25);
    timeline.dropFirst(-5);
    EXPECT_EQ(timeline.spans[0].count, 4000);
    timeline.dropFirst(100000);
    EXPECT_TRUE(timeline.spans.empty());
    EXPECT_EQ(timeline.sampleOffset(1.0), 0);
}

TEST(VoiceSampleTimelineTest, MergingKeepsStableSegmentsEndingByTheTailStart)
{
    // "b " ends exactly at the tail's start and stays; "c " ends 0.001 s after it and is dropped.
    std::vector<TranscriptionSegment> stable { { "a ", 0.0, 1.0, 1 }, { "b ", 1.0, 2.0, 1 }, { "c ", 1.5, 2.001, 1 } };
    std::vector<TranscriptionSegment> tail { { "d ", 2.0, 3.0, 1 } };
    auto merged = VoiceSampleTimeline::merging(stable, tail);
    ASSERT_EQ(merged.size(), 3u);
    EXPECT_EQ(merged[1].text, "b ");
    EXPECT_EQ(merged[2].text, "d ");
    EXPECT_EQ(VoiceSampleTimeline::merging(stable, {}), stable);
}
