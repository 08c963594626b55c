#pragma once

// The format of PCM audio as the product handles it: sample encoding, rate, channel count and
// whether the channels are interleaved in one buffer or kept in one buffer each.
//
// make() and standard() build the common formats and refuse what cannot describe audio (no
// channels, a rate that is not a finite positive number). A format read from the hardware is
// taken as it comes (AudioFormat(description)): it may have rate 0 or no channels while a device
// changes, and an encoding outside the common ones reads as AudioCommonFormat::otherFormat. The
// callers check what they need before using it.
//
// Plain value, equal when the stream descriptions are equal; copy it freely between threads.

#include "Platform/AudioEngine/AudioStreamDescription.h"

#include <cstdint>
#include <optional>

namespace orvek::platform {

enum class AudioCommonFormat { otherFormat, pcmFormatFloat32, pcmFormatFloat64, pcmFormatInt16, pcmFormatInt32 };

enum class AudioChannelLayout { interleaved, deinterleaved };

class AudioFormat {
public:
    // The format a stream description describes, whatever it holds.
    explicit AudioFormat(const AudioStreamDescription& description);

    // A common format; absent when channelCount is 0, the rate is not finite and above 0, or the
    // encoding is otherFormat.
    [[nodiscard]] static std::optional<AudioFormat> make(
        AudioCommonFormat commonFormat, double sampleRate, std::uint32_t channelCount, AudioChannelLayout layout);
    // 32-bit float, deinterleaved: the platform's standard processing format.
    [[nodiscard]] static std::optional<AudioFormat> standard(double sampleRate, std::uint32_t channelCount);

    [[nodiscard]] const AudioStreamDescription& streamDescription() const { return m_description; }
    [[nodiscard]] AudioCommonFormat commonFormat() const;
    [[nodiscard]] double sampleRate() const { return m_description.sampleRate; }
    [[nodiscard]] std::uint32_t channelCount() const { return m_description.channelsPerFrame; }
    [[nodiscard]] bool isInterleaved() const;
    // 32-bit float deinterleaved.
    [[nodiscard]] bool isStandard() const;
    // Bytes of one sample of one channel (0 for otherFormat).
    [[nodiscard]] std::uint32_t bytesPerSample() const;

    bool operator==(const AudioFormat&) const = default;

private:
    AudioStreamDescription m_description;
};

} // namespace orvek::platform
