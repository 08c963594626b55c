/*
 * Answers property reads, writes and listener registrations on audio object ids by asking a
 * PulseAudio server each time, so device values are not cached between calls. An id carries a
 * device kind in its top bits and the PulseAudio index below; read() and readVolume() split it,
 * fetch the device through a blocking request and translate the fields. Setters check first that
 * the property can be set, then run one operation and turn its outcome into a status. Server
 * events take the opposite path: handleEvent() marks objects on the loop's thread,
 * refreshMarkedObjects() reads them again on the listener queue, and notify() calls the listeners
 * whose values changed. The mutex guards registrations, marks, last seen values and the stop flag,
 * and is not held across a server request.
 */
#include "Platform/AudioHardware/AudioHardwarePulse.h"

#include "Platform/Async/SerialQueue.h"
#include "Platform/AudioEngine/AudioFormat.h"
#include "Platform/AudioHardware/AudioOutputStreamPulse.h"
#include "Platform/AudioHardware/PulseConnection.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <pulse/introspect.h>
#include <pulse/subscribe.h>
#include <pulse/volume.h>

namespace orvek::platform {

namespace {

using Status = OSStatus;
namespace S = AudioHardwareStatus;

// The top four bits of an id hold its kind and the low 28 bits the PulseAudio index. Ids are built
// by adding a base and an index, which can be split again only while the index stays below 2^28.
constexpr AudioObjectID kindMask = 0xF0000000;
constexpr AudioObjectID indexMask = 0x0FFFFFFF;

AudioPropertyAddress globalAddress(FourCharCode selector)
{
    return { selector, AudioScope::global, audioElementMain };
}
AudioPropertyAddress outputScope(FourCharCode selector)
{
    return { selector, AudioScope::output, audioElementMain };
}

// Copies the text, because the list belongs to PulseAudio and goes away once the callback returns.
// A null list and a missing key both give an empty optional.
std::optional<std::string> property(pa_proplist* list, const char* key)
{
    if (const char* value = list ? pa_proplist_gets(list, key) : nullptr)
        return std::string(value);
    return std::nullopt;
}

// The query of one device or of a list, filled on the loop's thread.
struct DeviceQuery {
    // Must be set before the operation starts, since the callbacks end the wait through it.
    PulseConnection::Request* request = nullptr;
    std::vector<AudioHardwarePulse::Device> devices;
};

// A template because pa_sink_info and pa_source_info are unrelated types that happen to share
// these field names. What differs between them, such as the state and the id base, is filled in by
// the callers.
template <typename Info> void fillCommon(AudioHardwarePulse::Device& device, const Info& info)
{
    device.index = info.index;
    device.name = info.name ? info.name : "";
    device.description = info.description ? info.description : device.name;
    device.rate = info.sample_spec.rate;
    device.channels = info.sample_spec.channels;
    for (std::uint8_t c = 0; c < info.volume.channels; ++c)
        device.channelVolumes.push_back(info.volume.values[c]);
    device.muted = info.mute != 0;
    // A device without a card leaves the optional empty, and read() then reports the model UID as
    // an unknown property.
    if (info.card != PA_INVALID_INDEX)
        device.card = info.card;
    device.bus = property(info.proplist, "device.bus");
    device.formFactor = property(info.proplist, "device.form_factor");
    // Without an active port the type is 0, which matches no case in terminalTypeFor(), so the
    // form factor decides there.
    device.portType = info.active_port ? info.active_port->type : 0;
    device.latencyMicroseconds = info.latency;
}

// PulseAudio calls this once for each sink with eol at 0, then once more with a nonzero eol for
// the end or an error. Only that last call completes the request. An index that does not exist
// produces just the error call, so the query ends with no devices.
void onSink(pa_context*, const pa_sink_info* info, int eol, void* userdata)
{
    auto& query = *static_cast<DeviceQuery*>(userdata);
    if (eol != 0 || !info) {
        query.request->complete();
        return;
    }
    AudioHardwarePulse::Device device;
    device.isSink = true;
    fillCommon(device, *info);
    device.id = AudioHardwarePulse::sinkBase + info->index;
    device.isRunning = info->state == PA_SINK_RUNNING;
    query.devices.push_back(std::move(device));
}

void onSource(pa_context*, const pa_source_info* info, int eol, void* userdata)
{
    auto& query = *static_cast<DeviceQuery*>(userdata);
    if (eol != 0 || !info) {
        query.request->complete();
        return;
    }
    AudioHardwarePulse::Device device;
    fillCommon(device, *info);
    device.id = AudioHardwarePulse::sourceBase + info->index;
    // Each sink offers a monitor source that records what it plays. The flag lets the queries keep
    // those out of the input devices.
    device.isMonitor = info->monitor_of_sink != PA_INVALID_INDEX;
    device.isRunning = info->state == PA_SOURCE_RUNNING;
    query.devices.push_back(std::move(device));
}

struct SuccessQuery {
    PulseConnection::Request* request = nullptr;
    bool success = false;
};

// The result is stored before complete(), because the query sits on the stack of the thread
// waiting in runSuccess() and must not be touched once that thread can go on.
void onSuccess(pa_context*, int success, void* userdata)
{
    auto& query = *static_cast<SuccessQuery*>(userdata);
    query.success = success != 0;
    query.request->complete();
}

// Runs one operation whose callback reports success.
Status runSuccess(PulseConnection& connection, const std::function<pa_operation*(SuccessQuery&)>& start)
{
    SuccessQuery query;
    bool answered = connection.request([&](PulseConnection::Request& r) {
        query.request = &r;
        return start(query);
    });
    // No answer at all counts as a lost object, while an answer of failure means that the server
    // refused the operation.
    if (!answered)
        return S::badObject;
    return query.success ? S::noError : S::illegalOperation;
}

// A value handed out with room for `room` bytes: an object list is cut to what fits, anything
// else that does not fit is refused.
AudioHardwareResult<AudioPropertyValue> fittedToRoom(AudioPropertyValue value, std::uint32_t room)
{
    // The minimum keeps resize() from padding the list with zero ids when there is room to spare.
    // With four-byte ids and room for 10 bytes, 10 / 4 gives 2, so a list of three loses its last
    // id and still succeeds; room 0 gives an empty list.
    if (auto* list = std::get_if<std::vector<AudioObjectID>>(&value)) {
        list->resize(std::min<std::size_t>(list->size(), room / sizeof(AudioObjectID)));
        return { S::noError, std::move(value) };
    }
    if (dataSize(value) > room)
        return { S::badPropertySize, {} };
    return { S::noError, std::move(value) };
}

} // namespace

// MARK: Mapping

FourCharCode AudioHardwarePulse::transportTypeForBus(std::optional<std::string_view> bus)
{
    // An empty optional compares unequal to every string, so a device that names no bus ends up as
    // virtual, like one with an unlisted bus.
    if (bus == "usb")
        return fourCC("usb ");
    if (bus == "bluetooth")
        return fourCC("blue");
    if (bus == "pci" || bus == "platform")
        return fourCC("bltn");
    return fourCC("virt");
}

// The active port is asked first because it follows what is plugged in, while the form factor
// describes the device as a whole. A speaker port on a device with form factor "headset" therefore
// gives the speaker type. If neither is recognised the result is 0.
std::uint32_t AudioHardwarePulse::terminalTypeFor(
    std::uint32_t portType, std::optional<std::string_view> formFactor)
{
    constexpr std::uint32_t headset = 0x0402;
    switch (portType) {
    case PA_DEVICE_PORT_TYPE_HEADPHONES:
        return fourCC("hdph");
    case PA_DEVICE_PORT_TYPE_HEADSET:
    case PA_DEVICE_PORT_TYPE_HANDSFREE:
        return headset;
    case PA_DEVICE_PORT_TYPE_SPEAKER:
        return fourCC("spkr");
    case PA_DEVICE_PORT_TYPE_MIC:
        return fourCC("micr");
    default:
        break;
    }
    if (formFactor == "headphone")
        return fourCC("hdph");
    if (formFactor == "headset" || formFactor == "hands-free")
        return headset;
    if (formFactor == "speaker")
        return fourCC("spkr");
    if (formFactor == "microphone")
        return fourCC("micr");
    return 0;
}

// MARK: Creation

class AudioHardwarePulse::ServiceResolver final : public AudioHardwareServiceResolver {
public:
    // Holds the hardware weakly, so neither the resolver nor the functions it hands out keep it
    // alive.
    explicit ServiceResolver(std::weak_ptr<AudioHardwarePulse> hardware)
        : m_hardware(std::move(hardware))
    {
    }
    GetPropertyData resolveGetPropertyData() override
    {
        // The function captures its own weak pointer and can outlive the resolver. Locking it on
        // each call keeps the hardware alive for that call, and a call made after it has gone
        // answers badObject.
        return [weak = m_hardware](AudioObjectID object, const AudioPropertyAddress& address,
                   std::uint32_t room) -> AudioHardwareResult<AudioPropertyValue> {
            auto hardware = weak.lock();
            if (!hardware)
                return { S::badObject, {} };
            auto read = hardware->readVolume(object, address);
            // A failed read is passed on unchanged so that its status survives; only a real value
            // is measured against the room.
            return read.succeeded() ? fittedToRoom(std::move(read.value), room) : read;
        };
    }
    SetPropertyData resolveSetPropertyData() override
    {
        return [weak = m_hardware](AudioObjectID object, const AudioPropertyAddress& address,
                   const AudioPropertyValue& value) {
            auto hardware = weak.lock();
            return hardware ? hardware->writeVolume(object, address, value) : S::badObject;
        };
    }
    IsPropertySettable resolveIsPropertySettable() override
    {
        return [weak = m_hardware](
                   AudioObjectID object, const AudioPropertyAddress& address) -> AudioHardwareResult<bool> {
            auto hardware = weak.lock();
            if (!hardware)
                return { S::badObject, false };
            return hardware->volumeSettable(object, address);
        };
    }

private:
    std::weak_ptr<AudioHardwarePulse> m_hardware;
};

// Handlers are installed in create() and not here, because a weak pointer to the object exists
// only after a shared pointer owns it.
AudioHardwarePulse::AudioHardwarePulse(std::shared_ptr<PulseConnection> connection)
    : m_connection(std::move(connection))
    , m_listenerQueue(std::make_shared<SerialQueue>("com.mivoscorp.orvek.audio-hardware.pulse-listeners"))
{
}

std::shared_ptr<AudioHardwarePulse> AudioHardwarePulse::create(std::optional<std::string> serverAddress)
{
    auto hardware = std::shared_ptr<AudioHardwarePulse>(
        new AudioHardwarePulse(PulseConnection::connect(std::move(serverAddress))));
    std::weak_ptr<AudioHardwarePulse> weak = hardware;
    // Once the connection is lost the flag stays set, since nothing here clears it. From then on
    // handleEvent() queues no more refreshes and notify() no more calls.
    hardware->m_connection->setDisconnectHandler([weak] {
        if (auto self = weak.lock()) {
            std::lock_guard lock(self->m_mutex);
            self->m_listenersStopped = true;
        }
    });
    // The destructor unsubscribes before this object goes, so the loop never calls a dead handler;
    // the raw pointer avoids a cycle through the connection.
    auto* self = hardware.get();
    // When the subscription is refused, the exception releases the shared pointer, so the
    // destructor still runs and unsubscribes.
    if (!hardware->m_connection->subscribe(
            [self](std::uint32_t event, std::uint32_t index) { self->handleEvent(event, index); }))
        throw PulseConnectionError("The PulseAudio server " + hardware->m_connection->serverDescription()
            + " refused the subscription to device events.");
    return hardware;
}

AudioHardwarePulse::~AudioHardwarePulse()
{
    // Streams may keep the connection (and its loop) running after this object is gone.
    m_connection->unsubscribe();
}

std::string AudioHardwarePulse::failureDescription() const
{
    return m_connection->failureDescription();
}

std::shared_ptr<AudioHardwareServiceResolver> AudioHardwarePulse::serviceResolver()
{
    return std::make_shared<ServiceResolver>(weak_from_this());
}

// MARK: Queries

std::optional<AudioHardwarePulse::Device> AudioHardwarePulse::queryDevice(AudioObjectID id)
{
    // An id of sinkBase + 3 splits into the sink kind and index 3. Stream ids have another kind
    // and are turned away here, so callers convert them to a device id first.
    auto kind = id & kindMask;
    auto index = id & indexMask;
    if (kind != sinkBase && kind != sourceBase)
        return std::nullopt;
    DeviceQuery query;
    auto* context = m_connection->context();
    bool answered = m_connection->request([&](PulseConnection::Request& r) {
        query.request = &r;
        return kind == sinkBase ? pa_context_get_sink_info_by_index(context, index, onSink, &query)
                                : pa_context_get_source_info_by_index(context, index, onSource, &query);
    });
    // Monitors are hidden here as well as in queryDevices(), so an id built by hand cannot reach a
    // source that the device list leaves out.
    if (!answered || query.devices.empty() || query.devices.front().isMonitor)
        return std::nullopt;
    return std::move(query.devices.front());
}

// The lists come from two requests, one after the other, so a device may appear or vanish in
// between. An empty optional means that a request failed; an empty vector means that the server
// answered and has no devices to show.
std::optional<std::vector<AudioHardwarePulse::Device>> AudioHardwarePulse::queryDevices()
{
    auto* context = m_connection->context();
    DeviceQuery sinks;
    DeviceQuery sources;
    if (!m_connection->request([&](PulseConnection::Request& r) {
            sinks.request = &r;
            return pa_context_get_sink_info_list(context, onSink, &sinks);
        }))
        return std::nullopt;
    if (!m_connection->request([&](PulseConnection::Request& r) {
            sources.request = &r;
            return pa_context_get_source_info_list(context, onSource, &sources);
        }))
        return std::nullopt;
    auto devices = std::move(sinks.devices);
    for (auto& source : sources.devices) {
        if (!source.isMonitor)
            devices.push_back(std::move(source));
    }
    return devices;
}

// The pair holds the source name first and the sink name second, that is, input before output.
// Callers rely on this order.
std::optional<std::pair<std::string, std::string>> AudioHardwarePulse::queryDefaultNames()
{
    struct ServerQuery {
        PulseConnection::Request* request = nullptr;
        std::string source;
        std::string sink;
    } query;
    bool answered = m_connection->request([&](PulseConnection::Request& r) {
        query.request = &r;
        return pa_context_get_server_info(
            m_connection->context(),
            [](pa_context*, const pa_server_info* info, void* userdata) {
                // The lambda captures nothing so that it can serve as a C callback, and gets the
                // query through userdata. Missing server info leaves both names empty but still
                // completes the request, as otherwise the caller would go on waiting.
                auto& q = *static_cast<ServerQuery*>(userdata);
                if (info) {
                    q.source = info->default_source_name ? info->default_source_name : "";
                    q.sink = info->default_sink_name ? info->default_sink_name : "";
                }
                q.request->complete();
            },
            &query);
    });
    if (!answered)
        return std::nullopt;
    return std::make_pair(query.source, query.sink);
}

// MARK: Properties

AudioHardwareResult<AudioPropertyValue> AudioHardwarePulse::read(
    AudioObjectID object, const AudioPropertyAddress& address)
{
    if (!m_connection->isConnected())
        return { S::badObject, {} };
    const auto selector = address.selector;
    const auto scope = address.scope;
    // Channels have no elements of their own here; only the main element answers.
    if (address.element != audioElementMain)
        return { S::unknownProperty, {} };

    if (object == audioSystemObject) {
        if (address == globalAddress(AudioSelector::devices)) {
            auto devices = queryDevices();
            if (!devices)
                return { S::badObject, {} };
            std::vector<AudioObjectID> ids;
            for (const auto& device : *devices)
                ids.push_back(device.id);
            return { S::noError, std::move(ids) };
        }
        if (address == globalAddress(AudioSelector::defaultInputDevice)
            || address == globalAddress(AudioSelector::defaultOutputDevice)) {
            auto names = queryDefaultNames();
            // The device list is requested only if the names arrived, so a failure of either
            // request ends in the same badObject.
            auto devices = names ? queryDevices() : std::nullopt;
            if (!devices)
                return { S::badObject, {} };
            bool input = selector == AudioSelector::defaultInputDevice;
            const auto& wanted = input ? names->first : names->second;
            for (const auto& device : *devices) {
                // The kind is compared along with the name: for the input device, input is true
                // and only entries with isSink false qualify.
                if (device.isSink != input && device.name == wanted)
                    return { S::noError, device.id };
            }
            // A default that matches no listed device is a successful answer of "unknown", not an
            // error. This happens when the server's default source is a monitor, because
            // queryDevices() drops those.
            return { S::noError, audioObjectUnknown };
        }
        return { S::unknownProperty, {} };
    }

    auto kind = object & kindMask;
    if (kind == outputStreamBase || kind == inputStreamBase) {
        // A stream has the same index as its device, so outputStreamBase + 5 is looked up as
        // sinkBase + 5. It exists exactly as long as the device can be found.
        auto device = queryDevice((kind == outputStreamBase ? sinkBase : sourceBase) + (object & indexMask));
        if (!device)
            return { S::badObject, {} };
        if (address == globalAddress(AudioSelector::terminalType))
            return { S::noError, terminalTypeFor(device->portType, device->formFactor) };
        if (address == globalAddress(AudioSelector::latency))
            return { S::noError, std::uint32_t { 0 } };
        return { S::unknownProperty, {} };
    }

    auto device = queryDevice(object);
    if (!device)
        return { S::badObject, {} };
    // Converts a duration to frames at the device's rate and drops the fraction: 10,000
    // microseconds are 480 frames at 48,000 Hz, and 220 at 22,050 Hz, where the exact result is
    // 220.5.
    auto frames = [&device](std::uint64_t microseconds) {
        return static_cast<std::uint32_t>(static_cast<double>(microseconds) * device->rate / 1e6);
    };
    if (scope == AudioScope::global) {
        switch (selector) {
        case AudioSelector::deviceUID:
            // The UID is the server's name for the device, the same string that is compared with
            // the default names and passed when the default source is set.
            return { S::noError, AudioStringValue { device->name } };
        case AudioSelector::modelUID:
            if (!device->card)
                return { S::unknownProperty, {} };
            return { S::noError, AudioStringValue { "pulse-card-" + std::to_string(*device->card) } };
        case AudioSelector::name:
            return { S::noError, AudioStringValue { device->description } };
        case AudioSelector::transportType:
            return { S::noError, transportTypeForBus(device->bus) };
        case AudioSelector::nominalSampleRate:
        case AudioSelector::actualSampleRate:
            return { S::noError, device->rate };
        case AudioSelector::isAlive:
            // A device that has gone already failed in queryDevice() with badObject, so this is
            // never answered with 0.
            return { S::noError, std::uint32_t { 1 } };
        case AudioSelector::isRunningSomewhere:
            return { S::noError, std::uint32_t { device->isRunning ? 1u : 0u } };
        case AudioSelector::usesVariableBufferFrameSizes:
            return { S::noError, std::uint32_t { 0 } };
        default:
            return { S::unknownProperty, {} };
        }
    }
    if (scope != AudioScope::input && scope != AudioScope::output)
        return { S::unknownProperty, {} };
    // Each device has one direction. Asking for the other one succeeds with an empty configuration
    // or stream list, so callers can probe both scopes without handling an error.
    bool sameDirection = device->isSink == (scope == AudioScope::output);
    switch (selector) {
    case AudioSelector::streamConfiguration:
        return { S::noError,
            sameDirection ? AudioStreamConfiguration { { device->channels } } : AudioStreamConfiguration {} };
    case AudioSelector::streams: {
        std::vector<AudioObjectID> streams;
        if (sameDirection)
            streams.push_back((device->isSink ? outputStreamBase : inputStreamBase) + device->index);
        return { S::noError, std::move(streams) };
    }
    default:
        break;
    }
    // What follows exists only on the output side of a sink; a source has no mute, latency or
    // buffer size here.
    if (!device->isSink || scope != AudioScope::output)
        return { S::unknownProperty, {} };
    switch (selector) {
    case AudioSelector::mute:
        return { S::noError, std::uint32_t { device->muted ? 1u : 0u } };
    case AudioSelector::latency:
        return { S::noError, frames(device->latencyMicroseconds) };
    case AudioSelector::safetyOffset:
        return { S::noError, std::uint32_t { 0 } };
    case AudioSelector::bufferFrameSize:
        // The buffer size is a fixed 10 milliseconds expressed in frames, not a value read from
        // the server.
        return { S::noError, frames(10'000) };
    default:
        return { S::unknownProperty, {} };
    }
}

// Costs the same server requests as reading the value, because the answer depends on the device's
// present state.
bool AudioHardwarePulse::hasProperty(AudioObjectID object, const AudioPropertyAddress& address)
{
    return read(object, address).succeeded();
}

AudioHardwareResult<bool> AudioHardwarePulse::isPropertySettable(
    AudioObjectID object, const AudioPropertyAddress& address)
{
    auto current = read(object, address);
    if (!current.succeeded())
        return { current.status, false };
    // setPropertyData() relies on these being the only two settable pairs: it tells them apart by
    // the object alone, so a further pair added here would be carried out as a mute. The default
    // output device can be read but not set, and the volume is handled by volumeSettable().
    bool settable = (object == audioSystemObject && address == globalAddress(AudioSelector::defaultInputDevice))
        || ((object & kindMask) == sinkBase && address == outputScope(AudioSelector::mute));
    return { S::noError, settable };
}

AudioHardwareResult<std::uint32_t> AudioHardwarePulse::getPropertyDataSize(
    AudioObjectID object, const AudioPropertyAddress& address)
{
    auto current = read(object, address);
    if (!current.succeeded())
        return { current.status, 0 };
    // This is the size at this moment. The device list can grow before the data is fetched, in
    // which case fittedToRoom() cuts it to the room given.
    return { S::noError, dataSize(current.value) };
}

AudioHardwareResult<AudioPropertyValue> AudioHardwarePulse::getPropertyData(
    AudioObjectID object, const AudioPropertyAddress& address, std::uint32_t room)
{
    auto current = read(object, address);
    if (!current.succeeded())
        return current;
    return fittedToRoom(std::move(current.value), room);
}

OSStatus AudioHardwarePulse::setPropertyData(
    AudioObjectID object, const AudioPropertyAddress& address, const AudioPropertyValue& value)
{
    // Checked before the value's type, so an unknown property or a lost device reports its own
    // status whatever value was passed.
    auto settable = isPropertySettable(object, address);
    if (!settable.succeeded())
        return settable.status;
    if (!settable.value)
        return S::illegalOperation;
    const auto* number = std::get_if<std::uint32_t>(&value);
    if (!number)
        return S::badPropertySize;
    auto* context = m_connection->context();
    if (object == audioSystemObject) {
        // The number is a device id and must name a source that can be listed; a sink or a monitor
        // is refused. The lookup is needed because PulseAudio sets the default source by name, not
        // by index.
        auto device = queryDevice(*number);
        if (!device || device->isSink)
            return S::badObject;
        return runSuccess(*m_connection, [&](SuccessQuery& q) {
            return pa_context_set_default_source(context, device->name.c_str(), onSuccess, &q);
        });
    }
    return runSuccess(*m_connection, [&](SuccessQuery& q) {
        return pa_context_set_sink_mute_by_index(
            context, object & indexMask, *number != 0 ? 1 : 0, onSuccess, &q);
    });
}

// MARK: Volume behind the service functions

AudioHardwareResult<AudioPropertyValue> AudioHardwarePulse::readVolume(
    AudioObjectID object, const AudioPropertyAddress& address)
{
    if (!m_connection->isConnected())
        return { S::badObject, {} };
    // read() does not know the main volume and answers unknownProperty for it, so this property is
    // reachable only through the service functions and reading().
    if ((object & kindMask) != sinkBase || address != outputScope(AudioSelector::virtualMainVolume))
        return { S::unknownProperty, {} };
    auto device = queryDevice(object);
    if (!device)
        return { S::badObject, {} };
    // Avoids dividing by zero when the device reports no channel volumes.
    if (device->channelVolumes.empty())
        return { S::noError, 0.0f };
    // The start value 0.0 makes the sum a double, so integer volumes neither overflow nor lose
    // their fraction. Channels at 65536 and 32768 have the mean 49152, which divided by
    // PA_VOLUME_NORM (65536) gives 0.75. Levels amplified above the norm are reported as 1.
    double mean = std::accumulate(device->channelVolumes.begin(), device->channelVolumes.end(), 0.0)
        / static_cast<double>(device->channelVolumes.size());
    return { S::noError, static_cast<float>(std::clamp(mean / PA_VOLUME_NORM, 0.0, 1.0)) };
}

AudioHardwareResult<bool> AudioHardwarePulse::volumeSettable(
    AudioObjectID object, const AudioPropertyAddress& address)
{
    auto current = readVolume(object, address);
    // The volume counts as settable wherever it can be read, and a failed read passes on its
    // status.
    return { current.status, current.succeeded() };
}

OSStatus AudioHardwarePulse::writeVolume(
    AudioObjectID object, const AudioPropertyAddress& address, const AudioPropertyValue& value)
{
    const auto* scalar = std::get_if<float>(&value);
    if (!scalar)
        return S::badPropertySize;
    // Clamping does not remove NaN, and rounding NaN to an integer gives no defined result, so it
    // has to stop here. Infinities are refused too and not clamped to an end of the range.
    if (!std::isfinite(*scalar))
        return S::illegalOperation;
    if ((object & kindMask) != sinkBase || address != outputScope(AudioSelector::virtualMainVolume))
        return S::unknownProperty;
    auto device = queryDevice(object);
    if (!device)
        return S::badObject;
    pa_cvolume volume;
    // The inverse of the scaling in readVolume(): 0.5 becomes 32768, and anything above 1 is held
    // at the norm, so this path never amplifies.
    auto level = static_cast<pa_volume_t>(
        std::lround(std::clamp(static_cast<double>(*scalar), 0.0, 1.0) * PA_VOLUME_NORM));
    // Each channel gets the same level, so a difference between left and right is lost: writing
    // 0.75 to channels at 65536 and 32768 sets both to 49152. PulseAudio needs at least one
    // channel, hence the lower bound of 1.
    pa_cvolume_set(
        &volume, static_cast<unsigned>(std::max<std::size_t>(device->channelVolumes.size(), 1)), level);
    auto* context = m_connection->context();
    return runSuccess(*m_connection, [&](SuccessQuery& q) {
        return pa_context_set_sink_volume_by_index(context, device->index, &volume, onSuccess, &q);
    });
}

// MARK: Listeners

OSStatus AudioHardwarePulse::addPropertyListener(AudioObjectID object, const AudioPropertyAddress& address,
    std::shared_ptr<SerialQueue> queue, AudioPropertyListenerBlock listener)
{
    if (!m_connection->isConnected())
        return S::badObject;
    if (!listener)
        return S::illegalOperation;
    // The value now is the baseline the next event is compared with (read before the lock: it
    // asks the server).
    auto baseline = reading(object, address);
    std::lock_guard lock(m_mutex);
    // Adding the same listener twice stores two entries and leads to two calls per change. A
    // property that cannot be read now is accepted as well; its baseline is then an empty reading.
    m_registrations.push_back({ object, address, std::move(queue), std::move(listener) });
    m_seen.remember(object, address, std::move(baseline));
    return S::noError;
}

OSStatus AudioHardwarePulse::removePropertyListener(AudioObjectID object, const AudioPropertyAddress& address,
    std::shared_ptr<SerialQueue> queue, AudioPropertyListenerBlock listener)
{
    std::lock_guard lock(m_mutex);
    // All four parts must match, so the caller has to pass the same queue and listener it added.
    // One call removes one entry, and a listener added twice must be removed twice.
    auto found = std::ranges::find_if(m_registrations, [&](const Registration& entry) {
        return entry.object == object && entry.address == address && entry.queue == queue
            && entry.listener == listener;
    });
    if (found == m_registrations.end())
        return S::unknownProperty;
    m_registrations.erase(found);
    bool stillListened = std::ranges::any_of(m_registrations,
        [&](const Registration& entry) { return entry.object == object && entry.address == address; });
    // Other listeners of the same property still need the last seen value, so it is dropped only
    // with the last of them.
    if (!stillListened)
        m_seen.forget(object, address);
    return S::noError;
}

void AudioHardwarePulse::handleEvent(std::uint32_t event, std::uint32_t index)
{
    auto facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    auto type = event & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    std::vector<AudioObjectID> objects;
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
        // A server event can mean new default devices, which are properties of the system object.
        objects.push_back(audioSystemObject);
    } else if (facility == PA_SUBSCRIPTION_EVENT_SINK || facility == PA_SUBSCRIPTION_EVENT_SOURCE) {
        bool sink = facility == PA_SUBSCRIPTION_EVENT_SINK;
        auto deviceIndex = index & indexMask;
        objects.push_back((sink ? sinkBase : sourceBase) + deviceIndex);
        // The active port (the stream's terminal type) changes with a device change event.
        objects.push_back((sink ? outputStreamBase : inputStreamBase) + deviceIndex);
        // Adding or removing a device alters the system object's device list; a mere change to a
        // device does not.
        if (type == PA_SUBSCRIPTION_EVENT_NEW || type == PA_SUBSCRIPTION_EVENT_REMOVE)
            objects.push_back(audioSystemObject);
    } else {
        return;
    }
    bool schedule = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_listenersStopped)
            return;
        // Events that come while a refresh is queued join it: one read of each object answers all.
        schedule = m_marked.empty();
        // Inserted only after the emptiness check above, since the first mark is what queues a
        // refresh. Three quick events for one sink leave its ids in the set once and queue a
        // single pass.
        m_marked.insert(objects.begin(), objects.end());
    }
    // The loop's thread must not wait for the server, so the reads happen on the listener queue.
    if (schedule) {
        m_listenerQueue->async([weak = weak_from_this()] {
            if (auto self = weak.lock())
                self->refreshMarkedObjects();
        });
    }
}

// The volume has its own path because read() does not answer it. A failed read becomes an empty
// reading, so losing a property can be compared like any other state.
AudioPropertyChangeTracker::Reading AudioHardwarePulse::reading(
    AudioObjectID object, const AudioPropertyAddress& address)
{
    auto current = address.selector == AudioSelector::virtualMainVolume ? readVolume(object, address)
                                                                        : read(object, address);
    if (!current.succeeded())
        return std::nullopt;
    return std::move(current.value);
}

// Works in three steps: collect under the lock, read without it, then compare under it again. The
// loop's thread takes the same mutex in handleEvent(), so holding it during a request could block
// the very thread that has to deliver the answer.
void AudioHardwarePulse::refreshMarkedObjects()
{
    std::set<AudioObjectID> marked;
    std::vector<std::pair<AudioObjectID, AudioPropertyAddress>> watched;
    {
        std::lock_guard lock(m_mutex);
        // Emptying the marks before reading means that an event arriving during the reads finds
        // the set empty and queues another pass, so no change is missed.
        marked.swap(m_marked);
        for (const auto& registration : m_registrations) {
            std::pair key { registration.object, registration.address };
            // Several listeners may watch one property; it is read and compared once, because a
            // second comparison would set the same reading against the value just stored.
            if (marked.contains(registration.object) && std::ranges::find(watched, key) == watched.end())
                watched.push_back(key);
        }
    }
    // Runs parallel to watched: entry i is the reading for watched[i].
    std::vector<AudioPropertyChangeTracker::Reading> readings;
    readings.reserve(watched.size());
    for (const auto& [object, address] : watched)
        readings.push_back(reading(object, address));
    // Checked after the reads, because losing the connection makes them fail, and those empty
    // readings must not be taken for changes of the properties.
    if (!m_connection->isConnected())
        return;
    for (auto object : marked) {
        std::vector<AudioPropertyAddress> changed;
        {
            std::lock_guard lock(m_mutex);
            for (std::size_t i = 0; i < watched.size(); ++i) {
                if (watched[i].first == object && m_seen.update(object, watched[i].second, readings[i]))
                    changed.push_back(watched[i].second);
            }
        }
        // Called after the lock's scope has ended, because notify() locks the same mutex itself.
        if (!changed.empty())
            notify(object, changed);
    }
}

void AudioHardwarePulse::notify(AudioObjectID object, const std::vector<AudioPropertyAddress>& changed)
{
    // Walks the registrations as they are now, so a listener removed while the values were being
    // read is no longer called.
    std::lock_guard lock(m_mutex);
    if (m_listenersStopped)
        return;
    for (const auto& registration : m_registrations) {
        if (registration.object != object)
            continue;
        if (std::ranges::find(changed, registration.address) == changed.end())
            continue;
        // Copies the listener and address, because the registration may be erased before the call
        // runs. A call already queued therefore still arrives after removal. Without a queue of
        // its own, a listener runs on the same serial queue as the refreshes and holds them up
        // while it works.
        auto call = [listener = registration.listener, address = registration.address] {
            (*listener)({ address });
        };
        (registration.queue ? registration.queue : m_listenerQueue)->async(std::move(call));
    }
}

// MARK: Playback

AudioHardwareResult<std::shared_ptr<AudioOutputStream>> AudioHardwarePulse::openDefaultOutputStream(
    const AudioFormat& format)
{
    // Only interleaved 32-bit float with at least one channel is taken. Writing the rate check as
    // a negated comparison also rejects NaN, which a test for <= 0 would let through.
    if (format.commonFormat() != AudioCommonFormat::pcmFormatFloat32 || !format.isInterleaved()
        || format.channelCount() == 0 || !(format.sampleRate() > 0))
        return { S::unsupportedOperation, nullptr };
    auto names = queryDefaultNames();
    if (!names)
        return { S::badObject, nullptr };
    // The server answered but has no default sink, so there is nothing to play to.
    if (names->second.empty())
        return { S::badObject, nullptr };
    // The stream shares the connection, which is why it can go on playing after this object is
    // destroyed, and gets the listener queue as well.
    auto stream = AudioOutputStreamPulse::open(m_connection, format, m_listenerQueue);
    if (!stream)
        return { S::badObject, nullptr };
    return { S::noError, std::move(stream) };
}

} // namespace orvek::platform
