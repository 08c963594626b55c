/*
 * Judges and describes route snapshots. Two code tables turn transport and terminal codes into
 * text, and the terminal table also marks which terminals count as microphones; the approval
 * policy uses them for its wording and its verdict. summary() joins the texts of both default
 * devices with the separate verdicts on Bluetooth, usability and approval. Those verdicts are
 * independent, so a usable route can still have a rejected microphone.
 */
#include "DictationCore/AudioOutput/AudioRouteSnapshot.h"

#include "DictationCore/Capture/ActionSkillAudioDiagnostics.h"
#include "Platform/AudioHardware/FourCharCode.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace orvek {

using platform::fourCC;
using platform::hexCodeText;

namespace {

struct TransportEntry {
    std::uint32_t code;
    const char* description;
};

// Being named here does not approve a transport: AirPlay, DisplayPort, HDMI and AVB have a text
// but are absent from approvedTransports, so input over them is rejected. A new transport needs an
// entry in both tables to be readable and accepted.
constexpr TransportEntry transportTable[] = {
    { 0, "unknown" },
    { fourCC("bltn"), "built-in" },
    { fourCC("usb "), "usb" },
    { fourCC("blue"), "bluetooth" },
    { fourCC("blea"), "bluetooth-le" },
    { fourCC("thun"), "thunderbolt" },
    { fourCC("pci "), "pci" },
    { fourCC("1394"), "firewire" },
    { fourCC("ccwd"), "continuity-capture-wired" },
    { fourCC("ccwl"), "continuity-capture-wireless" },
    { fourCC("virt"), "virtual" },
    { fourCC("grup"), "aggregate" },
    { fourCC("airp"), "airplay" },
    { fourCC("dprt"), "display-port" },
    { fourCC("hdmi"), "hdmi" },
    { fourCC("eavb"), "avb" },
};

// Transports over which a device can be a physical microphone of the user.
constexpr std::uint32_t approvedTransports[] = {
    fourCC("bltn"),
    fourCC("usb "),
    fourCC("blue"),
    fourCC("blea"),
    fourCC("thun"),
    fourCC("pci "),
    fourCC("1394"),
    fourCC("ccwd"),
    fourCC("ccwl"),
};

struct TerminalEntry {
    std::uint32_t code;
    const char* description;
    // Read by the approval policy. Code 0 is marked false, so a stream whose terminal type could
    // not be read rejects the device.
    bool isMicrophone;
};

// The numeric codes follow the USB audio terminal-type numbering; the four-character ones are the
// hardware layer's own terminal codes.
constexpr TerminalEntry terminalTable[] = {
    { 0, "unknown", false },
    { fourCC("micr"), "microphone", true },
    { fourCC("hmic"), "headset-microphone", true },
    { fourCC("rmic"), "receiver-microphone", true },
    { fourCC("spkr"), "speaker", false },
    { fourCC("hdph"), "headphones", false },
    { fourCC("rspk"), "receiver-speaker", false },
    { fourCC("lfes"), "lfe-speaker", false },
    { fourCC("line"), "line", false },
    { fourCC("spdf"), "digital-interface", false },
    { 0x0200, "usb-input-undefined", false },
    { 0x0201, "usb-microphone", true },
    { 0x0202, "usb-desktop-microphone", true },
    { 0x0203, "usb-personal-microphone", true },
    { 0x0204, "usb-omnidirectional-microphone", true },
    { 0x0205, "usb-microphone-array", true },
    { 0x0206, "usb-processing-microphone-array", true },
    { 0x0207, "usb-modem-audio", false },
    { 0x0300, "usb-output-undefined", false },
    { 0x0301, "usb-speaker", false },
    { 0x0302, "usb-headphones", false },
    { 0x0303, "usb-head-mounted-display-audio", false },
    { 0x0304, "usb-desktop-speaker", false },
    { 0x0305, "usb-room-speaker", false },
    { 0x0306, "usb-communication-speaker", false },
    { 0x0307, "usb-lfe-speaker", false },
    { 0x0400, "usb-bidirectional-undefined", false },
    { 0x0401, "usb-bidirectional-handset", true },
    { 0x0402, "usb-bidirectional-headset", true },
    // Without echo reduction a speakerphone may feed the speaker's output back as input.
    { 0x0403, "usb-speakerphone-without-echo-reduction", false },
    { 0x0404, "usb-echo-suppressing-speakerphone", true },
    { 0x0405, "usb-echo-cancelling-speakerphone", true },
};

// Gives nullptr for an unlisted code, which callers must test. A found entry lives in the static
// table, so the pointer stays valid.
const TerminalEntry* findTerminal(std::uint32_t code)
{
    for (const auto& entry : terminalTable) {
        if (entry.code == code)
            return &entry;
    }
    return nullptr;
}

// Unlisted codes count as non-microphones, so a new terminal type is rejected until the table has
// it.
bool isMicrophoneTerminal(std::uint32_t code)
{
    const auto* entry = findTerminal(code);
    return entry && entry->isMicrophone;
}

bool isBluetoothTransport(std::uint32_t code)
{
    return code == fourCC("blue") || code == fourCC("blea");
}

// The nominal rate as a whole number, halves away from zero. Rates that are not finite or do not
// fit a 64-bit integer are written without converting, so a broken hardware reading still gives a
// readable line instead of undefined behaviour.
std::string rateText(double rate)
{
    if (std::isnan(rate))
        return "nan";
    if (std::isinf(rate))
        return rate > 0 ? "inf" : "-inf";
    double rounded = std::round(rate);
    // The bounds are -2^63 and 2^63, both exact as doubles. The upper one is excluded because the
    // largest 64-bit integer is 2^63 - 1, and converting 2^63 itself would overflow. An ordinary
    // rate such as 44100.5 is written as 44101.
    if (rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0)
        return std::to_string(static_cast<long long>(rounded));
    // The largest finite double has 309 digits; with a sign and the terminator it needs 311 bytes,
    // so the buffer cannot truncate it.
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%.0f", rounded);
    return buffer;
}

bool contains(const std::vector<std::uint32_t>& list, std::uint32_t value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

} // namespace

// Looks only at UID, channels, transport and terminals. Whether the device is alive, listed or has
// a valid rate is not judged here, so callers that need this test it themselves, as
// materiallyChangesInput() does.
std::optional<std::string> AudioRouteDeviceSnapshot::microphoneSourceRejectionReason() const
{
    if (uid.empty())
        return "input device has no persistent UID";
    if (inputChannelCount < 1)
        return "input device has no input channels";

    // This test and the next two give a more specific reason. Their codes are not in
    // approvedTransports either, so removing them would change the text but not the verdict.
    if (transportType == 0)
        return "input transport is unknown";
    if (transportType == fourCC("virt"))
        return "virtual input devices may be system-audio loopbacks";
    if (transportType == fourCC("grup"))
        return "aggregate input devices may contain system-audio channels";
    if (std::find(std::begin(approvedTransports), std::end(approvedTransports), transportType)
        == std::end(approvedTransports))
        return "input transport " + transportDescription() + " is not an approved microphone transport";

    // Must come before the loop, which would find nothing to reject in an empty list and so
    // approve the device.
    if (inputTerminalTypes.empty())
        return "input stream terminal provenance is unavailable";

    // Collects each offending stream instead of stopping at the first. Terminals microphone, line
    // and 0 give "line,unknown", and one such stream is enough to refuse the whole device.
    std::string rejected;
    for (auto terminal : inputTerminalTypes) {
        if (isMicrophoneTerminal(terminal))
            continue;
        if (!rejected.empty())
            rejected += ',';
        rejected += terminalDescription(terminal);
    }
    if (rejected.empty())
        return std::nullopt;
    return "input contains non-microphone stream terminals: " + rejected;
}

std::string AudioRouteDeviceSnapshot::transportDescription() const
{
    // Code 0 has its own entry, so an unreadable transport reads "unknown" and not as hexadecimal.
    for (const auto& entry : transportTable) {
        if (entry.code == transportType)
            return entry.description;
    }
    return hexCodeText(transportType);
}

std::string AudioRouteDeviceSnapshot::terminalDescription(std::uint32_t terminalType)
{
    if (const auto* entry = findTerminal(terminalType))
        return entry->description;
    return hexCodeText(terminalType);
}

std::optional<std::uint32_t> AudioRouteSnapshot::defaultInputDeviceID() const
{
    if (!defaultInputDevice)
        return std::nullopt;
    return defaultInputDevice->id;
}

std::optional<std::uint32_t> AudioRouteSnapshot::defaultOutputDeviceID() const
{
    if (!defaultOutputDevice)
        return std::nullopt;
    return defaultOutputDevice->id;
}

// One side is enough: a built-in microphone with Bluetooth headphones gives true. An absent
// default counts as not Bluetooth.
bool AudioRouteSnapshot::isBluetooth() const
{
    return (defaultInputDevice && isBluetoothTransport(defaultInputDevice->transportType))
        || (defaultOutputDevice && isBluetoothTransport(defaultOutputDevice->transportType));
}

// Microphone approval plays no part, so a route with a virtual input device can be usable.
bool AudioRouteSnapshot::isUsable() const
{
    if (!defaultInputDevice || !defaultOutputDevice)
        return false;
    const auto& input = *defaultInputDevice;
    const auto& output = *defaultOutputDevice;
    if (!contains(availableDeviceIDs, input.id) || !contains(availableDeviceIDs, output.id))
        return false;
    // A NaN rate fails the comparison and so counts as unusable.
    return input.isAlive && input.nominalSampleRate > 0 && input.inputChannelCount >= 1 && output.isAlive
        && output.nominalSampleRate > 0 && output.outputChannelCount > 0;
}

std::string AudioRouteSnapshot::summary() const
{
    // A missing input is reported as not approved. The reason for a rejection does not appear in
    // the line.
    bool micSourceApproved = defaultInputDevice && !defaultInputDevice->microphoneSourceRejectionReason();
    std::string text = "seq=" + std::to_string(sequence);
    text += " devices=" + std::to_string(availableDeviceIDs.size());
    // The direction must be spelled exactly "input", since deviceSummary() uses it both as the
    // label and to choose channels and terminals.
    text += ' ' + deviceSummary(defaultInputDevice, "input");
    text += ' ' + deviceSummary(defaultOutputDevice, "output");
    text += std::string(" bluetooth=") + diagnosticFlag(isBluetooth());
    text += std::string(" usable=") + diagnosticFlag(isUsable());
    text += std::string(" micSourceApproved=") + diagnosticFlag(micSourceApproved);
    return text;
}

bool AudioRouteSnapshot::hasSameRouteState(const AudioRouteSnapshot& other) const
{
    // Vector equality depends on order, so this relies on both lists being sorted: {74, 81} and
    // {81, 74} would count as different routes.
    return availableDeviceIDs == other.availableDeviceIDs
        && hasSameDeviceRouteState(defaultInputDevice, other.defaultInputDevice)
        && hasSameDeviceRouteState(defaultOutputDevice, other.defaultOutputDevice);
}

// Not a strict equality. A rate that is not finite matches nothing, not even itself, so a device
// with a NaN rate looks changed on each comparison. The tolerance also does not chain: 48000
// matches 48000.4 and that matches 48000.8, but 48000 does not match 48000.8.
bool AudioRouteSnapshot::hasSameDeviceRouteState(
    const std::optional<AudioRouteDeviceSnapshot>& lhs, const std::optional<AudioRouteDeviceSnapshot>& rhs)
{
    // Two absent devices match and one alone does not; past this point both can be dereferenced.
    if (!lhs || !rhs)
        return !lhs && !rhs;
    // Rates get a tolerance so that rounding noise between two reads of one unchanged device is not
    // taken for a route change.
    return lhs->id == rhs->id && lhs->uid == rhs->uid && lhs->transportType == rhs->transportType
        && std::isfinite(lhs->nominalSampleRate) && std::isfinite(rhs->nominalSampleRate)
        && std::fabs(lhs->nominalSampleRate - rhs->nominalSampleRate) < 0.5
        && lhs->inputChannelCount == rhs->inputChannelCount && lhs->outputChannelCount == rhs->outputChannelCount
        && lhs->inputTerminalTypes == rhs->inputTerminalTypes
        && lhs->outputTerminalTypes == rhs->outputTerminalTypes && lhs->isAlive == rhs->isAlive;
}

std::string AudioRouteSnapshot::deviceSummary(
    const std::optional<AudioRouteDeviceSnapshot>& device, std::string_view direction)
{
    std::string text(direction);
    if (!device)
        return text + "=none";
    bool isInput = direction == "input";
    const auto& terminals = isInput ? device->inputTerminalTypes : device->outputTerminalTypes;
    std::string terminalText;
    for (auto terminal : terminals) {
        if (!terminalText.empty())
            terminalText += ',';
        terminalText += AudioRouteDeviceSnapshot::terminalDescription(terminal);
    }
    // Gives for example "input=Desk
    // Mic#81{transport=usb,rate=48000,channels=1,terminals=usb-microphone,alive=true,running=false}".
    // The name is inserted unescaped, so the line is for reading and not for parsing. The UID is
    // left out, and a device without terminals shows an empty value after "terminals=".
    text += '=' + device->name + '#' + std::to_string(device->id);
    text += "{transport=" + device->transportDescription();
    text += ",rate=" + rateText(device->nominalSampleRate);
    text += ",channels=" + std::to_string(isInput ? device->inputChannelCount : device->outputChannelCount);
    text += ",terminals=" + terminalText;
    text += std::string(",alive=") + diagnosticFlag(device->isAlive);
    text += std::string(",running=") + diagnosticFlag(device->isRunning);
    text += '}';
    return text;
}

} // namespace orvek
