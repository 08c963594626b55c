/*
 * Pins down how pixel differences between two frames become regions, each a padded crop with its
 * change rectangles, and when regions amount to a substantial change. The region tests paint
 * rectangles into a FramePair, compare its two buffers through changeRegions and check exact
 * coordinates, so clamping, merging, splitting and order all show in the numbers. The last test
 * skips the pixels and passes hand-made regions straight to hasSubstantialRegionChange.
 */
#include "OrvekNative/Frames/RegionOCRKeyframes.h"

#include <gtest/gtest.h>

using namespace orvek;
using Rect = RegionOCRKeyframes::Rect;
using ChangeRegion = RegionOCRKeyframes::ChangeRegion;

namespace {

// Two grey frames of one size; change() makes pixels of the second one differ.
struct FramePair {
    FramePair(std::int64_t width, std::int64_t height)
        : width(width)
        , height(height)
        , keyframe(std::size_t(width * height * 4), 128)
        , frame(keyframe)
    {
    }

    // The rectangle must lie inside the frame, as nothing is clipped: columns past the width would
    // land in the next row. Painting sets a fixed value, so overlapping calls do not add up.
    void change(std::int64_t x, std::int64_t y, std::int64_t w = 1, std::int64_t h = 1)
    {
        for (auto row = y; row < y + h; ++row) {
            for (auto column = x; column < x + w; ++column) {
                frame[std::size_t((row * width + column) * 4 + 1)] = 128 + 25; // one channel past the tolerance
            }
        }
    }

    // The default filter has an empty noise strip and scale 1, so every pixel is compared.
    std::vector<ChangeRegion> regions(KeyframeNoiseFilter filter = { 0, 0, 1.0 }) const
    {
        return RegionOCRKeyframes::changeRegions(keyframe, frame, width, height, filter);
    }

    std::int64_t width;
    std::int64_t height;
    // Must stay declared before `frame`, which the constructor copies from it; members initialise
    // in declaration order.
    std::vector<std::uint8_t> keyframe;
    std::vector<std::uint8_t> frame;
};

std::vector<Rect> crops(const std::vector<ChangeRegion>& regions)
{
    std::vector<Rect> result;
    for (const auto& region : regions) {
        result.push_back(region.crop);
    }
    return result;
}

} // namespace

TEST(ChangeRegionsTest, IdenticalOrMismatchedBuffersGiveNoRegions)
{
    FramePair pair(40, 30);
    EXPECT_TRUE(pair.regions().empty());
    pair.change(5, 5, 4, 4);
    auto shorter = pair.frame;
    shorter.pop_back();
    EXPECT_TRUE(RegionOCRKeyframes::changeRegions(pair.keyframe, shorter, 40, 30, {}).empty());
    // Buffers too long for the stated size are refused as well: 40 x 29 needs 4640 bytes, these
    // hold 4800.
    EXPECT_TRUE(RegionOCRKeyframes::changeRegions(pair.keyframe, pair.frame, 40, 29, {}).empty());
    EXPECT_TRUE(RegionOCRKeyframes::changeRegions(pair.keyframe, pair.frame, 0, 30, {}).empty());
    // With the right size the same pair gives a region, so the empty results above come from the
    // sizes.
    EXPECT_EQ(pair.regions().size(), 1u);

    // A difference of exactly 24 is no change.
    FramePair tolerance(40, 30);
    // Sixteen adjacent pixels, enough for a component, so only the tolerance can keep the result
    // empty.
    for (std::size_t i = 0; i < 16 * 4; i += 4) {
        tolerance.frame[i] = 128 + 24;
    }
    EXPECT_TRUE(tolerance.regions().empty());
}

TEST(ChangeRegionsTest, ComponentsOfFourOrMoreConnectedPixelsCount)
{
    FramePair three(300, 200);
    three.change(10, 10, 3, 1);
    EXPECT_TRUE(three.regions().empty());

    FramePair four(300, 200);
    four.change(10, 10, 4, 1);
    auto regions = four.regions();
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0].changes, (std::vector<Rect> { { 10, 10, 4, 1 } }));
    // The left and top margins are cut off at the frame's edge, so the crop runs from 0 to 110
    // across and 0 to 43 down.
    EXPECT_EQ(regions[0].crop, (Rect { 0, 0, 13 + 96 + 1, 10 + 32 + 1 }));

    // Corner contact joins pixels into one component.
    FramePair diagonal(300, 200);
    for (int i = 0; i < 4; ++i) {
        diagonal.change(150 + i, 100 + i);
    }
    regions = diagonal.regions();
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0].changes, (std::vector<Rect> { { 150, 100, 4, 4 } }));
}

TEST(ChangeRegionsTest, TheNoiseStripIsNeverCompared)
{
    FramePair pair(300, 200);
    pair.change(250, 0, 10, 24);
    // Two columns by the two rows left make four pixels, just enough to count.
    pair.change(10, 20, 2, 6); // rows 20...25: only rows 24 and 25 are compared
    auto regions = pair.regions({ 300, 24, 1.0 });
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0].changes, (std::vector<Rect> { { 10, 24, 2, 2 } }));
    EXPECT_EQ(pair.regions().size(), 2u) << "without the filter the strip counts";
}

TEST(ChangeRegionsTest, NearbyChangesMergeAndRegionsComeTopToBottomThenLeftToRight)
{
    // Gap of 150 pixels on one line: the crops (grown by 96) overlap, one region with the newer
    // change first and the absorbed one after it.
    FramePair near(1000, 400);
    near.change(100, 100, 2, 2);
    near.change(252, 100, 2, 2);
    auto regions = near.regions();
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0].changes, (std::vector<Rect> { { 252, 100, 2, 2 }, { 100, 100, 2, 2 } }));
    // The union of both crops: 4 to 198 and 156 to 350 across give 4 to 350, 346 wide.
    EXPECT_EQ(regions[0].crop, (Rect { 4, 68, 254 + 96 - 4, 102 + 32 - 68 }));

    // Gap of 200: separate; plus one lower region on the left, listed last.
    FramePair apart(1000, 400);
    apart.change(100, 300, 2, 2);
    // This crop starts at 302 - 96 = 206, past the left one's end at 198, so the two stay apart.
    apart.change(302, 100, 2, 2);
    apart.change(100, 100, 2, 2);
    EXPECT_EQ(crops(apart.regions()), (std::vector<Rect> { { 4, 68, 194, 66 }, { 206, 68, 194, 66 }, { 4, 268, 194, 66 } }));
}

TEST(ChangeRegionsTest, MarginsFollowThePixelScaleButNeverShrink)
{
    struct Case {
        double scale;
        double marginX;
        double marginY;
    };
    const Case cases[] = { { 1, 96, 32 }, { 2, 192, 64 }, { 0.25, 96, 32 }, { std::nan(""), 96, 32 } };
    for (const auto& c : cases) {
        FramePair pair(2000, 1000);
        // Far enough from every edge that even the margins of 192 and 64 are not clamped.
        pair.change(500, 500, 2, 2);
        auto regions = pair.regions({ 0, 0, c.scale });
        ASSERT_EQ(regions.size(), 1u);
        EXPECT_EQ(regions[0].crop, (Rect { 500 - c.marginX, 500 - c.marginY, 2 + 2 * c.marginX, 2 + 2 * c.marginY })) << c.scale;
    }
}

TEST(ChangeRegionsTest, CropsOver300000SquarePixelsAreSplitIntoGridTiles)
{
    // A 408 x 536 change gives a 600 x 600 crop at (104, 68): split.
    FramePair large(2000, 2000);
    large.change(200, 100, 408, 536);
    auto regions = large.regions();
    // Tiles are aligned to the frame's origin, not to the crop. Their padded crops overlap, yet
    // are not merged again.
    ASSERT_EQ(regions.size(), 8u); // tile rows 0, 192, 384, 576; columns 0, 512
    EXPECT_EQ(regions[0].crop, (Rect { 0, 0, 512 + 96, 192 + 32 }));
    // Each tile keeps only its part of the change: columns 200 to 512 and rows 100 to 192 here.
    EXPECT_EQ(regions[0].changes, (std::vector<Rect> { { 200, 100, 312, 92 } }));
    EXPECT_EQ(regions[1].crop, (Rect { 512 - 96, 0, 512 + 192, 192 + 32 }));
    EXPECT_EQ(regions[7].changes, (std::vector<Rect> { { 512, 576, 96, 60 } }));

    // Exactly 500 x 600 = 300,000: kept whole.
    FramePair limit(2000, 2000);
    limit.change(200, 100, 308, 536);
    regions = limit.regions();
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0].crop, (Rect { 104, 68, 500, 600 }));
}

TEST(ChangeRegionsTest, SubstantialChangeNeedsSpanAndAreaScaledByThePixelScale)
{
    // The crop is the same in every case, so only the change rectangles and the scale decide.
    auto region = [](std::vector<Rect> changes) { return std::vector<ChangeRegion> { { { 0, 0, 1000, 1000 }, changes } }; };
    struct Case {
        const char* name;
        std::vector<Rect> changes;
        double scale;
        bool expected;
    };
    // The span is that of all rectangles together: a thin one at row 69 stretches the height to 70
    // while adding little area, 130 x 9 + 30 = 1200. Spans grow with the scale and the area with
    // its square, so 1200 becomes 4800 at 2 and 300 at 0.5.
    const Case cases[] = {
        { "130 x 70, area 1200", { { 0, 0, 130, 9 }, { 0, 69, 30, 1 } }, 1, true },
        { "130 x 70, area 1199", { { 0, 0, 130, 9 }, { 0, 69, 29, 1 } }, 1, false },
        { "127 wide", { { 0, 0, 127, 70 } }, 1, false },
        { "63 high", { { 0, 0, 130, 63 } }, 1, false },
        { "256 x 128, area 4800 at 2", { { 0, 0, 256, 18 }, { 0, 127, 192, 1 } }, 2, true },
        { "area 4799 at 2", { { 0, 0, 256, 18 }, { 0, 127, 191, 1 } }, 2, false },
        { "0.25 is used as 0.5", { { 0, 0, 64, 4 }, { 0, 31, 44, 1 } }, 0.25, true },
        { "below 0.5's thresholds", { { 0, 0, 63, 32 } }, 0.25, false },
        { "a non-finite scale is 1", { { 0, 0, 130, 70 } }, std::numeric_limits<double>::infinity(), true },
        { "no changes", {}, 1, false },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RegionOCRKeyframes::hasSubstantialRegionChange(region(c.changes), c.scale), c.expected) << c.name;
    }
}
