#include "Platform/Images/ImageProperties.h"
#include "TestSupport/ImageFixtures.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

using namespace orvek::platform::images;
using namespace orvek::testing;

namespace {

// The colour of the thumbnail's pixel at (x, y).
std::array<int, 3> thumbnailPixel(const Image& image, std::uint32_t x, std::uint32_t y)
{
    const auto* pixel = &image.pixels[(std::size_t { y } * image.width + x) * 4];
    return { pixel[0], pixel[1], pixel[2] };
}

bool thumbnailIsRed(const std::array<int, 3>& colour)
{
    return colour[0] > 200 && colour[1] < 60 && colour[2] < 60;
}

} // namespace

TEST(ImageThumbnailTest, BoundsTheLongestSideOfALargeJpeg)
{
    TemporaryDirectory folder;
    const auto path = folder.path() / "large.jpg";
    writeImageFile(path, *encodeJPEG(imageWithRedCorner(4000, 3000), 0.9));
    struct Case {
        std::uint32_t maxPixels, width, height;
    };
    for (const Case c : { Case { 240, 240, 180 }, Case { 1600, 1600, 1200 }, Case { 3840, 3840, 2880 }, Case { 8000, 4000, 3000 } }) {
        const auto image = thumbnail(path, c.maxPixels, ApplyOrientation::yes);
        ASSERT_TRUE(image) << c.maxPixels;
        EXPECT_EQ(image->width, c.width) << c.maxPixels;
        EXPECT_EQ(image->height, c.height) << c.maxPixels;
        EXPECT_EQ(image->pixels.size(), std::size_t { c.width } * c.height * 4);
        // The red corner stays in the top left; the opposite corner stays grey.
        EXPECT_TRUE(thumbnailIsRed(thumbnailPixel(*image, 2, 2))) << c.maxPixels;
        EXPECT_FALSE(thumbnailIsRed(thumbnailPixel(*image, image->width - 3, image->height - 3))) << c.maxPixels;
    }
}

TEST(ImageThumbnailTest, TurnsAnOrientedFileUpright)
{
    TemporaryDirectory folder;
    // Stored turned a quarter anticlockwise (the red corner at the bottom left), tagged to be shown
    // turned a quarter clockwise: upright, the picture is 300 x 400 with red at its top left.
    const auto upright = imageWithRedCorner(300, 400);
    const auto stored = oriented(upright, ImageOrientation::left);
    ASSERT_EQ(stored.width, 400u);
    const auto path = folder.path() / "portrait.jpg";
    writeImageFile(path, jpegWithApp1(*encodeJPEG(stored, 0.9), exifBlock(6)));

    const auto image = thumbnail(path, 240, ApplyOrientation::yes);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 180u);
    EXPECT_EQ(image->height, 240u);
    EXPECT_TRUE(thumbnailIsRed(thumbnailPixel(*image, 3, 3)));
    EXPECT_FALSE(thumbnailIsRed(thumbnailPixel(*image, image->width - 4, 3)));
    EXPECT_FALSE(thumbnailIsRed(thumbnailPixel(*image, 3, image->height - 4)));

    // Without applying the orientation the stored picture comes back.
    const auto asStored = thumbnail(path, 240, ApplyOrientation::no);
    ASSERT_TRUE(asStored);
    EXPECT_EQ(asStored->width, 240u);
    EXPECT_TRUE(thumbnailIsRed(thumbnailPixel(*asStored, 3, asStored->height - 4)));
}

TEST(ImageThumbnailTest, RefusesDamagedOversizedAndMissingFilesButIgnoresABadExifBlock)
{
    TemporaryDirectory folder;
    const auto png = *encodePNG(imageWithRedCorner(40, 30));
    auto damagedExif = exifBlock(6);
    damagedExif[6 + 4] = 0x7F; // IFD0 far past the end
    writeImageFile(folder.path() / "badexif.jpg", jpegWithApp1(*encodeJPEG(imageWithRedCorner(40, 30), 0.9), damagedExif));
    writeImageFile(folder.path() / "huge.png", pngDeclaringSize(png, 100000, 100000));
    writeImageFile(folder.path() / "cut.png", ImageBytes(png.begin(), png.begin() + 40));
    writeImageFile(folder.path() / "text.jpg", ImageBytes { 'h', 'e', 'l', 'l', 'o' });
    writeImageFile(folder.path() / "small.png", png);

    const auto bad = thumbnail(folder.path() / "badexif.jpg", 240, ApplyOrientation::yes);
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->width, 40u);
    EXPECT_TRUE(thumbnailIsRed(thumbnailPixel(*bad, 1, 1)));
    for (const char* name : { "huge.png", "cut.png", "text.jpg", "missing.jpg" })
        EXPECT_EQ(thumbnail(folder.path() / name, 240, ApplyOrientation::yes), std::nullopt) << name;
    // A folder is no image, and no size fits in 0 pixels.
    EXPECT_EQ(thumbnail(folder.path(), 240, ApplyOrientation::yes), std::nullopt);
    EXPECT_EQ(thumbnail(folder.path() / "small.png", 0, ApplyOrientation::yes), std::nullopt);
    const auto small = thumbnail(folder.path() / "small.png", 20, ApplyOrientation::yes);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->width, 20u);
    EXPECT_EQ(small->height, 15u);
}
