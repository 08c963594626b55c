/*
 * Checks a slice's buffers and narrows the variant that AudioInputUnit::getProperty() answers to
 * one expected type; both read functions go through the same template.
 */
#include "Platform/AudioHardware/AudioInputUnit.h"

namespace orvek::platform {

namespace {
template <typename T>
AudioHardwareResult<T> readAs(AudioInputUnit& unit, std::uint32_t propertyID, std::uint32_t scope, std::uint32_t element)
{
    const auto result = unit.getProperty(propertyID, scope, element);
    // A failed read keeps the unit's own status, so callers can tell it from the paramError given
    // below for a value of the wrong type.
    if (!result.succeeded())
        return { result.status, {} };
    if (const auto* value = std::get_if<T>(&result.value))
        return { AudioUnitStatus::noError, *value };
    return { AudioUnitStatus::paramError, {} };
}
} // namespace

bool hasRoomForSlice(const AudioBufferList& data, std::uint32_t frameCount, std::uint32_t channels, bool interleaved) noexcept
{
    const std::size_t bufferCount = interleaved ? 1 : channels;
    // Widened before multiplying, as 32 bits could overflow: 512 frames of 2 channels need 512 * 4
    // * 2 = 4096 bytes in one interleaved buffer, or 2048 in each of two.
    const std::uint64_t bytesPerBuffer = std::uint64_t { frameCount } * 4 * (interleaved ? channels : 1);
    if (data.buffers.size() < bufferCount)
        return false;
    for (std::size_t b = 0; b < bufferCount; ++b) {
        if (!data.buffers[b].data || data.buffers[b].dataByteSize < bytesPerBuffer)
            return false;
    }
    return true;
}

AudioHardwareResult<std::uint32_t> readUnitUInt32(
    AudioInputUnit& unit, std::uint32_t propertyID, std::uint32_t scope, std::uint32_t element)
{
    return readAs<std::uint32_t>(unit, propertyID, scope, element);
}

AudioHardwareResult<AudioStreamDescription> readUnitStreamFormat(
    AudioInputUnit& unit, std::uint32_t scope, std::uint32_t element)
{
    return readAs<AudioStreamDescription>(unit, AudioUnitPropertyID::streamFormat, scope, element);
}

} // namespace orvek::platform
