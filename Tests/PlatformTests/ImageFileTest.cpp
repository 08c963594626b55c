#include "Platform/Images/ImageDrawing.h"
#include "Platform/Images/ImageFile.h"
#include "Platform/Images/ImageTIFF.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <turbojpeg.h>

using namespace orvek::platform::images;

namespace {

// A 4 x 3 image: left half red, right half blue, bottom-right pixel half transparent white.
Image sample()
{
    Image image { 4, 3, {} };
    for (std::uint32_t y = 0; y < 3; ++y) {
        for (std::uint32_t x = 0; x < 4; ++x) {
            bool left = x < 2;
            image.pixels.insert(
                image.pixels.end(), { std::uint8_t(left ? 255 : 0), 0, std::uint8_t(left ? 0 : 255), 255 });
        }
    }
    auto last = image.pixels.end() - 4;
    last[0] = last[1] = last[2] = 255;
    last[3] = 128;
    return image;
}

using Bytes = std::vector<std::uint8_t>;

void putBigEndian(Bytes& bytes, std::size_t at, std::uint32_t value, std::size_t size)
{
    for (std::size_t index = 0; index < size; ++index)
        bytes[at + index] = static_cast<std::uint8_t>(value >> (8 * (size - 1 - index)));
}

// The CRC-32 of a PNG chunk.
std::uint32_t crc32(const std::uint8_t* data, std::size_t size)
{
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::size_t index = 0; index < size; ++index) {
        crc ^= data[index];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    return ~crc;
}

// The sample as JPEG and PNG, each with its header changed to declare another size.
Bytes jpegDeclaring(std::uint32_t width, std::uint32_t height)
{
    Bytes jpeg = *encodeJPEG(sample(), 0.92);
    // The frame header: FF C0, length (2), precision (1), height (2), width (2).
    for (std::size_t at = 0; at + 9 < jpeg.size(); ++at) {
        if (jpeg[at] == 0xFF && jpeg[at + 1] == 0xC0) {
            putBigEndian(jpeg, at + 5, height, 2);
            putBigEndian(jpeg, at + 7, width, 2);
            return jpeg;
        }
    }
    ADD_FAILURE() << "no frame header";
    return jpeg;
}

Bytes pngDeclaring(std::uint32_t width, std::uint32_t height)
{
    Bytes png = *encodePNG(sample());
    // Signature (8), then the IHDR chunk: length (4), "IHDR", width (4), height (4), 5 more bytes, CRC.
    putBigEndian(png, 16, width, 4);
    putBigEndian(png, 20, height, 4);
    putBigEndian(png, 29, crc32(png.data() + 12, 17), 4);
    return png;
}

} // namespace

TEST(ImageFileTest, RefusesDeclaredSizesAboveThePixelLimitBeforeAllocating)
{
    struct Case {
        const char* name;
        Bytes data;
    };
    const Case cases[] {
        { "JPEG of 65441 x 63649", jpegDeclaring(65441, 63649) },
        { "JPEG one row above the limit", jpegDeclaring(16384, 16385) },
        { "PNG of 65441 x 63649", pngDeclaring(65441, 63649) },
    };
    for (const Case& c : cases)
        EXPECT_EQ(decode(c.data), std::nullopt) << c.name;
    // The patching keeps the files readable at their own size.
    EXPECT_EQ(decode(pngDeclaring(4, 3)), decode(*encodePNG(sample())));
    EXPECT_TRUE(decode(jpegDeclaring(4, 3)));
}

TEST(ImageFileTest, PngRoundTripIsExact)
{
    auto png = encodePNG(sample());
    ASSERT_TRUE(png);
    EXPECT_EQ(typeOf(*png), ImageType::png);
    EXPECT_EQ(decode(*png), sample());
}

TEST(ImageFileTest, JpegKeepsSizeAndColoursAndDropsAlphaOnBlack)
{
    auto jpeg = encodeJPEG(sample(), 0.92);
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(typeOf(*jpeg), ImageType::jpeg);
    auto decoded = decode(*jpeg);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 4u);
    EXPECT_EQ(decoded->height, 3u);
    auto near = [](int actual, int expected) { return std::abs(actual - expected) <= 40; };
    const auto& p = decoded->pixels;
    EXPECT_TRUE(near(p[0], 255) && near(p[1], 0) && near(p[2], 0)) << int(p[0]) << " " << int(p[2]);
    EXPECT_EQ(p[3], 255);
    // Half-transparent white becomes mid grey.
    std::size_t last = p.size() - 4;
    EXPECT_TRUE(near(p[last + 1], 128)) << int(p[last + 1]);

    // A lower quality gives a smaller file of a larger image.
    Image noisy { 64, 64, std::vector<std::uint8_t>(64 * 64 * 4) };
    for (std::size_t i = 0; i < noisy.pixels.size(); ++i)
        noisy.pixels[i] = static_cast<std::uint8_t>((i * 7919) % 251);
    EXPECT_LT(encodeJPEG(noisy, 0.3)->size(), encodeJPEG(noisy, 0.92)->size());
}

TEST(ImageFileTest, KeptEncoderGivesTheSameBytesIntoOneBuffer)
{
    auto noisy = [](std::uint32_t width, std::uint32_t height, std::size_t seed) {
        Image image { width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4, 255) };
        for (std::size_t i = 0; i < image.pixels.size(); ++i)
            if (i % 4 != 3)
                image.pixels[i] = static_cast<std::uint8_t>((i * 7919 + seed * 131) % 251);
        return image;
    };
    JPEGEncoder encoder;
    // Same size twice: the second lands in the first one's buffer.
    auto first = encoder.encode(noisy(64, 48, 1), 0.92);
    ASSERT_TRUE(first);
    const auto* buffer = first->data();
    auto second = encoder.encode(noisy(64, 48, 2), 0.92);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->data(), buffer);
    EXPECT_EQ(Bytes(second->begin(), second->end()), *encodeJPEG(noisy(64, 48, 2), 0.92));
    // A larger image, a transparent one, a smaller one and refused input, in one encoder.
    const Image images[] = { noisy(300, 200, 3), sample(), noisy(64, 48, 4), noisy(1, 1, 5) };
    for (const auto& image : images) {
        auto kept = encoder.encode(image, 0.92);
        ASSERT_TRUE(kept);
        EXPECT_EQ(Bytes(kept->begin(), kept->end()), *encodeJPEG(image, 0.92)) << image.width << " x " << image.height;
    }
    EXPECT_EQ(encoder.encode(Image { 2, 2, std::vector<std::uint8_t>(15) }, 0.9), std::nullopt);
    EXPECT_EQ(encoder.encode(Image {}, 0.9), std::nullopt);
    auto after = encoder.encode(noisy(64, 48, 6), 0.5);
    ASSERT_TRUE(after);
    EXPECT_EQ(Bytes(after->begin(), after->end()), *encodeJPEG(noisy(64, 48, 6), 0.5));
}

TEST(ImageFileTest, JPEGBytesAreTurboJPEGsOfTheImageDrawnOnBlack)
{
    // Sizes that end in part of a band of rows and of a block; transparency that starts in a later
    // band, in the middle of a row, and alpha 0.
    struct Case {
        std::uint32_t width, height;
        std::uint32_t transparentFrom; // first transparent pixel, or none past the end
        double quality;
    };
    const Case cases[] = {
        { 64, 48, ~0u, 0.92 },
        { 37, 41, 37 * 20 + 11, 0.92 },
        { 301, 17, 0, 0.5 },
        { 1, 1, ~0u, 0.0 },
    };
    JPEGEncoder encoder;
    for (const Case& test : cases) {
        Image image { test.width, test.height, std::vector<std::uint8_t>(std::size_t(test.width) * test.height * 4, 255) };
        for (std::size_t i = 0; i < image.pixels.size(); ++i) {
            if (i % 4 != 3)
                image.pixels[i] = static_cast<std::uint8_t>((i * 7919 + test.width) % 251);
            else if (i / 4 >= test.transparentFrom)
                image.pixels[i] = static_cast<std::uint8_t>((i * 31) % 256);
        }
        std::vector<std::uint8_t> drawn = *premultipliedPixels(image);
        tjhandle handle = tjInitCompress();
        ASSERT_NE(handle, nullptr);
        unsigned char* buffer = nullptr;
        unsigned long size = 0;
        int level = std::max(1, static_cast<int>(std::lround(test.quality * 100)));
        ASSERT_EQ(tjCompress2(handle, drawn.data(), int(test.width), 0, int(test.height), TJPF_RGBA, &buffer, &size,
                      TJSAMP_420, level, TJFLAG_ACCURATEDCT),
            0);
        Bytes expected(buffer, buffer + size);
        tjFree(buffer);
        tjDestroy(handle);
        auto encoded = encoder.encode(image, test.quality);
        ASSERT_TRUE(encoded) << test.width << " x " << test.height;
        EXPECT_EQ(Bytes(encoded->begin(), encoded->end()), expected) << test.width << " x " << test.height;
        EXPECT_EQ(*encodeJPEG(image, test.quality), expected) << test.width << " x " << test.height;
    }
}

TEST(ImageFileTest, RejectsWhatItCannotReadOrWrite)
{
    auto png = *encodePNG(sample());
    auto jpeg = *encodeJPEG(sample(), 0.92);
    std::vector<std::uint8_t> text { 'h', 'e', 'l', 'l', 'o' };
    EXPECT_EQ(typeOf(text), std::nullopt);
    EXPECT_EQ(decode(text), std::nullopt);
    EXPECT_EQ(decode(std::vector<std::uint8_t> {}), std::nullopt);
    EXPECT_EQ(decode(std::span(png).first(20)), std::nullopt);
    EXPECT_EQ(decode(std::span(jpeg).first(4)), std::nullopt);

    Image wrongSize { 2, 2, std::vector<std::uint8_t>(15) };
    EXPECT_EQ(encodeJPEG(wrongSize, 0.9), std::nullopt);
    EXPECT_EQ(encodePNG(wrongSize), std::nullopt);
    EXPECT_EQ(encodeJPEG(Image {}, 0.9), std::nullopt);
    EXPECT_EQ(encodeTIFF(wrongSize), std::nullopt);
    EXPECT_EQ(encodeTIFF(Image {}), std::nullopt);
}

// The TIFF is read back by libtiff in the clipboard export tests; here its layout: little-endian,
// uncompressed, one strip holding the rows as they are (RGBA with alpha, RGB when opaque).
TEST(ImageFileTest, TiffHoldsTheRowsUncompressed)
{
    auto contains = [](const std::vector<std::uint8_t>& data, const std::vector<std::uint8_t>& part) {
        return std::search(data.begin(), data.end(), part.begin(), part.end()) != data.end();
    };
    auto translucent = encodeTIFF(sample());
    ASSERT_TRUE(translucent);
    EXPECT_EQ(std::vector<std::uint8_t>(translucent->begin(), translucent->begin() + 4),
        (std::vector<std::uint8_t> { 'I', 'I', 42, 0 }));
    EXPECT_TRUE(contains(*translucent, sample().pixels));

    Image opaque = sample();
    std::vector<std::uint8_t> rgb;
    for (std::size_t i = 0; i < opaque.pixels.size(); i += 4) {
        opaque.pixels[i + 3] = 255;
        rgb.insert(rgb.end(), opaque.pixels.begin() + std::ptrdiff_t(i), opaque.pixels.begin() + std::ptrdiff_t(i) + 3);
    }
    auto solid = encodeTIFF(opaque);
    ASSERT_TRUE(solid);
    EXPECT_TRUE(contains(*solid, rgb));
    EXPECT_LT(solid->size(), translucent->size());
}
