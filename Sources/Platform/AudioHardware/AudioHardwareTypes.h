#pragma once

// The vocabulary of the audio hardware layer: object numbers, statuses, property addresses and the
// values properties hold.
//
// The layer is a table of objects (the system object, devices, streams), each with properties
// addressed by a selector, a scope and an element. Selectors, scopes and the layer's statuses are
// four-character codes (FourCharCode.h). The product always uses element 0, the main element.
//
// Plain values; copy them freely between threads.

#include "Platform/AudioHardware/FourCharCode.h"

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvek::platform {

// The number of a hardware object. Device and stream numbers are given out by the layer and may be
// reused for another device once the first one is gone: a number alone never identifies a device
// for long, its UID does.
using AudioObjectID = std::uint32_t;

// The result of a hardware call: 0 for success, otherwise a four-character code or a small negative
// number, read as a signed 32-bit value.
using OSStatus = std::int32_t;

// The object that stands for the whole audio system (device list, default devices).
inline constexpr AudioObjectID audioSystemObject = 1;
// No object.
inline constexpr AudioObjectID audioObjectUnknown = 0;

// The statuses the layer answers with.
namespace AudioHardwareStatus {
inline constexpr OSStatus noError = 0;
// Unspecified failure.
inline constexpr OSStatus unspecified = static_cast<OSStatus>(fourCC("what"));
// The object does not have the property.
inline constexpr OSStatus unknownProperty = static_cast<OSStatus>(fourCC("who?"));
// The data given or asked for does not fit the property's value.
inline constexpr OSStatus badPropertySize = static_cast<OSStatus>(fourCC("!siz"));
// The property cannot be written.
inline constexpr OSStatus illegalOperation = static_cast<OSStatus>(fourCC("nope"));
// No object has the number.
inline constexpr OSStatus badObject = static_cast<OSStatus>(fourCC("!obj"));
// The operation is not available.
inline constexpr OSStatus unsupportedOperation = static_cast<OSStatus>(fourCC("unop"));
} // namespace AudioHardwareStatus

// The selectors the product reads, writes and listens to.
namespace AudioSelector {
// System object.
inline constexpr FourCharCode devices = fourCC("dev#"); // list of device numbers
inline constexpr FourCharCode defaultInputDevice = fourCC("dIn "); // one device number, 0 for none
inline constexpr FourCharCode defaultOutputDevice = fourCC("dOut"); // one device number, 0 for none
// Devices.
inline constexpr FourCharCode deviceUID = fourCC("uid "); // text, persistent
inline constexpr FourCharCode modelUID = fourCC("muid"); // text
inline constexpr FourCharCode name = fourCC("lnam"); // text
inline constexpr FourCharCode transportType = fourCC("tran"); // four-character code
inline constexpr FourCharCode nominalSampleRate = fourCC("nsrt"); // 64-bit float, Hz
inline constexpr FourCharCode isAlive = fourCC("livn"); // unsigned 32-bit, nonzero is true
inline constexpr FourCharCode isRunningSomewhere = fourCC("goin"); // unsigned 32-bit, nonzero is true
inline constexpr FourCharCode streamConfiguration = fourCC("slay"); // buffer layout, per scope
inline constexpr FourCharCode streams = fourCC("stm#"); // list of stream numbers, per scope
inline constexpr FourCharCode virtualMainVolume = fourCC("vmvc"); // 32-bit float 0 to 1, output scope
inline constexpr FourCharCode mute = fourCC("mute"); // unsigned 32-bit 0 or 1, output scope
inline constexpr FourCharCode actualSampleRate = fourCC("asrt"); // 64-bit float, Hz
// Unsigned 32-bit frames: in the output scope of a device, and in the global scope of a stream.
inline constexpr FourCharCode latency = fourCC("ltnc");
inline constexpr FourCharCode safetyOffset = fourCC("saft"); // unsigned 32-bit frames, per scope
inline constexpr FourCharCode bufferFrameSize = fourCC("fsiz"); // unsigned 32-bit frames, per scope
// Unsigned 32-bit: the largest buffer in frames when the device varies it, else 0.
inline constexpr FourCharCode usesVariableBufferFrameSizes = fourCC("vfsz");
// Streams.
inline constexpr FourCharCode terminalType = fourCC("term"); // four-character code
} // namespace AudioSelector

namespace AudioScope {
inline constexpr FourCharCode global = fourCC("glob");
inline constexpr FourCharCode input = fourCC("inpt");
inline constexpr FourCharCode output = fourCC("outp");
} // namespace AudioScope

// The main element, the only one the product uses.
inline constexpr std::uint32_t audioElementMain = 0;

// One property of an object.
struct AudioPropertyAddress {
    FourCharCode selector = 0;
    FourCharCode scope = AudioScope::global;
    std::uint32_t element = audioElementMain;

    auto operator<=>(const AudioPropertyAddress&) const = default;
};

// The layout of a device's streams in one direction: one buffer per stream, each with its channel
// count. Its byte size is 8 plus 16 per buffer, so an empty layout still has a size.
struct AudioStreamConfiguration {
    std::vector<std::uint32_t> bufferChannelCounts;

    // The channels of all buffers added up (never overflows: 64-bit sum of 32-bit counts).
    [[nodiscard]] std::int64_t totalChannelCount() const;

    bool operator==(const AudioStreamConfiguration&) const = default;
};

// A text property as the layer hands it out: a reference to a string, which may be null.
struct AudioStringValue {
    std::optional<std::string> text;

    bool operator==(const AudioStringValue&) const = default;
};

// The value of a property. Its byte size (dataSize) is what the layer reports for the property:
// 4 for a 32-bit number or float, 8 for a 64-bit float, 8 for a string reference, 4 per element of
// an object list, 8 + 16 per buffer of a stream configuration.
using AudioPropertyValue = std::variant<std::uint32_t, float, double, AudioStringValue,
    std::vector<AudioObjectID>, AudioStreamConfiguration>;

[[nodiscard]] std::uint32_t dataSize(const AudioPropertyValue& value);

} // namespace orvek::platform
