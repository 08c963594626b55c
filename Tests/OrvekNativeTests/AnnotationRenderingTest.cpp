#include "OrvekNative/Drawing/DrawingMist.h"
#include "OrvekNative/Drawing/DrawingStrokeNumbers.h"
#include "OrvekNative/Frames/FrameWriter.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace orvek;
using namespace orvek::platform;

namespace {

images::SharedImage whiteImage(std::uint32_t width, std::uint32_t height)
{
    return images::share(images::Image { width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4, 255) });
}

// The red, green, blue and alpha of pixel (x, y), y counted from the top row.
std::array<int, 4> pixel(const images::Image& image, int x, int y)
{
    const auto* p = &image.pixels[(std::size_t(y) * image.width + std::size_t(x)) * 4];
    return { p[0], p[1], p[2], p[3] };
}

bool isWhite(const images::Image& image, int x, int y)
{
    return pixel(image, x, y) == std::array<int, 4> { 255, 255, 255, 255 };
}

// The colour channel of the mist's centre over white: every one of the 32 passes covers the centre
// and is composited over the ones before.
int mistCentreOverWhite(double channel)
{
    double coverage = 0;
    for (int k = DrawingMist::passes; k >= 1; --k)
        coverage += (1 - coverage) * DrawingMist::passAlpha(k);
    return int(std::lround(255 - coverage * (255 - channel * 255)));
}

} // namespace

TEST(AnnotatedCaptureTest, StrokesAreBurnedInScaledFromTheDisplayWidth)
{
    // A horizontal stroke a quarter down a 400 × 200 image (row 50).
    const std::vector<std::vector<Point>> strokes { { { 0.25, 0.25, 1 }, { 0.75, 0.25, 2 } } };
    struct Case {
        std::optional<double> displayWidth;
        double scale;
    };
    for (const Case c : { Case { std::nullopt, 1 }, Case { 400.0, 1 }, Case { 200.0, 2 }, Case { 0.0, 1 } }) {
        SCOPED_TRACE(c.scale);
        const auto image = whiteImage(400, 200);
        const auto result = FrameWriter::annotated(image, strokes, c.displayWidth, false, 1);
        ASSERT_NE(result, image);
        EXPECT_EQ(result->width, 400u);
        EXPECT_EQ(result->height, 200u);
        const auto centre = pixel(*result, 200, 50);
        // 32 translucent passes round to 8 bits each time; the colour holds within a few levels.
        EXPECT_NEAR(centre[0], mistCentreOverWhite(DrawingMist::color.red), 4);
        EXPECT_NEAR(centre[1], mistCentreOverWhite(DrawingMist::color.green), 6);
        EXPECT_NEAR(centre[2], mistCentreOverWhite(DrawingMist::color.blue), 6);
        // Half the widest pass is 9 × s pixels.
        const int halfWidest = int(9 * c.scale);
        EXPECT_FALSE(isWhite(*result, 200, 50 + halfWidest / 2)) << "inside the wider passes";
        EXPECT_TRUE(isWhite(*result, 200, 50 + halfWidest + 10)) << "beyond the widest pass";
        EXPECT_TRUE(isWhite(*result, 200, 150)) << "the stroke is at the top, not mirrored";
    }
}

TEST(AnnotatedCaptureTest, DotsBadgesAndEmptyStrokes)
{
    const auto image = whiteImage(400, 200);
    // Scale 2: the drawing surface is 200 × 100 points. The one-point stroke's badge: radius 10.5,
    // centre (100 − 13.5, 50 − 13.5) points, so (173, 73) pixels from the top left.
    const std::vector<std::vector<Point>> strokes { {}, { { 0.5, 0.5, 65.9 } } };
    const auto result = FrameWriter::annotated(image, strokes, 200.0, true, 7);
    EXPECT_NEAR(pixel(*result, 200, 100)[1], mistCentreOverWhite(DrawingMist::color.green), 6)
        << "a one-point stroke draws a dot";
    EXPECT_FALSE(isWhite(*result, 200, 100 + 10));
    EXPECT_TRUE(isWhite(*result, 200, 100 + 28));
    // The dark badge, away from its label: 0.7 of the radius below its centre.
    const auto badge = pixel(*result, 173, 73 + int(0.7 * 10.5 * 2));
    for (int channel = 0; channel < 3; ++channel)
        EXPECT_LT(badge[channel], 70) << channel;
    // Nothing drawn for the empty stroke and no second badge: the top left stays white.
    EXPECT_TRUE(isWhite(*result, 30, 30));

    const auto plain = FrameWriter::annotated(image, strokes, 200.0, false, 7);
    EXPECT_TRUE(isWhite(*plain, 173, 73 + 14)) << "no badge without stroke numbers";
}

TEST(AnnotatedCaptureTest, HighlightIsPaintedWithTheTopAtTheTop)
{
    const auto image = whiteImage(1000, 400);
    const GestureHighlight box { GestureHighlight::Kind::rectangle, { { 0.2, 0.1 }, { 0.4, 0.2 } }, {}, {} };
    const auto result = FrameWriter::highlighted(image, box);
    ASSERT_NE(result, image);
    EXPECT_EQ(result->width, 1000u);
    EXPECT_EQ(result->height, 400u);
    // The box spans rows 40...120 and columns 200...600; its top edge is drawn at row 40.
    EXPECT_FALSE(isWhite(*result, 400, 40));
    EXPECT_FALSE(isWhite(*result, 400, 80)) << "the faint fill";
    EXPECT_TRUE(isWhite(*result, 400, 300));
}

TEST(AnnotatedCaptureTest, ImagesWithoutABitmapComeBackUnchanged)
{
    const std::vector<std::vector<Point>> strokes { { { 0.5, 0.5, 0 } } };
    const GestureHighlight line { GestureHighlight::Kind::line, {}, { 0, 0 }, { 1, 1 } };
    const std::vector<images::SharedImage> unusable {
        nullptr,
        images::share(images::Image { 10, 10, std::vector<std::uint8_t>(12) }), // malformed
        images::share(images::Image { 0, 0, {} }),
    };
    for (const auto& image : unusable) {
        EXPECT_EQ(FrameWriter::annotated(image, strokes, 10.0, true, 1), image);
        EXPECT_EQ(FrameWriter::highlighted(image, line), image);
    }
}
