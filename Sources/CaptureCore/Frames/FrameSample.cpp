/*
 * Builds frame records and codes samples and keyframe intervals to and from JSON. An interval
 * holds its whole first sample under "frame", coded by the sample's own functions, so a change to
 * the sample's keys also changes the interval's form. Values are stored and read back as they are,
 * with no range checks here.
 */
#include "CaptureCore/Frames/FrameSample.h"

#include "CaptureCore/Frames/FrameTimeline.h"

namespace orvek {

// The version depends on whether a clusterID is present, not on its value, so number 0 is stamped
// too. Setting clusterID on a finished record does not touch clusterVersion; code that does so
// must set both.
FrameSample::FrameSample(double time, std::string file, std::uint32_t displayID, bool candidate,
    std::int64_t width, std::int64_t height, std::optional<std::int64_t> clusterID,
    std::optional<KeyframeNoiseFilter> keyframeNoiseFilter, std::optional<bool> repeatsPrevious)
    : time(time)
    , file(std::move(file))
    , displayID(displayID)
    , candidate(candidate)
    , width(width)
    , height(height)
    , clusterID(clusterID)
    , clusterVersion(clusterID ? std::optional<std::int64_t>(FrameTimeline::clusteringVersion) : std::nullopt)
    , keyframeNoiseFilter(keyframeNoiseFilter)
    , repeatsPrevious(repeatsPrevious)
{
}

platform::Json toJSON(const FrameSample& sample)
{
    platform::Json json = platform::Json::object({
        { "time", sample.time },
        { "file", sample.file },
        { "displayID", sample.displayID },
        { "candidate", sample.candidate },
        { "width", sample.width },
        { "height", sample.height },
    });
    // An unclustered sample with no other optional values writes just the six keys above, and the
    // decoder reads the missing ones as absent.
    platform::encodeOptionalField(json, "clusterID", sample.clusterID);
    platform::encodeOptionalField(json, "clusterVersion", sample.clusterVersion);
    platform::encodeOptionalField(json, "keyframeNoiseFilter", sample.keyframeNoiseFilter);
    platform::encodeOptionalField(json, "repeatsPrevious", sample.repeatsPrevious);
    return json;
}

// Fills the caller's object in place, so a required key that is missing can leave earlier fields
// already replaced; discard the object after a failure.
void fromJSON(const platform::Json& json, FrameSample& sample)
{
    sample.time = platform::decodeField<double>(json, "time");
    sample.file = platform::decodeField<std::string>(json, "file");
    sample.displayID = platform::decodeField<std::uint32_t>(json, "displayID");
    sample.candidate = platform::decodeField<bool>(json, "candidate");
    sample.width = platform::decodeField<std::int64_t>(json, "width");
    sample.height = platform::decodeField<std::int64_t>(json, "height");
    sample.clusterID = platform::decodeOptionalField<std::int64_t>(json, "clusterID");
    // Read as stored instead of being stamped as in the constructor, so a number from an earlier
    // clustering keeps its own version and can be told from a current one.
    sample.clusterVersion = platform::decodeOptionalField<std::int64_t>(json, "clusterVersion");
    sample.keyframeNoiseFilter
        = platform::decodeOptionalField<KeyframeNoiseFilter>(json, "keyframeNoiseFilter");
    sample.repeatsPrevious = platform::decodeOptionalField<bool>(json, "repeatsPrevious");
}

platform::Json toJSON(const KeyframeInterval& interval)
{
    return platform::Json::object({
        { "frame", toJSON(interval.frame) },
        { "end", interval.end },
        { "sampleCount", interval.sampleCount },
    });
}

void fromJSON(const platform::Json& json, KeyframeInterval& interval)
{
    // The nested sample must decode in full first: an interval whose frame lacks a required key
    // fails as a whole.
    interval.frame = platform::decodeField<FrameSample>(json, "frame");
    interval.end = platform::decodeField<double>(json, "end");
    interval.sampleCount = platform::decodeField<std::int64_t>(json, "sampleCount");
}

} // namespace orvek
