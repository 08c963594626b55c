/*
 * Answers audio property calls from an in-memory table of objects, so that callers see the values,
 * failures and changes a test has set up. Calls on the object and functions handed out by
 * ServiceResolver end in the same helpers: reach() applies injected statuses and finds the
 * property, then read() and write() act on it and log the attempt. The table, logs, scripts,
 * injections and listeners share m_mutex, which is not recursive, so a helper that expects it held
 * must not lock it again. Listeners and m_output are called with it released, because either can
 * lead back into the model.
 */
#include "Platform/AudioHardware/AudioHardwareModel.h"

#include "Platform/Async/SerialQueue.h"
#include "Platform/Time/Clock.h"

#include <algorithm>
#include <cassert>

namespace orvek::platform {

namespace {

// Scope and element are part of the map key, so a property stored under this address is not found
// through the input or output scope.
AudioPropertyAddress global(FourCharCode selector)
{
    return { selector, AudioScope::global, audioElementMain };
}

// The calls made through the hardware service functions, which alone reach the virtual main volume.
bool isServiceCall(AudioHardwareModel::Call call)
{
    using enum AudioHardwareModel::Call;
    return call == serviceGetPropertyData || call == serviceSetPropertyData
        || call == serviceIsPropertySettable;
}

// A rule that sets only the call and the selector hits that property on every object and in every
// scope. The address element is not compared.
bool matches(const AudioHardwareModel::StatusInjection& injection, AudioHardwareModel::Call call,
    AudioObjectID object, const AudioPropertyAddress& address)
{
    return injection.call == call && (!injection.object || *injection.object == object)
        && (!injection.selector || *injection.selector == address.selector)
        && (!injection.scope || *injection.scope == address.scope);
}

// Whether a stored value fits the room a reader gives, and the value as the reader receives it.
AudioHardwareResult<AudioPropertyValue> fitted(const AudioPropertyValue& value, std::uint32_t room)
{
    // A list is cut to the whole numbers that fit and still succeeds: with 4-byte numbers, a room
    // of 10 bytes gives 10 / 4 = 2 entries of a longer list, and a room of 0 gives an empty one.
    if (const auto* list = std::get_if<std::vector<AudioObjectID>>(&value)) {
        auto count = std::min<std::size_t>(list->size(), room / sizeof(AudioObjectID));
        return { AudioHardwareStatus::noError,
            std::vector<AudioObjectID>(list->begin(), list->begin() + static_cast<std::ptrdiff_t>(count)) };
    }
    // Any other value is all or nothing, since part of a number or a text would mean nothing to
    // the reader.
    if (room < dataSize(value))
        return { AudioHardwareStatus::badPropertySize, {} };
    return { AudioHardwareStatus::noError, value };
}

} // namespace

// Availability is checked when a function is resolved, not when it is called, so a function
// resolved earlier keeps working after setServiceFunctionAvailable() turns that call off.
class AudioHardwareModel::ServiceResolver final : public AudioHardwareServiceResolver {
public:
    explicit ServiceResolver(std::weak_ptr<AudioHardwareModel> model)
        : m_model(std::move(model))
    {
    }

    GetPropertyData resolveGetPropertyData() override
    {
        if (!available(Call::serviceGetPropertyData))
            return {};
        // Captures a copy of the weak pointer and not `this`, so the function can outlive the
        // resolver without keeping the model alive.
        return [model = m_model](AudioObjectID object, const AudioPropertyAddress& address,
                   std::uint32_t room) -> AudioHardwareResult<AudioPropertyValue> {
            // Declared before the lock guard, so the mutex is released before this reference is
            // dropped. The other order could destroy the model while its mutex is still locked.
            auto strong = model.lock();
            if (!strong)
                return { AudioHardwareStatus::badObject, {} };
            std::lock_guard lock(strong->m_mutex);
            return strong->read(Call::serviceGetPropertyData, object, address, room);
        };
    }

    SetPropertyData resolveSetPropertyData() override
    {
        if (!available(Call::serviceSetPropertyData))
            return {};
        return [model = m_model](AudioObjectID object, const AudioPropertyAddress& address,
                   const AudioPropertyValue& value) -> OSStatus {
            // A model that is gone answers like a missing object. Such a write leaves no log
            // entry, as the log went with the model.
            auto strong = model.lock();
            if (!strong)
                return AudioHardwareStatus::badObject;
            std::lock_guard lock(strong->m_mutex);
            return strong->write(Call::serviceSetPropertyData, object, address, value);
        };
    }

    IsPropertySettable resolveIsPropertySettable() override
    {
        if (!available(Call::serviceIsPropertySettable))
            return {};
        return [model = m_model](
                   AudioObjectID object, const AudioPropertyAddress& address) -> AudioHardwareResult<bool> {
            auto strong = model.lock();
            if (!strong)
                return { AudioHardwareStatus::badObject, false };
            std::lock_guard lock(strong->m_mutex);
            return strong->settable(Call::serviceIsPropertySettable, object, address);
        };
    }

private:
    // Also false once the model is gone, so resolving then gives an empty function.
    bool available(Call call) const
    {
        auto strong = m_model.lock();
        if (!strong)
            return false;
        std::lock_guard lock(strong->m_mutex);
        return !strong->m_unavailableServiceCalls.contains(call);
    }

    std::weak_ptr<AudioHardwareModel> m_model;
};

// The output model is built from m_clock and not from the parameter, which may be null or already
// moved from. This relies on m_clock being declared before m_output in the class.
AudioHardwareModel::AudioHardwareModel(std::shared_ptr<const Clock> clock)
    : m_clock(clock ? std::move(clock) : SystemClock::shared())
    , m_output(std::make_unique<AudioOutputModel>(m_clock))
{
    auto& system = m_objects[audioSystemObject];
    // The device list can't be written through property calls, but the two defaults can. They
    // start at 0, which stands for no device, and hold a std::uint32_t, the type a later write has
    // to match.
    system.properties[global(AudioSelector::devices)] = { std::vector<AudioObjectID> {}, false };
    system.properties[global(AudioSelector::defaultInputDevice)] = { std::uint32_t { 0 }, true };
    system.properties[global(AudioSelector::defaultOutputDevice)] = { std::uint32_t { 0 }, true };
}

// A wanted number must be free and not audioObjectUnknown. It is returned without moving m_nextID,
// which is why the automatic path has to search.
AudioObjectID AudioHardwareModel::allocateID(std::optional<AudioObjectID> wanted)
{
    if (wanted) {
        assert(*wanted != audioObjectUnknown && !m_objects.contains(*wanted) && "the number is in use");
        return *wanted;
    }
    // Steps over numbers that were asked for by hand: if 40 was taken that way while m_nextID is
    // still 40, the loop moves on to 41, returns it and leaves m_nextID at 42.
    while (m_objects.contains(m_nextID))
        ++m_nextID;
    return m_nextID++;
}

// Copies m_devices into the system object's property and must run after every change to m_devices,
// or readers see an old list. Only the value is assigned, so the settable flag stays as it was.
void AudioHardwareModel::publishDeviceList()
{
    m_objects[audioSystemObject].properties[global(AudioSelector::devices)].value = m_devices;
}

// The device takes its number first, then its input streams, then its output streams. In a fresh
// model, a device with one input and two output streams becomes 40, with streams 41, 42 and 43.
AudioObjectID AudioHardwareModel::addDevice(const DeviceSetup& setup)
{
    std::lock_guard lock(m_mutex);
    auto id = allocateID(setup.id);
    Object device;
    auto& properties = device.properties;
    if (setup.uid)
        properties[global(AudioSelector::deviceUID)] = { AudioStringValue { setup.uid }, false };
    if (setup.name)
        properties[global(AudioSelector::name)] = { AudioStringValue { setup.name }, false };
    if (setup.modelUID)
        properties[global(AudioSelector::modelUID)] = { AudioStringValue { setup.modelUID }, false };
    properties[global(AudioSelector::transportType)] = { setup.transportType, false };
    properties[global(AudioSelector::nominalSampleRate)] = { setup.nominalSampleRate, true };
    properties[global(AudioSelector::isAlive)] = { std::uint32_t { setup.isAlive ? 1u : 0u }, false };
    properties[global(AudioSelector::isRunningSomewhere)]
        = { std::uint32_t { setup.isRunning ? 1u : 0u }, false };
    // Holds the number while the streams get theirs. With a wanted id of 40 and m_nextID still at
    // 40, the first stream would otherwise be given 40 too.
    m_objects.emplace(id, Object {});

    for (auto [scope, streams] : { std::pair { AudioScope::input, &setup.inputStreams },
             std::pair { AudioScope::output, &setup.outputStreams } }) {
        AudioStreamConfiguration layout;
        std::vector<AudioObjectID> streamIDs;
        for (const auto& stream : *streams) {
            auto streamID = allocateID(std::nullopt);
            m_objects[streamID].properties[global(AudioSelector::terminalType)]
                = { stream.terminalType, false };
            if (stream.latency)
                m_objects[streamID].properties[global(AudioSelector::latency)] = { *stream.latency, false };
            // Each stream counts as one buffer, so the layout and the stream list have the same
            // length and order.
            layout.bufferChannelCounts.push_back(stream.channels);
            streamIDs.push_back(streamID);
            // Collects the streams of both directions, so that removeDevice() can drop them with
            // the device.
            device.ownedStreams.push_back(streamID);
        }
        properties[{ AudioSelector::streamConfiguration, scope, audioElementMain }] = { layout, false };
        properties[{ AudioSelector::streams, scope, audioElementMain }] = { streamIDs, false };
    }
    if (setup.volume)
        properties[{ AudioSelector::virtualMainVolume, AudioScope::output, audioElementMain }]
            = { *setup.volume, true };
    // Tests whether a mute state was given, not whether it is on: an explicit false still creates
    // the property, with value 0.
    if (setup.muted)
        properties[{ AudioSelector::mute, AudioScope::output, audioElementMain }]
            = { std::uint32_t { *setup.muted ? 1u : 0u }, true };
    if (setup.actualSampleRate)
        properties[global(AudioSelector::actualSampleRate)] = { *setup.actualSampleRate, false };
    for (auto [selector, value] : { std::pair { AudioSelector::latency, setup.outputLatency },
             std::pair { AudioSelector::safetyOffset, setup.outputSafetyOffset },
             std::pair { AudioSelector::bufferFrameSize, setup.outputBufferFrameSize } }) {
        // A given 0 is stored like any other number; only an absent value leaves the property out.
        if (value)
            properties[{ selector, AudioScope::output, audioElementMain }] = { *value, false };
    }
    if (setup.variableBufferFrameSizeMaximum)
        properties[global(AudioSelector::usesVariableBufferFrameSizes)]
            = { *setup.variableBufferFrameSizeMaximum, false };

    // Replaces the placeholder with the finished device. The lock is held throughout, so no other
    // thread sees the empty object.
    m_objects[id] = std::move(device);
    m_devices.push_back(id);
    publishDeviceList();
    return id;
}

void AudioHardwareModel::removeDevice(AudioObjectID device)
{
    {
        std::lock_guard lock(m_mutex);
        auto found = m_objects.find(device);
        // The system object holds the device list and the defaults, so it can't be removed. An
        // unknown number is ignored.
        if (found == m_objects.end() || device == audioSystemObject)
            return;
        // A copy, because the loop below erases the object that holds the original list.
        auto removed = found->second.ownedStreams;
        removed.push_back(device);
        // Listeners and scripts are keyed by object number. Were they kept, a later device given
        // the same number would inherit them.
        for (auto id : removed) {
            m_objects.erase(id);
            std::erase_if(m_listeners, [id](const ListenerRegistration& entry) { return entry.object == id; });
            std::erase_if(m_scripts, [id](const auto& entry) { return entry.first.first == id; });
        }
        std::erase(m_devices, device);
        publishDeviceList();
    }
    // Outside the lock: failing a stream completes its drain, which may call back into the model.
    m_output->deviceRemoved(device);
}

// setProperty() replaces the whole entry, so the settable flag is passed again to keep the default
// writable.
void AudioHardwareModel::setDefaultInputDevice(AudioObjectID device)
{
    setProperty(audioSystemObject, global(AudioSelector::defaultInputDevice), std::uint32_t { device }, true);
}

// The number is not checked against the table here; openDefaultOutputStream() does that when a
// stream is opened.
void AudioHardwareModel::setDefaultOutputDevice(AudioObjectID device)
{
    setProperty(
        audioSystemObject, global(AudioSelector::defaultOutputDevice), std::uint32_t { device }, true);
}

// An unknown device, a scope without a list and a direction without streams all give an empty
// result.
std::vector<AudioObjectID> AudioHardwareModel::streams(AudioObjectID device, FourCharCode scope) const
{
    auto value = property(device, { AudioSelector::streams, scope, audioElementMain });
    if (!value)
        return {};
    // setProperty() can replace the list with a value of another type, so the type is checked
    // before use.
    if (const auto* list = std::get_if<std::vector<AudioObjectID>>(&*value))
        return *list;
    return {};
}

// Sets up the table directly: injections, the settable flag and the write log play no part, and
// the new value may have another type than the old one. The object must already exist.
void AudioHardwareModel::setProperty(
    AudioObjectID object, const AudioPropertyAddress& address, AudioPropertyValue value, bool settable)
{
    std::lock_guard lock(m_mutex);
    auto found = m_objects.find(object);
    assert(found != m_objects.end() && "no such object in the model");
    if (found == m_objects.end())
        return;
    found->second.properties[address] = { std::move(value), settable };
}

void AudioHardwareModel::removeProperty(AudioObjectID object, const AudioPropertyAddress& address)
{
    std::lock_guard lock(m_mutex);
    if (auto found = m_objects.find(object); found != m_objects.end())
        found->second.properties.erase(address);
}

// Creates nothing: an unknown object or property is left alone.
void AudioHardwareModel::setSettable(AudioObjectID object, const AudioPropertyAddress& address, bool settable)
{
    std::lock_guard lock(m_mutex);
    if (auto found = m_objects.find(object); found != m_objects.end()) {
        if (auto property = found->second.properties.find(address);
            property != found->second.properties.end())
            property->second.settable = settable;
    }
}

std::optional<AudioPropertyValue> AudioHardwareModel::property(
    AudioObjectID object, const AudioPropertyAddress& address) const
{
    std::lock_guard lock(m_mutex);
    // Looks through the service, so that a test can also see the virtual main volume, which object
    // calls can't reach.
    if (const auto* found = find(object, address, true))
        return found->value;
    return std::nullopt;
}

void AudioHardwareModel::injectStatus(const StatusInjection& injection)
{
    std::lock_guard lock(m_mutex);
    // Rules are tried in the order added, so an earlier matching rule hides a later one until it
    // is used up.
    m_injections.push_back(injection);
}

void AudioHardwareModel::clearInjections()
{
    std::lock_guard lock(m_mutex);
    m_injections.clear();
}

// The address is not checked here. A script for a property that doesn't exist waits unused,
// because readValue() needs the property before it looks at scripts.
void AudioHardwareModel::scriptReads(
    AudioObjectID object, const AudioPropertyAddress& address, std::vector<ScriptedRead> reads)
{
    std::lock_guard lock(m_mutex);
    auto& script = m_scripts[{ object, address }];
    script.insert(script.end(), std::make_move_iterator(reads.begin()), std::make_move_iterator(reads.end()));
}

// Hands out a copy, so the caller can walk the log while other threads go on adding to it.
std::vector<AudioHardwareModel::Write> AudioHardwareModel::writes() const
{
    std::lock_guard lock(m_mutex);
    return m_writes;
}

void AudioHardwareModel::clearWrites()
{
    std::lock_guard lock(m_mutex);
    m_writes.clear();
}

std::vector<AudioHardwareModel::Read> AudioHardwareModel::reads() const
{
    std::lock_guard lock(m_mutex);
    return m_reads;
}

void AudioHardwareModel::clearReads()
{
    std::lock_guard lock(m_mutex);
    m_reads.clear();
}

std::vector<AudioHardwareModel::ListenerRegistration> AudioHardwareModel::listeners() const
{
    std::lock_guard lock(m_mutex);
    return m_listeners;
}

std::size_t AudioHardwareModel::listenerCount(AudioObjectID object, const AudioPropertyAddress& address) const
{
    std::lock_guard lock(m_mutex);
    return listenerCountLocked(object, address);
}

// Kept apart from listenerCount() so that removePropertyListener() can count while it already
// holds the lock.
std::size_t AudioHardwareModel::listenerCountLocked(AudioObjectID object, const AudioPropertyAddress& address) const
{
    return static_cast<std::size_t>(
        std::count_if(m_listeners.begin(), m_listeners.end(), [&](const ListenerRegistration& entry) {
            return entry.object == object && entry.address == address;
        }));
}

void AudioHardwareModel::fireChange(AudioObjectID object, const std::vector<AudioPropertyAddress>& changed,
    std::optional<std::vector<AudioPropertyAddress>> reported)
{
    // The listeners are copied under the lock and called after it is released, so a listener may
    // add or remove listeners without disturbing this loop. One removed after the copy is made
    // still gets this call.
    std::vector<ListenerRegistration> called;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& entry : m_listeners) {
            // Each registration is picked at most once, even when several entries of `changed` are
            // equal to its address. The same listener registered for two changed addresses is
            // called twice.
            if (entry.object == object && std::ranges::find(changed, entry.address) != changed.end())
                called.push_back(entry);
        }
    }
    // `reported` alters only what the listeners are told; who is called depends on `changed`
    // alone.
    auto addresses = reported ? std::move(*reported) : changed;
    for (const auto& entry : called) {
        if (entry.queue)
            entry.queue->async([listener = entry.listener, addresses] { (*listener)(addresses); });
        else
            (*entry.listener)(addresses);
    }
}

// Applies no service check, so change tracking covers the virtual main volume as well. A missing
// object or property gives nullopt, which is handed to the tracker as it is.
std::optional<AudioPropertyValue> AudioHardwareModel::storedValue(
    AudioObjectID object, const AudioPropertyAddress& address) const
{
    auto found = m_objects.find(object);
    if (found == m_objects.end())
        return std::nullopt;
    auto property = found->second.properties.find(address);
    if (property == found->second.properties.end())
        return std::nullopt;
    return property->second.value;
}

// Compares each listened property with the value last seen. If the running flag was 0 at
// registration and is 1 now, its listeners are called; a second event with the flag still at 1
// calls nobody.
void AudioHardwareModel::raiseDeviceChange(AudioObjectID object)
{
    std::vector<AudioPropertyAddress> changed;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& entry : m_listeners) {
            // Several listeners can share an address. Once it is in the list it is not added
            // again.
            if (entry.object != object || std::ranges::find(changed, entry.address) != changed.end())
                continue;
            if (m_seen.update(object, entry.address, storedValue(object, entry.address)))
                changed.push_back(entry.address);
        }
    }
    // Runs after the lock scope has closed, because fireChange() takes the same mutex.
    if (!changed.empty())
        fireChange(object, changed);
}

void AudioHardwareModel::setStreamActivityEvents(bool enabled)
{
    if (!enabled) {
        m_output->setActivityHandler(nullptr);
        return;
    }
    // Held weakly because the model owns m_output, which holds this handler; a strong pointer
    // would form a cycle and the model would never be destroyed.
    m_output->setActivityHandler([weak = weak_from_this()](AudioObjectID device) {
        auto self = weak.lock();
        if (!self)
            return;
        // Asked before the table is locked, in keeping with the rule that m_output is not called
        // with m_mutex held.
        bool running = self->m_output->isDeviceRunning(device);
        {
            std::lock_guard lock(self->m_mutex);
            auto found = self->m_objects.find(device);
            // The device may already be gone: removeDevice() takes it out of the table before it
            // tells m_output.
            if (found == self->m_objects.end())
                return;
            found->second.properties[global(AudioSelector::isRunningSomewhere)].value
                = std::uint32_t { running ? 1u : 0u };
        }
        // The flag must be stored first, since raiseDeviceChange() compares stored values to
        // decide whom to call.
        self->raiseDeviceChange(device);
    });
}

std::shared_ptr<AudioHardwareServiceResolver> AudioHardwareModel::serviceResolver()
{
    // weak_from_this() is empty unless a shared_ptr owns the model, and every function would then
    // resolve to an empty one.
    return std::make_shared<ServiceResolver>(weak_from_this());
}

void AudioHardwareModel::setServiceFunctionAvailable(Call serviceCall, bool available)
{
    assert(isServiceCall(serviceCall) && "not a hardware service function");
    std::lock_guard lock(m_mutex);
    if (available)
        m_unavailableServiceCalls.erase(serviceCall);
    else
        m_unavailableServiceCalls.insert(serviceCall);
}

// Uses up the first matching rule only. With `times` at 2, the first call leaves 1 and the second
// reaches 0 and erases the rule; without `times` it stays until clearInjections().
std::optional<OSStatus> AudioHardwareModel::takeInjection(
    Call call, AudioObjectID object, const AudioPropertyAddress& address)
{
    for (auto it = m_injections.begin(); it != m_injections.end(); ++it) {
        if (!matches(*it, call, object, address))
            continue;
        // Copied out first, as the erase below destroys the rule.
        auto status = it->status;
        if (it->times && --*it->times <= 0)
            m_injections.erase(it);
        return status;
    }
    return std::nullopt;
}

// The pointer leads into the table, so it may be used only while the lock is held. Null stands for
// a missing object as well as a missing property, which is why reach() checks the object itself.
const AudioHardwareModel::Property* AudioHardwareModel::find(
    AudioObjectID object, const AudioPropertyAddress& address, bool throughService) const
{
    // The platform keeps the virtual main volume behind its hardware service only.
    if (!throughService && address.selector == AudioSelector::virtualMainVolume)
        return nullptr;
    auto found = m_objects.find(object);
    if (found == m_objects.end())
        return nullptr;
    auto property = found->second.properties.find(address);
    return property == found->second.properties.end() ? nullptr : &property->second;
}

AudioHardwareResult<AudioHardwareModel::Property*> AudioHardwareModel::reach(
    Call call, AudioObjectID object, const AudioPropertyAddress& address)
{
    // Comes before the lookup, so an injected status wins even for an object that doesn't exist,
    // and a call that would have failed anyway still uses up one count.
    if (auto injected = takeInjection(call, object, address))
        return { *injected, nullptr };
    if (!m_objects.contains(object))
        return { AudioHardwareStatus::badObject, nullptr };
    // find() is const so that property() can use it. The table is not const in this method, so
    // casting the constness away is well defined.
    auto* stored = const_cast<Property*>(find(object, address, isServiceCall(call)));
    if (!stored)
        return { AudioHardwareStatus::unknownProperty, nullptr };
    return { AudioHardwareStatus::noError, stored };
}

AudioHardwareResult<AudioPropertyValue> AudioHardwareModel::read(
    Call call, AudioObjectID object, const AudioPropertyAddress& address, std::uint32_t room)
{
    auto result = readValue(call, object, address, room);
    // Logged after the attempt and for every outcome, so failed reads show up with their status.
    // The lock is still held, which keeps the entries in the order the reads were made.
    m_reads.push_back(
        { m_clock->now(ClockKind::continuous), object, address, isServiceCall(call), result.status });
    return result;
}

// With 0.5 stored and a script of 0.2 and then a failure, three reads give 0.2, the failure and
// 0.5. The script key doesn't include the call, so object and service reads draw from the same
// script.
AudioHardwareResult<AudioPropertyValue> AudioHardwareModel::readValue(
    Call call, AudioObjectID object, const AudioPropertyAddress& address, std::uint32_t room)
{
    auto stored = reach(call, object, address);
    if (!stored.succeeded())
        return { stored.status, {} };
    if (auto script = m_scripts.find({ object, address });
        script != m_scripts.end() && !script->second.empty()) {
        // The entry is taken before the room is checked, so a read that gives too little room
        // still uses it up.
        auto next = std::move(script->second.front());
        script->second.erase(script->second.begin());
        if (next.status != AudioHardwareStatus::noError)
            return { next.status, {} };
        return fitted(next.value, room);
    }
    return fitted(stored.value->value, room);
}

OSStatus AudioHardwareModel::write(
    Call call, AudioObjectID object, const AudioPropertyAddress& address, const AudioPropertyValue& value)
{
    // The steps sit in a lambda so that each early return still passes through the log entry
    // below.
    auto status = [&]() -> OSStatus {
        auto stored = reach(call, object, address);
        if (!stored.succeeded())
            return stored.status;
        if (!stored.value->settable)
            return AudioHardwareStatus::illegalOperation;
        // A write must carry the type already stored: a float sent to a std::uint32_t property is
        // refused. Only setProperty() can change a property's type.
        if (stored.value->value.index() != value.index())
            return AudioHardwareStatus::badPropertySize;
        stored.value->value = value;
        return AudioHardwareStatus::noError;
    }();
    // Records the value that was attempted, which for a refused write differs from what the table
    // holds.
    m_writes.push_back(
        { m_clock->now(ClockKind::continuous), object, address, value, isServiceCall(call), status });
    return status;
}

AudioHardwareResult<bool> AudioHardwareModel::settable(
    Call call, AudioObjectID object, const AudioPropertyAddress& address)
{
    auto stored = reach(call, object, address);
    if (!stored.succeeded())
        return { stored.status, false };
    return { AudioHardwareStatus::noError, stored.value->settable };
}

bool AudioHardwareModel::hasProperty(AudioObjectID object, const AudioPropertyAddress& address)
{
    std::lock_guard lock(m_mutex);
    // Uses find() and not reach(), so the question uses up no injected status. For the virtual
    // main volume the answer is false.
    return find(object, address, false) != nullptr;
}

AudioHardwareResult<bool> AudioHardwareModel::isPropertySettable(
    AudioObjectID object, const AudioPropertyAddress& address)
{
    std::lock_guard lock(m_mutex);
    return settable(Call::isPropertySettable, object, address);
}

AudioHardwareResult<std::uint32_t> AudioHardwareModel::getPropertyDataSize(
    AudioObjectID object, const AudioPropertyAddress& address)
{
    std::lock_guard lock(m_mutex);
    auto stored = reach(Call::getPropertyDataSize, object, address);
    if (!stored.succeeded())
        return { stored.status, 0 };
    // Measures the stored value; a scripted value waiting to be read is not considered, and the
    // query is not added to the read log.
    return { AudioHardwareStatus::noError, dataSize(stored.value->value) };
}

AudioHardwareResult<AudioPropertyValue> AudioHardwareModel::getPropertyData(
    AudioObjectID object, const AudioPropertyAddress& address, std::uint32_t dataSize)
{
    std::lock_guard lock(m_mutex);
    return read(Call::getPropertyData, object, address, dataSize);
}

OSStatus AudioHardwareModel::setPropertyData(
    AudioObjectID object, const AudioPropertyAddress& address, const AudioPropertyValue& value)
{
    std::lock_guard lock(m_mutex);
    return write(Call::setPropertyData, object, address, value);
}

// The object must exist but the property need not, so a listener can be registered before the
// property is created.
OSStatus AudioHardwareModel::addPropertyListener(AudioObjectID object, const AudioPropertyAddress& address,
    std::shared_ptr<SerialQueue> queue, AudioPropertyListenerBlock listener)
{
    std::lock_guard lock(m_mutex);
    if (auto injected = takeInjection(Call::addPropertyListener, object, address))
        return *injected;
    if (!m_objects.contains(object))
        return AudioHardwareStatus::badObject;
    if (!listener)
        return AudioHardwareStatus::illegalOperation;
    m_listeners.push_back({ object, address, std::move(queue), std::move(listener) });
    // Sets the starting point for raiseDeviceChange(), so that changes made before the
    // registration are not reported to it.
    m_seen.remember(object, address, storedValue(object, address));
    return AudioHardwareStatus::noError;
}

OSStatus AudioHardwareModel::removePropertyListener(AudioObjectID object, const AudioPropertyAddress& address,
    std::shared_ptr<SerialQueue> queue, AudioPropertyListenerBlock listener)
{
    std::lock_guard lock(m_mutex);
    if (auto injected = takeInjection(Call::removePropertyListener, object, address))
        return *injected;
    // Object, address, queue and listener must all be the same as when added. If the same
    // registration was made twice, one call removes one of them.
    auto found = std::ranges::find_if(m_listeners, [&](const ListenerRegistration& entry) {
        return entry.object == object && entry.address == address && entry.queue == queue
            && entry.listener == listener;
    });
    if (found == m_listeners.end())
        return AudioHardwareStatus::unknownProperty;
    m_listeners.erase(found);
    // Other listeners of this address still need the last seen value, so it is dropped only with
    // the last of them.
    if (listenerCountLocked(object, address) == 0)
        m_seen.forget(object, address);
    return AudioHardwareStatus::noError;
}

AudioHardwareResult<std::shared_ptr<AudioOutputStream>> AudioHardwareModel::openDefaultOutputStream(
    const AudioFormat& format)
{
    AudioObjectID device = audioObjectUnknown;
    {
        std::lock_guard lock(m_mutex);
        // If the default is missing or holds another type, `device` stays unknown and the call
        // fails below.
        if (const auto* stored = find(audioSystemObject, global(AudioSelector::defaultOutputDevice), false))
            if (const auto* number = std::get_if<std::uint32_t>(&stored->value))
                device = *number;
        // Removing a device leaves the default pointing at its number, so the table is checked as
        // well.
        if (device == audioObjectUnknown || !m_objects.contains(device))
            return { AudioHardwareStatus::badObject, nullptr };
    }
    // The lock scope has ended here, as opening a stream can trigger the activity handler, which
    // locks the table itself.
    return m_output->open(device, format);
}

} // namespace orvek::platform
