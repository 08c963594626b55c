/*
 * Converts the noise filter to and from a JSON object, using the same three keys both ways.
 */
#include "CaptureCore/Frames/KeyframeNoiseFilter.h"

namespace orvek {

platform::Json toJSON(const KeyframeNoiseFilter& filter)
{
    return platform::Json::object({
        { "topRightWidth", filter.topRightWidth },
        { "topRightHeight", filter.topRightHeight },
        { "pixelScale", filter.pixelScale },
    });
}

void fromJSON(const platform::Json& json, KeyframeNoiseFilter& filter)
{
    // Fields are overwritten in order, so a failure on a later key leaves the earlier ones already
    // replaced.
    filter.topRightWidth = platform::decodeField<std::int64_t>(json, "topRightWidth");
    filter.topRightHeight = platform::decodeField<std::int64_t>(json, "topRightHeight");
    filter.pixelScale = platform::decodeField<double>(json, "pixelScale");
}

} // namespace orvek
