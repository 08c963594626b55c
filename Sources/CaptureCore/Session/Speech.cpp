#include "CaptureCore/Session/Speech.h"

namespace orvek {

Json toJSON(const Speech& speech)
{
    return Json::object({ { "start", speech.start }, { "end", speech.end }, { "text", speech.text } });
}

void fromJSON(const Json& json, Speech& speech)
{
    speech.start = platform::decodeField<double>(json, "start");
    speech.end = platform::decodeField<double>(json, "end");
    speech.text = platform::decodeField<std::string>(json, "text");
}

} // namespace orvek
