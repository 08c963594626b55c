/*
 * Typed reads on top of the untyped AudioHardware interface, plus the byte sizes of property
 * values. The scalar and string reads go through readHeld(), which asks for a fixed room and
 * unpacks the expected alternative from the returned variant. The variable-length reads go through
 * readSized(), which first asks for the size and then hands it to readHeld(). Failures travel back
 * as a status with a default-constructed value.
 */
#include "Platform/AudioHardware/AudioHardware.h"

#include <type_traits>

namespace orvek::platform {

std::int64_t AudioStreamConfiguration::totalChannelCount() const
{
    // Summed in 64 bits, so adding many 32-bit counts does not wrap.
    std::int64_t total = 0;
    for (auto channels : bufferChannelCounts)
        total += channels;
    return total;
}

std::uint32_t dataSize(const AudioPropertyValue& value)
{
    return std::visit(
        [](const auto& held) -> std::uint32_t {
            using T = std::decay_t<decltype(held)>;
            // Chosen at compile time for the alternative held. A stream configuration takes 8
            // bytes plus 16 for each buffer, so two buffers give 40, however many channels they
            // carry. A string counts as 8 bytes whatever its length, the same room readString()
            // offers. Types without a case of their own use their C++ size.
            if constexpr (std::is_same_v<T, std::vector<AudioObjectID>>)
                return static_cast<std::uint32_t>(held.size() * sizeof(AudioObjectID));
            else if constexpr (std::is_same_v<T, AudioStreamConfiguration>)
                return static_cast<std::uint32_t>(8 + 16 * held.bufferChannelCounts.size());
            else if constexpr (std::is_same_v<T, AudioStringValue>)
                return 8;
            else
                return sizeof(T);
        },
        value);
}

namespace {

// Reads a value of type Held with the given room and unpacks it.
template <typename Held>
AudioHardwareResult<Held> readHeld(
    AudioHardware& hardware, AudioObjectID object, const AudioPropertyAddress& address, std::uint32_t room)
{
    auto read = hardware.getPropertyData(object, address, room);
    if (!read.succeeded())
        return { read.status, {} };
    // The status was good, but the variant may still hold another type; get_if then gives null and
    // the mismatch is reported as badPropertySize.
    if (auto* held = std::get_if<Held>(&read.value))
        return { AudioHardwareStatus::noError, std::move(*held) };
    return { AudioHardwareStatus::badPropertySize, {} };
}

// Size first, then the data with exactly that room.
template <typename Held>
AudioHardwareResult<Held> readSized(
    AudioHardware& hardware, AudioObjectID object, const AudioPropertyAddress& address)
{
    auto size = hardware.getPropertyDataSize(object, address);
    if (!size.succeeded())
        return { size.status, {} };
    // The property can change between the two calls. A list that grew is cut to the room measured
    // before, while a stream configuration that no longer fits fails with badPropertySize.
    return readHeld<Held>(hardware, object, address, size.value);
}

} // namespace

AudioHardwareResult<std::uint32_t> readUInt32(
    AudioHardware& hardware, AudioObjectID object, const AudioPropertyAddress& address)
{
    return readHeld<std::uint32_t>(hardware, object, address, sizeof(std::uint32_t));
}

AudioHardwareResult<float> readFloat32(
    AudioHardware& hardware, AudioObjectID object, const AudioPropertyAddress& address)
{
    return readHeld<float>(hardware, object, address, sizeof(float));
}

AudioHardwareResult<double> readFloat64(
    AudioHardware& hardware, AudioObjectID object, const AudioPropertyAddress& address)
{
    return readHeld<double>(hardware, object, address, sizeof(double));
}

AudioHardwareResult<std::optional<std::string>> readString(
    AudioHardware& hardware, AudioObjectID object, const AudioPropertyAddress& address)
{
    auto read = readHeld<AudioStringValue>(hardware, object, address, 8);
    // On failure readHeld() returned a default AudioStringValue, so its text can be moved out
    // without a check; callers tell failure from an absent string by the status.
    return { read.status, std::move(read.value.text) };
}

AudioHardwareResult<std::vector<AudioObjectID>> readObjectList(
    AudioHardware& hardware, AudioObjectID object, const AudioPropertyAddress& address)
{
    return readSized<std::vector<AudioObjectID>>(hardware, object, address);
}

AudioHardwareResult<AudioStreamConfiguration> readStreamConfiguration(
    AudioHardware& hardware, AudioObjectID object, const AudioPropertyAddress& address)
{
    return readSized<AudioStreamConfiguration>(hardware, object, address);
}

} // namespace orvek::platform
