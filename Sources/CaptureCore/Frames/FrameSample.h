#pragma once

// The records of the frame log and of the keyframe timeline.
//
// FrameSample is one line of a session's "frames.jsonl": one sampled screenshot with its recording
// time (seconds since the start of the recording), its image file relative to the session folder
// ("frames/NNNNNN.jpg"), its display and pixel size, and, once the scene clustering ran, its
// cluster number. KeyframeInterval is one keyframe: the first sample of a run of samples that show
// the same scene on the same display, with the time the run ends.
//
// Plain values, safe to copy and use from any thread.

#include "CaptureCore/Frames/KeyframeNoiseFilter.h"
#include "Platform/Json/JsonCoding.h"

#include <cstdint>
#include <optional>
#include <string>

namespace orvek {

struct FrameSample {
    double time = 0;
    std::string file;
    std::uint32_t displayID = 0;
    // The frame must start a new keyframe interval when it has no cluster number. The sampler
    // always writes false.
    bool candidate = false;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::optional<std::int64_t> clusterID;
    // The clustering version that gave clusterID.
    std::optional<std::int64_t> clusterVersion;
    std::optional<KeyframeNoiseFilter> keyframeNoiseFilter;
    // The frame's JPEG bytes are identical to the previous frame's.
    std::optional<bool> repeatsPrevious;

    FrameSample() = default;
    // clusterVersion becomes the current clustering version when a clusterID is given.
    FrameSample(double time, std::string file, std::uint32_t displayID, bool candidate, std::int64_t width,
        std::int64_t height, std::optional<std::int64_t> clusterID = std::nullopt,
        std::optional<KeyframeNoiseFilter> keyframeNoiseFilter = std::nullopt,
        std::optional<bool> repeatsPrevious = std::nullopt);

    const std::string& id() const { return file; }

    bool operator==(const FrameSample&) const = default;
};

struct KeyframeInterval {
    // The first sample of the run; its image is the keyframe.
    FrameSample frame;
    // Recording time at which the run ends.
    double end = 0;
    // Number of samples in the run, at least 1.
    std::int64_t sampleCount = 1;

    const std::string& id() const { return frame.file; }

    bool operator==(const KeyframeInterval&) const = default;
};

// JSON forms, coded by field name. Reading fails with platform::JsonError when a required key is
// missing or has the wrong type (for FrameSample: time, file, displayID, candidate, width, height;
// for KeyframeInterval: frame, end, sampleCount); unknown keys are ignored. Writing leaves absent
// optional fields out; a time or end that is not finite fails later, in the JSON writer.
platform::Json toJSON(const FrameSample& sample);
void fromJSON(const platform::Json& json, FrameSample& sample);
platform::Json toJSON(const KeyframeInterval& interval);
void fromJSON(const platform::Json& json, KeyframeInterval& interval);

} // namespace orvek
