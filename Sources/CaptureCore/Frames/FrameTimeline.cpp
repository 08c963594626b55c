#include "CaptureCore/Frames/FrameTimeline.h"

#include "Platform/Files/FileSystem.h"
#include "Platform/Json/Json.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_map>

namespace orvek {

namespace {

constexpr const char* frameLogName = "frames.jsonl";
constexpr const char* clusterIndexName = "frame-clusters.json";
constexpr const char* keyframeIndexName = "keyframes.json";

// One JSON object of the frame log; parsing and decoding both fail with JsonError.
FrameSample decodeLine(std::span<const std::uint8_t> line)
{
    return platform::decodeJson<FrameSample>(platform::parseJson(line));
}

// The checks every logged sample must pass before anything relies on its time or opens its file.
bool isPlausible(const FrameSample& sample)
{
    return std::isfinite(sample.time) && sample.time >= 0 // -0.0 passes
        && sample.file.starts_with("frames/") && sample.file.find("..") == std::string::npos
        && sample.width >= 1 && sample.height >= 1;
}

// The log with the cluster numbers of a matching index merged in; the plain log otherwise.
std::vector<FrameSample> merged(std::vector<FrameSample> samples, const std::filesystem::path& directory)
{
    FrameTimeline::ClusterIndex index;
    try {
        index = platform::decodeJson<FrameTimeline::ClusterIndex>(
            platform::parseJson(platform::files::readFile(directory / clusterIndexName)));
    } catch (const platform::Error&) {
        // A missing, unreadable or undecodable index only means there are no clusters to show.
        return samples;
    }
    if (index.version != FrameTimeline::clusteringVersion || index.frames.size() != samples.size())
        return samples;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const FrameSample& entry = index.frames[i];
        if (entry.file != samples[i].file || entry.time != samples[i].time
            || entry.displayID != samples[i].displayID || !entry.clusterID)
            return samples;
    }
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i].clusterID = index.frames[i].clusterID;
        samples[i].clusterVersion = FrameTimeline::clusteringVersion;
    }
    return samples;
}

} // namespace

std::int64_t KeyframeCluster::sampleCount() const
{
    return std::accumulate(visits.begin(), visits.end(), std::int64_t { 0 },
        [](std::int64_t sum, const KeyframeInterval& visit) { return sum + visit.sampleCount; });
}

std::vector<KeyframeInterval> FrameTimeline::keyframes(
    const std::vector<FrameSample>& samples, double duration)
{
    std::vector<KeyframeInterval> intervals;
    for (const FrameSample& sample : samples) {
        bool startsInterval = intervals.empty();
        if (!startsInterval) {
            const FrameSample& first = intervals.back().frame;
            startsInterval = (!sample.clusterID && sample.candidate)
                || (sample.clusterID && first.clusterID != sample.clusterID)
                || sample.displayID != first.displayID;
        }
        if (!startsInterval) {
            ++intervals.back().sampleCount;
            continue;
        }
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
        std::string key = std::to_string(frame.displayID) + ":"
            + (frame.clusterID ? std::to_string(*frame.clusterID) : frame.file);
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
    return samples[low == 0 ? 0 : low - 1];
}

std::vector<FrameSample> FrameTimeline::load(const std::filesystem::path& directory)
{
    const std::vector<std::uint8_t> bytes = platform::files::readFile(directory / frameLogName);
    std::vector<FrameSample> samples;
    std::span<const std::uint8_t> rest(bytes);
    while (!rest.empty()) {
        auto lineFeed = std::find(rest.begin(), rest.end(), std::uint8_t('\n'));
        const bool terminated = lineFeed != rest.end();
        std::span<const std::uint8_t> line(rest.begin(), lineFeed);
        rest = terminated ? rest.subspan(line.size() + 1) : std::span<const std::uint8_t>();
        if (line.empty())
            continue;
        FrameSample sample;
        try {
            sample = decodeLine(line);
        } catch (const platform::JsonError&) {
            // Lines are appended whole and each ends with a line feed, so an undecodable piece
            // without one is the line a recording was writing when it was interrupted. Dropping
            // it keeps every complete frame readable; any other bad line still fails the load.
            if (!terminated)
                break;
            throw;
        }
        if (!isPlausible(sample))
            throw platform::CocoaError(platform::CocoaError::Code::fileReadCorruptFile);
        samples.push_back(std::move(sample));
    }
    std::stable_sort(samples.begin(), samples.end(),
        [](const FrameSample& a, const FrameSample& b) { return a.time < b.time; });
    return samples;
}

std::vector<FrameSample> FrameTimeline::loadForReview(const std::filesystem::path& directory)
{
    return merged(load(directory), directory);
}

std::vector<FrameSample> FrameTimeline::withClusters(
    std::vector<FrameSample> samples, const std::filesystem::path& directory)
{
    return merged(std::move(samples), directory);
}

void FrameTimeline::saveKeyframeIndex(const std::filesystem::path& directory, double duration)
{
    const auto intervals = keyframes(loadForReview(directory), duration);
    const std::string text
        = platform::writeJson(platform::encodeJson(intervals), platform::JsonFormatting::prettyPrinted);
    platform::files::writeFile(directory / keyframeIndexName, text, platform::files::WriteOption::atomic);
}

platform::Json toJSON(const FrameTimeline::ClusterIndex& index)
{
    return platform::Json::object(
        { { "version", index.version }, { "frames", platform::encodeJson(index.frames) } });
}

void fromJSON(const platform::Json& json, FrameTimeline::ClusterIndex& index)
{
    index.version = platform::decodeField<std::int64_t>(json, "version");
    index.frames = platform::decodeField<std::vector<FrameSample>>(json, "frames");
}

} // namespace orvek
