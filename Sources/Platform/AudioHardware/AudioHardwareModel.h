#pragma once

// An in-process audio hardware layer that tests build and drive.
//
// The model is a table of objects (the system object 1, devices and their streams), each with
// properties that hold a value and a settable flag. A test builds devices with addDevice(), which
// fills in the properties the product reads (UID, name, transport, sample rate, alive and running
// flags, stream layouts and stream lists per direction, terminal types, output volume and mute),
// sets the defaults, and then changes anything through the generic property calls. On top of the
// table it offers:
//   - status injection per call: a rule makes matching calls fail with a status, once, a few
//     times or always;
//   - scripted reads: a sequence of values or statuses that successive reads of one property
//     return before the stored value shows again (read-back checks);
//   - a write log: every write attempt with the continuous-clock time of the model's clock (a
//     ManualClock in tests), its value and its status;
//   - a read log: every data read (object calls and the service getter) with its time and status,
//     so a test can see when and how often a value was looked at;
//   - listeners: fireChange() calls the listeners registered for the changed addresses, on their
//     queue, or on the calling thread for a listener added without one (standing in for the
//     layer's own thread); listener registrations can be inspected;
//   - the hardware service functions, through serviceResolver(); each can be made unavailable;
//   - playback streams on the default output, moved by the clock, with their faults and records
//     (output(), AudioOutputModel.h); removing a device fails its streams.
//
// Writes change the stored value but never call listeners by themselves: a test that wants the
// change reported calls fireChange(), or raiseDeviceChange() for a sound server's per-object event.
//
// Sound-server device events (setStreamActivityEvents): as PulseAudio does, a playback stream
// that starts or stops on a device changes the device's running state ('goin') and raises a
// change event for the whole device. Such an event reaches, like the PulseAudio back end, only the
// listeners of properties whose stored value differs from the one seen when the last event (or
// the listener's registration) looked (AudioPropertyChangeTracker). The virtual main volume ('vmvc') exists only behind the
// hardware service functions, as on the platform: the object calls answer unknownProperty for it.
//
// Device and stream numbers are given out from 40 upwards and never reused on their own; a test
// recycles a number by removing a device and adding another with DeviceSetup::id set to it.
//
// Thread-safe: one lock guards the table, and listeners run outside it, so a listener may call the
// model. Create it with std::make_shared (the service functions hold it weakly).

#include "Platform/AudioHardware/AudioHardware.h"
#include "Platform/AudioHardware/AudioOutputModel.h"
#include "Platform/AudioHardware/AudioPropertyChangeTracker.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orvek::platform {

class Clock;

class AudioHardwareModel final : public AudioHardware,
                                 public std::enable_shared_from_this<AudioHardwareModel> {
public:
    // The calls that status injection can fail.
    enum class Call {
        isPropertySettable,
        getPropertyDataSize,
        getPropertyData,
        setPropertyData,
        addPropertyListener,
        removePropertyListener,
        serviceGetPropertyData,
        serviceSetPropertyData,
        serviceIsPropertySettable,
    };

    // Makes matching calls fail with `status`. An absent object, selector or scope matches any.
    // `times` counts the calls to fail; absent means every call from now on.
    struct StatusInjection {
        Call call;
        std::optional<AudioObjectID> object {};
        std::optional<FourCharCode> selector {};
        std::optional<FourCharCode> scope {};
        OSStatus status = AudioHardwareStatus::unspecified;
        std::optional<int> times {};
    };

    // One answer of a scripted read: a value, or a failure status.
    struct ScriptedRead {
        OSStatus status = AudioHardwareStatus::noError;
        AudioPropertyValue value;

        [[nodiscard]] static ScriptedRead of(AudioPropertyValue value)
        {
            return { AudioHardwareStatus::noError, std::move(value) };
        }
        [[nodiscard]] static ScriptedRead failure(OSStatus status) { return { status, {} }; }
    };

    // One write attempt, in the order made.
    struct Write {
        std::chrono::nanoseconds time; // continuous time of the model's clock
        AudioObjectID object = 0;
        AudioPropertyAddress address;
        AudioPropertyValue value;
        bool throughService = false; // made with the hardware service's set function
        OSStatus status = AudioHardwareStatus::noError;
    };

    // One data read (getPropertyData or the service getter), in the order made.
    struct Read {
        std::chrono::nanoseconds time; // continuous time of the model's clock
        AudioObjectID object = 0;
        AudioPropertyAddress address;
        bool throughService = false; // made with the hardware service's get function
        OSStatus status = AudioHardwareStatus::noError;
    };

    struct ListenerRegistration {
        AudioObjectID object = 0;
        AudioPropertyAddress address;
        std::shared_ptr<SerialQueue> queue;
        AudioPropertyListenerBlock listener;
    };

    struct StreamSetup {
        std::uint32_t channels = 1;
        FourCharCode terminalType = 0;
        std::optional<std::uint32_t> latency {}; // 'ltnc', global scope of the stream
    };

    // A device as addDevice() builds it. An absent text leaves its property out (reads of it fail
    // with unknownProperty). Both directions always get a stream layout and a stream list, empty
    // when no streams are given, as the platform reports an output-only device's input side.
    struct DeviceSetup {
        std::optional<AudioObjectID> id {}; // the number to use (it must be free); else the next one
        std::optional<std::string> uid {};
        std::optional<std::string> name {};
        std::optional<std::string> modelUID {};
        FourCharCode transportType = fourCC("bltn");
        double nominalSampleRate = 48000;
        bool isAlive = true;
        bool isRunning = false;
        std::vector<StreamSetup> inputStreams {};
        std::vector<StreamSetup> outputStreams {};
        std::optional<float> volume {}; // 'vmvc' in the output scope, settable
        std::optional<bool> muted {}; // 'mute' in the output scope, settable
        // Output timing, each left out when absent: 'asrt' global, 'ltnc', 'saft' and 'fsiz' in
        // the output scope, 'vfsz' global.
        std::optional<double> actualSampleRate {};
        std::optional<std::uint32_t> outputLatency {};
        std::optional<std::uint32_t> outputSafetyOffset {};
        std::optional<std::uint32_t> outputBufferFrameSize {};
        std::optional<std::uint32_t> variableBufferFrameSizeMaximum {};
    };

    // `clock` stamps the write log; the system clock when null.
    explicit AudioHardwareModel(std::shared_ptr<const Clock> clock = nullptr);

    // Building the table. addDevice() appends the device (and its streams) to the system's device
    // list and returns its number. removeDevice() drops the device, its streams and its listeners
    // from the table and the list; the defaults are left as they are.
    AudioObjectID addDevice(const DeviceSetup& setup);
    void removeDevice(AudioObjectID device);
    void setDefaultInputDevice(AudioObjectID device);
    void setDefaultOutputDevice(AudioObjectID device);
    // The stream numbers of a device in one direction, in order.
    [[nodiscard]] std::vector<AudioObjectID> streams(AudioObjectID device, FourCharCode scope) const;

    // Any property of an existing object, created or replaced.
    void setProperty(AudioObjectID object, const AudioPropertyAddress& address, AudioPropertyValue value,
        bool settable = false);
    void removeProperty(AudioObjectID object, const AudioPropertyAddress& address);
    void setSettable(AudioObjectID object, const AudioPropertyAddress& address, bool settable);
    // The stored value, ignoring injections and scripts.
    [[nodiscard]] std::optional<AudioPropertyValue> property(
        AudioObjectID object, const AudioPropertyAddress& address) const;

    void injectStatus(const StatusInjection& injection);
    void clearInjections();
    // Appends to the property's script.
    void scriptReads(
        AudioObjectID object, const AudioPropertyAddress& address, std::vector<ScriptedRead> reads);

    [[nodiscard]] std::vector<Write> writes() const;
    void clearWrites();

    [[nodiscard]] std::vector<Read> reads() const;
    void clearReads();

    [[nodiscard]] std::vector<ListenerRegistration> listeners() const;
    [[nodiscard]] std::size_t listenerCount(AudioObjectID object, const AudioPropertyAddress& address) const;

    // Calls, once each, the listeners of `object` registered for any of the changed addresses,
    // with `reported` (the changed addresses when absent): a listener with a queue through its
    // queue, one without on this thread before this call returns.
    void fireChange(AudioObjectID object, const std::vector<AudioPropertyAddress>& changed,
        std::optional<std::vector<AudioPropertyAddress>> reported = std::nullopt);

    // A sound server's "this object changed" event: calls, once each, the listeners of `object`'s
    // properties whose stored value changed since last seen (see the header comment).
    void raiseDeviceChange(AudioObjectID object);
    // See the header comment; off unless set.
    void setStreamActivityEvents(bool enabled);

    // Resolves the hardware service functions to this model (holding it weakly); a function made
    // unavailable resolves to an empty function.
    [[nodiscard]] std::shared_ptr<AudioHardwareServiceResolver> serviceResolver();
    void setServiceFunctionAvailable(Call serviceCall, bool available);

    // The playback streams, their faults and what reached the output.
    [[nodiscard]] AudioOutputModel& output() { return *m_output; }

    // AudioHardware.
    bool hasProperty(AudioObjectID object, const AudioPropertyAddress& address) override;
    AudioHardwareResult<bool> isPropertySettable(
        AudioObjectID object, const AudioPropertyAddress& address) override;
    AudioHardwareResult<std::uint32_t> getPropertyDataSize(
        AudioObjectID object, const AudioPropertyAddress& address) override;
    AudioHardwareResult<AudioPropertyValue> getPropertyData(
        AudioObjectID object, const AudioPropertyAddress& address, std::uint32_t dataSize) override;
    OSStatus setPropertyData(
        AudioObjectID object, const AudioPropertyAddress& address, const AudioPropertyValue& value) override;
    OSStatus addPropertyListener(AudioObjectID object, const AudioPropertyAddress& address,
        std::shared_ptr<SerialQueue> queue, AudioPropertyListenerBlock listener) override;
    OSStatus removePropertyListener(AudioObjectID object, const AudioPropertyAddress& address,
        std::shared_ptr<SerialQueue> queue, AudioPropertyListenerBlock listener) override;
    // Fails with badObject when the default output is 0 or not a device of the table.
    AudioHardwareResult<std::shared_ptr<AudioOutputStream>> openDefaultOutputStream(
        const AudioFormat& format) override;

private:
    class ServiceResolver;

    struct Property {
        AudioPropertyValue value;
        bool settable = false;
    };
    struct Object {
        std::map<AudioPropertyAddress, Property> properties;
        std::vector<AudioObjectID> ownedStreams;
    };
    using Key = std::pair<AudioObjectID, AudioPropertyAddress>;

    // All private helpers run with m_mutex held.
    [[nodiscard]] std::size_t listenerCountLocked(AudioObjectID object, const AudioPropertyAddress& address) const;
    [[nodiscard]] std::optional<AudioPropertyValue> storedValue(
        AudioObjectID object, const AudioPropertyAddress& address) const;
    [[nodiscard]] std::optional<OSStatus> takeInjection(
        Call call, AudioObjectID object, const AudioPropertyAddress& address);
    [[nodiscard]] const Property* find(
        AudioObjectID object, const AudioPropertyAddress& address, bool throughService) const;
    // The stored property a call reaches, or the status it fails with: an injected one, badObject
    // or unknownProperty. Service calls reach the properties kept behind the service.
    [[nodiscard]] AudioHardwareResult<Property*> reach(
        Call call, AudioObjectID object, const AudioPropertyAddress& address);
    [[nodiscard]] AudioHardwareResult<AudioPropertyValue> read(
        Call call, AudioObjectID object, const AudioPropertyAddress& address, std::uint32_t dataSize);
    // read() without the log entry.
    [[nodiscard]] AudioHardwareResult<AudioPropertyValue> readValue(
        Call call, AudioObjectID object, const AudioPropertyAddress& address, std::uint32_t dataSize);
    [[nodiscard]] OSStatus write(Call call, AudioObjectID object, const AudioPropertyAddress& address,
        const AudioPropertyValue& value);
    [[nodiscard]] AudioHardwareResult<bool> settable(
        Call call, AudioObjectID object, const AudioPropertyAddress& address);
    [[nodiscard]] AudioObjectID allocateID(std::optional<AudioObjectID> wanted);
    void publishDeviceList();

    std::shared_ptr<const Clock> m_clock;
    mutable std::mutex m_mutex;
    std::map<AudioObjectID, Object> m_objects;
    std::vector<AudioObjectID> m_devices;
    AudioObjectID m_nextID = 40;
    std::vector<StatusInjection> m_injections;
    std::map<Key, std::vector<ScriptedRead>> m_scripts;
    std::vector<Write> m_writes;
    std::vector<Read> m_reads;
    std::vector<ListenerRegistration> m_listeners;
    AudioPropertyChangeTracker m_seen;
    std::set<Call> m_unavailableServiceCalls;
    std::unique_ptr<AudioOutputModel> m_output;
};

} // namespace orvek::platform
