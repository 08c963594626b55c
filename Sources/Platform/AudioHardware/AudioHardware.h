#pragma once

// The audio hardware layer: hardware objects and their properties, read, written and listened to.
//
// The product reaches the machine's audio devices only through this interface: the core audio
// service (device list, default input, output volume and mute), the route monitor and the cue
// player's output boundary monitor. AudioHardwareModel is the in-process table that tests drive.
//
// Calls mirror what the product needs of the platform's hardware layer: whether an object has a
// property, whether it can be written, its size, its value, a write, and listeners added and
// removed with or without a callback queue. Every call that can fail returns a status (0 for
// success); nothing here throws for a hardware failure.
//
// Listeners: a listener is a shared callable, and its identity (the pointer) together with the
// object, the address and the queue names the registration, so removing takes the same four
// values that adding took. With a serial queue, the layer queues each call of the listener on it
// (SerialQueue::async); without one, the layer calls it on a thread of its own (never while
// holding its locks).
// A listener may run after it was removed when its call was already under way or queued, so a
// listener must hold whatever it refers to weakly.
//
// Implementations are safe to call from any thread at the same time. They are never called from
// the real-time audio thread.

#include "Platform/Async/Forward.h"
#include "Platform/AudioHardware/AudioHardwareTypes.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvek::platform {

class AudioFormat;
class AudioOutputStream;

// A status and, when the status is 0, the value. The value is meaningless on failure.
template <typename T> struct AudioHardwareResult {
    OSStatus status = AudioHardwareStatus::noError;
    T value {};

    [[nodiscard]] bool succeeded() const { return status == AudioHardwareStatus::noError; }
};

// Called with the addresses that changed on the object the listener was added to.
using AudioPropertyListener = std::function<void(const std::vector<AudioPropertyAddress>& changed)>;
// A listener as registered; its pointer identifies it.
using AudioPropertyListenerBlock = std::shared_ptr<const AudioPropertyListener>;

[[nodiscard]] inline AudioPropertyListenerBlock makeAudioPropertyListener(AudioPropertyListener listener)
{
    return std::make_shared<const AudioPropertyListener>(std::move(listener));
}

class AudioHardware {
public:
    virtual ~AudioHardware() = default;

    [[nodiscard]] virtual bool hasProperty(AudioObjectID object, const AudioPropertyAddress& address) = 0;
    [[nodiscard]] virtual AudioHardwareResult<bool> isPropertySettable(
        AudioObjectID object, const AudioPropertyAddress& address)
        = 0;
    // The byte size of the property's current value (AudioHardwareTypes.h gives the sizes).
    [[nodiscard]] virtual AudioHardwareResult<std::uint32_t> getPropertyDataSize(
        AudioObjectID object, const AudioPropertyAddress& address)
        = 0;
    // The property's value, given room for dataSize bytes: a list is cut to the elements that fit;
    // any other value that does not fit fails with badPropertySize.
    [[nodiscard]] virtual AudioHardwareResult<AudioPropertyValue> getPropertyData(
        AudioObjectID object, const AudioPropertyAddress& address, std::uint32_t dataSize)
        = 0;
    // Writes the value; it must be of the property's type (else badPropertySize) and the property
    // must be settable (else illegalOperation).
    [[nodiscard]] virtual OSStatus setPropertyData(
        AudioObjectID object, const AudioPropertyAddress& address, const AudioPropertyValue& value)
        = 0;

    // `queue` may be null: the layer then calls the listener on a thread of its own.
    [[nodiscard]] virtual OSStatus addPropertyListener(AudioObjectID object,
        const AudioPropertyAddress& address, std::shared_ptr<SerialQueue> queue,
        AudioPropertyListenerBlock listener)
        = 0;
    // Removes the registration made with the same object, address, queue and listener.
    virtual OSStatus removePropertyListener(AudioObjectID object, const AudioPropertyAddress& address,
        std::shared_ptr<SerialQueue> queue, AudioPropertyListenerBlock listener)
        = 0;

    // A playback stream on the current default output device, not yet started
    // (AudioOutputStream.h). Fails with a status when there is no default output or the output
    // refuses the stream. A real back end provides a stream on the default sink, FLOAT32LE at the
    // given rate and channels, with a corked start, uncork, cork, flush, the played time and a
    // drain callback on its own thread.
    [[nodiscard]] virtual AudioHardwareResult<std::shared_ptr<AudioOutputStream>> openDefaultOutputStream(
        const AudioFormat& format)
        = 0;
};

// Typed reads. A scalar is read with room for exactly one value; a list or a stream configuration
// is read as its size first and then the data with that room, and the status is that of the first
// call that failed. A value of another type than asked for fails with badPropertySize. A string
// reads as absent (with status 0) when the layer hands out a null reference.
[[nodiscard]] AudioHardwareResult<std::uint32_t> readUInt32(
    AudioHardware& hardware, AudioObjectID object, const AudioPropertyAddress& address);
[[nodiscard]] AudioHardwareResult<float> readFloat32(
    AudioHardware& hardware, AudioObjectID object, const AudioPropertyAddress& address);
[[nodiscard]] AudioHardwareResult<double> readFloat64(
    AudioHardware& hardware, AudioObjectID object, const AudioPropertyAddress& address);
[[nodiscard]] AudioHardwareResult<std::optional<std::string>> readString(
    AudioHardware& hardware, AudioObjectID object, const AudioPropertyAddress& address);
[[nodiscard]] AudioHardwareResult<std::vector<AudioObjectID>> readObjectList(
    AudioHardware& hardware, AudioObjectID object, const AudioPropertyAddress& address);
[[nodiscard]] AudioHardwareResult<AudioStreamConfiguration> readStreamConfiguration(
    AudioHardware& hardware, AudioObjectID object, const AudioPropertyAddress& address);

// The hardware service functions behind which the platform keeps the virtual main volume of an
// output device. The product resolves them at run time and must cope with their absence; in this
// system they come from an injected resolver (the model supplies one), never from a symbol lookup.
// Each resolve call returns an empty function when that function is not available.
class AudioHardwareServiceResolver {
public:
    using GetPropertyData = std::function<AudioHardwareResult<AudioPropertyValue>(
        AudioObjectID, const AudioPropertyAddress&, std::uint32_t dataSize)>;
    using SetPropertyData
        = std::function<OSStatus(AudioObjectID, const AudioPropertyAddress&, const AudioPropertyValue&)>;
    using IsPropertySettable
        = std::function<AudioHardwareResult<bool>(AudioObjectID, const AudioPropertyAddress&)>;

    virtual ~AudioHardwareServiceResolver() = default;

    [[nodiscard]] virtual GetPropertyData resolveGetPropertyData() = 0;
    [[nodiscard]] virtual SetPropertyData resolveSetPropertyData() = 0;
    [[nodiscard]] virtual IsPropertySettable resolveIsPropertySettable() = 0;
};

} // namespace orvek::platform
