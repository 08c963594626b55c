#pragma once

// The level normalisation of a Whisper window: quiet audio is raised towards an RMS of 0.05 (at
// most 10 times), never so far that the peak exceeds 0.95, and audio is lowered only when its peak
// is above 0.95. A gain within 0.001 of 1, an empty or silent window, or one with a NaN or
// infinite sample comes back unchanged. Pure; any thread.

#include <vector>

namespace orvek::WhisperAudioNormalization {

inline constexpr double targetRMS = 0.05;
inline constexpr double maximumGain = 10.0;
inline constexpr double peakLimit = 0.95;

[[nodiscard]] std::vector<float> prepare(std::vector<float> samples);

} // namespace orvek::WhisperAudioNormalization
