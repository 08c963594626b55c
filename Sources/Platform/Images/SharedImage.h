#pragma once

// A shared, immutable image: how screenshots and frames are passed on.
//
// The keyframe decisions compare images by identity ("that very image"), so an image is made once
// and handed on as this pointer; its pixels are never copied to pass it along. The pointee is
// const: nobody changes an image another holder may be reading, so any thread may read it.

#include "Platform/Images/ImageFile.h"

#include <memory>

namespace orvek::platform::images {

using SharedImage = std::shared_ptr<const Image>;

// Wraps a freshly made image (moved, not copied).
[[nodiscard]] inline SharedImage share(Image&& image)
{
    return std::make_shared<const Image>(std::move(image));
}

} // namespace orvek::platform::images
