/*
 * Feeds frames with a scene number and a time to observe(), which keeps one capture per scene in
 * the caller's list. The selection remembers the capture of a scene, the last scene and the closed
 * ones, so results depend on the order of the calls.
 */
#include "CaptureCore/Frames/LocalFrameSelection.h"

#include <gtest/gtest.h>

using namespace orvek;

TEST(LocalFrameSelectionTest, OneCapturePerSceneExtendedWhileItLastsWithItsReturns)
{
    LocalFrameSelection selection;
    std::vector<Capture> captures;
    // Scene 0 opens at 1 and is extended at 2, scene 1 opens at 3, scene 0 returns at 4 and stays
    // at 5, and scene 1 returns at 6.
    const std::pair<std::int64_t, double> observations[] = { { 0, 1 }, { 0, 2 }, { 1, 3 }, { 0, 4 }, { 0, 5 },
        { 1, 6 } };
    for (auto [cluster, time] : observations)
        selection.observe(cluster, "frames/" + std::to_string(int(time)) + ".jpg", time, 7, captures);

    ASSERT_EQ(captures.size(), 2u);
    const Capture& first = captures[0];
    EXPECT_EQ(first.time, 1);
    EXPECT_EQ(first.endTime, 2) << "extended only while the scene lasted";
    EXPECT_EQ(first.filename, "frames/1.jpg");
    EXPECT_EQ(first.kind, CaptureKind::automatic);
    EXPECT_EQ(first.displayID, 7u);
    EXPECT_EQ(first.repeatedAt, std::vector<double> { 4 }) << "one entry per return, not per frame";
    EXPECT_TRUE(first.strokes.empty());
    EXPECT_FALSE(first.highlight || first.numberedStrokeCount || first.aiSelected);

    const Capture& second = captures[1];
    EXPECT_EQ(second.time, 3);
    EXPECT_EQ(second.endTime, 3);
    EXPECT_EQ(second.repeatedAt, std::vector<double> { 6 });
    EXPECT_NE(first.id, second.id);
    EXPECT_EQ(selection.images.at(0), first.id);
    EXPECT_EQ(selection.last, 1);
}

TEST(LocalFrameSelectionTest, ACaptureNoLongerInTheListIsLeftAlone)
{
    LocalFrameSelection selection;
    std::vector<Capture> captures;
    selection.observe(0, "frames/a.jpg", 1, 1, captures);
    captures.clear();
    // Scene 0 is still remembered, so its next frame does not create the removed capture again.
    selection.observe(0, "frames/b.jpg", 2, 1, captures);
    EXPECT_TRUE(captures.empty());
    selection.observe(1, "frames/c.jpg", 3, 1, captures);
    EXPECT_EQ(captures.size(), 1u);
    EXPECT_EQ(selection.closed, std::set<std::int64_t> { 0 });
}
