#pragma once

// The voice-activity detector of the on-device recognition engine, behind a narrow interface.
//
// An engine loads a detection model from its model folder (VoiceActivityDetectorEngine); a
// VoiceActivityDetector made from a configuration and a loaded model classifies fixed frames of
// 4096 samples at 16 kHz (256 ms) one after another. Only the speech probability of a frame comes
// from the model (VoiceActivityModel::probability); how probabilities become speech start and end
// events is this file's segmentation step, the same for every engine:
//   - onset threshold: the configured threshold; with an explicit offset threshold, that one plus
//     the margin (at most 1);
//   - offset threshold: the onset threshold minus the margin (at least 0.01), or the explicit one;
//   - a frame at or above the onset starts speech when not in speech, and in speech clears a
//     pending end;
//   - in speech, the first frame below the offset sets the pending end at the samples processed up
//     to the end of that frame; speech ends at the first such frame by which at least the minimum
//     silence has passed since the pending end (with 0.75 s: the fourth quiet frame in a row);
//   - frames between the two thresholds change nothing.
// Event positions are in samples; the speech padding only moves them.
//
// Threads: loading is synchronous and may block; a detector serves one stream at a time (its
// state travels in VADStreamState); processStreamingChunk() may run on any executor.

#include "Platform/Async/Forward.h"
#include "Platform/Core/Error.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace orvek::platform {

// The processors a model may use; the Linux engines run on the processor only and ignore it.
enum class MLComputeUnits { cpuOnly, cpuAndGPU, all, cpuAndNeuralEngine };

struct VADDetectorConfig {
    // Probability at or above which a frame starts speech.
    float threshold = 0.5f;
    bool debug = false;
    MLComputeUnits computeUnits = MLComputeUnits::cpuAndNeuralEngine;

    bool operator==(const VADDetectorConfig&) const = default;
};

struct VADSegmentationConfig {
    double minSpeechDuration = 0.15;
    double minSilenceDuration = 0.75;
    double maxSpeechDuration = 14.0;
    double speechPadding = 0.1;
    float splitThreshold = 0.3f;
    std::optional<float> offsetThreshold;
    float offsetThresholdMargin = 0.15f;
    double minSilenceAtMaxSpeech = 0.098;
    bool useMaxSpeechSplitOnLongestSilence = true;

    bool operator==(const VADSegmentationConfig&) const = default;
};

// The model's own state between frames (recurrent state); opaque to callers.
class VoiceActivityModelState {
public:
    virtual ~VoiceActivityModelState() = default;
};

// The streaming state of one detector over one stream.
struct VADStreamState {
    bool triggered = false;
    // Samples processed when the current silence began, while speech is pending an end.
    std::optional<std::int64_t> pendingEnd;
    std::int64_t processedSamples = 0;
    std::shared_ptr<const VoiceActivityModelState> modelState;
};

struct VADStreamEvent {
    enum class Kind { speechStart, speechEnd };
    Kind kind;
    // Position in samples (padded by the speech padding).
    std::int64_t sample = 0;
};

struct VADStreamResult {
    VADStreamState state;
    std::optional<VADStreamEvent> event;
    float probability = 0;
};

// The error of a model that cannot be loaded; what() is the engine's description.
class VoiceActivityModelLoadError : public Error {
public:
    using Error::Error;
};

// A loaded detection model: the per-frame probability.
class VoiceActivityModel {
public:
    virtual ~VoiceActivityModel() = default;
    // The model state at the start of a stream.
    [[nodiscard]] virtual std::shared_ptr<const VoiceActivityModelState> makeState() const = 0;
    struct Output {
        float probability = 0;
        std::shared_ptr<const VoiceActivityModelState> state;
    };
    // The speech probability of one frame of 4096 samples. Throws on a failure of the model.
    virtual Awaitable<Output> probability(std::vector<float> frame, std::shared_ptr<const VoiceActivityModelState> state) = 0;
};

class VoiceActivityDetector {
public:
    // Samples per frame at 16 kHz.
    static constexpr std::int64_t frameSize = 4096;
    static constexpr double sampleRate = 16000;

    VoiceActivityDetector(VADDetectorConfig config, std::shared_ptr<VoiceActivityModel> model);

    [[nodiscard]] const VADDetectorConfig& config() const { return m_config; }
    // Not in speech, no pending end, nothing processed, the model's state reset.
    [[nodiscard]] VADStreamState makeStreamState() const;
    // Classifies one frame of exactly frameSize samples and advances the state. Throws what the
    // model throws.
    Awaitable<VADStreamResult> processStreamingChunk(
        std::vector<float> samples, VADStreamState state, VADSegmentationConfig segmentation);

    // The segmentation step alone: the state after a frame of `frameSamples` samples with this
    // probability.
    [[nodiscard]] static VADStreamResult segment(VADStreamState state, float probability, std::int64_t frameSamples,
        const VADDetectorConfig& config, const VADSegmentationConfig& segmentation);
    [[nodiscard]] static float onsetThreshold(const VADDetectorConfig& config, const VADSegmentationConfig& segmentation);
    [[nodiscard]] static float offsetThreshold(const VADDetectorConfig& config, const VADSegmentationConfig& segmentation);

private:
    VADDetectorConfig m_config;
    std::shared_ptr<VoiceActivityModel> m_model;
};

// The engine: loads the model folder (throws VoiceActivityModelLoadError with a description) and
// gives its default segmentation settings.
class VoiceActivityDetectorEngine {
public:
    virtual ~VoiceActivityDetectorEngine() = default;
    [[nodiscard]] virtual std::shared_ptr<VoiceActivityModel> loadModel(
        const std::filesystem::path& folder, MLComputeUnits computeUnits) = 0;
    [[nodiscard]] virtual VADSegmentationConfig defaultSegmentationConfig() const { return {}; }
    [[nodiscard]] std::shared_ptr<VoiceActivityDetector> makeDetector(
        VADDetectorConfig config, std::shared_ptr<VoiceActivityModel> model) const
    {
        return std::make_shared<VoiceActivityDetector>(config, std::move(model));
    }
};

// The process's detector engine, or null when none is installed. The application's environment
// installs it once (setProcessVoiceActivityDetectorEngine); services made without an engine of
// their own read it. Any thread.
[[nodiscard]] std::shared_ptr<VoiceActivityDetectorEngine> processVoiceActivityDetectorEngine();
void setProcessVoiceActivityDetectorEngine(std::shared_ptr<VoiceActivityDetectorEngine> engine);

} // namespace orvek::platform
