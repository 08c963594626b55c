/*
 * Checks that a captured block is consistent, then copies its samples into a new buffer of the
 * same rate and length.
 */
#include "DictationCore/Speech/CapturedAudioSamplesPCMBuffer.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace orvek {

std::unique_ptr<platform::AudioPCMBuffer> makePCMBuffer(const CapturedAudioSamples& samples)
{
    // The negated comparison also rejects NaN, and the upper bound keeps the narrowing to 32 bits
    // below exact.
    if (!(samples.sampleRate > 0) || samples.channelCount != 1 || samples.frameCount < 1
        || samples.frameCount > std::numeric_limits<std::uint32_t>::max())
        return nullptr;
    // The copy reads frameCount samples, so a shorter array would be overrun.
    if (samples.planarSamples.size() != static_cast<std::size_t>(samples.channelCount * samples.frameCount))
        return nullptr;
    auto format = platform::AudioFormat::standard(samples.sampleRate, 1);
    if (!format)
        return nullptr;
    auto frames = static_cast<std::uint32_t>(samples.frameCount);
    auto buffer = platform::AudioPCMBuffer::create(*format, frames);
    if (!buffer || !buffer->floatChannelData())
        return nullptr;
    buffer->setFrameLength(frames);
    std::copy_n(samples.planarSamples.begin(), frames, buffer->floatChannelData()[0]);
    return buffer;
}

} // namespace orvek
