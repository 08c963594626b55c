/*
 * Converts the service's reply and its parts between C++ values and JSON. A reply nests its output
 * and metrics, and an output in turn holds lists of passages and edits and the nugget, so coding a
 * reply passes through the functions for the inner types. Decoding looks only at the shape of the
 * data: word numbers, lengths and times are judged later, by AIProcessing::organize() and
 * AIProcessing::validateNugget().
 */
#include "CaptureCore/AI/AIReply.h"

namespace orvek {

Json toJSON(const AITextEdit& edit)
{
    return Json::object({ { "id", edit.id }, { "text", edit.text } });
}

void fromJSON(const Json& json, AITextEdit& edit)
{
    edit.id = platform::decodeField<std::int64_t>(json, "id");
    edit.text = platform::decodeField<std::string>(json, "text");
}

Json toJSON(const AIOutput& output)
{
    Json json = Json::object();
    platform::encodeOptionalField(json, "passages", output.passages);
    platform::encodeOptionalField(json, "ends", output.ends);
    platform::encodeOptionalField(json, "omitted", output.omitted);
    platform::encodeOptionalField(json, "edits", output.edits);
    platform::encodeOptionalField(json, "nugget", output.nugget);
    return json;
}

void fromJSON(const Json& json, AIOutput& output)
{
    // All five fields are assigned, so decoding into a used value leaves nothing of its former
    // content. Which fields a stage needs is not checked here: an output with none of them decodes
    // and is rejected only when its stage validates it.
    output.passages = platform::decodeOptionalField<std::vector<Speech>>(json, "passages");
    output.ends = platform::decodeOptionalField<std::vector<std::int64_t>>(json, "ends");
    output.omitted = platform::decodeOptionalField<std::vector<std::int64_t>>(json, "omitted");
    output.edits = platform::decodeOptionalField<std::vector<AITextEdit>>(json, "edits");
    output.nugget = platform::decodeOptionalField<AINugget>(json, "nugget");
}

Json toJSON(const AIMetrics& metrics)
{
    Json json = Json::object({
        { "model", metrics.model },
        { "milliseconds", metrics.milliseconds },
        { "inputTokens", metrics.inputTokens },
        { "outputTokens", metrics.outputTokens },
        { "thinkingTokens", metrics.thinkingTokens },
    });
    platform::encodeOptionalField(json, "providerAttempts", metrics.providerAttempts);
    return json;
}

void fromJSON(const Json& json, AIMetrics& metrics)
{
    metrics.model = platform::decodeField<std::string>(json, "model");
    metrics.milliseconds = platform::decodeField<double>(json, "milliseconds");
    metrics.inputTokens = platform::decodeField<std::int64_t>(json, "inputTokens");
    metrics.outputTokens = platform::decodeField<std::int64_t>(json, "outputTokens");
    metrics.thinkingTokens = platform::decodeField<std::int64_t>(json, "thinkingTokens");
    metrics.providerAttempts = platform::decodeOptionalField<std::int64_t>(json, "providerAttempts");
}

Json toJSON(const AIReply& reply)
{
    return Json::object({
        { "version", reply.version },
        { "stage", toString(reply.stage) },
        { "output", toJSON(reply.output) },
        { "metrics", toJSON(reply.metrics) },
    });
}

void fromJSON(const Json& json, AIReply& reply)
{
    // Stored as received. The pipeline's attempt() refuses a version other than 1 and a stage
    // other than the one requested.
    reply.version = platform::decodeField<std::int64_t>(json, "version");
    reply.stage = coding::decodeEnumField<AIStage>(json, "stage");
    reply.output = platform::decodeField<AIOutput>(json, "output");
    reply.metrics = platform::decodeField<AIMetrics>(json, "metrics");
}

} // namespace orvek
