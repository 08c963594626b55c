#include "CaptureCore/Frames/PixelKeyframeClusterer.h"

#include <gtest/gtest.h>

using namespace orvek;

namespace {

// A full-size frame of 4 bytes per pixel, every pixel the same colour.
struct Frame {
    std::int64_t width;
    std::int64_t height;
    std::vector<std::uint8_t> pixels;

    Frame(std::int64_t width, std::int64_t height, std::uint8_t value = 100)
        : width(width)
        , height(height)
        , pixels(static_cast<std::size_t>(width * height * 4), value)
    {
    }

    void set(std::int64_t x, std::int64_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b)
    {
        auto* p = &pixels[static_cast<std::size_t>((y * width + x) * 4)];
        p[0] = r;
        p[1] = g;
        p[2] = b;
    }

    // Paints the coarse cell (row i, column j) of a 1920 x 1080 frame, 12 x 12 pixels.
    void paintCell(std::int64_t i, std::int64_t j, std::uint8_t value)
    {
        for (std::int64_t y = i * 12; y < (i + 1) * 12; ++y)
            for (std::int64_t x = j * 12; x < (j + 1) * 12; ++x)
                set(x, y, value, value, value);
    }
};

const KeyframeNoiseFilter noFilter { 0, 0, 1.0 };

std::vector<std::uint8_t> signatureWithChangedCells(std::size_t cells, std::size_t changed, int delta)
{
    std::vector<std::uint8_t> signature(cells * 3, 100);
    for (std::size_t c = 0; c < changed; ++c)
        signature[c * 3 + 1] = static_cast<std::uint8_t>(100 + delta);
    return signature;
}

} // namespace

TEST(PixelKeyframeClustererTest, ChangedAreaOfMalformedSignaturesIsComplete)
{
    const std::vector<std::uint8_t> empty;
    const std::vector<std::uint8_t> three(3, 7);
    const std::vector<std::uint8_t> six(6, 7);
    const std::vector<std::uint8_t> four(4, 7);
    EXPECT_EQ(PixelKeyframeClusterer::changedArea(empty, empty), 1.0);
    EXPECT_EQ(PixelKeyframeClusterer::changedArea(three, six), 1.0);
    EXPECT_EQ(PixelKeyframeClusterer::changedArea(four, four), 1.0);
    EXPECT_EQ(PixelKeyframeClusterer::changedArea(six, six), 0.0);
}

TEST(PixelKeyframeClustererTest, ByteDifferenceAboveToleranceCountsAsChange)
{
    struct Case {
        int delta;
        double expected;
    };
    for (Case c : { Case { 24, 0.0 }, Case { -24, 0.0 }, Case { 25, 0.5 }, Case { -25, 0.5 } }) {
        auto a = signatureWithChangedCells(2, 0, 0);
        auto b = signatureWithChangedCells(2, 1, c.delta);
        EXPECT_EQ(PixelKeyframeClusterer::changedArea(a, b), c.expected) << "delta " << c.delta;
    }
}

TEST(PixelKeyframeClustererTest, FivePercentOfSceneCellsIsAlreadyAChange)
{
    // Two 160 x 90 scene signatures (43,200 bytes) differing in 720 of 14,400 cells.
    auto a = signatureWithChangedCells(14'400, 0, 0);
    auto b = signatureWithChangedCells(14'400, 720, 30);
    ASSERT_EQ(a.size(), 43'200u);
    EXPECT_EQ(PixelKeyframeClusterer::changedArea(a, b), 0.05);
    EXPECT_GE(PixelKeyframeClusterer::changedArea(a, b), PixelKeyframeClusterer::minimumChangedArea);
    EXPECT_LT(PixelKeyframeClusterer::changedArea(a, signatureWithChangedCells(14'400, 719, 30)), 0.05);
}

TEST(PixelKeyframeClustererTest, SignatureSizes)
{
    struct Case {
        std::int64_t width, height;
        std::size_t bytes;
    };
    for (Case c : { Case { 100, 50, 15'000 }, Case { 1920, 1080, 43'200 }, Case { 1919, 1080, 43'200 },
             Case { 1, 1, 3 }, Case { 3000, 40, 160 * 40 * 3 } }) {
        Frame frame(c.width, c.height);
        EXPECT_EQ(PixelKeyframeClusterer::coarseSignature(frame.pixels, c.width, c.height, noFilter).size(),
            c.bytes)
            << c.width << "x" << c.height;
    }
}

TEST(PixelKeyframeClustererTest, InvalidBuffersGiveEmptySignatures)
{
    Frame frame(10, 10);
    auto odd = frame.pixels;
    odd.pop_back();
    EXPECT_TRUE(PixelKeyframeClusterer::coarseSignature(frame.pixels, 0, 10, noFilter).empty());
    EXPECT_TRUE(PixelKeyframeClusterer::coarseSignature(frame.pixels, 10, -1, noFilter).empty());
    EXPECT_TRUE(PixelKeyframeClusterer::coarseSignature(frame.pixels, 10, 9, noFilter).empty());
    EXPECT_TRUE(PixelKeyframeClusterer::coarseSignature(frame.pixels, 20, 5, noFilter).empty() == false);
    EXPECT_TRUE(PixelKeyframeClusterer::coarseSignature(odd, 10, 10, noFilter).empty());
    EXPECT_TRUE(PixelKeyframeClusterer::coarseSignature({}, 10, 10, noFilter).empty());
    // A size whose product overflows must not be taken for a match.
    EXPECT_TRUE(PixelKeyframeClusterer::coarseSignature(frame.pixels, INT64_MAX, 2, noFilter).empty());
}

TEST(PixelKeyframeClustererTest, CellsAverageTheirPixelsWithTruncation)
{
    // 1919 columns into 160 cells: cell 0 covers columns 0..10 (11 columns), cell 1 covers 11..22.
    Frame frame(1919, 90, 0);
    for (std::int64_t x = 0; x < 11; ++x)
        frame.set(x, 0, 11, 0, 0);
    frame.set(11, 0, 12, 0, 0);
    auto signature = PixelKeyframeClusterer::coarseSignature(frame.pixels, 1919, 90, noFilter);
    EXPECT_EQ(signature[0], 11); // 11 columns of 11
    EXPECT_EQ(signature[3], 1); // 12 / 12 columns
    // Alpha is never read; 1 x 1 pixel cells keep their bytes exactly.
    Frame small(2, 1, 0);
    small.pixels = { 1, 2, 3, 255, 4, 5, 6, 0 };
    EXPECT_EQ(PixelKeyframeClusterer::coarseSignature(small.pixels, 2, 1, noFilter),
        (std::vector<std::uint8_t> { 1, 2, 3, 4, 5, 6 }));
    // A 2 x 2 cell with values 0, 0, 0, 3 has the mean 0 (0.75 truncated).
    Frame quad(320, 180, 0);
    quad.set(1, 1, 3, 3, 3);
    EXPECT_EQ(PixelKeyframeClusterer::coarseSignature(quad.pixels, 320, 180, noFilter)[0], 0);
}

TEST(PixelKeyframeClustererTest, NoiseStripIsIgnored)
{
    const KeyframeNoiseFilter menuBar { 1920, 24, 2.0 };
    Frame a(1920, 1080);
    Frame b = a;
    // The top two cell rows lie entirely in the strip; the third straddles its edge.
    for (std::int64_t j = 0; j < 160; ++j) {
        b.paintCell(0, j, 250);
        b.paintCell(1, j, 250);
    }
    auto sa = PixelKeyframeClusterer::coarseSignature(a.pixels, 1920, 1080, menuBar);
    auto sb = PixelKeyframeClusterer::coarseSignature(b.pixels, 1920, 1080, menuBar);
    EXPECT_EQ(sa[0], 0);
    EXPECT_EQ(sb[0], 0);
    EXPECT_EQ(sa[160 * 3 * 2], 100); // first cell below the strip
    EXPECT_EQ(PixelKeyframeClusterer::changedArea(sa, sb), 0.0);
    // Without the filter the same two rows are 320 changed cells.
    EXPECT_EQ(PixelKeyframeClusterer::changedArea(
                  PixelKeyframeClusterer::coarseSignature(a.pixels, 1920, 1080, noFilter),
                  PixelKeyframeClusterer::coarseSignature(b.pixels, 1920, 1080, noFilter)),
        320.0 / 14'400);

    // A partial strip only hides its own columns: the right 120 pixels of the top 12 rows.
    const KeyframeNoiseFilter clock { 120, 12, 1.0 };
    Frame c(1920, 1080);
    c.paintCell(0, 150, 250);
    c.paintCell(0, 149, 250);
    auto sc = PixelKeyframeClusterer::coarseSignature(c.pixels, 1920, 1080, clock);
    EXPECT_EQ(sc[150 * 3], 0);
    EXPECT_EQ(sc[149 * 3], 250);
    // Filter widths beyond the frame, or negative, neither crash nor overflow.
    EXPECT_EQ(
        PixelKeyframeClusterer::coarseSignature(c.pixels, 1920, 1080, { INT64_MAX, 12, 1 })[149 * 3], 0);
    EXPECT_EQ(
        PixelKeyframeClusterer::coarseSignature(c.pixels, 1920, 1080, { INT64_MIN, 12, 1 })[150 * 3], 250);
}

TEST(PixelKeyframeClustererTest, HasContentChangeTreatsInvalidFramesAsChanged)
{
    Frame a(16, 9);
    EXPECT_TRUE(PixelKeyframeClusterer::hasContentChange(a.pixels, a.pixels, 0, 9, noFilter));
    EXPECT_FALSE(PixelKeyframeClusterer::hasContentChange(a.pixels, a.pixels, 16, 9, noFilter));
    // 8 of the 144 cells (5.6 %) change; hidden by a filter over the top rows they do not.
    Frame b = a;
    for (std::int64_t x = 0; x < 8; ++x)
        b.set(x, 0, 200, 200, 200);
    EXPECT_TRUE(PixelKeyframeClusterer::hasContentChange(a.pixels, b.pixels, 16, 9, noFilter));
    EXPECT_FALSE(PixelKeyframeClusterer::hasContentChange(a.pixels, b.pixels, 16, 9, { 16, 1, 1.0 }));
    EXPECT_TRUE(PixelKeyframeClusterer::hasContentChange(a.pixels, {}, 16, 9, noFilter));
}

TEST(PixelKeyframeClustererTest, AssignOpensClustersOnDisplaySizeAndFilterChanges)
{
    PixelKeyframeClusterer clusterer;
    EXPECT_EQ(clusterer.clusterCount(), 0);
    Frame frame(64, 36);
    EXPECT_EQ(clusterer.assign(frame.pixels, 1, 64, 36, noFilter), 0);
    EXPECT_EQ(clusterer.clusterCount(), 1);
    EXPECT_EQ(clusterer.assign(frame.pixels, 1, 64, 36, noFilter), 0);
    EXPECT_EQ(clusterer.assign(frame.pixels, 2, 64, 36, noFilter), 1);
    EXPECT_EQ(clusterer.assign(frame.pixels, 2, 64, 36, { 0, 0, 2.0 }), 2);
    Frame wide(36, 64);
    EXPECT_EQ(clusterer.assign(wide.pixels, 2, 36, 64, { 0, 0, 2.0 }), 3);
    // An invalid buffer always opens a cluster, even twice in a row.
    EXPECT_EQ(clusterer.assign({}, 2, 36, 64, { 0, 0, 2.0 }), 4);
    EXPECT_EQ(clusterer.assign({}, 2, 36, 64, { 0, 0, 2.0 }), 5);
    EXPECT_EQ(clusterer.clusterCount(), 6);
}

TEST(PixelKeyframeClustererTest, DriftIsMeasuredAgainstTheAnchor)
{
    PixelKeyframeClusterer clusterer;
    Frame anchor(1920, 1080);
    EXPECT_EQ(clusterer.assign(anchor.pixels, 1, 1920, 1080, noFilter), 0);
    // 4 % of the 14,400 cells (576) change, then a further 4 % in other cells: 8 % against the anchor.
    Frame first = anchor;
    for (int c = 0; c < 576; ++c)
        first.paintCell(c / 160, c % 160, 200);
    EXPECT_EQ(clusterer.assign(first.pixels, 1, 1920, 1080, noFilter), 0);
    Frame second = first;
    for (int c = 576; c < 1152; ++c)
        second.paintCell(c / 160, c % 160, 200);
    EXPECT_EQ(clusterer.assign(second.pixels, 1, 1920, 1080, noFilter), 1);
    // The new anchor is the second frame: returning to it stays in cluster 1.
    EXPECT_EQ(clusterer.assign(second.pixels, 1, 1920, 1080, noFilter), 1);
}
