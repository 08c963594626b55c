#include "CaptureCore/Session/Point.h"

namespace orvek {

Json toJSON(const Point& point)
{
    return Json::object({ { "x", point.x }, { "y", point.y }, { "time", point.time } });
}

void fromJSON(const Json& json, Point& point)
{
    point.x = platform::decodeField<double>(json, "x");
    point.y = platform::decodeField<double>(json, "y");
    point.time = platform::decodeField<double>(json, "time");
}

} // namespace orvek
