#pragma once

// One still screenshot of one display: the shared currency of the capture path (frame writer,
// drawing overlay, capture feedback, app model).
//
// `image` is shared and immutable: pass the ScreenShot (or its image pointer) on, never the pixels.
// A value; safe to copy and to read from any thread.

#include "CaptureCore/Frames/KeyframeNoiseFilter.h"
#include "CaptureCore/Session/Point.h"
#include "Platform/Images/SharedImage.h"
#include "Platform/Screen/ScreenGeometry.h"

#include <cstdint>

namespace orvek {

struct ScreenShot {
    platform::images::SharedImage image;
    // The display's number.
    std::uint32_t displayID = 0;
    // The display's frame in global coordinates (points, origin at the bottom left of the main
    // display).
    platform::ScreenRect bounds;
    // Where the pointer was, as fractions of the display from its top-left corner (outside 0...1 on
    // another display); `time` is the system uptime in seconds read right after the image arrived.
    Point pointer;
    KeyframeNoiseFilter keyframeNoiseFilter;
};

} // namespace orvek
