// Decodes arbitrary bytes as a sound file: it must either decode or throw AudioDecodeError.

#include "Platform/AudioFiles/DecodedAudio.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        auto decoded = orvek::platform::decodeAudio({ data, size });
        (void)decoded.duration();
    } catch (const orvek::platform::AudioDecodeError&) {
    }
    return 0;
}
