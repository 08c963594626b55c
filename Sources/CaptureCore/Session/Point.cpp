#include "CaptureCore/Session/Point.h"

namespace orvek {

Json toJSON(const Point& point)
{
    // Members placed straight into the object: a braced list would first build a pair per member.
    Json json = Json::object();
    auto& members = json.get_ref<Json::object_t&>();
    members.emplace("time", point.time);
    members.emplace("x", point.x);
    members.emplace("y", point.y);
    return json;
}

void fromJSON(const Json& json, Point& point)
{
    point.x = platform::decodeField<double>(json, "x");
    point.y = platform::decodeField<double>(json, "y");
    point.time = platform::decodeField<double>(json, "time");
}

} // namespace orvek
