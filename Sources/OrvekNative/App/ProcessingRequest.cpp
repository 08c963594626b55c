/*
 * Converts the request to marker bytes and back: payload() goes through toJSON() and the JSON
 * writer, decode() through the parser and fromJSON(), so both conversions must agree on every key
 * and type.
 */
#include "OrvekNative/App/ProcessingRequest.h"

#include "Platform/Json/JsonCoding.h"

namespace orvek {

platform::Json toJSON(const ProcessingRequest& request)
{
    platform::Json json = platform::Json::object();
    json["options"] = toJSON(request.options);
    json["transcribed"] = request.transcribed;
    if (request.stopStarted) {
        json["stopStarted"] = *request.stopStarted;
    }
    json["localFinalizationMilliseconds"] = request.localFinalizationMilliseconds;
    return json;
}

void fromJSON(const platform::Json& json, ProcessingRequest& request)
{
    // Fields are assigned one at a time, so a throw midway leaves the caller's request partly
    // overwritten; decode() then returns nothing.
    request.options = platform::decodeField<AIOptions>(json, "options");
    request.transcribed = platform::decodeField<bool>(json, "transcribed");
    request.stopStarted = platform::decodeOptionalField<double>(json, "stopStarted");
    request.localFinalizationMilliseconds = platform::decodeField<double>(json, "localFinalizationMilliseconds");
}

std::vector<std::uint8_t> ProcessingRequest::payload() const
{
    std::string text = platform::writeJson(toJSON(*this));
    // Copies the text's characters only, without a terminating null.
    return { text.begin(), text.end() };
}

ProcessingRequest ProcessingRequest::decode(std::span<const std::uint8_t> payload)
{
    return platform::decodeJson<ProcessingRequest>(platform::parseJson(payload));
}

} // namespace orvek
