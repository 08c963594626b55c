#pragma once

// The audio hardware layer on a PulseAudio server (libpulse, threaded main loop). The same client
// works against PipeWire's pulse layer. Tests of the product run on AudioHardwareModel; this back
// end is what the application uses when a server answers.
//
// How the server maps onto the layer's objects:
// - Devices: every sink and every source except monitor sources. The server numbers sinks and
//   sources separately, so a device's number is the server's index plus a base per kind (sinks
//   0x10000000, sources 0x20000000); the server may recycle an index, as the layer allows. Each
//   device has one stream in its direction (number: the device's index plus 0x30000000 for a
//   sink's output stream, 0x40000000 for a source's input stream) and none in the other.
// - Device properties: UID = the server's name; name = its description; model UID = "pulse-card-"
//   + the card's index (devices of one card, such as a Bluetooth headset's two halves, share it;
//   absent without a card); nominal and actual rate, channels (stream layout) from the sample format;
//   alive while the server lists it; running while its state is running; output latency from the
//   sink's latency in frames, safety offset 0, buffer 10 ms of frames, no variable buffer size.
//   Aggregate devices do not exist.
// - Transport from "device.bus": "usb" -> USB, "bluetooth" -> Bluetooth, "pci" or "platform" ->
//   built-in, anything else or nothing -> virtual. So null sinks, pipes without a bus and remap
//   devices are virtual, and the microphone approval refuses them.
// - Stream terminal type from the active port's type, else from "device.form_factor": headphones
//   -> 'hdph', a headset or hands-free -> the USB bidirectional headset code 0x0402, speakers ->
//   'spkr', a microphone -> 'micr'; anything else -> 0 (none).
// - System object: the device list; default input and output from the server's default source
//   and sink (0 when the default is missing or a monitor); the default input can be set.
// - Output volume and mute of a sink: the virtual main volume lives behind the hardware service
//   functions (serviceResolver()): mean channel volume / PA_VOLUME_NORM clamped to 0...1, written
//   to every channel. Mute ('mute', output scope) is read and written directly. Every read is a
//   fresh query to the server, never a cached value.
// - Listeners: from the server's subscription events, which name an object but not what changed
//   (PulseAudio sends a sink change whenever a stream starts or stops on the sink). An event
//   marks its objects: a server change the system object (defaults), a sink or source added or
//   removed the system object (device list) and the device, a change of one the device and its
//   stream (ports). The listener queue then reads every property listened to on a marked object
//   and calls the listeners of those whose value changed since it last looked
//   (AudioPropertyChangeTracker): default devices, rates, volume, mute, running state, latency,
//   terminal type, presence. Listeners run on the queue they were added with, or on a serial
//   queue of this back end, never on the client loop's thread.
// - Playback streams: AudioOutputStreamPulse on the default sink.
//
// Server gone: every call answers badObject, listeners are no longer called, and no call waits
// longer than PulseConnection::operationTimeout (2 s). failureDescription() names the server.
//
// Thread-safe.

#include "Platform/AudioHardware/AudioHardware.h"
#include "Platform/AudioHardware/AudioPropertyChangeTracker.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvek::platform {

class PulseConnection;

class AudioHardwarePulse final : public AudioHardware,
                                 public std::enable_shared_from_this<AudioHardwarePulse> {
public:
    static constexpr AudioObjectID sinkBase = 0x10000000;
    static constexpr AudioObjectID sourceBase = 0x20000000;
    static constexpr AudioObjectID outputStreamBase = 0x30000000;
    static constexpr AudioObjectID inputStreamBase = 0x40000000;

    // Connects to the server (see PulseConnection::connect). Throws PulseConnectionError naming
    // the server when none answers.
    [[nodiscard]] static std::shared_ptr<AudioHardwarePulse> create(
        std::optional<std::string> serverAddress = std::nullopt);
    ~AudioHardwarePulse() override;

    // The transport type for a "device.bus" value (absent: no such property).
    [[nodiscard]] static FourCharCode transportTypeForBus(std::optional<std::string_view> bus);
    // The terminal type for a port type (pa_device_port_type_t, 0 unknown) and "device.form_factor".
    [[nodiscard]] static std::uint32_t terminalTypeFor(
        std::uint32_t portType, std::optional<std::string_view> formFactor);

    [[nodiscard]] const std::shared_ptr<PulseConnection>& connection() const { return m_connection; }
    [[nodiscard]] std::string failureDescription() const;
    // The serial queue that runs listeners added without a queue, drain completions and the input
    // units' format listeners.
    [[nodiscard]] const std::shared_ptr<SerialQueue>& listenerQueue() const { return m_listenerQueue; }
    // The hardware service functions (virtual main volume) of this server.
    [[nodiscard]] std::shared_ptr<AudioHardwareServiceResolver> serviceResolver();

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
    AudioHardwareResult<std::shared_ptr<AudioOutputStream>> openDefaultOutputStream(
        const AudioFormat& format) override;

    // What the server says of one device, fresh. Public for the back end's own streams and units.
    struct Device {
        AudioObjectID id = 0;
        bool isSink = false;
        std::uint32_t index = 0;
        std::string name;
        std::string description;
        double rate = 0;
        std::uint32_t channels = 0;
        std::vector<std::uint32_t> channelVolumes;
        bool muted = false;
        std::optional<std::uint32_t> card;
        std::optional<std::string> bus;
        std::optional<std::string> formFactor;
        std::uint32_t portType = 0;
        bool isMonitor = false;
        bool isRunning = false;
        std::uint64_t latencyMicroseconds = 0;
    };
    [[nodiscard]] std::optional<Device> queryDevice(AudioObjectID id);
    // Sinks, then sources that are not monitors; absent when the server did not answer.
    [[nodiscard]] std::optional<std::vector<Device>> queryDevices();
    // The default source's and sink's names; absent when the server did not answer.
    [[nodiscard]] std::optional<std::pair<std::string, std::string>> queryDefaultNames();

private:
    struct Registration {
        AudioObjectID object;
        AudioPropertyAddress address;
        std::shared_ptr<SerialQueue> queue;
        AudioPropertyListenerBlock listener;
    };
    class ServiceResolver;

    explicit AudioHardwarePulse(std::shared_ptr<PulseConnection> connection);
    [[nodiscard]] AudioHardwareResult<AudioPropertyValue> read(
        AudioObjectID object, const AudioPropertyAddress& address);
    [[nodiscard]] AudioHardwareResult<AudioPropertyValue> readVolume(
        AudioObjectID object, const AudioPropertyAddress& address);
    [[nodiscard]] OSStatus writeVolume(
        AudioObjectID object, const AudioPropertyAddress& address, const AudioPropertyValue& value);
    [[nodiscard]] AudioHardwareResult<bool> volumeSettable(
        AudioObjectID object, const AudioPropertyAddress& address);
    // Loop thread: the server reported an event; marks its objects for the listener queue.
    void handleEvent(std::uint32_t event, std::uint32_t index);
    // Listener queue: reads the listened-to properties of the marked objects and calls the
    // listeners of those that changed.
    void refreshMarkedObjects();
    // A property's value as a listener sees it (the volume through the service functions).
    [[nodiscard]] AudioPropertyChangeTracker::Reading reading(
        AudioObjectID object, const AudioPropertyAddress& address);
    void notify(AudioObjectID object, const std::vector<AudioPropertyAddress>& changed);

    std::shared_ptr<PulseConnection> m_connection;
    std::shared_ptr<SerialQueue> m_listenerQueue;
    mutable std::mutex m_mutex;
    std::vector<Registration> m_registrations;
    bool m_listenersStopped = false;
    // The values last seen of the properties listened to, and the objects an event marked that the
    // listener queue has not looked at yet.
    AudioPropertyChangeTracker m_seen;
    std::set<AudioObjectID> m_marked;
};

} // namespace orvek::platform
