#pragma once

// Writing TIFF images in memory (libtiff underneath; the body lives with the other encoders in
// ImageFile.cpp). Images are those of ImageFile.h: 8-bit RGBA, rows top to bottom, alpha not
// premultiplied.
//
// Pure; may be called from any thread at the same time.

#include "Platform/Images/ImageFile.h"

namespace orvek::platform::images {

// One uncompressed TIFF image (little-endian, one strip) at the image's size: RGB when every pixel
// is opaque, else RGBA with unassociated alpha. Nothing for an empty or malformed image or when the
// writer fails.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> encodeTIFF(const Image& image);

} // namespace orvek::platform::images
