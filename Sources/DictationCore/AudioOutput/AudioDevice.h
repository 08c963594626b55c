#pragma once

// The input devices of the machine as the core audio service lists them.
//
// AudioDevice is one input device; DeviceListSnapshot is the list of non-virtual input devices with
// the system default input among them and the time the list was taken. The facade turns them into
// the device dictionaries of the application; the device monitor delivers one snapshot per change.
//
// Plain values; copy them freely between threads.

#include "Platform/AudioHardware/AudioHardwareTypes.h"
#include "Platform/Time/Date.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvek {

struct AudioDevice {
    // The device's hardware object number; the system gives it to another device once this one is
    // gone, so it is not persistent.
    platform::AudioObjectID id = 0;
    // "Unknown Device" when the name cannot be read.
    std::string name;
    // The persistent identifier; empty when it cannot be read.
    std::string uid;
    // Channels of all input streams together; always above 0.
    std::int64_t inputChannelCount = 0;
    // The transport is aggregate ('grup') or virtual ('virt').
    bool isVirtual = false;

    bool operator==(const AudioDevice&) const = default;
};

struct DeviceListSnapshot {
    // The non-virtual input devices, in the order the hardware lists them.
    std::vector<AudioDevice> inputDevices;
    // The element of inputDevices that is the system default input; absent when there is none.
    std::optional<AudioDevice> defaultInputDevice;
    // When the list was taken.
    platform::Date timestamp;

    bool operator==(const DeviceListSnapshot&) const = default;
};

} // namespace orvek

template <> struct std::hash<orvek::AudioDevice> {
    std::size_t operator()(const orvek::AudioDevice& device) const noexcept
    {
        std::size_t seed = std::hash<std::uint32_t> {}(device.id);
        auto mix = [&seed](std::size_t value) {
            seed ^= value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
        };
        mix(std::hash<std::string> {}(device.name));
        mix(std::hash<std::string> {}(device.uid));
        mix(std::hash<std::int64_t> {}(device.inputChannelCount));
        mix(std::hash<bool> {}(device.isVirtual));
        return seed;
    }
};
