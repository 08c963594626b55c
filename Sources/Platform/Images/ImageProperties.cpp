/*
 * Finds the size and orientation of JPEG and PNG data by walking its segments or chunks, and
 * builds upright, bounded thumbnails on top of that. propertiesOf() picks the walker by signature,
 * and both walkers hand EXIF blocks to exifOrientation(). properties() feeds it a prefix of a
 * file, while thumbnail() feeds it the whole file and checks the declared size before decoding.
 * The thumbnail is then decoded, resampled if still too large, and turned last.
 */
#include "Platform/Images/ImageProperties.h"

#include "Platform/Files/BoundedRead.h"
#include "Platform/Images/ImageDrawing.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

namespace orvek::platform::images {

namespace {

// Checks no bounds: the caller makes sure that at + size lies within data, and size is at most 4.
// The bytes 07 80 give 0x0780, or 1920.
std::uint32_t headerBigEndian(std::span<const std::uint8_t> data, std::size_t at, std::size_t size)
{
    std::uint32_t value = 0;
    for (std::size_t index = 0; index < size; ++index)
        value = (value << 8) | data[at + index];
    return value;
}

// Prefixes containing NUL bytes must be passed with an explicit length, or the view would end at
// the first NUL.
bool headerStartsWith(std::span<const std::uint8_t> data, std::string_view prefix)
{
    return data.size() >= prefix.size() && std::memcmp(data.data(), prefix.data(), prefix.size()) == 0;
}

// The JPEG start-of-frame markers that carry the image size (C4, C8 and CC are other segments).
bool headerIsStartOfFrame(std::uint8_t marker)
{
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Walks from marker to marker, starting after the two-byte start-of-image marker, and returns at
// the first frame header. An Exif segment therefore counts only if it comes before that header.
std::optional<ImageProperties> jpegHeaderProperties(std::span<const std::uint8_t> data)
{
    ImageProperties result;
    result.type = ImageType::jpeg;
    bool sawExif = false;
    std::size_t at = 2;
    while (at + 1 < data.size()) {
        if (data[at] != 0xFF)
            return std::nullopt;
        const std::uint8_t marker = data[at + 1];
        if (marker == 0xFF) { // a fill byte before the marker
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) { // markers without a segment
            at += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA || at + 4 > data.size())
            return std::nullopt; // the scan or the end came before any frame header
        // The length includes its own two bytes but not the marker. With at = 2 and length 16, the
        // payload is the 14 bytes from 6 to 19 and the next marker is at 20.
        const std::size_t length = headerBigEndian(data, at + 2, 2);
        if (length < 2 || at + 2 + length > data.size())
            return std::nullopt;
        const auto payload = data.subspan(at + 4, length - 2);
        // APP1 also carries other data such as XMP, hence the prefix check. The first Exif segment
        // decides, even when it yields no orientation.
        if (marker == 0xE1 && !sawExif && headerStartsWith(payload, std::string_view("Exif\0\0", 6))) {
            sawExif = true;
            result.orientation = exifOrientation(payload);
        } else if (headerIsStartOfFrame(marker)) {
            // Precision (1), height (2), width (2).
            if (payload.size() < 5)
                return std::nullopt;
            result.height = headerBigEndian(payload, 1, 2);
            result.width = headerBigEndian(payload, 3, 2);
            if (result.width == 0 || result.height == 0)
                return std::nullopt;
            return result;
        }
        at += 2 + length;
    }
    return std::nullopt;
}

std::optional<ImageProperties> pngHeaderProperties(std::span<const std::uint8_t> data)
{
    // Signature (8), then chunks: length (4), type (4), data, CRC (4). IHDR comes first.
    constexpr std::uint32_t largest = std::numeric_limits<std::int32_t>::max();
    // 29 bytes reach to the end of the IHDR data: signature, length and type, then 13 bytes. The
    // signature itself is left to typeOf().
    if (data.size() < 8 + 8 + 13 || std::memcmp(data.data() + 12, "IHDR", 4) != 0
        || headerBigEndian(data, 8, 4) != 13)
        return std::nullopt;
    ImageProperties result;
    result.type = ImageType::png;
    result.width = headerBigEndian(data, 16, 4);
    result.height = headerBigEndian(data, 20, 4);
    if (result.width == 0 || result.height == 0 || result.width > largest || result.height > largest)
        return std::nullopt;
    // The chunks up to the image data, for an eXIf chunk; what does not fit the prefix is ignored.
    std::size_t at = 8;
    // Starts again at IHDR, whose 8 + 13 + 4 bytes lead to the next chunk at 33. From here on
    // damage or a cut-off prefix costs only the orientation, as the size is already known.
    while (at + 8 <= data.size()) {
        const std::uint64_t length = headerBigEndian(data, at, 4);
        const auto type = data.subspan(at + 4, 4);
        if (std::memcmp(type.data(), "IDAT", 4) == 0 || std::memcmp(type.data(), "IEND", 4) == 0)
            break;
        if (length > largest || at + 8 + length + 4 > data.size())
            break;
        if (std::memcmp(type.data(), "eXIf", 4) == 0) {
            result.orientation = exifOrientation(data.subspan(at + 8, std::size_t(length)));
            break;
        }
        at += 8 + std::size_t(length) + 4;
    }
    return result;
}

// The size an image of width x height takes when its longest side is brought down to maxPixels.
std::pair<std::uint32_t, std::uint32_t> thumbnailFittedSize(
    std::uint32_t width, std::uint32_t height, std::uint32_t maxPixels)
{
    const std::uint32_t longest = std::max(width, height);
    if (longest <= maxPixels)
        return { width, height };
    // 4000 x 3000 with maxPixels 256 gives 256 x 192. The longest side is set exactly instead of
    // rounded, and the other never drops to 0: 10000 x 10 gives 256 x 1.
    const double scale = double(maxPixels) / longest;
    auto side = [&](std::uint32_t length) {
        return length == longest ? maxPixels
                                 : std::max<std::uint32_t>(1, std::uint32_t(std::lround(length * scale)));
    };
    return { side(width), side(height) };
}

} // namespace

std::optional<ImageOrientation> exifOrientation(std::span<const std::uint8_t> block)
{
    // Offsets inside the block count from the byte-order mark, so the prefix has to go before
    // anything is read.
    if (headerStartsWith(block, std::string_view("Exif\0\0", 6)))
        block = block.subspan(6);
    if (block.size() < 8)
        return std::nullopt;
    bool little = false;
    if (headerStartsWith(block, std::string_view("II*\0", 4)))
        little = true;
    else if (!headerStartsWith(block, std::string_view("MM\0*", 4)))
        return std::nullopt;
    // Reads in the block's own byte order without a bounds check; each range is checked before it
    // is read.
    auto read = [&](std::size_t at, std::size_t size) -> std::uint32_t {
        std::uint32_t value = 0;
        for (std::size_t index = 0; index < size; ++index) {
            const std::uint32_t byte = block[at + index];
            value |= little ? byte << (8 * index) : byte << (8 * (size - 1 - index));
        }
        return value;
    };
    // Only IFD0 is read and no link to a next IFD is followed, so a block cannot loop.
    const std::uint64_t ifd = read(4, 4);
    if (ifd + 2 > block.size())
        return std::nullopt;
    const std::uint64_t entries = read(std::size_t(ifd), 2);
    // A directory that runs past the block is damaged as a whole: none of it is trusted.
    if (ifd + 2 + entries * 12 > block.size())
        return std::nullopt;
    for (std::uint64_t index = 0; index < entries; ++index) {
        const std::uint64_t entry = ifd + 2 + index * 12;
        // Entries are 12 bytes: tag (2), type (2), count (4), value (4). The first orientation
        // entry decides; a malformed one ends the search.
        if (read(std::size_t(entry), 2) != 0x0112)
            continue;
        // A SHORT, one value, held in the first two bytes of the value field.
        if (read(std::size_t(entry) + 2, 2) != 3 || read(std::size_t(entry) + 4, 4) != 1)
            return std::nullopt;
        const std::uint32_t value = read(std::size_t(entry) + 8, 2);
        if (value < 1 || value > 8)
            return std::nullopt;
        return ImageOrientation(value);
    }
    return std::nullopt;
}

std::optional<ImageProperties> propertiesOf(std::span<const std::uint8_t> data)
{
    const auto type = typeOf(data);
    if (!type)
        return std::nullopt;
    return *type == ImageType::jpeg ? jpegHeaderProperties(data) : pngHeaderProperties(data);
}

std::optional<ImageProperties> properties(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::vector<std::uint8_t> prefix(maximumHeaderBytes);
    file.read(reinterpret_cast<char*>(prefix.data()), std::streamsize(prefix.size()));
    // A file shorter than the buffer ends the read early; trimming keeps the unused zeros from
    // being parsed as image data.
    prefix.resize(std::size_t(file.gcount()));
    return propertiesOf(prefix);
}

Image oriented(const Image& image, ImageOrientation orientation)
{
    const std::uint32_t w = image.width;
    const std::uint32_t h = image.height;
    if (orientation == ImageOrientation::up || image.pixels.size() != std::uint64_t { w } * h * 4)
        return image;
    // Relies on the enum's numbering: values 5 to 8 are the ones that exchange width and height.
    const bool swaps = orientation >= ImageOrientation::leftMirrored;
    Image result;
    result.width = swaps ? h : w;
    result.height = swaps ? w : h;
    result.pixels.resize(image.pixels.size());
    // Goes over the result and fetches each pixel from its stored place, so no pixel is left
    // unset. For `right`, a 4 x 3 image becomes 3 x 4, and (0, 0) takes the stored pixel (0, 2),
    // the bottom left.
    for (std::uint32_t y = 0; y < result.height; ++y) {
        for (std::uint32_t x = 0; x < result.width; ++x) {
            // The stored pixel shown at (x, y).
            std::uint32_t sx = x;
            std::uint32_t sy = y;
            switch (orientation) {
            case ImageOrientation::up: break;
            case ImageOrientation::upMirrored: sx = w - 1 - x; break;
            case ImageOrientation::down: sx = w - 1 - x; sy = h - 1 - y; break;
            case ImageOrientation::downMirrored: sy = h - 1 - y; break;
            case ImageOrientation::leftMirrored: sx = y; sy = x; break;
            case ImageOrientation::right: sx = y; sy = h - 1 - x; break;
            case ImageOrientation::rightMirrored: sx = w - 1 - y; sy = h - 1 - x; break;
            case ImageOrientation::left: sx = w - 1 - y; sy = x; break;
            }
            std::memcpy(&result.pixels[(std::size_t { y } * result.width + x) * 4],
                &image.pixels[(std::size_t { sy } * w + sx) * 4], 4);
        }
    }
    return result;
}

std::optional<Image> thumbnail(const std::filesystem::path& path, std::uint32_t maxPixels, ApplyOrientation orientation)
{
    if (maxPixels == 0)
        return std::nullopt;
    const auto contents = files::readBoundedFile(path, maximumImageFileBytes);
    if (!contents)
        return std::nullopt;
    const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(contents->data()), contents->size());
    const auto header = propertiesOf(data);
    if (!header || std::uint64_t { header->width } * header->height > maximumImagePixels)
        return std::nullopt;
    const auto [width, height] = thumbnailFittedSize(header->width, header->height, maxPixels);
    // A JPEG of 4000 x 3000 with maxPixels 300 decodes at 1/8 to 500 x 375, since 1/16 would fall
    // short; resampling then gives 300 x 225. A PNG is decoded at full size.
    auto image = header->type == ImageType::jpeg ? decodeJPEG(data, std::max(width, height)) : decode(data);
    if (!image)
        return std::nullopt;
    // The decoder's scale may differ from the header's size by rounding: fit what came out.
    const auto [fittedWidth, fittedHeight] = thumbnailFittedSize(image->width, image->height, maxPixels);
    if (fittedWidth != image->width || fittedHeight != image->height) {
        image = resampled(*image, fittedWidth, fittedHeight);
        if (!image)
            return std::nullopt;
    }
    // Turning comes last, when the fewest pixels are left to move; swapping the sides does not
    // change the longest one, so the bound still holds.
    if (orientation == ApplyOrientation::yes && header->orientation)
        return oriented(*image, *header->orientation);
    return image;
}

} // namespace orvek::platform::images
