#pragma once

// The 40-byte description of a linear PCM stream that the hardware input unit reads and writes as
// its stream-format property: rate, encoding flags, packet and frame sizes, channels and sample
// width. AudioFormat is the checked view of it that the product works with.
//
// Plain value; its layout (one 64-bit float and eight 32-bit words, no padding) is what the unit
// exchanges, so the size is pinned below.

#include "Platform/AudioHardware/FourCharCode.h"

#include <cstdint>

namespace orvek::platform {

struct AudioStreamDescription {
    double sampleRate = 0;
    FourCharCode formatID = 0;
    std::uint32_t formatFlags = 0;
    std::uint32_t bytesPerPacket = 0;
    std::uint32_t framesPerPacket = 0;
    std::uint32_t bytesPerFrame = 0;
    std::uint32_t channelsPerFrame = 0;
    std::uint32_t bitsPerChannel = 0;
    std::uint32_t reserved = 0;

    bool operator==(const AudioStreamDescription&) const = default;
};

static_assert(sizeof(AudioStreamDescription) == 40, "the unit exchanges 40-byte stream descriptions");

// The encoding of linear PCM.
inline constexpr FourCharCode audioFormatLinearPCM = fourCC("lpcm");

// Bits of AudioStreamDescription::formatFlags for linear PCM.
namespace AudioFormatFlag {
inline constexpr std::uint32_t isFloat = 1u << 0;
inline constexpr std::uint32_t isBigEndian = 1u << 1;
inline constexpr std::uint32_t isSignedInteger = 1u << 2;
inline constexpr std::uint32_t isPacked = 1u << 3;
inline constexpr std::uint32_t isNonInterleaved = 1u << 5;
} // namespace AudioFormatFlag

} // namespace orvek::platform
