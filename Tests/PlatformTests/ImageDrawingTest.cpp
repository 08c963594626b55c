/*
 * Checks that cropping copies exactly the requested pixels and refuses empty, overhanging or
 * malformed input.
 */
#include "Platform/Images/ImageDrawing.h"

#include <gtest/gtest.h>

using namespace orvek::platform::images;

TEST(ImageDrawingTest, ACroppedRectangleHoldsItsPixelsAndOneOutsideTheImageIsRefused)
{
    // A 4 x 3 image whose red byte is the pixel's index.
    Image image { 4, 3, std::vector<std::uint8_t>(4 * 3 * 4, 255) };
    for (std::uint8_t i = 0; i < 12; ++i)
        image.pixels[i * 4] = i;
    // The index is y * 4 + x, so columns 1 to 3 of rows 1 and 2 hold 5 to 7 and 9 to 11.
    const auto cut = cropped(image, 1, 1, 3, 2);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->width, 3u);
    EXPECT_EQ(cut->height, 2u);
    std::vector<std::uint8_t> reds;
    for (std::size_t i = 0; i < cut->pixels.size(); i += 4)
        reds.push_back(cut->pixels[i]);
    EXPECT_EQ(reds, (std::vector<std::uint8_t> { 5, 6, 7, 9, 10, 11 }));
    EXPECT_EQ(cropped(image, 0, 0, 4, 3), image);

    struct Case {
        std::uint32_t x, y, width, height;
    };
    // In the last case x + width wraps to 0 in 32 bits, so a bounds check on that sum would let it
    // through.
    for (const auto& c : { Case { 0, 0, 0, 1 }, Case { 4, 0, 1, 1 }, Case { 2, 0, 3, 1 }, Case { 0, 2, 1, 2 },
             Case { 1, 1, 0xFFFFFFFFu, 1 } }) {
        EXPECT_FALSE(cropped(image, c.x, c.y, c.width, c.height)) << c.x << "," << c.y << " " << c.width << "x" << c.height;
    }
    EXPECT_FALSE(cropped(Image { 4, 3, {} }, 0, 0, 1, 1)) << "malformed";
}
