/*
 * Fills a frame record and stamps it with FrameTimeline::clusteringVersion only when a cluster
 * number is given, so that a number can be traced to the clustering that made it and an
 * unclustered frame carries neither.
 */
#include "CaptureCore/FrameSample.h"

#include "CaptureCore/FrameTimeline.h"

namespace orvek {

FrameSample::FrameSample(double time, std::string file, std::uint32_t displayID, bool candidate, std::int64_t width,
    std::int64_t height, std::optional<std::int64_t> clusterID, std::optional<KeyframeNoiseFilter> keyframeNoiseFilter,
    std::optional<bool> repeatsPrevious)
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

} // namespace orvek
