#pragma once

// What the audio route looked like at one moment, as read from the audio hardware layer.
//
// AudioRouteDeviceSnapshot describes one device; AudioRouteSnapshot is one numbered observation of
// the whole route (device list, default input, default output). The route monitor produces them and
// the microphone capture, the dictation runner and the system-output mute path judge and log them.
// Besides the fields, this header holds the pure rules over them: the microphone approval policy,
// route usability, route-state comparison and the readable texts written into diagnostics.
//
// Plain values: copy them freely between threads; nothing here reads hardware, keeps state or logs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvek {

struct AudioRouteDeviceSnapshot {
    std::uint32_t id = 0; // hardware object number of the device
    std::string uid; // persistent device UID; empty when the hardware gave none
    std::string name; // device name
    std::uint32_t transportType = 0; // transport four-character code; 0 when unreadable
    double nominalSampleRate = 0; // Hz; 0 when unreadable
    std::int64_t inputChannelCount = 0;
    std::int64_t outputChannelCount = 0;
    std::vector<std::uint32_t> inputTerminalTypes; // one per input stream, 0 when unreadable
    std::vector<std::uint32_t> outputTerminalTypes; // one per output stream, 0 when unreadable
    bool isAlive = false;
    bool isRunning = false;

    // Absent when the device is an approved physical microphone, else the one-line reason why the
    // system must not record from it. The rules run in a fixed order and the first that fires wins.
    [[nodiscard]] std::optional<std::string> microphoneSourceRejectionReason() const;

    // The transport as readable text ("built-in", "usb", ...), "0x%08X" for unknown codes.
    [[nodiscard]] std::string transportDescription() const;

    // One stream terminal type as readable text ("microphone", "usb-headphones", ...), "0x%08X"
    // for unknown codes.
    [[nodiscard]] static std::string terminalDescription(std::uint32_t terminalType);

    bool operator==(const AudioRouteDeviceSnapshot&) const = default;
};

struct AudioRouteSnapshot {
    // Raised by one for each new observation: a higher number is a later route.
    std::uint64_t sequence = 0;
    // The hardware's device list, sorted ascending.
    std::vector<std::uint32_t> availableDeviceIDs;
    std::optional<AudioRouteDeviceSnapshot> defaultInputDevice;
    std::optional<AudioRouteDeviceSnapshot> defaultOutputDevice;

    [[nodiscard]] std::optional<std::uint32_t> defaultInputDeviceID() const;
    [[nodiscard]] std::optional<std::uint32_t> defaultOutputDeviceID() const;

    // The default input or the default output travels over Bluetooth or Bluetooth LE.
    [[nodiscard]] bool isBluetooth() const;

    // Both defaults exist, are listed, alive, have a positive sample rate and channels in their
    // direction.
    [[nodiscard]] bool isUsable() const;

    // The one-line route text of diagnostics and error messages, for example
    // "seq=3 devices=4 input=Desk Mic#81{...} output=Speakers#74{...} bluetooth=false usable=true
    // micSourceApproved=true".
    [[nodiscard]] std::string summary() const;

    // Whether the other snapshot shows the same route: same device list in order and the same
    // device route state for both defaults. Sequence numbers are ignored.
    [[nodiscard]] bool hasSameRouteState(const AudioRouteSnapshot& other) const;

    // Same device, transport, sample rate (finite, less than 0.5 Hz apart), channel counts,
    // terminals and alive flag. Name and running flag are ignored. Two absent devices are the same.
    [[nodiscard]] static bool hasSameDeviceRouteState(
        const std::optional<AudioRouteDeviceSnapshot>& lhs, const std::optional<AudioRouteDeviceSnapshot>& rhs);

    // "input=none" for an absent device, else "<direction>=<name>#<id>{transport=...,rate=...,
    // channels=...,terminals=...,alive=...,running=...}". Channels and terminals are the input ones
    // when direction is exactly "input", the output ones otherwise.
    [[nodiscard]] static std::string deviceSummary(
        const std::optional<AudioRouteDeviceSnapshot>& device, std::string_view direction);

    bool operator==(const AudioRouteSnapshot&) const = default;
};

} // namespace orvek
