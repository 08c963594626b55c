#pragma once

// What an image file says about itself, read from its header, and bounded thumbnails of it.
//
// - properties(path) reads the pixel size and the EXIF orientation of a JPEG or PNG file from its
//   first bytes only (at most maximumHeaderBytes), never decoding the pixels: JPEG takes the size
//   from its frame header and the orientation from an "Exif" APP1 segment; PNG from IHDR and from
//   an eXIf chunk.
// - exifOrientation(block) reads tag 0x0112 from IFD0 of an EXIF (TIFF-structured) block. The
//   block comes from outside: every offset is checked against its length and no IFD link is
//   followed, so a damaged block (a directory past its end, loops, wrong types) gives no orientation,
//   never a crash.
// - thumbnail(path, maxPixels, orientation) decodes the file's (first) image scaled down so that
//   its longest side is at most maxPixels: a JPEG through the decoder's own scaling (the smallest
//   scale that still covers the target), then the area filter of resampled(). It refuses a file
//   larger than maximumImageFileBytes and an image declaring more than maximumImagePixels pixels
//   before anything is allocated for its pixels. With ApplyOrientation::yes the image comes out
//   upright (all eight EXIF orientations).
//
// Failures are answered with nothing. Pure functions of the file; any thread.

#include "Platform/Images/ImageFile.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace orvek::platform::images {

// The EXIF orientations: how the stored pixels are turned to show the picture upright.
enum class ImageOrientation : std::uint8_t {
    up = 1,
    upMirrored = 2, // mirrored left to right
    down = 3, // turned half round
    downMirrored = 4, // mirrored top to bottom
    leftMirrored = 5, // transposed (mirrored across the top-left to bottom-right diagonal)
    right = 6, // shown turned a quarter clockwise
    rightMirrored = 7, // transversed (mirrored across the other diagonal)
    left = 8, // shown turned a quarter anticlockwise
};

struct ImageProperties {
    ImageType type = ImageType::jpeg;
    std::uint32_t width = 0; // pixels as stored
    std::uint32_t height = 0;
    std::optional<ImageOrientation> orientation; // none: no (valid) EXIF orientation

    bool operator==(const ImageProperties&) const = default;
};

// How much of a file properties() reads at most.
inline constexpr std::size_t maximumHeaderBytes = std::size_t { 1 } << 20;
// The largest file thumbnail() reads.
inline constexpr std::size_t maximumImageFileBytes = std::size_t { 256 } << 20;

// The properties of a JPEG or PNG file; nothing when it cannot be read or its header is damaged.
[[nodiscard]] std::optional<ImageProperties> properties(const std::filesystem::path& path);
// The same, from the first bytes of an image (a prefix is enough when it holds the headers).
[[nodiscard]] std::optional<ImageProperties> propertiesOf(std::span<const std::uint8_t> data);

// The orientation tag of IFD0 of an EXIF block ("II*\0" or "MM\0*" first); an "Exif\0\0" prefix is
// skipped. Nothing when it is absent, out of 1...8 or the block is damaged.
[[nodiscard]] std::optional<ImageOrientation> exifOrientation(std::span<const std::uint8_t> block);

// The stored image turned and mirrored as `orientation` says, so that it shows upright.
[[nodiscard]] Image oriented(const Image& image, ImageOrientation orientation);

enum class ApplyOrientation { no, yes };

// The file's image with its longest side at most maxPixels (a smaller image keeps its size),
// upright when asked; nothing for a missing, damaged or too large file or a maxPixels of 0.
[[nodiscard]] std::optional<Image> thumbnail(
    const std::filesystem::path& path, std::uint32_t maxPixels, ApplyOrientation orientation);

} // namespace orvek::platform::images
