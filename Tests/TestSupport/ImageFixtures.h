#pragma once

// Image files for tests of image reading: a picture with one coloured corner, JPEG data with an
// EXIF block carrying an orientation, and a PNG whose header declares another size.

#include "Platform/Images/ImageFile.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

namespace orvek::testing {

using ImageBytes = std::vector<std::uint8_t>;

// A grey image of width x height whose top-left quarter-by-quarter corner is pure red.
inline platform::images::Image imageWithRedCorner(std::uint32_t width, std::uint32_t height)
{
    platform::images::Image image { width, height, std::vector<std::uint8_t>(std::size_t { width } * height * 4) };
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            auto* pixel = &image.pixels[(std::size_t { y } * width + x) * 4];
            const bool corner = x < width / 4 && y < height / 4;
            pixel[0] = corner ? 255 : 128;
            pixel[1] = corner ? 0 : 128;
            pixel[2] = corner ? 0 : 128;
            pixel[3] = 255;
        }
    }
    return image;
}

// An EXIF block (with the "Exif\0\0" prefix of a JPEG APP1 segment) whose IFD0 holds one entry:
// the orientation, as a SHORT, in either byte order.
inline ImageBytes exifBlock(std::uint16_t orientation, bool littleEndian = false)
{
    ImageBytes block { 'E', 'x', 'i', 'f', 0, 0 };
    auto put = [&](std::uint32_t value, int size) {
        for (int index = 0; index < size; ++index) {
            const int shift = littleEndian ? 8 * index : 8 * (size - 1 - index);
            block.push_back(std::uint8_t(value >> shift));
        }
    };
    if (littleEndian)
        block.insert(block.end(), { 'I', 'I', 42, 0 });
    else
        block.insert(block.end(), { 'M', 'M', 0, 42 });
    put(8, 4); // IFD0 right after the header
    put(1, 2); // one entry
    put(0x0112, 2);
    put(3, 2); // SHORT
    put(1, 4); // one value
    put(orientation, 2);
    put(0, 2);
    put(0, 4); // no next IFD
    return block;
}

// JPEG data with `block` inserted as an APP1 segment right after the start-of-image marker.
inline ImageBytes jpegWithApp1(const ImageBytes& jpeg, const ImageBytes& block)
{
    ImageBytes result(jpeg.begin(), jpeg.begin() + 2);
    const std::size_t length = block.size() + 2;
    result.insert(result.end(), { 0xFF, 0xE1, std::uint8_t(length >> 8), std::uint8_t(length & 0xFF) });
    result.insert(result.end(), block.begin(), block.end());
    result.insert(result.end(), jpeg.begin() + 2, jpeg.end());
    return result;
}

// PNG data whose IHDR is changed to declare width x height (its checksum fixed).
inline ImageBytes pngDeclaringSize(ImageBytes png, std::uint32_t width, std::uint32_t height)
{
    auto put = [&](std::size_t at, std::uint32_t value) {
        for (int index = 0; index < 4; ++index)
            png[at + index] = std::uint8_t(value >> (8 * (3 - index)));
    };
    put(16, width);
    put(20, height);
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::size_t index = 12; index < 29; ++index) {
        crc ^= png[index];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    put(29, ~crc);
    return png;
}

inline void writeImageFile(const std::filesystem::path& path, const ImageBytes& bytes)
{
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

} // namespace orvek::testing
