#pragma once

// The hardware input unit: the one object that opens a microphone. A unit is found as a component,
// instantiated, configured through properties addressed by id, scope and element, initialised and
// started; while it runs it calls an input callback on its real-time audio thread once per slice,
// and the callback pulls the slice's samples with render() into a buffer list of the client format.
//
// What a back end must provide (the in-process model, AudioInputUnitModel, and any real back end):
// - the properties below with the given scopes and elements, and the statuses of AudioUnitStatus;
// - an instance that is input-only once EnableIO is 1 on the input scope (element 1) and 0 on the
//   output scope (element 0), bound to the device in CurrentDevice;
// - a host time on every slice's time stamp (flag hostTimeValid): the capture proves its unmute
//   boundary with it and, without host times, cannot tell samples from before a moment from those
//   after it;
// - render() only from inside the input callback, for the callback's own frame count and bus 1;
// - the stream-format listeners called on a thread of the back end whenever the device's format
//   changes (never because the unit was initialised or started).
//
// Threads: every member but render() is called from the owning actor, one call at a time; render()
// runs on the audio thread inside the callback. The input callback and the listener are plain
// function pointers with a reference constant, so the audio thread calls them without allocating.
// The callback must not lock, allocate, log, throw or wait.
//
// Lifetime: stop() returns without waiting for a callback that is still running. dispose() and the
// release of the last reference to an instance wait until no callback of it is running, and no
// callback starts after them; the reference constant must stay valid until then.

#include "Platform/AudioEngine/AudioPCMBuffer.h"
#include "Platform/AudioEngine/AudioStreamDescription.h"
#include "Platform/AudioHardware/AudioHardware.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

namespace orvek::platform {

namespace AudioUnitPropertyID {
inline constexpr std::uint32_t streamFormat = 8; // AudioStreamDescription; input scope: hardware, output scope: client
inline constexpr std::uint32_t maximumFramesPerSlice = 14; // UInt32, global scope
inline constexpr std::uint32_t currentDevice = 2000; // UInt32 device number, global scope
inline constexpr std::uint32_t enableIO = 2003; // UInt32 0 or 1; input scope element 1, output scope element 0
inline constexpr std::uint32_t setInputCallback = 2005; // AudioInputCallbackRecord, global scope
} // namespace AudioUnitPropertyID

namespace AudioUnitScope {
inline constexpr std::uint32_t global = 0;
inline constexpr std::uint32_t input = 1;
inline constexpr std::uint32_t output = 2;
} // namespace AudioUnitScope

// Element (bus) 1 is the input side of the unit, element 0 its output side.
inline constexpr std::uint32_t audioUnitInputElement = 1;
inline constexpr std::uint32_t audioUnitOutputElement = 0;

namespace AudioUnitStatus {
inline constexpr OSStatus noError = 0;
inline constexpr OSStatus paramError = -50;
inline constexpr OSStatus invalidProperty = -10879;
inline constexpr OSStatus invalidElement = -10877;
inline constexpr OSStatus uninitialized = -10867;
inline constexpr OSStatus formatNotSupported = -10868;
inline constexpr OSStatus cannotDoInCurrentContext = -10863;
inline constexpr OSStatus initialized = -10849;
inline constexpr OSStatus invalidPropertyValue = -10851;
inline constexpr OSStatus propertyNotWritable = -10865;
} // namespace AudioUnitStatus

namespace AudioTimeStampFlag {
inline constexpr std::uint32_t sampleTimeValid = 1;
inline constexpr std::uint32_t hostTimeValid = 2;
} // namespace AudioTimeStampFlag

struct AudioTimeStamp {
    double sampleTime = 0;
    std::uint64_t hostTime = 0; // host ticks (HostTime.h); meaningful only with hostTimeValid
    std::uint32_t flags = 0;
};

using AudioUnitRenderActionFlags = std::uint32_t;

// The input callback: a slice of `frameCount` frames is ready on `bus`; `data` is null for input.
using AudioInputCallback = OSStatus (*)(void* refCon, AudioUnitRenderActionFlags* actionFlags,
    const AudioTimeStamp* timeStamp, std::uint32_t bus, std::uint32_t frameCount, AudioBufferList* data);

// The value of setInputCallback: 16 bytes, the function and its reference constant (not retained).
struct AudioInputCallbackRecord {
    AudioInputCallback callback = nullptr;
    void* refCon = nullptr;

    bool operator==(const AudioInputCallbackRecord&) const = default;
};
static_assert(sizeof(AudioInputCallbackRecord) == 16);

class AudioInputUnit;

// Called with the property that changed (id, scope, element) on a thread of the back end.
using AudioUnitPropertyListener = void (*)(
    void* refCon, AudioInputUnit& unit, std::uint32_t propertyID, std::uint32_t scope, std::uint32_t element);

using AudioUnitPropertyValue = std::variant<std::uint32_t, AudioStreamDescription, AudioInputCallbackRecord>;

// Which unit to find.
struct AudioComponentDescription {
    FourCharCode componentType = 0;
    FourCharCode componentSubType = 0;
    FourCharCode componentManufacturer = 0;
    std::uint32_t componentFlags = 0;
    std::uint32_t componentFlagsMask = 0;
};

// The hardware output unit, used input-only.
inline constexpr AudioComponentDescription hardwareInputOutputUnitDescription {
    fourCC("auou"), fourCC("ahal"), fourCC("appl"), 0, 0
};

// A component found by findComponent(); opaque.
struct AudioComponent {
    std::uint32_t id = 0;
};

class AudioInputUnit {
public:
    virtual ~AudioInputUnit() = default;

    [[nodiscard]] virtual AudioHardwareResult<AudioUnitPropertyValue> getProperty(
        std::uint32_t propertyID, std::uint32_t scope, std::uint32_t element)
        = 0;
    [[nodiscard]] virtual OSStatus setProperty(
        std::uint32_t propertyID, std::uint32_t scope, std::uint32_t element, const AudioUnitPropertyValue& value)
        = 0;

    [[nodiscard]] virtual OSStatus initialize() = 0;
    [[nodiscard]] virtual OSStatus uninitialize() = 0;
    [[nodiscard]] virtual OSStatus start() = 0;
    [[nodiscard]] virtual OSStatus stop() = 0;

    // Audio thread, inside the input callback: the slice's samples into `data` (bus 1).
    [[nodiscard]] virtual OSStatus render(AudioUnitRenderActionFlags* actionFlags, const AudioTimeStamp& timeStamp,
        std::uint32_t bus, std::uint32_t frameCount, AudioBufferList& data) noexcept
        = 0;

    [[nodiscard]] virtual OSStatus addPropertyListener(
        std::uint32_t propertyID, AudioUnitPropertyListener listener, void* refCon)
        = 0;
    [[nodiscard]] virtual OSStatus removePropertyListener(
        std::uint32_t propertyID, AudioUnitPropertyListener listener, void* refCon)
        = 0;

    // Releases the instance; after success no call but the destructor may follow.
    [[nodiscard]] virtual OSStatus dispose() = 0;
};

// Finding and instantiating units.
class AudioInputUnitSystem {
public:
    virtual ~AudioInputUnitSystem() = default;

    // The first component matching the description, if any.
    [[nodiscard]] virtual std::optional<AudioComponent> findComponent(const AudioComponentDescription& description) = 0;
    // A new instance into `instance`; a back end may answer 0 and still leave it empty.
    [[nodiscard]] virtual OSStatus newInstance(AudioComponent component, std::shared_ptr<AudioInputUnit>& instance) = 0;
};

// Whether `data` has room for `frameCount` frames of `channels` float channels: one buffer when
// interleaved, one per channel otherwise, each present and large enough. For render(); it neither
// locks nor allocates.
[[nodiscard]] bool hasRoomForSlice(
    const AudioBufferList& data, std::uint32_t frameCount, std::uint32_t channels, bool interleaved) noexcept;

// Typed reads of unit properties; a value of another type fails with paramError.
[[nodiscard]] AudioHardwareResult<std::uint32_t> readUnitUInt32(
    AudioInputUnit& unit, std::uint32_t propertyID, std::uint32_t scope, std::uint32_t element);
[[nodiscard]] AudioHardwareResult<AudioStreamDescription> readUnitStreamFormat(
    AudioInputUnit& unit, std::uint32_t scope, std::uint32_t element);

} // namespace orvek::platform
