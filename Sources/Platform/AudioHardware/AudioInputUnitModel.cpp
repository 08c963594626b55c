/*
 * Simulates hardware input units in process. A client's Instance forwards its calls to the model,
 * which keeps unit state behind one mutex, logs calls and may answer with an injected status or a
 * scripted read instead. After initialize() and start(), slices fall due on the clock: clock wakes
 * hand jobs to the audio thread in virtual time, and that thread times itself otherwise.
 * deliverSlice() takes a snapshot under the mutex and runs the input callback without it;
 * render(), called from the callback, fills the buffers from that snapshot.
 */
#include "Platform/AudioHardware/AudioInputUnitModel.h"

#include "Platform/Time/Clock.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orvek::platform {

namespace {

using std::chrono::nanoseconds;

// The unit whose input callback the audio thread is running; render() is valid only for it.
thread_local const AudioInputUnitModel::Unit* t_callbackUnit = nullptr;

} // namespace

// Completion mark of one queued slice. sliceDue() waits on it and the audio thread sets it, both
// under the model's mutex.
struct AudioInputUnitModel::JobDone {
    bool done = false;
};

// The state of one unit, owned by its Instance. The model's list, the queued jobs and the clock
// wakes refer to it weakly, so none of them keeps a released unit alive.
struct AudioInputUnitModel::Unit {
    std::uint64_t number = 0;
    // Lets changeHardwareFormat() hand the listeners a live instance; a strong reference would be
    // a cycle, since the instance owns this unit.
    std::weak_ptr<AudioInputUnit> instance;

    // Guarded by the model's mutex.
    AudioObjectID device = 0;
    // What a currentDevice read reports until the read-back lag of the last write has passed.
    AudioObjectID previousDevice = 0;
    nanoseconds deviceWrittenAt { 0 };
    // Absent means that the read-back does not catch up with this write at all; zero means that it
    // does so at once.
    std::optional<nanoseconds> readbackLag = nanoseconds(0); // the model's lag when the device was written
    std::uint32_t enableInput = 0; // a fresh hardware unit is output-only
    std::uint32_t enableOutput = 1;
    std::optional<AudioStreamDescription> clientFormat;
    std::uint32_t maximumFrames = 4096;
    AudioInputCallbackRecord callback;
    bool initialized = false;
    bool running = false;
    bool disposed = false;
    std::uint64_t run = 0; // grows with every start and stop; slices of an older run are ignored
    nanoseconds runStart { 0 };
    nanoseconds sliceDuration { 0 };
    // Index of the next slice of this run, starting at 0; slice n falls due at runStart + (n + 1)
    // * sliceDuration.
    std::uint64_t nextSlice = 0;
    // The pending clock wake in virtual time. It is moved out under the mutex and cancelled after
    // the mutex is released.
    std::shared_ptr<ClockWake> wake;
    std::vector<std::pair<AudioUnitPropertyListener, void*>> listeners;

    // Callbacks under way (the audio thread counts them; dispose and release wait for 0).
    std::atomic<int> inFlight { 0 };

    // The slice being delivered: written and read on the audio thread only.
    struct Slice {
        std::uint64_t index = 0;
        std::uint32_t frames = 0;
        AudioStreamDescription format;
        double hardwareRate = 0;
        // Shared, so that setSignal() can replace the device's signal while a callback still reads
        // this one.
        std::shared_ptr<const Signal> signal;
        OSStatus renderStatus = 0;
        // Copy of the model's block flag, so that render() takes the mutex only for slices that
        // began while blocking was on.
        bool block = false;
    } slice;
};

// The handle a client holds. It refers to the model weakly, so calls made after the model is gone
// answer paramError instead of reaching it.
class AudioInputUnitModel::Instance final : public AudioInputUnit {
public:
    // m_rawModel is taken from m_model, so m_model has to stay declared before it.
    Instance(std::weak_ptr<AudioInputUnitModel> model, std::shared_ptr<Unit> unit)
        : m_model(std::move(model))
        , m_rawModel(m_model.lock().get())
        , m_unit(std::move(unit))
    {
    }
    // Also runs after a successful dispose(); release() counts the unit down only once.
    ~Instance() override
    {
        if (auto model = m_model.lock())
            model->release(*m_unit);
    }

    AudioHardwareResult<AudioUnitPropertyValue> getProperty(std::uint32_t id, std::uint32_t scope, std::uint32_t element) override
    {
        // The strong reference keeps the model alive until the call has returned.
        auto model = m_model.lock();
        return model ? model->getProperty(*m_unit, id, scope, element)
                     : AudioHardwareResult<AudioUnitPropertyValue> { AudioUnitStatus::paramError, {} };
    }
    OSStatus setProperty(std::uint32_t id, std::uint32_t scope, std::uint32_t element, const AudioUnitPropertyValue& value) override
    {
        auto model = m_model.lock();
        return model ? model->setProperty(*m_unit, id, scope, element, value) : AudioUnitStatus::paramError;
    }
    OSStatus initialize() override { return call([&](auto& m) { return m.initialize(*m_unit); }); }
    OSStatus uninitialize() override { return call([&](auto& m) { return m.uninitialize(*m_unit); }); }
    // Passes the shared pointer, not a reference as the others do, because scheduleSlice() makes a
    // weak reference from it for the clock wake.
    OSStatus start() override { return call([&](auto& m) { return m.start(m_unit); }); }
    OSStatus stop() override { return call([&](auto& m) { return m.stop(*m_unit); }); }
    OSStatus render(AudioUnitRenderActionFlags*, const AudioTimeStamp& timeStamp, std::uint32_t bus,
        std::uint32_t frameCount, AudioBufferList& data) noexcept override
    {
        // Valid only inside a callback, which runs on the model's audio thread: the model joins
        // that thread before it goes away, so it is alive here. Taking a reference instead could
        // make the audio thread the one that destroys the model.
        if (t_callbackUnit != m_unit.get())
            return AudioUnitStatus::cannotDoInCurrentContext;
        return m_rawModel->render(*m_unit, timeStamp, bus, frameCount, data);
    }
    OSStatus addPropertyListener(std::uint32_t id, AudioUnitPropertyListener listener, void* refCon) override
    {
        return call([&](auto& m) { return m.addListener(*m_unit, id, listener, refCon); });
    }
    OSStatus removePropertyListener(std::uint32_t id, AudioUnitPropertyListener listener, void* refCon) override
    {
        return call([&](auto& m) { return m.removeListener(*m_unit, id, listener, refCon); });
    }
    OSStatus dispose() override { return call([&](auto& m) { return m.dispose(*m_unit); }); }

private:
    template <typename F> OSStatus call(F&& f)
    {
        auto model = m_model.lock();
        return model ? f(*model) : AudioUnitStatus::paramError;
    }

    std::weak_ptr<AudioInputUnitModel> m_model;
    AudioInputUnitModel* m_rawModel;
    std::shared_ptr<Unit> m_unit;
};

AudioInputUnitModel::AudioInputUnitModel(
    std::shared_ptr<AudioHardwareModel> hardware, std::shared_ptr<const Clock> clock, Pacing pacing)
    : m_hardware(std::move(hardware))
    , m_clock(clock ? std::move(clock) : SystemClock::shared())
    , m_pacing(pacing)
{
    // Started in the constructor's body, when the members the thread reads at once are
    // initialised.
    m_audioThread = std::thread([this] { audioThreadMain(); });
}

// Ends the runs, frees a callback held in render() and joins the audio thread, in that order: the
// join would hang on a callback that is still held.
AudioInputUnitModel::~AudioInputUnitModel()
{
    std::vector<std::shared_ptr<ClockWake>> wakes;
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
        m_blockCallbacks = false;
        for (auto& weak : m_units) {
            if (auto unit = weak.lock()) {
                unit->running = false;
                if (unit->wake)
                    wakes.push_back(unit->wake);
            }
        }
    }
    // Cancelled without the mutex, because sliceDue(), which a wake calls, takes it.
    for (auto& wake : wakes)
        wake->cancel();
    m_audioWake.notify_all();
    m_blockChanged.notify_all();
    m_audioThread.join();
}

// ---- Devices and faults ----------------------------------------------------------------------

void AudioInputUnitModel::configureDevice(AudioObjectID device, const DeviceSetup& setup)
{
    // A running unit picks up the new values with its next slice, but keeps the slice duration
    // that start() worked out. Unlike changeHardwareFormat(), this calls no listeners.
    std::lock_guard lock(m_mutex);
    m_setups[device] = setup;
    m_signals[device] = std::make_shared<const Signal>(setup.signal);
}

void AudioInputUnitModel::setSignal(AudioObjectID device, Signal signal)
{
    std::lock_guard lock(m_mutex);
    // Stores the defaults for a device not configured before, so that setting a signal alone is
    // enough.
    m_setups[device] = setupLocked(device);
    // A new object rather than a change in place, since a slice under way may hold the old one.
    // The copy has to come before the move on the next line.
    m_signals[device] = std::make_shared<const Signal>(signal);
    m_setups[device].signal = std::move(signal);
}

void AudioInputUnitModel::changeHardwareFormat(
    AudioObjectID device, double sampleRate, std::uint32_t channels, AudioChannelLayout layout)
{
    struct Call {
        std::shared_ptr<AudioInputUnit> instance;
        AudioUnitPropertyListener listener;
        void* refCon;
    };
    // The calls are gathered under the mutex and made after it is released, on the caller's
    // thread: a listener may well read the new format, and getProperty() takes the same mutex. The
    // strong instance references keep the units valid until then.
    std::vector<Call> listeners;
    {
        std::lock_guard lock(m_mutex);
        auto setup = setupLocked(device);
        setup.sampleRate = sampleRate;
        setup.channels = channels;
        setup.layout = layout;
        m_setups[device] = setup;
        for (auto& weak : m_units) {
            auto unit = weak.lock();
            // Only units bound to this device hear of the change; a unit that has been disposed of
            // has no listeners left to call.
            if (!unit || unit->disposed || unit->device != device)
                continue;
            auto instance = unit->instance.lock();
            for (const auto& [listener, refCon] : unit->listeners) {
                if (instance)
                    listeners.push_back({ instance, listener, refCon });
            }
        }
    }
    for (const auto& call : listeners)
        call.listener(call.refCon, *call.instance, AudioUnitPropertyID::streamFormat, AudioUnitScope::input,
            audioUnitInputElement);
}

void AudioInputUnitModel::killDevice(AudioObjectID device)
{
    {
        std::lock_guard lock(m_mutex);
        // From here on the device's format reads empty and deliverSlice() skips its callbacks,
        // though its slices still count.
        m_deadDevices.insert(device);
    }
    // Outside the mutex, so that a reaction to the property change can call into this model.
    m_hardware->setProperty(device, { AudioSelector::isAlive, AudioScope::global, audioElementMain }, std::uint32_t { 0 });
}

void AudioInputUnitModel::setComponentAvailable(bool available)
{
    std::lock_guard lock(m_mutex);
    m_componentAvailable = available;
}

void AudioInputUnitModel::setNewInstanceLeavesNoUnit(bool leavesNoUnit)
{
    std::lock_guard lock(m_mutex);
    m_leavesNoUnit = leavesNoUnit;
}

void AudioInputUnitModel::injectStatus(const StatusInjection& injection)
{
    std::lock_guard lock(m_mutex);
    // Appended, and takeInjection() searches from the front, so of several injections that match a
    // call the oldest is used first.
    m_injections.push_back(injection);
}

void AudioInputUnitModel::clearInjections()
{
    std::lock_guard lock(m_mutex);
    m_injections.clear();
}

void AudioInputUnitModel::scriptReads(
    std::uint32_t propertyID, std::uint32_t scope, std::vector<ScriptedRead> reads, bool repeat)
{
    std::lock_guard lock(m_mutex);
    auto& script = m_scripts[{ propertyID, scope }];
    // Adds to reads still waiting for the same property and scope; the repeat flag of the latest
    // call then holds for the whole script.
    script.reads.insert(script.reads.end(), reads.begin(), reads.end());
    script.repeat = repeat;
}

void AudioInputUnitModel::clearScripts()
{
    std::lock_guard lock(m_mutex);
    m_scripts.clear();
}

void AudioInputUnitModel::setCurrentDeviceReadbackLag(std::optional<nanoseconds> lag)
{
    std::lock_guard lock(m_mutex);
    // Copied into a unit when its device is written, so a write made earlier keeps the lag it
    // started with.
    m_readbackLag = lag;
}

void AudioInputUnitModel::setMaximumFramesPerSlice(std::uint32_t frames)
{
    std::lock_guard lock(m_mutex);
    // Read when an instance is created; existing units keep their own value.
    m_maximumFramesPerSlice = frames;
}

// Takes effect from the next slice delivered, and holds the callback when it calls render(). Until
// releaseCallbacks(), a dispose() or release of that unit from another thread waits as well.
void AudioInputUnitModel::blockCallbacks()
{
    std::lock_guard lock(m_mutex);
    m_blockCallbacks = true;
}

void AudioInputUnitModel::releaseCallbacks()
{
    {
        std::lock_guard lock(m_mutex);
        m_blockCallbacks = false;
    }
    // Wakes the audio thread waiting in render(), which shares this condition with sliceDue().
    m_blockChanged.notify_all();
}

bool AudioInputUnitModel::isCallbackBlocked() const
{
    std::lock_guard lock(m_mutex);
    return m_callbackBlocked;
}

std::vector<AudioInputUnitModel::LoggedCall> AudioInputUnitModel::calls() const
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

void AudioInputUnitModel::clearCalls()
{
    std::lock_guard lock(m_mutex);
    m_calls.clear();
}

std::size_t AudioInputUnitModel::instancesCreated() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<std::size_t>(m_nextUnit - 1);
}

std::size_t AudioInputUnitModel::liveInstances() const
{
    std::lock_guard lock(m_mutex);
    return m_liveInstances;
}

// ---- Helpers (m_mutex held) -------------------------------------------------------------------

std::optional<OSStatus> AudioInputUnitModel::takeInjection(
    Call call, std::optional<std::uint32_t> propertyID, std::optional<std::uint32_t> scope)
{
    for (auto it = m_injections.begin(); it != m_injections.end(); ++it) {
        // A property or scope left out of the injection matches any call; one that is given does
        // not match a call that passes none, such as a listener call, which has no scope.
        if (it->call != call || (it->propertyID && it->propertyID != propertyID) || (it->scope && it->scope != scope))
            continue;
        const OSStatus status = it->status;
        // Without a count the injection stays until cleared. With times = 2, the first call leaves
        // 1 and the second reaches 0 and removes it; the status was copied before, as the erase
        // destroys it.
        if (it->times && --*it->times <= 0)
            m_injections.erase(it);
        return status;
    }
    return std::nullopt;
}

std::optional<AudioInputUnitModel::ScriptedRead> AudioInputUnitModel::takeScript(std::uint32_t propertyID, std::uint32_t scope)
{
    auto found = m_scripts.find({ propertyID, scope });
    if (found == m_scripts.end() || found->second.reads.empty())
        return std::nullopt;
    auto& script = found->second;
    // The remainder makes a repeating script start over: with 3 reads, the fourth call has next =
    // 3 and gets read 0.
    auto read = script.reads[script.next % script.reads.size()];
    ++script.next;
    // A script that does not repeat is dropped with its last read, after which the property
    // answers from the unit's state again.
    if (!script.repeat && script.next >= script.reads.size())
        m_scripts.erase(found);
    return read;
}

AudioInputUnitModel::DeviceSetup AudioInputUnitModel::setupLocked(AudioObjectID device) const
{
    auto found = m_setups.find(device);
    // A device that was not configured gets the default setup, so callers need no case of their
    // own for it.
    return found == m_setups.end() ? DeviceSetup {} : found->second;
}

AudioStreamDescription AudioInputUnitModel::hardwareFormatLocked(AudioObjectID device) const
{
    // A device that is gone or dead has no format: the platform reads zeros while a device changes.
    const auto aliveValue = m_hardware->property(device, { AudioSelector::isAlive, AudioScope::global, audioElementMain });
    if (device == 0 || !aliveValue || m_deadDevices.contains(device))
        return {};
    const auto setup = setupLocked(device);
    const auto format = AudioFormat::make(AudioCommonFormat::pcmFormatFloat32, setup.sampleRate, setup.channels, setup.layout);
    // A setup that AudioFormat::make() refuses reads as the same empty description as a missing
    // device.
    return format ? format->streamDescription() : AudioStreamDescription {};
}

void AudioInputUnitModel::logLocked(const LoggedCall& call)
{
    m_calls.push_back(call);
}

// ---- Component and instances ------------------------------------------------------------------

std::optional<AudioComponent> AudioInputUnitModel::findComponent(const AudioComponentDescription& description)
{
    std::lock_guard lock(m_mutex);
    const auto& wanted = hardwareInputOutputUnitDescription;
    // The flags and their mask take no part in the match.
    const bool matches = description.componentType == wanted.componentType
        && description.componentSubType == wanted.componentSubType
        && description.componentManufacturer == wanted.componentManufacturer;
    logLocked({ 0, Call::findComponent });
    if (!m_componentAvailable || !matches)
        return std::nullopt;
    return AudioComponent { 1 };
}

OSStatus AudioInputUnitModel::newInstance(AudioComponent component, std::shared_ptr<AudioInputUnit>& instance)
{
    std::lock_guard lock(m_mutex);
    instance.reset();
    if (component.id != 1) {
        logLocked({ 0, Call::newInstance, 0, 0, 0, {}, AudioUnitStatus::paramError });
        return AudioUnitStatus::paramError;
    }
    // An injected failure comes before the unit is made, so it uses up no unit number and does not
    // change the live count.
    if (auto status = takeInjection(Call::newInstance)) {
        logLocked({ 0, Call::newInstance, 0, 0, 0, {}, *status });
        return *status;
    }
    // Success with an empty pointer, which the interface allows and callers have to check for.
    if (m_leavesNoUnit) {
        logLocked({ 0, Call::newInstance });
        return AudioUnitStatus::noError;
    }
    auto unit = std::make_shared<Unit>();
    unit->number = m_nextUnit++;
    const auto defaultInput = m_hardware->property(audioSystemObject, { AudioSelector::defaultInputDevice });
    // Both fields get the default input device, so a read before the first write reports it.
    // Without a default they stay 0, and the format then reads empty.
    if (defaultInput && std::holds_alternative<std::uint32_t>(*defaultInput))
        unit->device = unit->previousDevice = std::get<std::uint32_t>(*defaultInput);
    unit->maximumFrames = m_maximumFramesPerSlice;
    // weak_from_this() needs the model to be owned by a shared_ptr; otherwise the instance would
    // find no model.
    auto made = std::make_shared<Instance>(weak_from_this(), unit);
    unit->instance = made;
    // Released units leave the list only here, which is why the other loops over m_units test each
    // lock().
    std::erase_if(m_units, [](const std::weak_ptr<Unit>& weak) { return weak.expired(); });
    m_units.push_back(unit);
    ++m_liveInstances;
    logLocked({ unit->number, Call::newInstance });
    instance = std::move(made);
    return AudioUnitStatus::noError;
}

// ---- Properties -------------------------------------------------------------------------------

AudioHardwareResult<AudioUnitPropertyValue> AudioInputUnitModel::getProperty(
    Unit& unit, std::uint32_t id, std::uint32_t scope, std::uint32_t element)
{
    std::lock_guard lock(m_mutex);
    // Every way out goes through this, so the log also holds refused reads with their status.
    auto answer = [&](OSStatus status, AudioUnitPropertyValue value = {}) {
        logLocked({ unit.number, Call::getProperty, id, scope, element, {}, status });
        return AudioHardwareResult<AudioUnitPropertyValue> { status, std::move(value) };
    };
    if (unit.disposed)
        return answer(AudioUnitStatus::paramError);
    // Injections come before scripts, and a read that fails this way uses up no scripted read.
    if (auto status = takeInjection(Call::getProperty, id, scope))
        return answer(*status);
    // Scripts are asked before the id is checked, so they can also answer for properties the
    // switch below refuses.
    if (auto scripted = takeScript(id, scope))
        return answer(scripted->status, scripted->value);

    switch (id) {
    case AudioUnitPropertyID::streamFormat:
        if (element != audioUnitInputElement || (scope != AudioUnitScope::input && scope != AudioUnitScope::output))
            return answer(AudioUnitStatus::invalidElement);
        // Until a client format is written, the output scope reports the hardware format, as the
        // input scope does.
        if (scope == AudioUnitScope::output && unit.clientFormat)
            return answer(AudioUnitStatus::noError, *unit.clientFormat);
        return answer(AudioUnitStatus::noError, hardwareFormatLocked(unit.device));
    case AudioUnitPropertyID::maximumFramesPerSlice:
        return answer(AudioUnitStatus::noError, unit.maximumFrames);
    case AudioUnitPropertyID::currentDevice: {
        const auto now = m_clock->now(ClockKind::uptime);
        // With a lag of 50 ms and a write at 2.000 s, a read at 2.049 s still gives the previous
        // device and one at 2.050 s the new one.
        const bool caughtUp = unit.readbackLag && now >= unit.deviceWrittenAt + *unit.readbackLag;
        return answer(AudioUnitStatus::noError, caughtUp ? unit.device : unit.previousDevice);
    }
    case AudioUnitPropertyID::enableIO:
        if (scope == AudioUnitScope::input && element == audioUnitInputElement)
            return answer(AudioUnitStatus::noError, unit.enableInput);
        if (scope == AudioUnitScope::output && element == audioUnitOutputElement)
            return answer(AudioUnitStatus::noError, unit.enableOutput);
        return answer(AudioUnitStatus::invalidElement);
    default:
        return answer(AudioUnitStatus::invalidProperty);
    }
}

OSStatus AudioInputUnitModel::setProperty(
    Unit& unit, std::uint32_t id, std::uint32_t scope, std::uint32_t element, const AudioUnitPropertyValue& value)
{
    std::lock_guard lock(m_mutex);
    auto answer = [&](OSStatus status) {
        logLocked({ unit.number, Call::setProperty, id, scope, element, value, status });
        return status;
    };
    if (unit.disposed)
        return answer(AudioUnitStatus::paramError);
    if (auto status = takeInjection(Call::setProperty, id, scope))
        return answer(*status);
    // Null when the value is of another type; the cases that take a number check it before use.
    const auto* number = std::get_if<std::uint32_t>(&value);

    switch (id) {
    case AudioUnitPropertyID::enableIO:
        if (!number || *number > 1)
            return answer(AudioUnitStatus::invalidPropertyValue);
        // The I/O switches, device, client format and slice limit can be written only while the
        // unit is not initialised; uninitialize() opens them again.
        if (unit.initialized)
            return answer(AudioUnitStatus::initialized);
        if (scope == AudioUnitScope::input && element == audioUnitInputElement)
            unit.enableInput = *number;
        else if (scope == AudioUnitScope::output && element == audioUnitOutputElement)
            unit.enableOutput = *number;
        else
            return answer(AudioUnitStatus::invalidElement);
        return answer(AudioUnitStatus::noError);
    case AudioUnitPropertyID::currentDevice: {
        if (!number || *number == 0)
            return answer(AudioUnitStatus::paramError);
        // Only the presence of the property counts, not its value: a device that is listed with
        // isAlive 0 can still be chosen.
        if (!m_hardware->property(*number, { AudioSelector::isAlive, AudioScope::global, audioElementMain }))
            return answer(AudioUnitStatus::invalidPropertyValue);
        if (unit.initialized)
            return answer(AudioUnitStatus::initialized);
        // The read-back shows the device that was reported just before this write until it catches up.
        const auto now = m_clock->now(ClockKind::uptime);
        // With a 50 ms lag, writing B over A and then C 10 ms later keeps A as the previous
        // device: the read-back had not reached B, so B is not reported at all.
        const bool caughtUp = unit.readbackLag && now >= unit.deviceWrittenAt + *unit.readbackLag;
        unit.previousDevice = caughtUp ? unit.device : unit.previousDevice;
        unit.device = *number;
        unit.deviceWrittenAt = now;
        unit.readbackLag = m_readbackLag;
        return answer(AudioUnitStatus::noError);
    }
    case AudioUnitPropertyID::streamFormat: {
        const auto* description = std::get_if<AudioStreamDescription>(&value);
        if (!description)
            return answer(AudioUnitStatus::invalidPropertyValue);
        // Only the client side can be written; the hardware side follows the device's setup.
        if (element != audioUnitInputElement || scope != AudioUnitScope::output)
            return answer(AudioUnitStatus::propertyNotWritable);
        if (unit.initialized)
            return answer(AudioUnitStatus::initialized);
        // The client format has to be 32-bit float with at least one channel. The negated
        // comparison also refuses a rate that is not a number.
        const AudioFormat format(*description);
        if (format.commonFormat() != AudioCommonFormat::pcmFormatFloat32 || format.channelCount() == 0
            || !(format.sampleRate() > 0))
            return answer(AudioUnitStatus::formatNotSupported);
        unit.clientFormat = *description;
        return answer(AudioUnitStatus::noError);
    }
    case AudioUnitPropertyID::maximumFramesPerSlice:
        if (!number)
            return answer(AudioUnitStatus::invalidPropertyValue);
        if (unit.initialized)
            return answer(AudioUnitStatus::initialized);
        unit.maximumFrames = *number;
        return answer(AudioUnitStatus::noError);
    case AudioUnitPropertyID::setInputCallback: {
        const auto* record = std::get_if<AudioInputCallbackRecord>(&value);
        if (!record)
            return answer(AudioUnitStatus::invalidPropertyValue);
        // Unlike the other properties, the callback may change while the unit is initialised, as
        // long as it is not running.
        if (unit.running)
            return answer(AudioUnitStatus::cannotDoInCurrentContext);
        unit.callback = *record;
        return answer(AudioUnitStatus::noError);
    }
    default:
        return answer(AudioUnitStatus::invalidProperty);
    }
}

// ---- Lifecycle --------------------------------------------------------------------------------

OSStatus AudioInputUnitModel::initialize(Unit& unit)
{
    std::lock_guard lock(m_mutex);
    OSStatus status = AudioUnitStatus::noError;
    if (unit.disposed)
        status = AudioUnitStatus::paramError;
    else if (auto injected = takeInjection(Call::initialize))
        status = *injected;
    else
        unit.initialized = true;
    // Logged after the outcome is known, so that failed calls appear with their status too.
    logLocked({ unit.number, Call::initialize, 0, 0, 0, {}, status });
    return status;
}

// Also ends a run that was not stopped first. Like stop(), it does not wait for a callback under
// way.
OSStatus AudioInputUnitModel::uninitialize(Unit& unit)
{
    std::shared_ptr<ClockWake> wake;
    OSStatus status = AudioUnitStatus::noError;
    {
        std::lock_guard lock(m_mutex);
        if (unit.disposed)
            status = AudioUnitStatus::paramError;
        else if (auto injected = takeInjection(Call::uninitialize))
            status = *injected;
        else {
            unit.initialized = false;
            unit.running = false;
            // Makes queued jobs and wakes of the ended run stale: they carry the old number, and
            // deliverSlice() and sliceDue() compare it.
            ++unit.run;
            wake = std::move(unit.wake);
        }
        logLocked({ unit.number, Call::uninitialize, 0, 0, 0, {}, status });
    }
    if (wake)
        wake->cancel();
    return status;
}

OSStatus AudioInputUnitModel::start(const std::shared_ptr<Unit>& unit)
{
    std::uint64_t run = 0;
    {
        std::lock_guard lock(m_mutex);
        OSStatus status = AudioUnitStatus::noError;
        if (unit->disposed)
            status = AudioUnitStatus::paramError;
        else if (auto injected = takeInjection(Call::start))
            status = *injected;
        else if (!unit->initialized)
            status = AudioUnitStatus::uninitialized;
        logLocked({ unit->number, Call::start, 0, 0, 0, {}, status });
        if (status != AudioUnitStatus::noError)
            return status;
        // Starting a running unit succeeds and changes nothing; its run number and slice times
        // stay.
        if (unit->running)
            return status;
        const auto setup = setupLocked(unit->device);
        unit->running = true;
        run = ++unit->run;
        unit->runStart = m_clock->now(ClockKind::uptime);
        unit->nextSlice = 0;
        // 480 frames at 48000 Hz give 0.01 s, so 10000000 ns. A rate of 0 falls back to 10 ms
        // instead of dividing by it.
        const double seconds = setup.sampleRate > 0 ? setup.sliceFrames / setup.sampleRate : 0.01;
        // At least 1 ns, so that deadlines move forward even when a slice has no frames.
        unit->sliceDuration = nanoseconds(std::max<std::int64_t>(1, std::llround(seconds * 1e9)));
    }
    // After the block above, because scheduleSlice() takes the mutex itself. In real time the
    // notify makes the audio thread look again for the earliest slice, as it may be waiting for a
    // later one or for none.
    if (m_pacing == Pacing::virtualTime)
        scheduleSlice(unit, run);
    else
        m_audioWake.notify_all();
    return AudioUnitStatus::noError;
}

// Stopping a unit that is not running succeeds without any change. The unit stays initialised and
// can be started again.
OSStatus AudioInputUnitModel::stop(Unit& unit)
{
    std::shared_ptr<ClockWake> wake;
    OSStatus status = AudioUnitStatus::noError;
    {
        std::lock_guard lock(m_mutex);
        if (unit.disposed)
            status = AudioUnitStatus::paramError;
        else if (auto injected = takeInjection(Call::stop))
            status = *injected;
        else if (unit.running) {
            unit.running = false;
            ++unit.run;
            wake = std::move(unit.wake);
        }
        logLocked({ unit.number, Call::stop, 0, 0, 0, {}, status });
    }
    // A callback under way finishes on its own; stop does not wait for it.
    if (wake)
        wake->cancel();
    return status;
}

// Only the stream format can be listened to. The same pair may be added more than once and is then
// called once for each entry.
OSStatus AudioInputUnitModel::addListener(Unit& unit, std::uint32_t id, AudioUnitPropertyListener listener, void* refCon)
{
    std::lock_guard lock(m_mutex);
    OSStatus status = AudioUnitStatus::noError;
    if (unit.disposed || !listener)
        status = AudioUnitStatus::paramError;
    else if (auto injected = takeInjection(Call::addPropertyListener, id))
        status = *injected;
    else if (id != AudioUnitPropertyID::streamFormat)
        status = AudioUnitStatus::invalidProperty;
    else
        unit.listeners.emplace_back(listener, refCon);
    logLocked({ unit.number, Call::addPropertyListener, id, 0, 0, {}, status });
    return status;
}

// Removes each entry equal to the pair, so one call undoes repeated adds; it succeeds when none is
// found.
OSStatus AudioInputUnitModel::removeListener(Unit& unit, std::uint32_t id, AudioUnitPropertyListener listener, void* refCon)
{
    std::lock_guard lock(m_mutex);
    OSStatus status = AudioUnitStatus::noError;
    if (unit.disposed)
        status = AudioUnitStatus::paramError;
    else if (auto injected = takeInjection(Call::removePropertyListener, id))
        status = *injected;
    else
        std::erase(unit.listeners, std::pair { listener, refCon });
    logLocked({ unit.number, Call::removePropertyListener, id, 0, 0, {}, status });
    return status;
}

// Checks and logs under the mutex, then leaves the work to release(), which takes the mutex
// itself. After an injected failure the unit is still usable and dispose() can be called again;
// after success a second call answers paramError.
OSStatus AudioInputUnitModel::dispose(Unit& unit)
{
    {
        std::lock_guard lock(m_mutex);
        OSStatus status = AudioUnitStatus::noError;
        if (unit.disposed)
            status = AudioUnitStatus::paramError;
        else if (auto injected = takeInjection(Call::dispose))
            status = *injected;
        logLocked({ unit.number, Call::dispose, 0, 0, 0, {}, status });
        if (status != AudioUnitStatus::noError)
            return status;
    }
    release(unit);
    return AudioUnitStatus::noError;
}

// The common end of dispose() and the instance's destructor, so it may run twice for one unit.
void AudioInputUnitModel::release(Unit& unit)
{
    std::shared_ptr<ClockWake> wake;
    {
        std::lock_guard lock(m_mutex);
        // The flag keeps the second run from lowering the live count again.
        if (!unit.disposed) {
            unit.disposed = true;
            --m_liveInstances;
        }
        unit.running = false;
        unit.initialized = false;
        unit.listeners.clear();
        ++unit.run;
        wake = std::move(unit.wake);
    }
    if (wake)
        wake->cancel();
    // No callback may run on a released unit: wait for one under way, unless this is that callback.
    if (t_callbackUnit != &unit) {
        // deliverSlice() raises inFlight under the mutex after checking the disposed flag, so no
        // new callback can begin once the block above has set it; this waits only for one counted
        // before. A wait can end while the count is still not 0, hence the loop.
        for (int n = unit.inFlight.load(); n != 0; n = unit.inFlight.load())
            unit.inFlight.wait(n);
    }
}

// ---- Slices -----------------------------------------------------------------------------------

void AudioInputUnitModel::scheduleSlice(const std::shared_ptr<Unit>& unit, std::uint64_t run)
{
    nanoseconds deadline;
    {
        std::lock_guard lock(m_mutex);
        if (!unit->running || unit->run != run || m_quit)
            return;
        // Counted from the start of the run, so delays do not add up: with 10 ms slices, slice 0
        // is due at 10 ms and slice 1 at 20 ms, when its samples would be complete.
        deadline = unit->runStart + unit->sliceDuration * static_cast<std::int64_t>(unit->nextSlice + 1);
    }
    // Set up without the mutex, since the wake's function takes it in sliceDue(). The weak
    // references let the model and the unit go away while a wake is pending.
    auto wake = m_clock->wake(ClockKind::uptime, deadline,
        [weakSelf = weak_from_this(), weakUnit = std::weak_ptr<Unit>(unit), run] {
            if (auto self = weakSelf.lock())
                self->sliceDue(weakUnit, run);
        });
    std::lock_guard lock(m_mutex);
    // The run may have ended while the mutex was free. Its stop() found no wake to cancel, so this
    // one is cancelled here instead of being stored.
    if (unit->running && unit->run == run)
        unit->wake = std::move(wake);
    else
        wake->cancel();
}

// Runs when a clock wake fires in virtual time. It passes the slice to the audio thread, waits for
// it and plans the next one, so time moves on only after the callback has finished or is held.
void AudioInputUnitModel::sliceDue(const std::weak_ptr<Unit>& weakUnit, std::uint64_t run)
{
    auto unit = weakUnit.lock();
    if (!unit)
        return;
    {
        std::unique_lock lock(m_mutex);
        if (!unit->running || unit->run != run || m_quit)
            return;
        if (m_audioThreadBusy || !m_jobs.empty()) {
            // The audio thread is held by a blocked callback: this slice is lost, as on an
            // overloaded machine.
            ++unit->nextSlice;
        } else {
            // Here nextSlice is left to deliverSlice(), which raises it when it takes the slice;
            // the branch above has to do so itself because no delivery follows.
            auto done = std::make_shared<JobDone>();
            m_jobs.push_back({ unit, run, done });
            m_audioWake.notify_all();
            // Also ends when the callback is held in render(); otherwise the thread that drives
            // the clock would be stuck and could not call releaseCallbacks().
            m_blockChanged.wait(lock, [&] { return done->done || m_callbackBlocked || m_quit; });
        }
    }
    // Needs the mutex released. For a run that has ended meanwhile it does nothing, which ends the
    // chain of wakes.
    scheduleSlice(unit, run);
}

void AudioInputUnitModel::audioThreadMain()
{
    // Held throughout the loop except in the waits and during a delivery.
    std::unique_lock lock(m_mutex);
    while (!m_quit) {
        if (m_pacing == Pacing::virtualTime) {
            m_audioWake.wait(lock, [&] { return m_quit || !m_jobs.empty(); });
            if (m_quit)
                break;
            // The job stays at the front while it runs, so sliceDue() sees the queue as taken
            // until the delivery is over.
            auto job = m_jobs.front();
            m_audioThreadBusy = true;
            // deliverSlice() takes the mutex itself, and the callback must be free to run while
            // other threads use the model.
            lock.unlock();
            if (auto unit = job.unit.lock())
                deliverSlice(*unit, job.run);
            lock.lock();
            m_jobs.pop_front();
            m_audioThreadBusy = false;
            // Set even when the unit is gone or the slice was stale, as sliceDue() waits for it
            // either way.
            job.done->done = true;
            m_blockChanged.notify_all();
            continue;
        }
        // Real-time pacing: wait for the earliest slice of the running units.
        std::shared_ptr<Unit> next;
        nanoseconds due { 0 };
        for (auto& weak : m_units) {
            auto unit = weak.lock();
            if (!unit || !unit->running)
                continue;
            // The same deadline as in scheduleSlice(), so both pacings put a slice at the same
            // time.
            const auto unitDue = unit->runStart + unit->sliceDuration * static_cast<std::int64_t>(unit->nextSlice + 1);
            if (!next || unitDue < due) {
                next = unit;
                due = unitDue;
            }
        }
        if (!next) {
            // With no unit running there is no deadline to wait for; start() or the destructor
            // ends this wait.
            m_audioWake.wait(lock);
            continue;
        }
        const auto now = m_clock->now(ClockKind::uptime);
        if (now < due) {
            // May end early when another unit starts, so the loop looks for the earliest slice
            // again rather than delivering at once.
            m_audioWake.wait_for(lock, due - now);
            continue;
        }
        // Copied before unlocking; if the unit is stopped in between, deliverSlice() sees that the
        // number no longer fits and drops the slice.
        const auto run = next->run;
        m_audioThreadBusy = true;
        lock.unlock();
        // Late slices are not lost here as in virtual time: after a callback of 25 ms with 10 ms
        // slices, the overdue ones follow one another without a wait.
        deliverSlice(*next, run);
        // This may be the last reference, so the unit is let go before the mutex is taken again.
        next.reset();
        lock.lock();
        m_audioThreadBusy = false;
    }
}

// Answers false when the run has ended and the slice was not taken, true when its index was used,
// even if no callback was called.
bool AudioInputUnitModel::deliverSlice(Unit& unit, std::uint64_t run)
{
    AudioInputCallbackRecord callback;
    bool hostTimes = true;
    nanoseconds hostTime { 0 };
    {
        std::lock_guard lock(m_mutex);
        if (!unit.running || unit.run != run || unit.disposed)
            return false;
        // Taken before the checks below, so slices without a callback still use up their time and
        // leave a gap in sample and host times.
        const std::uint64_t index = unit.nextSlice++;
        if (m_deadDevices.contains(unit.device) || !unit.callback.callback)
            return true;
        const auto found = m_setups.find(unit.device);
        static const DeviceSetup defaults;
        // Refers into m_setups, so it is valid only under the mutex; what the callback needs is
        // copied out below.
        const DeviceSetup& setup = found == m_setups.end() ? defaults : found->second;
        callback = unit.callback;
        hostTimes = setup.hostTimes;
        // The time of the slice's first frame, one slice before it is due: for a run started at
        // 5.000 s with 10 ms slices, slice 2 is stamped 5.020 s and delivered from 5.030 s on.
        hostTime = unit.runStart + unit.sliceDuration * static_cast<std::int64_t>(index);
        auto& slice = unit.slice;
        slice.index = index;
        slice.frames = setup.sliceFrames;
        slice.format = unit.clientFormat ? *unit.clientFormat : hardwareFormatLocked(unit.device);
        slice.hardwareRate = setup.sampleRate;
        static const auto silence = std::make_shared<const Signal>();
        const auto signal = m_signals.find(unit.device);
        slice.signal = signal == m_signals.end() ? silence : signal->second;
        // Taken once per slice, so an injected render status is used up even if the callback does
        // not call render().
        slice.renderStatus = takeInjection(Call::render).value_or(AudioUnitStatus::noError);
        slice.block = m_blockCallbacks;
        // Inside the mutex together with the disposed check; raised later, a release() could miss
        // this callback and return too early.
        unit.inFlight.fetch_add(1);
    }

    AudioTimeStamp timeStamp;
    // Slice 3 of 480 frames starts at sample 1440.
    timeStamp.sampleTime = static_cast<double>(unit.slice.index) * unit.slice.frames;
    timeStamp.hostTime = static_cast<std::uint64_t>(hostTime.count());
    timeStamp.flags = AudioTimeStampFlag::sampleTimeValid | (hostTimes ? AudioTimeStampFlag::hostTimeValid : 0);
    AudioUnitRenderActionFlags flags = 0;

    // Opens render() for this unit on this thread for the length of the callback, and tells a
    // release() made from inside the callback not to wait for itself.
    t_callbackUnit = &unit;
    const OSStatus status
        = callback.callback(callback.refCon, &flags, &timeStamp, audioUnitInputElement, unit.slice.frames, nullptr);
    t_callbackUnit = nullptr;

    // Counted before inFlight falls, so a dispose() that waited for this callback finds it in the
    // counters.
    m_slicesDelivered.fetch_add(1);
    m_lastCallbackStatus.store(status);
    if (status != AudioUnitStatus::noError)
        m_failedCallbacks.fetch_add(1);
    // The waiting release() may return as soon as this reaches 0. The audio thread's own shared
    // pointer keeps the unit alive for the notify that follows.
    unit.inFlight.fetch_sub(1);
    unit.inFlight.notify_all();
    return true;
}

OSStatus AudioInputUnitModel::render(
    Unit& unit, const AudioTimeStamp&, std::uint32_t bus, std::uint32_t frameCount, AudioBufferList& data) noexcept
{
    if (t_callbackUnit != &unit)
        return AudioUnitStatus::cannotDoInCurrentContext;
    // Read without the mutex, as deliverSlice() wrote it on this same thread before the callback.
    auto& slice = unit.slice;
    if (bus != audioUnitInputElement)
        return AudioUnitStatus::invalidElement;
    // The whole slice has to be asked for at once; a smaller or larger count fails.
    if (frameCount != slice.frames)
        return AudioUnitStatus::paramError;
    if (slice.block) {
        std::unique_lock lock(m_mutex);
        // Checked again under the mutex, since releaseCallbacks() may have come after the slice
        // began.
        if (m_blockCallbacks) {
            m_callbackBlocked = true;
            // Lets sliceDue() stop waiting and shows the held state to isCallbackBlocked().
            m_blockChanged.notify_all();
            m_blockChanged.wait(lock, [&] { return !m_blockCallbacks || m_quit; });
            m_callbackBlocked = false;
        }
    }
    // Comes after the hold, so a slice can be held first and then fail.
    if (slice.renderStatus != AudioUnitStatus::noError)
        return slice.renderStatus;

    const AudioFormat format(slice.format);
    const std::uint32_t channels = format.channelCount();
    // Without a client format the slice carries the hardware format, which can be empty.
    if (format.commonFormat() != AudioCommonFormat::pcmFormatFloat32 || channels == 0)
        return AudioUnitStatus::formatNotSupported;
    const bool interleaved = format.isInterleaved();
    // The writes below rely on this check and make no bounds checks of their own.
    if (!hasRoomForSlice(data, frameCount, channels, interleaved))
        return AudioUnitStatus::paramError;

    const Signal& signal = *slice.signal;
    // Keeps the tone's division below from using a rate of 0.
    const double rate = slice.hardwareRate > 0 ? slice.hardwareRate : 48'000;
    for (std::uint32_t c = 0; c < channels; ++c) {
        // Interleaved channels share buffer 0: in stereo, frame 3 of channel 1 goes to index 1 + 3
        // * 2 = 7.
        float* out = static_cast<float*>(data.buffers[interleaved ? 0 : c].data);
        const std::uint32_t stride = interleaved ? channels : 1;
        const std::uint32_t offset = interleaved ? c : 0;
        const std::vector<float>* samples = nullptr;
        // Channels beyond the signal's last one repeat it, so a signal of one channel fills both
        // sides of a stereo format.
        if (signal.kind == Signal::Kind::samples && !signal.channels.empty())
            samples = &signal.channels[std::min<std::size_t>(c, signal.channels.size() - 1)];
        for (std::uint32_t j = 0; j < frameCount; ++j) {
            // Counted from the start of the run, so tone and samples go on without a break between
            // slices: slice 3 of 480 frames begins at frame 1440, which in a signal of 1000
            // samples is sample 440.
            const std::uint64_t frame = slice.index * slice.frames + j;
            // Stays 0 for a signal that is neither a tone nor has samples, so the buffer is still
            // written in full.
            float value = 0;
            if (signal.kind == Signal::Kind::tone)
                value = static_cast<float>(signal.amplitude
                    * std::sin(2 * std::numbers::pi * signal.frequency * static_cast<double>(frame) / rate));
            else if (samples && !samples->empty())
                value = (*samples)[frame % samples->size()];
            out[offset + std::size_t { j } * stride] = value;
        }
    }
    return AudioUnitStatus::noError;
}

} // namespace orvek::platform
