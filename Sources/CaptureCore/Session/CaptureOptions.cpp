/*
 * Converts the three capture switches to a JSON object and back; decoding assigns them one by one,
 * so a failure at "manual" leaves automatic already overwritten.
 */
#include "CaptureCore/Session/CaptureOptions.h"

namespace orvek {

Json toJSON(const CaptureOptions& options)
{
    return Json::object({ { "automatic", options.automatic }, { "manual", options.manual },
        { "gestures", options.gestures } });
}

void fromJSON(const Json& json, CaptureOptions& options)
{
    options.automatic = platform::decodeField<bool>(json, "automatic");
    options.manual = platform::decodeField<bool>(json, "manual");
    options.gestures = platform::decodeField<bool>(json, "gestures");
}

} // namespace orvek
