#pragma once

// A deterministic voice-activity engine for tests: the speech probability of a frame is its RMS
// level, limited to 0...1. Tests render speech and silence as signals: a frame of constant value
// 0.8 scores 0.8 (speech), 0.4 lies between the default thresholds, 0 is silence.
//
// The model folder must be a directory holding a readable file named `modelFileName` (tests write
// it); anything else fails the load with a description. A failure of the probability step can be
// injected for chosen frames, counted from the first frame the loaded model classifies.
//
// The control block is shared by the engine and every model it loads; any thread.

#include "Platform/Speech/VoiceActivityDetector.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace orvek::platform {

class VoiceActivityTestEngine final : public VoiceActivityDetectorEngine {
public:
    static constexpr const char* modelFileName = "model.bin";

    struct Control {
        std::mutex mutex;
        // Zero-based indexes of the frames whose probability step throws.
        std::set<std::int64_t> failingFrames;
        // Frames classified so far by the models of this engine.
        std::int64_t classifiedFrames = 0;
        std::int64_t loads = 0;
        // Runs inside every probability step (tests move virtual time here to give the step a
        // duration).
        std::function<void()> duringFrame;
    };

    VoiceActivityTestEngine();

    [[nodiscard]] std::shared_ptr<VoiceActivityModel> loadModel(
        const std::filesystem::path& folder, MLComputeUnits computeUnits) override;

    // Makes the given frame (zero-based over the engine's life) fail.
    void failFrame(std::int64_t index);
    [[nodiscard]] std::int64_t classifiedFrames() const;
    [[nodiscard]] std::int64_t loads() const;
    void setDuringFrame(std::function<void()> action);

    // The probability the engine gives a frame: its RMS, limited to 0...1.
    [[nodiscard]] static float probabilityOf(const std::vector<float>& frame);

private:
    std::shared_ptr<Control> m_control;
};

} // namespace orvek::platform
