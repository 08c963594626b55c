/*
 * Converts a transcript segment to and from a JSON object; fromJSON fills the fields in turn, so
 * an error part way leaves the earlier ones overwritten.
 */
#include "CaptureCore/Session/Speech.h"

namespace orvek {

Json toJSON(const Speech& speech)
{
    Json json = Json::object();
    auto& members = json.get_ref<Json::object_t&>();
    members.emplace("end", speech.end);
    members.emplace("start", speech.start);
    members.emplace("text", speech.text);
    return json;
}

void fromJSON(const Json& json, Speech& speech)
{
    speech.start = platform::decodeField<double>(json, "start");
    speech.end = platform::decodeField<double>(json, "end");
    speech.text = platform::decodeField<std::string>(json, "text");
}

} // namespace orvek
