#pragma once

// Drawing an image into a bitmap of another size, a rectangle cut out of it, and its full-size
// pixels.
//
// Screenshots are opaque, so premultiplied and straight alpha coincide for them. A translucent
// image is treated as drawn on black (each colour weighted by its alpha), as the JPEG encoder
// does: the results hold premultiplied colours.
//
// Pure functions; any thread.

#include "Platform/Images/ImageFile.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace orvek::platform::images {

// The image drawn into a width x height bitmap, the aspect ratio not kept, with an area filter:
// each target pixel is the mean of the source area it covers, every source pixel weighted by how
// much of it lies inside (so a one-pixel line still shows, dimmed, in a thumbnail, and enlarging
// repeats pixels). Rounded to the nearest byte. Nothing for an empty or malformed image or an
// empty target size.
[[nodiscard]] std::optional<Image> resampled(const Image& image, std::uint32_t width, std::uint32_t height);

// The pixels of the rectangle of `width` x `height` pixels whose top-left corner is (x, y), as an
// image of their own. Nothing for an empty or malformed image, an empty rectangle or one that does
// not lie wholly inside the image.
[[nodiscard]] std::optional<Image> cropped(const Image& image, std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height);

// The image's pixels at full size, RGBA with premultiplied alpha, rows of width x 4 bytes: a plain
// copy for an opaque image. Nothing for an empty or malformed image.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> premultipliedPixels(const Image& image);

} // namespace orvek::platform::images
