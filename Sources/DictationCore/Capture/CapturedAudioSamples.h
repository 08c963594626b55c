#pragma once

// One block of microphone audio as it leaves the real-time path.
//
// Every consumer of captured audio (the dictation runner's capture pump, the captured-audio spool,
// voice-activity detection, the narration recorder) receives audio only in this form. It is a plain
// value, safe to copy and move between threads. Blocks from the live microphone always have one
// channel and at least one frame.
//
// The level helpers below are what the real-time handoff uses to fill `normalizedRMS`; they neither
// lock nor allocate nor throw, so they may run on the audio thread.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orvek {

struct CapturedAudioSamples {
    // Sample rate of the block in Hz: that of the hardware buffer it came from.
    double sampleRate = 0;
    // Number of channels in planarSamples.
    std::int64_t channelCount = 0;
    // Number of sample frames per channel.
    std::int64_t frameCount = 0;
    // Level of the block on a 60 dB scale, 0 to 1 (see normalizedRMSLevel).
    float normalizedRMS = 0;
    // Reading of the continuous clock (platform::ClockKind::continuous, which keeps counting while
    // the machine sleeps) at the moment the real-time thread processed the block.
    std::chrono::nanoseconds captureInstant {};
    // channelCount x frameCount samples, channel-planar (all frames of channel 0, then channel 1, ...),
    // gain already applied.
    std::vector<float> planarSamples;
    // Host-clock time in seconds of the block's first sample; absent when the hardware buffer
    // carried no host time.
    std::optional<double> sourceStartTime;

    bool operator==(const CapturedAudioSamples&) const = default;
};

// The level of a block whose RMS is `rms`: (20 log10(max(rms, 1e-6)) + 60) / 60, limited to 0...1.
// So -60 dBFS and below reads 0 and full scale reads 1. Not-a-number reads 0.
[[nodiscard]] float normalizedRMSLevel(double rms) noexcept;

// The level of `frameCount` frames whose samples are `samples` (the delivered channel):
// rms = sqrt(sum of squares / frameCount), where a negative or undefined quotient (no frames) counts
// as 0, then normalizedRMSLevel(rms).
[[nodiscard]] float normalizedRMSLevel(std::span<const float> samples, std::int64_t frameCount) noexcept;

} // namespace orvek
