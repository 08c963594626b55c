#pragma once

// The area of a full-size frame that pixel change detection ignores: the strip in the top-right
// corner where the menu bar's clock and status icons change without the user doing anything.
//
// A plain value, safe to copy and use from any thread. Every screenshot carries one and every
// frame-log line stores one under "keyframeNoiseFilter".

#include "Platform/Json/JsonCoding.h"

#include <cstdint>

namespace orvek {

struct KeyframeNoiseFilter {
    // Width in pixels, counted from the right edge of the full-size frame, of the ignored area.
    std::int64_t topRightWidth = 0;
    // Height in pixels, counted from the top edge, of the ignored area; 0 ignores nothing.
    std::int64_t topRightHeight = 0;
    // Image pixels per display point.
    double pixelScale = 1.0;

    // All three fields equal; the scale is compared exactly.
    bool operator==(const KeyframeNoiseFilter&) const = default;
};

// JSON form: {"pixelScale": number, "topRightHeight": integer, "topRightWidth": integer}, all three
// required when read (platform::JsonError otherwise).
platform::Json toJSON(const KeyframeNoiseFilter& filter);
void fromJSON(const platform::Json& json, KeyframeNoiseFilter& filter);

} // namespace orvek
