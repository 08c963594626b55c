#pragma once

// Reading the frame log of a session, merging the scene cluster numbers into it, and deriving
// keyframe intervals and scene clusters from it.
//
// All operations are static and stateless; they read only their arguments and the session folder
// they are given, and may run on any thread. Lists of samples are in time order unless said
// otherwise.
//
// Files of the session folder used here:
//   "frames.jsonl"         one compact, key-sorted FrameSample per line, appended while recording
//   "frame-clusters.json"  the ClusterIndex written by the scene clustering after the recording
//   "keyframes.json"       the keyframe intervals, written by saveKeyframeIndex

#include "CaptureCore/Frames/FrameSample.h"
#include "Platform/Json/JsonCoding.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvek {

// The visits of one screen scene (one display and one cluster number), computed, never stored.
struct KeyframeCluster {
    // "<displayID>:<clusterID>", or "<displayID>:<file>" for an unclustered interval.
    std::string id;
    // In time order.
    std::vector<KeyframeInterval> visits;

    // The sum of the visits' sample counts.
    std::int64_t sampleCount() const;

    bool operator==(const KeyframeCluster&) const = default;
};

class FrameTimeline {
public:
    FrameTimeline() = delete;

    // The only cluster-index version that is used; an index of any other version is ignored.
    static constexpr std::int64_t clusteringVersion = 14;

    // The content of "frame-clusters.json": one entry per frame of the log, in the order load()
    // returns them, each with its clusterID and clusterVersion.
    struct ClusterIndex {
        std::int64_t version = clusteringVersion;
        std::vector<FrameSample> frames;

        bool operator==(const ClusterIndex&) const = default;
    };

    // The samples of <directory>/frames.jsonl sorted by time (stable: equal times keep their file
    // order). Throws the file system's CocoaError when the log cannot be read, platform::JsonError
    // for a line that is not a FrameSample, and CocoaError fileReadCorruptFile (259) for a sample
    // with a negative or non-finite time, a file outside "frames/" or containing "..", or a size
    // below 1. Nothing partial is returned. The one exception is a final piece without a closing line feed that
    // does not decode: it is a line the recording was still appending when it was interrupted, and
    // is dropped so that the frames before it stay readable.
    static std::vector<FrameSample> load(const std::filesystem::path& directory);

    // As load(), with the cluster numbers of <directory>/frame-clusters.json merged in when that
    // index has the current version and lists exactly the log's frames (same file, time and
    // display at every position, each with a cluster number). An index that is missing,
    // unreadable or does not match is ignored. Throws only what load() throws.
    static std::vector<FrameSample> loadForReview(const std::filesystem::path& directory);

    // The cluster merge of loadForReview() applied to samples already read with load(), for
    // callers that need both forms without reading the log twice. Never throws for the index.
    static std::vector<FrameSample> withClusters(
        std::vector<FrameSample> samples, const std::filesystem::path& directory);

    // The keyframe intervals, in time order: consecutive samples of one scene on one display
    // merged into one interval; the last interval ends at `duration` (or at its own start when
    // that is later). Never fails.
    static std::vector<KeyframeInterval> keyframes(const std::vector<FrameSample>& samples, double duration);

    // The keyframe intervals grouped by scene, in order of first visit. Never fails.
    static std::vector<KeyframeCluster> clusters(const std::vector<FrameSample>& samples, double duration);

    // The sample shown at `time`: the last one at or before it, the first one for a time before
    // all of them, none for an empty list. The list must be sorted by time.
    static std::optional<FrameSample> frame(double time, const std::vector<FrameSample>& samples);

    // Writes <directory>/keyframes.json, the keyframes of loadForReview(), pretty-printed with
    // sorted keys, by atomic replace. Throws the errors of loading, of encoding (a non-finite
    // duration) and of writing; a failed write leaves an earlier file unchanged.
    static void saveKeyframeIndex(const std::filesystem::path& directory, double duration);
};

// JSON form of the cluster index: {"frames": [FrameSample...], "version": integer}, both required.
platform::Json toJSON(const FrameTimeline::ClusterIndex& index);
void fromJSON(const platform::Json& json, FrameTimeline::ClusterIndex& index);

} // namespace orvek
