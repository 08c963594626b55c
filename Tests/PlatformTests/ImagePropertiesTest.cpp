/*
 * Checks how an image's type, size and orientation are read from its header, and how stored pixels
 * are turned upright by that orientation. Encoded fixtures are written to a temporary folder for
 * properties, or edited byte by byte in memory for propertiesOf and exifOrientation. A damaged
 * Exif block may cost only the orientation: type and size must still come back. The last test
 * works on raw pixels through oriented, with no file or encoder involved.
 */
#include "Platform/Images/ImageProperties.h"
#include "TestSupport/ImageFixtures.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

using namespace orvek::platform::images;
using namespace orvek::testing;

TEST(ImagePropertiesTest, ReadsSizeAndOrientationOfJpegAndPngHeaders)
{
    TemporaryDirectory folder;
    const auto jpeg = *encodeJPEG(imageWithRedCorner(40, 30), 0.9);
    const auto png = *encodePNG(imageWithRedCorner(7, 5));
    writeImageFile(folder.path() / "plain.jpg", jpeg);
    writeImageFile(folder.path() / "rotated.jpg", jpegWithApp1(jpeg, exifBlock(6)));
    writeImageFile(folder.path() / "little.jpg", jpegWithApp1(jpeg, exifBlock(8, true)));
    writeImageFile(folder.path() / "plain.png", png);

    EXPECT_EQ(properties(folder.path() / "plain.jpg"), (ImageProperties { ImageType::jpeg, 40, 30, std::nullopt }));
    // Orientation 6 turns the picture a quarter, yet the size stays 40 x 30: width and height
    // describe the pixels as stored, not as shown.
    EXPECT_EQ(properties(folder.path() / "rotated.jpg"), (ImageProperties { ImageType::jpeg, 40, 30, ImageOrientation::right }));
    EXPECT_EQ(properties(folder.path() / "little.jpg"), (ImageProperties { ImageType::jpeg, 40, 30, ImageOrientation::left }));
    EXPECT_EQ(properties(folder.path() / "plain.png"), (ImageProperties { ImageType::png, 7, 5, std::nullopt }));
    EXPECT_EQ(properties(folder.path() / "missing.png"), std::nullopt);

    // A PNG eXIf chunk (inserted before IDAT) carries the same block without the "Exif" prefix;
    // the header is read without the pixels, so a wrong chunk checksum is no matter here.
    auto block = exifBlock(3);
    // The six bytes are "Exif" and two zeros; in a PNG the block starts directly at its byte order
    // mark.
    block.erase(block.begin(), block.begin() + 6);
    // The first 33 bytes are the 8-byte signature and the whole IHDR chunk: 4 of length, 4 of
    // type, 13 of data and 4 of checksum.
    ImageBytes withExif(png.begin(), png.begin() + 33);
    const std::uint32_t length = std::uint32_t(block.size());
    // The chunk length is big-endian and counts the data alone, without the type or the checksum.
    withExif.insert(withExif.end(), { std::uint8_t(length >> 24), std::uint8_t(length >> 16), std::uint8_t(length >> 8), std::uint8_t(length), 'e', 'X', 'I', 'f' });
    withExif.insert(withExif.end(), block.begin(), block.end());
    // Four checksum bytes must stand here whatever their value, or the next chunk would be looked
    // for in the wrong place.
    withExif.insert(withExif.end(), { 0, 0, 0, 0 });
    withExif.insert(withExif.end(), png.begin() + 33, png.end());
    EXPECT_EQ(propertiesOf(withExif), (ImageProperties { ImageType::png, 7, 5, ImageOrientation::down }));

    // A 100,000 x 100,000 PNG is described as it says; decoding is what refuses it.
    EXPECT_EQ(propertiesOf(pngDeclaringSize(png, 100000, 100000)), (ImageProperties { ImageType::png, 100000, 100000, std::nullopt }));
}

TEST(ImagePropertiesTest, DamagedExifBlocksGiveNoOrientation)
{
    auto withEntries = [](std::uint16_t count) {
        auto block = exifBlock(6);
        // After the 6-byte prefix and the 8-byte TIFF header comes IFD0's entry count, high byte
        // first. 0xFFFF claims 65535 entries of 12 bytes each.
        block[6 + 8] = std::uint8_t(count >> 8);
        block[6 + 9] = std::uint8_t(count);
        return block;
    };
    auto withIfdOffset = [](std::uint32_t offset) {
        auto block = exifBlock(6);
        // Writes the offset high byte first: 0xFFFFFFF0 becomes FF FF FF F0. Adding just 16 to it
        // in 32 bits would wrap to 0 and seem to lie inside the block.
        for (int index = 0; index < 4; ++index)
            block[6 + 4 + index] = std::uint8_t(offset >> (8 * (3 - index)));
        return block;
    };
    auto withByte = [](std::size_t at, std::uint8_t value) {
        auto block = exifBlock(6);
        block[at] = value;
        return block;
    };
    const auto whole = exifBlock(6);
    struct Case {
        const char* name;
        ImageBytes block;
    };
    // The first entry starts at 6 + 8 + 2 = 16, with its type ending at 19 and the orientation's
    // low byte at 25. Keeping 20 bytes therefore cuts the entry right after its type.
    const Case cases[] {
        { "empty", {} },
        { "no byte order", withByte(6, 'X') },
        { "IFD0 past the end", withIfdOffset(0xFFFFFFF0) },
        { "IFD0 pointing at itself", withIfdOffset(0) },
        { "more entries than bytes", withEntries(0xFFFF) },
        { "orientation 0", withByte(6 + 8 + 2 + 9, 0) },
        { "orientation 9", withByte(6 + 8 + 2 + 9, 9) },
        { "wrong type", withByte(6 + 8 + 2 + 3, 4) },
        { "cut short", ImageBytes(whole.begin(), whole.begin() + 20) },
    };
    for (const auto& c : cases)
        EXPECT_EQ(exifOrientation(c.block), std::nullopt) << c.name;
    // The undamaged block still yields a value, so the empty results above come from the damage.
    EXPECT_EQ(exifOrientation(exifBlock(6)), ImageOrientation::right);

    // The image itself stays readable, upright as stored.
    const auto jpeg = jpegWithApp1(*encodeJPEG(imageWithRedCorner(40, 30), 0.9), withIfdOffset(0xFFFFFFF0));
    EXPECT_EQ(propertiesOf(jpeg), (ImageProperties { ImageType::jpeg, 40, 30, std::nullopt }));
}

TEST(ImagePropertiesTest, EachOrientationShowsTheStoredCornerWhereItBelongs)
{
    // A 3 x 2 image of distinct pixels; the expectation is the upright picture, row by row, of
    // the stored pixels' indices.
    Image stored { 3, 2, {} };
    // The index goes in the red byte, so a pixel can be recognised wherever it lands.
    for (std::uint8_t index = 0; index < 6; ++index)
        stored.pixels.insert(stored.pixels.end(), { index, 0, 0, 255 });
    struct Case {
        ImageOrientation orientation;
        std::uint32_t width;
        std::vector<std::uint8_t> shown;
    };
    // The stored rows are 0 1 2 and 3 4 5. For right, a quarter turn clockwise makes the left
    // column, read from the bottom, the first row: 3 0, then 4 1, then 5 2.
    const Case cases[] {
        { ImageOrientation::up, 3, { 0, 1, 2, 3, 4, 5 } },
        { ImageOrientation::upMirrored, 3, { 2, 1, 0, 5, 4, 3 } },
        { ImageOrientation::down, 3, { 5, 4, 3, 2, 1, 0 } },
        { ImageOrientation::downMirrored, 3, { 3, 4, 5, 0, 1, 2 } },
        { ImageOrientation::leftMirrored, 2, { 0, 3, 1, 4, 2, 5 } },
        { ImageOrientation::right, 2, { 3, 0, 4, 1, 5, 2 } },
        { ImageOrientation::rightMirrored, 2, { 5, 2, 4, 1, 3, 0 } },
        { ImageOrientation::left, 2, { 2, 5, 1, 4, 0, 3 } },
    };
    for (const auto& c : cases) {
        const auto shown = oriented(stored, c.orientation);
        EXPECT_EQ(shown.width, c.width) << int(c.orientation);
        EXPECT_EQ(shown.height, 6 / c.width) << int(c.orientation);
        std::vector<std::uint8_t> indices;
        for (std::size_t at = 0; at < shown.pixels.size(); at += 4)
            indices.push_back(shown.pixels[at]);
        EXPECT_EQ(indices, c.shown) << int(c.orientation);
    }
}
