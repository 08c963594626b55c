/*
 * Translates between the common sample encodings and the low-level stream description, which is
 * the only state a format holds. Building goes one way, from encoding, rate, channels and layout
 * to flags and sizes, and refuses bad input. Reading goes the other way and recomputes the
 * encoding from the description on each call, so a description taken from elsewhere is checked for
 * consistency at that point, not when it is stored.
 */
#include "Platform/AudioEngine/AudioFormat.h"

#include <cmath>

namespace orvek::platform {

namespace {

constexpr std::uint32_t sampleBytes(AudioCommonFormat format)
{
    switch (format) {
    case AudioCommonFormat::pcmFormatFloat32:
    case AudioCommonFormat::pcmFormatInt32:
        return 4;
    case AudioCommonFormat::pcmFormatFloat64:
        return 8;
    case AudioCommonFormat::pcmFormatInt16:
        return 2;
    case AudioCommonFormat::otherFormat:
        break;
    }
    // Zero doubles as the "no known encoding" mark: make() refuses it and bytesPerSample() passes
    // it on.
    return 0;
}

} // namespace

AudioFormat::AudioFormat(const AudioStreamDescription& description)
    : m_description(description)
{
}

std::optional<AudioFormat> AudioFormat::make(
    AudioCommonFormat commonFormat, double sampleRate, std::uint32_t channelCount, AudioChannelLayout layout)
{
    const std::uint32_t bytes = sampleBytes(commonFormat);
    if (bytes == 0 || channelCount == 0 || !std::isfinite(sampleRate) || sampleRate <= 0)
        return std::nullopt;
    // One frame of an interleaved format holds every channel; it must fit the 32-bit frame size.
    const bool interleaved = layout == AudioChannelLayout::interleaved;
    // With 4-byte samples the limit is 1073741823 channels; one more would make 2^32 bytes and
    // wrap to 0. Deinterleaved frames hold one sample, so they need no limit.
    if (interleaved && channelCount > UINT32_MAX / bytes)
        return std::nullopt;

    AudioStreamDescription description;
    description.sampleRate = sampleRate;
    description.formatID = audioFormatLinearPCM;
    description.formatFlags = AudioFormatFlag::isPacked
        | (commonFormat == AudioCommonFormat::pcmFormatFloat32 || commonFormat == AudioCommonFormat::pcmFormatFloat64
                ? AudioFormatFlag::isFloat
                : AudioFormatFlag::isSignedInteger)
        | (interleaved ? 0 : AudioFormatFlag::isNonInterleaved);
    // Stereo 32-bit float gives 8 bytes interleaved but 4 deinterleaved, where the size describes
    // one channel's buffer. commonFormat() relies on this same rule.
    description.bytesPerFrame = interleaved ? bytes * channelCount : bytes;
    description.bytesPerPacket = description.bytesPerFrame;
    description.framesPerPacket = 1;
    description.channelsPerFrame = channelCount;
    description.bitsPerChannel = bytes * 8;
    return AudioFormat(description);
}

std::optional<AudioFormat> AudioFormat::standard(double sampleRate, std::uint32_t channelCount)
{
    return make(AudioCommonFormat::pcmFormatFloat32, sampleRate, channelCount, AudioChannelLayout::deinterleaved);
}

AudioCommonFormat AudioFormat::commonFormat() const
{
    const auto& d = m_description;
    // Rate and channel count are not examined, so a recognised encoding does not mean the format
    // is usable.
    if (d.formatID != audioFormatLinearPCM || (d.formatFlags & AudioFormatFlag::isBigEndian) != 0
        || d.framesPerPacket != 1 || d.bytesPerPacket != d.bytesPerFrame)
        return AudioCommonFormat::otherFormat;
    const bool isFloat = (d.formatFlags & AudioFormatFlag::isFloat) != 0;
    const bool isSigned = (d.formatFlags & AudioFormatFlag::isSignedInteger) != 0;
    AudioCommonFormat candidate = AudioCommonFormat::otherFormat;
    if (isFloat && !isSigned && d.bitsPerChannel == 32)
        candidate = AudioCommonFormat::pcmFormatFloat32;
    else if (isFloat && !isSigned && d.bitsPerChannel == 64)
        candidate = AudioCommonFormat::pcmFormatFloat64;
    else if (!isFloat && isSigned && d.bitsPerChannel == 16)
        candidate = AudioCommonFormat::pcmFormatInt16;
    else if (!isFloat && isSigned && d.bitsPerChannel == 32)
        candidate = AudioCommonFormat::pcmFormatInt32;
    // The frame size must match the layout, or the description lies about where samples are.
    const std::uint64_t bytes = sampleBytes(candidate);
    // Computed in 64 bits because the channel count of a supplied description is unchecked: 2^30
    // channels of 4 bytes would wrap to 0 in 32 bits and wrongly match a frame size of 0.
    const std::uint64_t expectedFrame = isInterleaved() ? bytes * d.channelsPerFrame : bytes;
    if (candidate == AudioCommonFormat::otherFormat || d.bytesPerFrame != expectedFrame)
        return AudioCommonFormat::otherFormat;
    return candidate;
}

bool AudioFormat::isInterleaved() const
{
    // Reads the flag alone, so it gives an answer even when commonFormat() is otherFormat.
    return (m_description.formatFlags & AudioFormatFlag::isNonInterleaved) == 0;
}

bool AudioFormat::isStandard() const
{
    return commonFormat() == AudioCommonFormat::pcmFormatFloat32 && !isInterleaved();
}

std::uint32_t AudioFormat::bytesPerSample() const
{
    return sampleBytes(commonFormat());
}

} // namespace orvek::platform
