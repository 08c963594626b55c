/*
 * Checks how speech segments from a given time on are swapped for new ones: old segments stay when
 * their midpoint lies before that time, and replacements enter when theirs does not.
 */
#include "CaptureCore/Session/SpeechTimeline.h"

#include <gtest/gtest.h>

using namespace orvek;

TEST(SpeechTimelineTest, ReplacingSplicesByMidpoint)
{
    const std::vector<Speech> speech {
        { 9, 10.5, "kept: midpoint 9.75" },
        { 9.5, 11, "dropped: midpoint 10.25" },
        { 2, 1, "kept: old segments are not checked for order" },
        { 12, 8, "dropped: midpoint exactly 10" },
    };
    const std::vector<Speech> replacement {
        { 10, 10, "entered: midpoint at from" },
        { 12, 11, "left out: ends before it starts" },
        { 9, 10.9, "left out: midpoint 9.95" },
        { 3, 4, "left out: midpoint before from" },
        { 20, 21, "entered, after an earlier one, unsorted" },
    };
    // The boundary belongs to the replacement: { 12, 8 } has midpoint 10 and goes, { 10, 10 }
    // enters. Survivors keep their input order, old ones first.
    EXPECT_EQ(SpeechTimeline::replacing(speech, 10, replacement),
        (std::vector<Speech> { speech[0], speech[2], replacement[0], replacement[4] }));
    EXPECT_EQ(SpeechTimeline::replacing({}, 10, {}), std::vector<Speech> {});
    EXPECT_EQ(SpeechTimeline::replacing(speech, 10, {}), (std::vector<Speech> { speech[0], speech[2] }));
    EXPECT_EQ(SpeechTimeline::replacing({}, 10, replacement),
        (std::vector<Speech> { replacement[0], replacement[4] }));
}
