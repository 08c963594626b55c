/*
 * Turns a log of samples into keyframe intervals, groups those into clusters of repeated visits,
 * and looks up the sample current at a given time. clusters works on the output of keyframes.
 * Nothing here sorts, so the samples must already be in ascending time order.
 */
#include "CaptureCore/FrameTimeline.h"

#include <algorithm>
#include <numeric>
#include <unordered_map>

namespace orvek {

std::int64_t KeyframeCluster::sampleCount() const
{
    // The typed zero keeps the running sum in 64 bits; a plain 0 would make it an int.
    return std::accumulate(visits.begin(), visits.end(), std::int64_t { 0 },
        [](std::int64_t sum, const KeyframeInterval& visit) { return sum + visit.sampleCount; });
}

std::vector<KeyframeInterval> FrameTimeline::keyframes(const std::vector<FrameSample>& samples, double duration)
{
    std::vector<KeyframeInterval> intervals;
    for (const FrameSample& sample : samples) {
        bool startsInterval = intervals.empty();
        if (!startsInterval) {
            const FrameSample& first = intervals.back().frame;
            // The comparison is with the first sample of the open interval. Cluster numbers 1, 1,
            // 2, 1 on one display give three intervals with counts 2, 1, 1. A sample with neither
            // a number nor the candidate flag extends the interval, unless the display changes.
            startsInterval = (!sample.clusterID && sample.candidate)
                || (sample.clusterID && first.clusterID != sample.clusterID)
                || sample.displayID != first.displayID;
        }
        if (!startsInterval) {
            ++intervals.back().sampleCount;
            continue;
        }
        // Replaces the provisional end set when the interval was opened, so each interval ends
        // where the next begins.
        if (!intervals.empty())
            intervals.back().end = sample.time;
        // The newest interval runs to the end of the recording, but never ends before it starts.
        intervals.push_back(KeyframeInterval { sample, std::max(duration, sample.time), 1 });
    }
    return intervals;
}

std::vector<KeyframeCluster> FrameTimeline::clusters(const std::vector<FrameSample>& samples, double duration)
{
    std::vector<KeyframeCluster> result;
    std::unordered_map<std::string, std::size_t> positions;
    for (KeyframeInterval& interval : keyframes(samples, duration)) {
        const FrameSample& frame = interval.frame;
        // The display prefix keeps equal cluster numbers on two displays apart, as in "1:7" and
        // "2:7". Without a number the file name stands in, so unclustered intervals merge only if
        // they share a file.
        std::string key = std::to_string(frame.displayID) + ":"
            + (frame.clusterID ? std::to_string(*frame.clusterID) : frame.file);
        // The map holds each cluster's index in result, which keeps clusters in order of first
        // appearance. It copies the key, so moving the key afterwards is harmless.
        auto [position, inserted] = positions.try_emplace(key, result.size());
        if (inserted)
            result.push_back(KeyframeCluster { std::move(key), {} });
        result[position->second].visits.push_back(std::move(interval));
    }
    return result;
}

std::optional<FrameSample> FrameTimeline::frame(double time, const std::vector<FrameSample>& samples)
{
    if (samples.empty())
        return std::nullopt;
    // n = the number of samples whose time is not greater than `time`.
    std::size_t low = 0;
    std::size_t high = samples.size();
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (!(samples[middle].time > time))
            low = middle + 1;
        else
            high = middle;
    }
    // For times 0, 1, 2 a query of 1.5 ends with low = 2 and returns the sample at 1. A query
    // before the first sample returns the first, and among equal times the last one wins.
    return samples[low == 0 ? 0 : low - 1];
}

} // namespace orvek
