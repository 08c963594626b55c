#pragma once

// One chunk of speech audio on its way from the voice-activity detector to a recogniser.
//
// Samples are 16 kHz mono 32-bit float: the sample at index n lies n / 16000 seconds after
// `sourceStartTime`. Plain immutable value; safe to hand between tasks.

#include <chrono>
#include <optional>
#include <vector>

namespace orvek {

// The sample rate of every audio on the recognition side.
inline constexpr double recognitionSampleRate = 16000;

struct VADAudioChunk {
    std::vector<float> samples;
    // Continuous-clock reading at the capture of the block in which the chunk's first sample
    // arrived (CapturedAudioSamples::captureInstant).
    std::chrono::nanoseconds captureInstant {};
    // Milliseconds the detector spent classifying this chunk; 0 when it carries no classification
    // time of its own.
    double vadDurationMs = 0;
    // Seconds on the capture timeline of the first sample; absent when the block had none.
    std::optional<double> sourceStartTime;

    bool operator==(const VADAudioChunk&) const = default;
};

} // namespace orvek
