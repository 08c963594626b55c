#pragma once

// Decoding a whole sound file held in memory into interleaved 32-bit float samples.
//
// decodeAudio() reads CAF, WAV, AIFF and the other containers libsndfile knows, straight from the
// bytes (a virtual file over the buffer: nothing is written to disk and nothing is mapped). The
// bytes come from outside the process, so the decoder refuses a sound whose samples would not fit
// maximumSampleCount instead of allocating what a damaged header claims.
//
// Pure functions of their input; safe on any thread.

#include "Platform/Core/Error.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orvek::platform {

// A decoded sound: frames of `channelCount` interleaved samples at `sampleRate`.
struct DecodedAudio {
    std::vector<float> samples;
    double sampleRate = 0;
    std::uint32_t channelCount = 0;

    [[nodiscard]] std::int64_t frameCount() const
    {
        return channelCount == 0 ? 0 : static_cast<std::int64_t>(samples.size() / channelCount);
    }
    // Seconds.
    [[nodiscard]] double duration() const
    {
        return sampleRate > 0 ? static_cast<double>(frameCount()) / sampleRate : 0;
    }
};

// Why a sound could not be decoded. what() is the user-facing text; for a sound the library could
// not open or read it ends with the library's own description, which libraryMessage() also holds.
class AudioDecodeError : public Error {
public:
    enum class Kind {
        // The library does not recognise the data (unknown container, damaged header).
        unreadable,
        // The header is valid but describes no usable stream (no channels, no rate, too many channels).
        badFormat,
        // The sound holds more samples than the decoder accepts.
        tooLarge,
        // Reading the samples failed part way.
        readFailed,
    };

    AudioDecodeError(Kind kind, std::string libraryMessage);

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] const std::string& libraryMessage() const { return m_libraryMessage; }

private:
    Kind m_kind;
    std::string m_libraryMessage;
};

// The most samples (all channels) a decoded sound may hold: 16 Mi, 64 MiB of floats, several
// minutes of stereo at 48 kHz. Cue sounds are well under a second.
inline constexpr std::int64_t maximumDecodedSampleCount = std::int64_t { 1 } << 24;
// The most channels a decoded sound may have.
inline constexpr std::uint32_t maximumDecodedChannelCount = 32;

// Decodes the whole sound. Throws AudioDecodeError.
[[nodiscard]] DecodedAudio decodeAudio(std::span<const std::uint8_t> bytes);

} // namespace orvek::platform
