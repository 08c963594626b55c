/*
 * Identifies the current default output device and estimates how many milliseconds its last
 * samples need to become audible. Both start from the default device: the route token needs its
 * UID and a rate above 0, while the drain report also adds up latency, safety offset, buffer size
 * and stream latency. Failed reads become empty optionals, and the report decides which of them
 * count as 0 and which force the fixed estimate. No state is kept between calls.
 */
#include "DictationCore/Runner/DictationCuePhysicalOutput.h"

#include <algorithm>
#include <cmath>

namespace orvek {

using namespace platform;

namespace {

AudioPropertyAddress address(FourCharCode selector, FourCharCode scope = AudioScope::global)
{
    return { selector, scope, audioElementMain };
}

std::optional<std::uint32_t> readFrames(AudioHardware& hardware, AudioObjectID object, FourCharCode selector,
    FourCharCode scope)
{
    auto read = readUInt32(hardware, object, address(selector, scope));
    return read.succeeded() ? std::optional(read.value) : std::nullopt;
}

std::optional<AudioObjectID> defaultOutputDevice(AudioHardware& hardware)
{
    auto read = readUInt32(hardware, audioSystemObject, address(AudioSelector::defaultOutputDevice));
    // A read can succeed and still name no device, so the unknown ID is turned into none as well.
    if (!read.succeeded() || read.value == audioObjectUnknown)
        return std::nullopt;
    return read.value;
}

} // namespace

std::optional<std::uint32_t> DictationCuePhysicalOutputDrainPolicy::effectiveBufferFrameSize(
    std::optional<std::uint32_t> fixedFrameSize, std::optional<std::uint32_t> variableFrameSizeMaximum)
{
    // With a fixed size of 512 and a variable maximum of 4096 the result is 4096, the longest
    // buffer that may still have to play out.
    if (fixedFrameSize && variableFrameSizeMaximum)
        return std::max(*fixedFrameSize, *variableFrameSizeMaximum);
    return fixedFrameSize ? fixedFrameSize : variableFrameSizeMaximum;
}

std::optional<std::string> DictationCuePhysicalOutput::readCFStringProperty(
    AudioHardware& hardware, AudioObjectID objectID, FourCharCode selector, FourCharCode scope)
{
    auto read = readString(hardware, objectID, address(selector, scope));
    if (!read.succeeded())
        return std::nullopt;
    return read.value;
}

std::optional<DictationCuePhysicalOutputRouteToken> DictationCuePhysicalOutput::currentPhysicalOutputRouteToken(
    AudioHardware& hardware)
{
    auto device = defaultOutputDevice(hardware);
    if (!device)
        return std::nullopt;
    auto uid = readCFStringProperty(hardware, *device, AudioSelector::deviceUID, AudioScope::global);
    if (!uid || uid->empty())
        return std::nullopt;
    auto rate = readFloat64(hardware, *device, address(AudioSelector::actualSampleRate));
    // The nominal rate is asked for only when the actual rate cannot be read. An actual rate that
    // reads as 0 is not replaced and ends in none below.
    if (!rate.succeeded())
        rate = readFloat64(hardware, *device, address(AudioSelector::nominalSampleRate));
    // Written as a negated comparison so that a NaN rate is refused along with 0 and negative
    // values.
    if (!rate.succeeded() || !(rate.value > 0))
        return std::nullopt;
    return DictationCuePhysicalOutputRouteToken { *device, std::move(*uid), rate.value };
}

std::optional<std::uint32_t> DictationCuePhysicalOutput::maximumOutputStreamLatencyFrames(
    AudioHardware& hardware, AudioObjectID deviceID)
{
    auto streamsAddress = address(AudioSelector::streams, AudioScope::output);
    auto size = hardware.getPropertyDataSize(deviceID, streamsAddress);
    // Fewer bytes than one object ID means the device has no output stream to ask.
    if (!size.succeeded() || size.value < sizeof(AudioObjectID))
        return std::nullopt;
    auto streams = readObjectList(hardware, deviceID, streamsAddress);
    if (!streams.succeeded())
        return std::nullopt;
    std::optional<std::uint32_t> largest;
    for (auto stream : streams.value) {
        // A stream that does not answer is skipped. Streams answering 64, nothing and 32 give 64;
        // a lone answer of 0 gives 0, which differs from none.
        if (auto latency = readFrames(hardware, stream, AudioSelector::latency, AudioScope::global))
            largest = std::max(largest.value_or(0), *latency);
    }
    return largest;
}

DictationCuePhysicalOutputDrainReport DictationCuePhysicalOutput::physicalOutputDrainReport(AudioHardware& hardware)
{
    DictationCuePhysicalOutputDrainReport report;
    report.route = currentPhysicalOutputRouteToken(hardware);
    std::optional<AudioObjectID> device;
    if (report.route) {
        device = report.route->deviceID;
        report.sampleRate = report.route->sampleRate;
    } else if ((device = defaultOutputDevice(hardware))) {
        if (auto rate = readFloat64(hardware, *device, address(AudioSelector::nominalSampleRate)); rate.succeeded())
            report.sampleRate = rate.value;
    }

    if (device) {
        report.deviceLatencyFrames = readFrames(hardware, *device, AudioSelector::latency, AudioScope::output);
        report.safetyOffsetFrames = readFrames(hardware, *device, AudioSelector::safetyOffset, AudioScope::output);
        auto fixed = readFrames(hardware, *device, AudioSelector::bufferFrameSize, AudioScope::output);
        // The output scope is asked first, and the global scope only when that read fails.
        if (!fixed)
            fixed = readFrames(hardware, *device, AudioSelector::bufferFrameSize, AudioScope::global);
        report.variableBufferFrameSizeMaximum
            = readFrames(hardware, *device, AudioSelector::usesVariableBufferFrameSizes, AudioScope::global);
        report.bufferFrameSize = DictationCuePhysicalOutputDrainPolicy::effectiveBufferFrameSize(
            fixed, report.variableBufferFrameSizeMaximum);
        report.streamLatencyFrames = maximumOutputStreamLatencyFrames(hardware, *device);
    }

    // The estimate in milliseconds, kept when the rate or device latency is absent or the rate is
    // not above 0.
    double estimate = 250;
    if (report.sampleRate && report.deviceLatencyFrames && *report.sampleRate > 0) {
        double frames = static_cast<double>(report.safetyOffsetFrames.value_or(0))
            + static_cast<double>(*report.deviceLatencyFrames)
            + static_cast<double>(report.streamLatencyFrames.value_or(0))
            + static_cast<double>(report.bufferFrameSize.value_or(0));
        // The 10 ms are a margin on top of the frame time. At 48000 Hz, 812 frames give about 16.9
        // ms, 26.9 ms with the margin, reported as 27.
        double seconds = frames / *report.sampleRate + 0.010;
        // Keeps the result between 20 ms and 2000 ms. At 48000 Hz, up to 480 frames end at the
        // lower bound.
        estimate = seconds <= 0.020 ? 20 : std::min(seconds, 2.0) * 1000;
    }
    report.milliseconds = static_cast<std::int64_t>(std::ceil(estimate));
    report.usedFallback = !report.sampleRate || !report.deviceLatencyFrames;
    return report;
}

} // namespace orvek
