#pragma once

// The voice-activity detector engine interface on the WebRTC voice detector
// (webrtc-audio-processing 0.3), the detection back end this platform has.
//
// A model folder holds engine.json naming the engine "webrtc-vad" (see SpeechEngineDescription.h);
// it uses no data files. A frame of 4096 samples at 16 kHz is fed to the detector as 25 frames of
// 10 ms (the last 96 samples, 6 ms, are not looked at); its speech probability is the share of
// those 10 ms frames the detector marks as voice (0...1). The segmentation of VoiceActivityDetector
// turns the probabilities into speech events, as for any model.
//
// Each stream state owns a detector instance of its own (its noise estimate adapts to the stream);
// a state serves one stream at a time. loadModel() may block; any thread.
//
// voicedFrames() gives the detector's own verdict on each 10 ms frame of a whole recording (16 kHz,
// 16-bit), with a detector of its own; a last partial frame is not looked at. It throws
// VoiceActivityModelLoadError when the detector cannot be made or fails. Any thread.

#include "Platform/Speech/VoiceActivityDetector.h"

#include <cstdint>
#include <vector>

namespace orvek::platform {

class WebRtcVoiceActivityEngine final : public VoiceActivityDetectorEngine {
public:
    static constexpr const char* engineName = "webrtc-vad";

    [[nodiscard]] std::shared_ptr<VoiceActivityModel> loadModel(const std::filesystem::path& folder, MLComputeUnits computeUnits) override;

    [[nodiscard]] static std::vector<bool> voicedFrames(const std::vector<std::int16_t>& samples);
};

} // namespace orvek::platform
