/*
 * Codes the request body to and from JSON in nested layers: a request codes its input, and the
 * input codes its list of passages. The two directions are tied together only by the key strings,
 * so a key must change in both at once. Decoding writes into the caller's object field by field,
 * so a decode that fails part-way leaves it partly filled.
 */
#include "CaptureCore/AI/AIRequest.h"

namespace orvek {

Json toJSON(const AIPassage& passage)
{
    return Json::object({ { "id", passage.id }, { "start", passage.start }, { "end", passage.end },
        { "text", passage.text } });
}

void fromJSON(const Json& json, AIPassage& passage)
{
    passage.id = platform::decodeField<std::int64_t>(json, "id");
    passage.start = platform::decodeField<double>(json, "start");
    passage.end = platform::decodeField<double>(json, "end");
    passage.text = platform::decodeField<std::string>(json, "text");
}

Json toJSON(const AIInput& input)
{
    Json json = Json::object();
    platform::encodeOptionalField(json, "source", input.source);
    platform::encodeOptionalField(json, "passages", input.passages);
    return json;
}

void fromJSON(const Json& json, AIInput& input)
{
    input.source = platform::decodeOptionalField<std::vector<std::string>>(json, "source");
    input.passages = platform::decodeOptionalField<std::vector<AIPassage>>(json, "passages");
}

Json toJSON(const AIRequest& request)
{
    // The stage is sent as its word, not its enum number, so reordering AIStage leaves the wire
    // form unchanged.
    return Json::object({ { "version", request.version }, { "stage", toString(request.stage) },
        { "input", toJSON(request.input) } });
}

void fromJSON(const Json& json, AIRequest& request)
{
    request.version = platform::decodeField<std::int64_t>(json, "version");
    request.stage = coding::decodeEnumField<AIStage>(json, "stage");
    request.input = platform::decodeField<AIInput>(json, "input");
}

} // namespace orvek
