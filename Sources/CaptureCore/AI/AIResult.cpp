/*
 * Builds the record of an AI run and codes it, with its steps, to and from JSON. A failed run gets
 * the same kind of record as a successful one, made through the same constructor, so readers
 * handle a single shape. The date form comes in as an argument, and a record must be read with the
 * form it was written in.
 */
#include "CaptureCore/AI/AIResult.h"

#include "CaptureCore/AI/AIProcessing.h"

namespace orvek {

AIResult::AIResult(std::string sourceDigest, AIOptions options, std::optional<std::vector<Speech>> passages,
    std::optional<AINugget> nugget, platform::Date completedAt)
    : sourceDigest(std::move(sourceDigest))
    , options(options)
    , passages(std::move(passages))
    , nugget(std::move(nugget))
    , completedAt(completedAt)
{
}

AIResult AIResult::failed(const std::vector<Speech>& source, AIOptions options, platform::Date completedAt)
{
    // The digest ties the failure to this exact speech, as it ties a success, so the record stops
    // matching once the transcript changes.
    AIResult result(AIProcessing::digest(source), options, std::nullopt, std::nullopt, completedAt);
    // With cleanup off and summary on, the list is just summarize. With both off it is empty, so
    // an empty failures list does not by itself mean that the run succeeded.
    if (options.cleanup)
        result.failures.push_back(AIStage::organize);
    if (options.summary)
        result.failures.push_back(AIStage::summarize);
    return result;
}

Json toJSON(const AIStep& step)
{
    Json json = Json::object({
        { "stage", toString(step.stage) },
        { "roundTripMilliseconds", step.roundTripMilliseconds },
        { "succeeded", step.succeeded },
    });
    platform::encodeOptionalField(json, "metrics", step.metrics);
    return json;
}

void fromJSON(const Json& json, AIStep& step)
{
    step.stage = coding::decodeEnumField<AIStage>(json, "stage");
    step.roundTripMilliseconds = platform::decodeField<double>(json, "roundTripMilliseconds");
    step.metrics = platform::decodeOptionalField<AIMetrics>(json, "metrics");
    step.succeeded = platform::decodeField<bool>(json, "succeeded");
}

Json toJSON(const AIResult& result, const DateCoding& dates)
{
    Json json = Json::object();
    json["sourceDigest"] = result.sourceDigest;
    json["options"] = toJSON(result.options);
    platform::encodeOptionalField(json, "passages", result.passages);
    platform::encodeOptionalField(json, "nugget", result.nugget);
    // Written unconditionally, even for a failed run that has no steps, because the decoder
    // requires the key.
    json["steps"] = platform::encodeJson(result.steps);
    json["totalMilliseconds"] = result.totalMilliseconds;
    // Starting from an explicit array makes a run without failures write an empty list under this
    // required key.
    Json failures = Json::array();
    for (AIStage stage : result.failures)
        failures.push_back(toString(stage));
    json["failures"] = std::move(failures);
    json["completedAt"] = dates.encode(result.completedAt);
    return json;
}

void fromJSON(const Json& json, AIResult& result, const DateCoding& dates)
{
    result.sourceDigest = platform::decodeField<std::string>(json, "sourceDigest");
    result.options = platform::decodeField<AIOptions>(json, "options");
    result.passages = platform::decodeOptionalField<std::vector<Speech>>(json, "passages");
    result.nugget = platform::decodeOptionalField<AINugget>(json, "nugget");
    result.steps = platform::decodeField<std::vector<AIStep>>(json, "steps");
    result.totalMilliseconds = platform::decodeField<double>(json, "totalMilliseconds");
    result.failures = coding::decodeEnumListField<AIStage>(json, "failures");
    result.completedAt = coding::decodeDateField(json, "completedAt", dates);
}

// Serves callers that cannot pass a date form; it must use the same default as toJSON so that a
// record coded without a form reads back to the same date.
void fromJSON(const Json& json, AIResult& result)
{
    fromJSON(json, result, DateCoding::secondsSinceReferenceDate());
}

} // namespace orvek
