/*
 * Maps a nugget to a three-key JSON object and back.
 */
#include "CaptureCore/AI/AINugget.h"

namespace orvek {

Json toJSON(const AINugget& nugget)
{
    return Json::object({ { "title", nugget.title }, { "summary", nugget.summary },
        { "points", platform::encodeJson(nugget.points) } });
}

void fromJSON(const Json& json, AINugget& nugget)
{
    // Fields are assigned in turn, so a failure on a later key leaves the earlier ones already
    // replaced.
    nugget.title = platform::decodeField<std::string>(json, "title");
    nugget.summary = platform::decodeField<std::string>(json, "summary");
    nugget.points = platform::decodeField<std::vector<std::string>>(json, "points");
}

} // namespace orvek
