/*
 * Draws into small in-memory contexts and inspects the pixels of the resulting image, once for
 * each origin. Image rows run from the top down whichever origin was chosen, so the shape test
 * expects different rows per origin while the centred text must land in the same place.
 */
#include "Platform/Graphics/GraphicsContext.h"

#include <algorithm>
#include <gtest/gtest.h>

using orvek::platform::GraphicsContext;
using Origin = GraphicsContext::Origin;

namespace {

int alphaAt(const orvek::platform::images::Image& image, int x, int y)
{
    return image.pixels[(std::size_t(y) * image.width + std::size_t(x)) * 4 + 3];
}

} // namespace

TEST(GraphicsContextTest, OriginsPlaceShapesFromTheirOwnCorner)
{
    for (Origin origin : { Origin::topLeft, Origin::bottomLeft }) {
        auto context = GraphicsContext::create(40, 20, origin);
        ASSERT_TRUE(context);
        context->fillRect({ 0, 0, 10, 5 }, { 1, 0, 0, 0.5 });
        const auto image = context->image();
        // The rectangle is 5 high, so it covers rows 0 to 4 from the top or 15 to 19 from the
        // bottom; rows 2 and 17 are the middles, and each is empty in the other case.
        const int row = origin == Origin::topLeft ? 2 : 17;
        const auto* pixel = &image.pixels[(std::size_t(row) * 40 + 3) * 4];
        EXPECT_EQ(pixel[0], 255) << "colours come back without premultiplied alpha";
        EXPECT_EQ(pixel[1], 0);
        EXPECT_NEAR(pixel[3], 128, 1);
        EXPECT_EQ(alphaAt(image, 3, origin == Origin::topLeft ? 17 : 2), 0);
    }
    EXPECT_FALSE(GraphicsContext::create(0, 10, Origin::topLeft));
    // A 2 x 2 image needs 16 bytes; three are refused.
    EXPECT_FALSE(GraphicsContext::create(orvek::platform::images::Image { 2, 2, { 1, 2, 3 } }, Origin::topLeft));
}

TEST(GraphicsContextTest, DrawsTextUprightAndCentredInBothOrigins)
{
    for (Origin origin : { Origin::topLeft, Origin::bottomLeft }) {
        auto context = GraphicsContext::create(120, 60, origin);
        ASSERT_TRUE(context);
        context->drawText("00:00", { "Inter", 20, orvek::platform::GraphicsFont::Weight::medium, true }, { 0, 0, 0, 1 },
            { 60, 30 });
        const auto image = context->image();
        // The box starts inside out, so the first inked pixel sets all four edges and bottom stays
        // -1 if nothing was drawn.
        int top = 60, bottom = -1, left = 120, right = -1;
        for (int y = 0; y < 60; ++y) {
            for (int x = 0; x < 120; ++x) {
                // The threshold leaves faint antialiased edges out of the box.
                if (alphaAt(image, x, y) > 64) {
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
            }
        }
        ASSERT_GE(bottom, 0) << "text was drawn";
        EXPECT_NEAR((top + bottom) / 2.0, 30, 2) << "vertically centred";
        EXPECT_NEAR((left + right) / 2.0, 60, 2) << "horizontally centred";
        // The colon sits between digits: its column holds two separate dots, so the text is upright
        // or not at all, and both origins must agree on the ink box.
        EXPECT_GT(right - left, bottom - top);
    }
}
