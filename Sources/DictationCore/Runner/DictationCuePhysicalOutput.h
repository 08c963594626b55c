#pragma once

// What the cue player reads of the physical output: the identity of the current default output
// (the route token), the estimate of how long the last samples of a sound take to leave it (the
// drain report), and the properties the boundary monitor listens to on each output device.
//
// The reads go straight to the audio hardware layer on every call; nothing is cached, so a changed
// device is seen at once. Every failed read is absorbed: the token becomes none, a report value
// becomes absent and the estimate falls back to 250 ms. Safe from any thread.
//
// What a hardware back end must answer for these reads: 'dOut' (0 when there is no output), 'dev#',
// 'uid ', 'nsrt' or 'asrt', 'ltnc' and 'fsiz', with listeners delivered on the given queue. 'saft',
// 'vfsz' and 'stm#' may answer unknownProperty; the estimate then counts them as 0.

#include "Platform/AudioHardware/AudioHardware.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace orvek {

// The current physical output. Equal when all three fields are equal.
struct DictationCuePhysicalOutputRouteToken {
    platform::AudioObjectID deviceID = 0;
    // Never empty.
    std::string deviceUID;
    // The actual sample rate, else the nominal one; always above 0.
    double sampleRate = 0;

    bool operator==(const DictationCuePhysicalOutputRouteToken&) const = default;
};

struct DictationCuePhysicalOutputDrainReport {
    // The estimate, whole milliseconds rounded up.
    std::int64_t milliseconds = 0;
    std::optional<DictationCuePhysicalOutputRouteToken> route;
    std::optional<double> sampleRate;
    std::optional<std::uint32_t> deviceLatencyFrames;
    std::optional<std::uint32_t> safetyOffsetFrames;
    // The effective size: the larger of the fixed size and the variable maximum.
    std::optional<std::uint32_t> bufferFrameSize;
    std::optional<std::uint32_t> variableBufferFrameSizeMaximum;
    // The largest latency among the device's output streams.
    std::optional<std::uint32_t> streamLatencyFrames;
    // The sample rate or the device latency could not be read.
    bool usedFallback = false;
};

struct DictationCueOutputBoundaryListenerDescriptor {
    platform::FourCharCode selector = 0;
    platform::FourCharCode scope = 0;

    auto operator<=>(const DictationCueOutputBoundaryListenerDescriptor&) const = default;
};

namespace DictationCuePhysicalOutputBoundaryPolicy {
// Listened on every output device, in this order.
inline constexpr std::array<DictationCueOutputBoundaryListenerDescriptor, 7> sameDeviceListenerDescriptors {{
    { platform::AudioSelector::nominalSampleRate, platform::AudioScope::global },
    { platform::AudioSelector::isAlive, platform::AudioScope::global },
    { platform::AudioSelector::streamConfiguration, platform::AudioScope::output },
    { platform::AudioSelector::streams, platform::AudioScope::output },
    { platform::AudioSelector::bufferFrameSize, platform::AudioScope::output },
    { platform::AudioSelector::bufferFrameSize, platform::AudioScope::global },
    { platform::AudioSelector::usesVariableBufferFrameSizes, platform::AudioScope::global },
}};
} // namespace DictationCuePhysicalOutputBoundaryPolicy

namespace DictationCuePhysicalOutputDrainPolicy {
// The larger of the values present, or none when both are absent.
[[nodiscard]] std::optional<std::uint32_t> effectiveBufferFrameSize(
    std::optional<std::uint32_t> fixedFrameSize, std::optional<std::uint32_t> variableFrameSizeMaximum);
} // namespace DictationCuePhysicalOutputDrainPolicy

// The reads themselves.
namespace DictationCuePhysicalOutput {
// None when the default output, its UID or a rate above 0 cannot be read.
[[nodiscard]] std::optional<DictationCuePhysicalOutputRouteToken> currentPhysicalOutputRouteToken(
    platform::AudioHardware& hardware);
// The text at the address (element 0); none for a failed read or a null reference.
[[nodiscard]] std::optional<std::string> readCFStringProperty(platform::AudioHardware& hardware,
    platform::AudioObjectID objectID, platform::FourCharCode selector, platform::FourCharCode scope);
// The largest latency among the device's output streams, or none when none answered.
[[nodiscard]] std::optional<std::uint32_t> maximumOutputStreamLatencyFrames(
    platform::AudioHardware& hardware, platform::AudioObjectID deviceID);
[[nodiscard]] DictationCuePhysicalOutputDrainReport physicalOutputDrainReport(platform::AudioHardware& hardware);
} // namespace DictationCuePhysicalOutput

} // namespace orvek
