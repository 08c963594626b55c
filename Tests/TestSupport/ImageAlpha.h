#pragma once

// The alpha (0...255) of pixel (x, y) of an RGBA image, counted from the top row.

#include "Platform/Images/ImageFile.h"

#include <cstddef>

namespace orvek::testing {

inline int alphaAt(const platform::images::Image& image, int x, int y)
{
    return image.pixels[(std::size_t(y) * image.width + std::size_t(x)) * 4 + 3];
}

} // namespace orvek::testing
