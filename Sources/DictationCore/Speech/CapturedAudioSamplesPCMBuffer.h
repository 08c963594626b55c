#pragma once

// A captured microphone block as a PCM buffer, the input form of the resampler.

#include "DictationCore/Capture/CapturedAudioSamples.h"
#include "Platform/AudioEngine/AudioPCMBuffer.h"

#include <memory>

namespace orvek {

// A 32-bit float, deinterleaved, mono buffer at the block's rate holding the block's samples;
// null when the block is unusable: a rate that is not above 0 (or not a number), a channel count
// other than 1, a frame count outside 1...4,294,967,295, a sample array whose size is not
// channelCount x frameCount, or a buffer that cannot be made. Any thread.
[[nodiscard]] std::unique_ptr<platform::AudioPCMBuffer> makePCMBuffer(const CapturedAudioSamples& samples);

} // namespace orvek
