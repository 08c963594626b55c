#include "DictationCore/Speech/TimedTranscriptState.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace orvek;

namespace {

TranscriptionSegment segment(std::string text, double start, double end, float confidence = 0.9f)
{
    return TranscriptionSegment { std::move(text), start, end, confidence };
}

} // namespace

TEST(TimedTranscriptStateTest, SegmentsThatSpellTheTextReplaceTheState)
{
    TimedTranscriptState state;
    std::vector<TranscriptionSegment> incoming { segment(" Hel", 0.0, 0.2), segment("lo,", 0.2, 0.4), segment(" world", 0.5, 0.9) };
    state.apply("hello WORLD", incoming);
    EXPECT_EQ(state.segments, incoming) << "token texts kept as they came";
}

TEST(TimedTranscriptStateTest, WordsTakeTheEarliestMatchingTimes)
{
    TimedTranscriptState state;
    state.segments = { segment("good ", 1.0, 1.2), segment("morning ", 1.3, 1.8) };
    // The new window retimes "morning" later and adds words; "good" is not in it, "there" is
    // nowhere. A word split over two segments takes the first start and the later end, and the
    // lower confidence.
    std::vector<TranscriptionSegment> incoming { segment(" morning", 1.4, 1.9), segment(" every", 2.0, 2.2, 0.8f),
        segment("one", 2.2, 2.5, 0.6f) };
    state.apply("Good morning there everyone", incoming);
    std::vector<TranscriptionSegment> expected {
        segment("Good ", 1.0, 1.2),
        segment("morning ", 1.3, 1.8),
        segment("everyone ", 2.0, 2.5, 0.6f),
    };
    EXPECT_EQ(state.segments, expected);
}

TEST(TimedTranscriptStateTest, EqualStartsAdvanceBothCursorsAndBackwardTimesAreDropped)
{
    TimedTranscriptState state;
    state.segments = { segment("go ", 1.0, 1.1), segment("go ", 3.0, 3.1) };
    std::vector<TranscriptionSegment> incoming { segment(" go", 1.0, 1.2), segment(" go", 2.0, 2.1), segment(" stop", 4.0, 3.5) };
    state.apply("go go stop now", incoming);
    // First "go": equal starts take the new times and move past both; the second "go" is new at
    // 2.0, earlier than the old one at 3.0; "stop" ends before it starts and gets no segment.
    std::vector<TranscriptionSegment> expected { segment("go ", 1.0, 1.2), segment("go ", 2.0, 2.1) };
    EXPECT_EQ(state.segments, expected);
}
