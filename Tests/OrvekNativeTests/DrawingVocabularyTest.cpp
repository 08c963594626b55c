#include "OrvekNative/Drawing/DrawingMist.h"
#include "OrvekNative/Drawing/DrawingStrokeNumbers.h"
#include "OrvekNative/Drawing/GestureHighlightRenderer.h"
#include "TestSupport/ImageAlpha.h"

#include <gtest/gtest.h>
#include <limits>

using namespace orvek;
using platform::GraphicsContext;
using Origin = GraphicsContext::Origin;
using Badge = DrawingStrokeNumbers::Badge;

namespace {

using orvek::testing::alphaAt;

// The number of pixels along row `y` whose alpha is at least `threshold`, from column `from` up to
// `to` (exclusive).
int runLength(const platform::images::Image& image, int y, int from, int to, int threshold)
{
    int count = 0;
    for (int x = from; x < to; ++x)
        count += alphaAt(image, x, y) >= threshold;
    return count;
}

} // namespace

TEST(DrawingStrokeNumbersTest, BadgesAreNumberedLabelledAndKeptInside)
{
    const PlaneSize size { 400, 300 };
    const double radius = 10.5; // a five-character label
    const std::vector<std::vector<Point>> strokes {
        {},
        { { 0.5, 0.5, 65.9 } },
        { { 0, 0, -2 }, { 0.1, 0.1, 3 } },
        {},
        { { 1, 1, 6000 } },
        { { 0.5, 0.5, std::numeric_limits<double>::quiet_NaN() } },
    };
    const auto badges = DrawingStrokeNumbers::badges(strokes, size, 5);
    ASSERT_EQ(badges.size(), 4u);
    EXPECT_EQ(badges[0], (Badge { 5, "01:05", { 200 - radius - 3, 150 - radius - 3 }, radius }));
    EXPECT_EQ(badges[1], (Badge { 6, "00:00", { radius + 2, radius + 2 }, radius })) << "top-left corner";
    // 100 minutes: six characters, radius max(ceil((6 × 6.5 + 8) × 0.5), 10) × 0.5 = 12.
    EXPECT_EQ(badges[2], (Badge { 7, "100:00", { 400 - 12 - 3, 300 - 12 - 3 }, 12 })) << "bottom-right corner";
    EXPECT_EQ(badges[3].label, "00:00");

    // An area too small for the badge keeps it at radius + 2 from the top left.
    const auto tiny = DrawingStrokeNumbers::badges({ { { 1, 1, 0 } } }, { 10, 10 }, 1);
    EXPECT_EQ(tiny[0].center, (PlanePoint { radius + 2, radius + 2 }));
    EXPECT_TRUE(DrawingStrokeNumbers::badges({ {}, {} }, size, 1).empty());
}

TEST(GestureHighlightRendererTest, OutlineAndBandFollowTheImageWidth)
{
    struct Case {
        int width, height;
        int expectedOutline; // pixels across a vertical edge
    };
    // 2880 / 550 = 5.24 pixels; 1000 / 550 is below the 3-pixel minimum.
    for (const Case c : { Case { 2880, 400, 5 }, Case { 1000, 400, 3 } }) {
        auto context = GraphicsContext::create(c.width, c.height, Origin::bottomLeft);
        ASSERT_TRUE(context);
        const GestureHighlight box { GestureHighlight::Kind::rectangle, { { 0.25, 0.25 }, { 0.5, 0.5 } }, {}, {} };
        GestureHighlightRenderer::paint(box, { double(c.width), double(c.height) }, *context);
        const auto image = context->image();
        const int edge = c.width / 4;
        const int run = runLength(image, c.height / 2, edge - 10, edge + 10, 128);
        EXPECT_GE(run, c.expectedOutline) << c.width;
        EXPECT_LE(run, c.expectedOutline + 1) << c.width;
        EXPECT_EQ(alphaAt(image, edge - 8, c.height / 2), 0) << "nothing outside the box";
        EXPECT_NEAR(alphaAt(image, c.width / 2, c.height / 2), 0.16 * 255, 2) << "the faint fill inside";
        // The box's top edge is at 25 % from the top of the image, whatever the context's origin.
        EXPECT_GE(alphaAt(image, c.width / 2, c.height / 4), 128);
    }

    // A horizontal line in a 1000-pixel-wide image: a 12-pixel band at 0.2 around a 3-pixel line,
    // placed at y' = 100.5 so that both cover whole pixels.
    auto context = GraphicsContext::create(1000, 200, Origin::bottomLeft);
    const GestureHighlight line { GestureHighlight::Kind::line, { { 0.1, 0.49 }, { 0.8, 0.02 } }, { 0.1, 0.4975 },
        { 0.9, 0.4975 } };
    GestureHighlightRenderer::paint(line, { 1000, 200 }, *context);
    const auto image = context->image();
    int band = 0;
    int bandEdges = 0;
    int core = 0;
    for (int y = 80; y < 120; ++y) {
        band += alphaAt(image, 500, y) >= 40;
        bandEdges += alphaAt(image, 500, y) >= 20 && alphaAt(image, 500, y) < 40;
        core += alphaAt(image, 500, y) >= 200;
    }
    // The band spans 94.5 to 106.5: 11 whole pixels and two half-covered ones.
    EXPECT_EQ(band, 11);
    EXPECT_EQ(bandEdges, 2);
    EXPECT_EQ(core, 3);
}

TEST(DrawingMistTest, StrokesAreDenseAtTheCentreAndEndBeyondTheWidestPass)
{
    for (double scale : { 1.0, 2.0 }) {
        auto context = GraphicsContext::create(200, 100, Origin::topLeft);
        ASSERT_TRUE(context);
        context->scale(scale, scale);
        DrawingMist::stroke(*context, { { 20, 25 }, { 80, 25 } }, DrawingMist::strokeWidth);
        const auto image = context->image();
        const int centreY = int(25 * scale);
        const auto* centre = &image.pixels[(std::size_t(centreY) * 200 + std::size_t(50 * scale)) * 4];
        // 32 translucent passes round to 8 bits each time; the colour holds within a few levels.
        EXPECT_NEAR(centre[0], 239, 12) << "scale " << scale;
        EXPECT_NEAR(centre[1], 75, 12);
        EXPECT_NEAR(centre[2], 60, 12);
        EXPECT_GT(centre[3], 150);
        const int halfWidest = int(9 * scale);
        EXPECT_EQ(alphaAt(image, int(50 * scale), centreY + halfWidest + 10), 0) << "scale " << scale;
        EXPECT_GT(alphaAt(image, int(50 * scale), centreY + halfWidest / 2), 0) << "scale " << scale;
    }

    // A single point shows as a dot.
    auto dot = GraphicsContext::create(40, 40, Origin::topLeft);
    DrawingMist::stroke(*dot, { { 20, 20 } }, DrawingMist::strokeWidth);
    EXPECT_GT(alphaAt(dot->image(), 20, 20), 120);
    EXPECT_EQ(alphaAt(dot->image(), 20, 35), 0);

    const auto& cursor = DrawingMist::cursor();
    EXPECT_EQ(cursor.image.width, 32u);
    EXPECT_EQ(cursor.image.height, 32u);
    EXPECT_EQ(cursor.hotSpot, (platform::GraphicsPoint { 16, 16 }));
    EXPECT_GT(alphaAt(cursor.image, 16, 16), 150);
    EXPECT_EQ(alphaAt(cursor.image, 0, 0), 0);
}
