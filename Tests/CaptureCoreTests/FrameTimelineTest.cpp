/*
 * Checks how a time-ordered list of samples becomes keyframe intervals, how these are grouped into
 * clusters, and which sample is shown at a given time. The samples are built in memory, so no log
 * is read. An interval runs until the next one starts, and the end time passed in closes the last.
 * Clusters collect the intervals of one scene as visits, so returning to a scene adds a visit and
 * not a cluster.
 */
#include "CaptureCore/Frames/FrameTimeline.h"

#include <gtest/gtest.h>

using namespace orvek;

namespace {

// Names the file by tenths of a second, so time 3 gives frames/000030.jpg. The file serves as the
// sample's id, so times in one list should differ by at least 0.1.
FrameSample sample(double time, std::uint32_t display = 1, std::optional<std::int64_t> cluster = std::nullopt,
    bool candidate = false)
{
    char file[32];
    std::snprintf(file, sizeof file, "frames/%06d.jpg", static_cast<int>(time * 10));
    return FrameSample(time, file, display, candidate, 1920, 1080, cluster);
}

std::vector<double> times(const std::vector<FrameSample>& samples)
{
    std::vector<double> result;
    for (const auto& s : samples)
        result.push_back(s.time);
    return result;
}

} // namespace

TEST(FrameTimelineTest, CreationSetsClusterVersionOnlyWithACluster)
{
    EXPECT_EQ(sample(0, 1, 3).clusterVersion, 14);
    EXPECT_EQ(sample(0).clusterVersion, std::nullopt);
    EXPECT_EQ(sample(0).id(), "frames/000000.jpg");
}

TEST(FrameTimelineTest, EmptyListsGiveNothing)
{
    EXPECT_TRUE(FrameTimeline::keyframes({}, 10).empty());
    EXPECT_TRUE(FrameTimeline::clusters({}, 10).empty());
    EXPECT_EQ(FrameTimeline::frame(1, {}), std::nullopt);
}

TEST(FrameTimelineTest, RawLogGivesOneIntervalPerDisplayRun)
{
    std::vector<FrameSample> samples { sample(0, 1), sample(1, 1), sample(2, 1), sample(3, 2), sample(4, 2) };
    auto intervals = FrameTimeline::keyframes(samples, 5.2);
    ASSERT_EQ(intervals.size(), 2u);
    // Holds the first sample, the end and the sample count: samples at 0, 1 and 2, ending at 3
    // where the other display takes over.
    EXPECT_EQ(intervals[0], (KeyframeInterval { samples[0], 3, 3 }));
    EXPECT_EQ(intervals[1], (KeyframeInterval { samples[3], 5.2, 2 }));
    EXPECT_EQ(intervals[1].id(), "frames/000030.jpg");
}

TEST(FrameTimelineTest, ClusteredLogGivesOneIntervalPerSceneRun)
{
    // Scene 1 is left at 2 and comes back at 3, which gives three intervals but two clusters.
    std::vector<FrameSample> samples { sample(0, 1, 1), sample(1, 1, 1), sample(2, 1, 2), sample(3, 1, 1) };
    auto intervals = FrameTimeline::keyframes(samples, 4.5);
    ASSERT_EQ(intervals.size(), 3u);
    EXPECT_EQ(intervals[0].end, 2);
    EXPECT_EQ(intervals[0].sampleCount, 2);
    EXPECT_EQ(intervals[1].end, 3);
    EXPECT_EQ(intervals[2].end, 4.5);

    auto clusters = FrameTimeline::clusters(samples, 4.5);
    ASSERT_EQ(clusters.size(), 2u);
    EXPECT_EQ(clusters[0].id, "1:1");
    // The identifier joins display and cluster number. The two visits hold 2 and 1 samples, hence
    // the count of 3 below.
    EXPECT_EQ(clusters[0].visits, (std::vector<KeyframeInterval> { intervals[0], intervals[2] }));
    EXPECT_EQ(clusters[0].sampleCount(), 3);
    EXPECT_EQ(clusters[1].id, "1:2");
    EXPECT_EQ(clusters[1].visits.size(), 1u);
}

TEST(FrameTimelineTest, IntervalBoundaryRules)
{
    // Candidates start an interval only while unclustered; a clustered sample after an
    // unclustered one starts its own; the same cluster on another display is another scene.
    std::vector<FrameSample> samples {
        sample(0, 1), sample(1, 1, std::nullopt, true), sample(2, 1), // 2 intervals
        sample(3, 1, 5), sample(4, 1, 5, true), // clustered candidate joins: 1 interval
        sample(5, 1), // unclustered, not a candidate: joins cluster 5
        sample(6, 2, 5), // other display
    };
    auto intervals = FrameTimeline::keyframes(samples, 7);
    ASSERT_EQ(intervals.size(), 4u);
    EXPECT_EQ(intervals[0].sampleCount, 1);
    EXPECT_EQ(intervals[1].sampleCount, 2);
    // Samples 3, 4 and 5: the unclustered one at 5 does not break the run.
    EXPECT_EQ(intervals[2].sampleCount, 3);
    EXPECT_EQ(intervals[3].frame.displayID, 2u);

    auto clusters = FrameTimeline::clusters(samples, 7);
    ASSERT_EQ(clusters.size(), 4u);
    // Without a cluster number the first frame's file completes the identifier, so the two
    // unclustered intervals stay separate although they share a display.
    EXPECT_EQ(clusters[0].id, "1:frames/000000.jpg");
    EXPECT_EQ(clusters[1].id, "1:frames/000010.jpg");
    EXPECT_EQ(clusters[2].id, "1:5");
    EXPECT_EQ(clusters[3].id, "2:5");
}

TEST(FrameTimelineTest, LastIntervalNeverEndsBeforeItStarts)
{
    // The end time 2 lies before the last sample at 3, so the last interval is raised to a zero
    // length instead of running backwards.
    auto intervals = FrameTimeline::keyframes({ sample(0, 1), sample(3, 2) }, 2);
    ASSERT_EQ(intervals.size(), 2u);
    EXPECT_EQ(intervals[0].end, 3);
    EXPECT_EQ(intervals[1].end, 3);
}

TEST(FrameTimelineTest, FrameAtTime)
{
    std::vector<FrameSample> samples { sample(0), sample(1), sample(2) };
    struct Case {
        double time, expected;
    };
    // The latest sample at or before the time wins, not the nearest: 1.999 still gives 1. A time
    // before the first sample gives the first.
    for (Case c : { Case { -3, 0 }, Case { 0, 0 }, Case { 1, 1 }, Case { 1.999, 1 }, Case { 50, 2 } }) {
        auto frame = FrameTimeline::frame(c.time, samples);
        ASSERT_TRUE(frame) << c.time;
        EXPECT_EQ(frame->time, c.expected) << c.time;
    }
    // Equal times: the last of them is shown.
    std::vector<FrameSample> twins { sample(0), FrameSample(1, "frames/a.jpg", 1, false, 1, 1),
        FrameSample(1, "frames/b.jpg", 1, false, 1, 1) };
    EXPECT_EQ(FrameTimeline::frame(1, twins)->file, "frames/b.jpg");
    // Halfway to the twins, the sample at 0 is still the one shown.
    EXPECT_EQ(times({ *FrameTimeline::frame(0.5, twins) }), std::vector<double> { 0 });
}
