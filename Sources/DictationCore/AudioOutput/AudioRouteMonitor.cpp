/*
 * Reads the default devices and the device list into numbered snapshots and lets callers wait
 * until the route has settled. Changes arrive two ways: a listener block posts a hardware report
 * to handlePropertyChange, and each poll of waitForStableRoute re-reads the route through
 * refreshCachedSnapshotFromHALIfNeeded. Both paths capture a snapshot, judge whether the input is
 * invalidated, notify, rebind the device listeners if needed, store the snapshot with its event
 * time and then enqueue the boundary, in that order. The sequence number, latest snapshot and
 * listener lists change only on the state queue, construction and destruction aside. A wait throws
 * unless start() came first.
 */
#include "DictationCore/AudioOutput/AudioRouteMonitor.h"

#include "DictationCore/AudioOutput/AudioRoutePolicy.h"
#include "Platform/Async/Cancellation.h"
#include "Platform/Async/SerialQueue.h"
#include "Platform/Async/Sleep.h"
#include "Platform/Async/Task.h"

#include <algorithm>
#include <cassert>
#include <set>
#include <type_traits>
#include <utility>

namespace orvek {

using platform::AudioPropertyAddress;
namespace AudioScope = platform::AudioScope;
namespace AudioSelector = platform::AudioSelector;
using platform::ClockKind;

namespace {

// The object that carries the device list and both defaults. handlePropertyChange compares against
// it to tell a system report from one about a device or stream.
constexpr std::uint32_t systemObject = platform::audioSystemObject;

AudioPropertyAddress routeAddress(std::uint32_t selector, std::uint32_t scope = AudioScope::global)
{
    return { selector, scope, platform::audioElementMain };
}

AudioPropertyAddress addressOf(const AudioRouteMonitor::ListenerRegistration& registration)
{
    return { registration.selector, registration.scope, registration.element };
}

bool containsSelector(const std::vector<AudioRoutePropertyAddress>& addresses, std::uint32_t selector)
{
    return std::ranges::any_of(addresses,
        [selector](const AudioRoutePropertyAddress& changed) { return changed.selector == selector; });
}

// The scope matters for stream lists and layouts, which a device has once for input and once for
// output: a change on the output side must not be judged as an input change.
bool containsAddress(
    const std::vector<AudioRoutePropertyAddress>& addresses, std::uint32_t selector, std::uint32_t scope)
{
    return std::ranges::any_of(addresses, [selector, scope](const AudioRoutePropertyAddress& changed) {
        return changed.selector == selector && changed.scope == scope;
    });
}

// Whether the two routes are made of other devices: another default input or output, or another
// device list.
bool routeIdentityDiffers(const AudioRouteSnapshot& before, const AudioRouteSnapshot& after)
{
    // Comparing the lists as vectors relies on readAllDeviceIDs sorting them, so {5, 3} and {3, 5}
    // reported by the hardware count as the same list. A new sample rate on the same device is not
    // a change of identity.
    return before.defaultInputDeviceID() != after.defaultInputDeviceID()
        || before.defaultOutputDeviceID() != after.defaultOutputDeviceID()
        || before.availableDeviceIDs != after.availableDeviceIDs;
}

// The state of one waitForStableRoute() call.
struct AudioRouteSettlingTracker {
    std::chrono::nanoseconds quietPeriod { 0 };
    // Empty until the first poll, then replaced whenever a poll sees another sequence number.
    std::optional<AudioRouteSnapshot> candidate;
    // An offset from the monitor's clock epoch, copied together with the candidate so that both
    // describe the same route event.
    std::optional<std::chrono::nanoseconds> lastRouteEventAt;
};

} // namespace

std::shared_ptr<AudioRouteMonitor> AudioRouteMonitor::create(
    std::shared_ptr<platform::AudioHardware> hardware, std::shared_ptr<const platform::Clock> clock,
    InputRouteInvalidated onInputRouteInvalidated, RouteBoundaryHandler onRouteBoundaryDetected)
{
    // The constructor is private, so std::make_shared cannot reach it. Ownership by a shared_ptr
    // is required: addListener uses weak_from_this() and waitForStableRoute uses
    // shared_from_this().
    return std::shared_ptr<AudioRouteMonitor>(new AudioRouteMonitor(std::move(hardware), std::move(clock),
        std::move(onInputRouteInvalidated), std::move(onRouteBoundaryDetected)));
}

// The epoch is read through m_clock, not through the parameter, which has been moved from by then.
// This depends on m_clock being declared before m_clockEpoch in the class.
AudioRouteMonitor::AudioRouteMonitor(std::shared_ptr<platform::AudioHardware> hardware,
    std::shared_ptr<const platform::Clock> clock, InputRouteInvalidated onInputRouteInvalidated,
    RouteBoundaryHandler onRouteBoundaryDetected)
    : m_hardware(std::move(hardware))
    , m_logger("ai.orvek.diagnostics", "AudioRouteMonitor")
    , m_stateQueue(std::make_shared<platform::SerialQueue>(std::string(stateQueueLabel)))
    , m_callbackQueue(std::make_shared<platform::SerialQueue>(std::string(callbackQueueLabel)))
    , m_clock(clock ? std::move(clock) : platform::SystemClock::shared())
    , m_clockEpoch(m_clock->now(ClockKind::continuous))
    , m_onInputRouteInvalidated(std::move(onInputRouteInvalidated))
{
    assert(m_hardware && "the route monitor needs a hardware layer");
    if (onRouteBoundaryDetected)
        m_boundaryDelivery = std::make_unique<AudioRouteBoundaryDelivery>(std::move(onRouteBoundaryDetected));
}

AudioRouteMonitor::~AudioRouteMonitor()
{
    // Nothing else can reach the state any more: every work item holds the monitor only weakly and
    // a running one would have kept it alive. So the listeners are removed here directly.
    removeAllListeners();
}

template <typename Body> auto AudioRouteMonitor::onStateQueue(Body body)
{
    // Inline on the queue itself: a synchronous visit from there would wait for itself.
    if (m_stateQueue->isCurrent())
        return body();
    // A body without a result goes through std::function<void()>; any other is passed on as it is
    // and its result is returned. The constexpr test keeps the branch that does not fit from being
    // compiled.
    if constexpr (std::is_void_v<std::invoke_result_t<Body&>>)
        m_stateQueue->sync(std::function<void()>(std::move(body)));
    else
        return m_stateQueue->sync(std::move(body));
}

void AudioRouteMonitor::assertOnStateQueue() const
{
    assert(m_stateQueue->isCurrent() && "route monitor state touched off its state queue");
}

void AudioRouteMonitor::start()
{
    onStateQueue([this] { startOnQueue(); });
}

void AudioRouteMonitor::stop()
{
    onStateQueue([this] { stopOnQueue(); });
}

AudioRouteSnapshot AudioRouteMonitor::snapshot()
{
    return onStateQueue([this] {
        if (m_isStarted && m_latestSnapshot)
            return *m_latestSnapshot;
        // The number is reused, not advanced, so a look at a stopped monitor leaves the numbering
        // untouched.
        return captureSnapshot(m_sequence);
    });
}

void AudioRouteMonitor::markTransitionBoundary(std::string_view)
{
    onStateQueue([this] {
        if (!m_isStarted)
            return;
        // The new number makes a running wait drop its candidate: if it held sequence 7, its next
        // poll sees 8 and starts over with the event time set below.
        ++m_sequence;
        m_latestSnapshot = captureSnapshot(m_sequence);
        // Read after the capture, so the time spent on hardware reads does not count towards the
        // quiet period.
        m_lastRouteEventAt = monotonicOffset();
    });
}

void AudioRouteMonitor::startOnQueue()
{
    assertOnStateQueue();
    if (m_isStarted)
        return;
    // Collected locally so that a failure takes back just what this call added. If the third
    // listener cannot be added, the first two are removed and the member list is left alone.
    std::vector<ListenerRegistration> added;
    try {
        for (auto selector : { AudioSelector::devices, AudioSelector::defaultInputDevice,
                 AudioSelector::defaultOutputDevice }) {
            ListenerRegistration registration { systemObject, selector, AudioScope::global, 0 };
            // Asked first so that a missing property is reported as propertyUnavailable and not as
            // a failed listener call.
            if (!m_hardware->hasProperty(systemObject, routeAddress(selector)))
                throw AudioRouteMonitorError::propertyUnavailable(systemObject, selector);
            // No input device or streams are passed, because handlePropertyChange does not consult
            // them for reports from the system object.
            addListener(registration, std::nullopt, {});
            added.push_back(registration);
        }
    } catch (const AudioRouteMonitorError&) {
        removeListeners(added);
        m_logger.error({ "route_monitor_start_failed error=", [&] { return std::current_exception(); } });
        throw;
    }
    m_registeredSystemProperties = std::move(added);
    ++m_sequence;
    // The system listeners are already in place here. A change during this read is posted to the
    // state queue, which this method occupies, and is handled once m_isStarted is true; capturing
    // first would leave a gap.
    m_latestSnapshot = captureSnapshot(m_sequence);
    m_lastRouteEventAt = monotonicOffset();
    // Missing device listeners do not fail the start. The flag makes later polls try again.
    m_deviceListenerCoverageIsComplete = rebindCurrentDeviceListeners(*m_latestSnapshot);
    m_isStarted = true;
}

void AudioRouteMonitor::stopOnQueue()
{
    assertOnStateQueue();
    // The second condition also lets a stop go ahead if system listeners are registered while the
    // flag is false.
    if (!m_isStarted && m_registeredSystemProperties.empty())
        return;
    removeAllListeners();
    // A wait still in progress sees this at its next poll and throws notStarted.
    m_isStarted = false;
    m_deviceListenerCoverageIsComplete = true;
}

void AudioRouteMonitor::removeListeners(std::vector<ListenerRegistration>& registrations)
{
    for (auto it = registrations.rbegin(); it != registrations.rend(); ++it)
        removeListener(*it);
    registrations.clear();
}

// Has no queue assertion because the destructor calls it on whichever thread drops the last
// reference.
void AudioRouteMonitor::removeAllListeners()
{
    removeListeners(m_registeredDeviceProperties);
    removeListeners(m_registeredSystemProperties);
}

std::chrono::nanoseconds AudioRouteMonitor::monotonicOffset() const
{
    // Event times, deadlines and "now" are all offsets from the epoch: an epoch of 100 s and a
    // clock reading of 103 s give 3 s. The detectedAt values are raw clock readings instead, so
    // the two kinds must not be mixed.
    return m_clock->now(ClockKind::continuous) - m_clockEpoch;
}

// Only reads: storing the result and advancing m_sequence are left to the caller, which lets a
// probe be taken without consuming a number.
AudioRouteSnapshot AudioRouteMonitor::captureSnapshot(std::uint64_t sequence)
{
    assertOnStateQueue();
    AudioRouteSnapshot snapshot;
    snapshot.sequence = sequence;
    snapshot.availableDeviceIDs = readAllDeviceIDs();
    auto inputID = readDefaultDeviceID(AudioSelector::defaultInputDevice);
    auto outputID = readDefaultDeviceID(AudioSelector::defaultOutputDevice);
    // A device that is both default input and default output is read once.
    if (inputID)
        snapshot.defaultInputDevice = readDeviceSnapshot(*inputID);
    // outputID holds a value here, so the comparison is false when there is no default input and
    // the output device is then read on its own.
    if (outputID)
        snapshot.defaultOutputDevice
            = inputID == outputID ? snapshot.defaultInputDevice : readDeviceSnapshot(*outputID);
    return snapshot;
}

void AudioRouteMonitor::logReadFailure(
    std::int32_t status, std::uint32_t objectID, const AudioPropertyAddress& where)
{
    m_logger.warning({ "route_property_read_failed status=", [&] { return status; }, " object=",
        [&] { return objectID; }, " selector=", [&] { return platform::fourCCText(where.selector); },
        " scope=", [&] { return platform::fourCCText(where.scope); } });
}

// T is deduced from the reader passed in: readUInt32 gives an optional number. readString's value
// is itself optional, which is why the member readString has to flatten two levels.
template <typename T>
std::optional<T> AudioRouteMonitor::readLogged(
    TypedRead<T> reader, std::uint32_t objectID, const AudioPropertyAddress& where)
{
    auto read = reader(*m_hardware, objectID, where);
    if (!read.succeeded()) {
        logReadFailure(read.status, objectID, where);
        return std::nullopt;
    }
    return std::move(read.value);
}

std::vector<std::uint32_t> AudioRouteMonitor::readAllDeviceIDs()
{
    auto ids = readLogged(platform::readObjectList, systemObject, routeAddress(AudioSelector::devices))
                   .value_or(std::vector<std::uint32_t> {});
    // Sorted because the lists are later compared element by element, and a mere reordering must
    // not look like a device coming or going.
    std::ranges::sort(ids);
    return ids;
}

std::optional<std::uint32_t> AudioRouteMonitor::readDefaultDeviceID(std::uint32_t selector)
{
    auto id = readLogged(platform::readUInt32, systemObject, routeAddress(selector));
    // The unknown id means there is no default device. A failed read is already empty, does not
    // equal that id and is returned as nothing by the last line.
    if (id == platform::audioObjectUnknown)
        return std::nullopt;
    return id;
}

std::optional<std::string> AudioRouteMonitor::readString(std::uint32_t objectID, std::uint32_t selector)
{
    // A failed read and a null text both give nothing.
    return readLogged(platform::readString, objectID, routeAddress(selector)).value_or(std::nullopt);
}

std::int64_t AudioRouteMonitor::readChannelCount(std::uint32_t deviceID, std::uint32_t scope)
{
    auto layout = readLogged(
        platform::readStreamConfiguration, deviceID, routeAddress(AudioSelector::streamConfiguration, scope));
    // Zero stands both for a device without channels in this scope and for a layout that could not
    // be read.
    return layout ? layout->totalChannelCount() : 0;
}

std::vector<std::uint32_t> AudioRouteMonitor::readStreamIDs(std::uint32_t deviceID, std::uint32_t scope)
{
    return readLogged(platform::readObjectList, deviceID, routeAddress(AudioSelector::streams, scope))
        .value_or(std::vector<std::uint32_t> {});
}

std::vector<std::uint32_t> AudioRouteMonitor::readStreamTerminalTypes(
    std::uint32_t deviceID, std::uint32_t scope)
{
    std::vector<std::uint32_t> terminals;
    // A stream whose read fails contributes 0 instead of being skipped, so the result keeps one
    // entry per stream in the order of the stream list.
    for (auto stream : readStreamIDs(deviceID, scope))
        terminals.push_back(
            readLogged(platform::readUInt32, stream, routeAddress(AudioSelector::terminalType)).value_or(0));
    return terminals;
}

AudioRouteDeviceSnapshot AudioRouteMonitor::readDeviceSnapshot(std::uint32_t deviceID)
{
    // These properties are read in the global scope, and a failed read becomes 0. For the two
    // flags below that means not alive and not running.
    auto readNumber = [&](std::uint32_t selector) {
        return readLogged(platform::readUInt32, deviceID, routeAddress(selector)).value_or(0);
    };
    AudioRouteDeviceSnapshot device;
    device.id = deviceID;
    device.uid = readString(deviceID, AudioSelector::deviceUID).value_or("");
    device.name = readString(deviceID, AudioSelector::name).value_or("Unknown Device");
    device.transportType = readNumber(AudioSelector::transportType);
    device.nominalSampleRate
        = readLogged(platform::readFloat64, deviceID, routeAddress(AudioSelector::nominalSampleRate)).value_or(0);
    device.inputChannelCount = readChannelCount(deviceID, AudioScope::input);
    device.outputChannelCount = readChannelCount(deviceID, AudioScope::output);
    device.inputTerminalTypes = readStreamTerminalTypes(deviceID, AudioScope::input);
    device.outputTerminalTypes = readStreamTerminalTypes(deviceID, AudioScope::output);
    device.isAlive = readNumber(AudioSelector::isAlive) != 0;
    device.isRunning = readNumber(AudioSelector::isRunningSomewhere) != 0;
    return device;
}

void AudioRouteMonitor::removeListener(const ListenerRegistration& registration)
{
    // A registration that is not in the map is ignored, so removing one twice does no harm.
    auto found = m_listenerBlocks.find(registration);
    if (found == m_listenerBlocks.end())
        return;
    // The status is not examined: there is nothing left to do about a listener that would not go.
    static_cast<void>(m_hardware->removePropertyListener(
        registration.objectID, addressOf(registration), m_callbackQueue, found->second));
    m_listenerBlocks.erase(found);
}

// The input device and its streams are copied into the block as they are at registration, and a
// later report is judged against them. When either changes, the listeners have to be registered
// again to carry the new values.
void AudioRouteMonitor::addListener(const ListenerRegistration& registration,
    std::optional<std::uint32_t> currentInputDeviceID, std::vector<std::uint32_t> inputStreamObjectIDs)
{
    // The map holds one block per registration, and emplace would leave an existing entry
    // unchanged. Without the removal the new block would be registered but not recorded, and
    // removeListener could no longer take it away.
    if (m_listenerBlocks.contains(registration)) {
        m_logger.warning({ "route_listener_replacing_existing object=", [&] { return registration.objectID; },
            " selector=", [&] { return platform::fourCCText(registration.selector); } });
        removeListener(registration);
    }
    // The block reads no state of the monitor: it filters, stamps and posts to the state queue.
    // It holds the monitor weakly, and the queue and the clock strongly so that it never needs a
    // strong reference to the monitor on the callback queue.
    auto block = platform::makeAudioPropertyListener(
        [monitor = weak_from_this(), stateQueue = m_stateQueue, clock = m_clock,
            objectID = registration.objectID, currentInputDeviceID,
            inputStreams = std::move(inputStreamObjectIDs)](
            const std::vector<AudioPropertyAddress>& changed) {
            // expired() takes no reference, so the last one cannot end up being released here,
            // which would run the destructor on the callback queue.
            if (monitor.expired())
                return;
            std::vector<AudioRoutePropertyAddress> addresses;
            for (const auto& reported : changed) {
                // A change of the running state is never a route event.
                if (reported.selector != AudioSelector::isRunningSomewhere)
                    addresses.push_back({ reported.selector, reported.scope, reported.element });
            }
            // A report of the running flag alone stops here. One of the running flag and the
            // sample rate goes on with just the sample rate.
            if (addresses.empty())
                return;
            // Taken before posting, so time spent waiting behind other work on the state queue
            // does not shift the detection instant.
            auto detectedAt = clock->now(ClockKind::continuous);
            stateQueue->async([monitor, objectID, addresses = std::move(addresses), currentInputDeviceID,
                                  inputStreams, detectedAt] {
                // The strong reference lasts through the handler, so the monitor cannot be
                // destroyed halfway through it.
                if (auto self = monitor.lock())
                    self->handlePropertyChange(
                        objectID, addresses, currentInputDeviceID, inputStreams, detectedAt);
            });
        });
    auto status = m_hardware->addPropertyListener(
        registration.objectID, addressOf(registration), m_callbackQueue, block);
    // Thrown before the block is recorded, so a failed registration leaves no entry in the map.
    if (status != platform::AudioHardwareStatus::noError)
        throw AudioRouteMonitorError::coreAudio(
            status, "add property listener", registration.objectID, registration.selector);
    m_listenerBlocks.emplace(registration, std::move(block));
}

bool AudioRouteMonitor::rebindCurrentDeviceListeners(const AudioRouteSnapshot& snapshot)
{
    assertOnStateQueue();
    // Everything is removed and added again, even for a device that stays the default, because the
    // old blocks carry the previous input device and stream ids.
    removeListeners(m_registeredDeviceProperties);

    // Ordered by object, selector, scope; duplicates collapse.
    std::set<ListenerRegistration> wanted;
    auto inputID = snapshot.defaultInputDeviceID();
    auto outputID = snapshot.defaultOutputDeviceID();
    // Device 42 as both defaults, with input stream 43 and output stream 44, gives 8
    // registrations: alive flag and sample rate once each instead of twice, layout and stream list
    // for each scope, and two terminal types.
    for (auto id : { inputID, outputID }) {
        if (id && *id != platform::audioObjectUnknown) {
            wanted.insert({ *id, AudioSelector::isAlive, AudioScope::global, 0 });
            wanted.insert({ *id, AudioSelector::nominalSampleRate, AudioScope::global, 0 });
        }
    }
    std::vector<std::uint32_t> inputStreams;
    if (inputID) {
        wanted.insert({ *inputID, AudioSelector::streamConfiguration, AudioScope::input, 0 });
        wanted.insert({ *inputID, AudioSelector::streams, AudioScope::input, 0 });
        // The capture records terminal types but not the stream ids they belong to, so the ids are
        // read here. They serve both as objects to listen to and as the input streams each block
        // remembers.
        inputStreams = readStreamIDs(*inputID, AudioScope::input);
        for (auto stream : inputStreams)
            wanted.insert({ stream, AudioSelector::terminalType, AudioScope::global, 0 });
    }
    if (outputID) {
        wanted.insert({ *outputID, AudioSelector::streamConfiguration, AudioScope::output, 0 });
        wanted.insert({ *outputID, AudioSelector::streams, AudioScope::output, 0 });
        for (auto stream : readStreamIDs(*outputID, AudioScope::output))
            wanted.insert({ stream, AudioSelector::terminalType, AudioScope::global, 0 });
    }

    // Unlike the system listeners, these are added as far as possible: one that is missing or
    // fails clears the flag, and the loop carries on with the rest.
    bool complete = true;
    for (const auto& registration : wanted) {
        if (!m_hardware->hasProperty(registration.objectID, addressOf(registration))) {
            m_logger.warning(
                { "route_listener_property_missing object=", [&] { return registration.objectID; },
                    " selector=", [&] { return platform::fourCCText(registration.selector); },
                    " scope=", [&] { return platform::fourCCText(registration.scope); } });
            complete = false;
            continue;
        }
        try {
            addListener(registration, inputID, inputStreams);
            // Reached only when addListener did not throw, so the list names just the listeners
            // that were really added.
            m_registeredDeviceProperties.push_back(registration);
        } catch (const AudioRouteMonitorError& error) {
            m_logger.error({ "route_listener_add_failed object=", [&] { return registration.objectID; },
                " selector=", [&] { return platform::fourCCText(registration.selector); },
                " scope=", [&] { return platform::fourCCText(registration.scope); },
                " error=", [&] { return error.what(); } });
            complete = false;
        }
    }
    return complete;
}

void AudioRouteMonitor::handlePropertyChange(std::uint32_t objectID,
    const std::vector<AudioRoutePropertyAddress>& addresses,
    std::optional<std::uint32_t> currentInputDeviceID, const std::vector<std::uint32_t>& inputStreamObjectIDs,
    std::chrono::nanoseconds detectedAt)
{
    assertOnStateQueue();
    // Calls that were already on their way when the monitor stopped are ignored.
    if (!m_isStarted)
        return;
    // Copied before anything changes, since the decisions below compare the old route with the new
    // one.
    auto previous = m_latestSnapshot;
    ++m_sequence;
    auto current = captureSnapshot(m_sequence);

    bool identityChanged = !previous || routeIdentityDiffers(*previous, current);
    // Tested apart from the identity, because markTransitionBoundary or a poll may already have
    // stored the new route. The snapshots then compare equal although this report names a new
    // default; after markTransitionBoundary the listeners still have to be moved.
    bool systemRouteChanged = objectID == systemObject
        && (containsSelector(addresses, AudioSelector::defaultInputDevice)
            || containsSelector(addresses, AudioSelector::devices)
            || containsSelector(addresses, AudioSelector::defaultOutputDevice));
    // A new stream list needs new terminal type listeners even when the devices are the same.
    // Either scope counts, since output streams are listened to as well.
    bool streamsChanged = containsSelector(addresses, AudioSelector::streams);

    // Stays false for a report of the default output alone, of the output device or of an output
    // stream. With the device list reported, going from {3, 7} to {3} invalidates even if the
    // input remains device 3; otherwise the policy compares the two snapshots.
    bool invalidated = false;
    if (objectID == systemObject) {
        bool inputOrList = containsSelector(addresses, AudioSelector::defaultInputDevice)
            || containsSelector(addresses, AudioSelector::devices);
        if (!inputOrList)
            invalidated = false;
        else if (containsSelector(addresses, AudioSelector::devices)
            && (!previous || previous->availableDeviceIDs != current.availableDeviceIDs))
            // A device came or went: the input may be another physical device under the same id.
            invalidated = true;
        else
            invalidated = AudioRouteInputSemanticPolicy::materiallyChangesInput(previous, current);
    } else if (std::ranges::find(inputStreamObjectIDs, objectID) != inputStreamObjectIDs.end()
        && containsSelector(addresses, AudioSelector::terminalType)) {
        // The ids are those the block captured at registration, so a terminal type change on a
        // stream outside that set does not get here.
        invalidated = AudioRouteInputSemanticPolicy::materiallyChangesInput(previous, current);
    } else if (currentInputDeviceID && objectID == *currentInputDeviceID
        && (containsAddress(addresses, AudioSelector::streams, AudioScope::input)
            || containsAddress(addresses, AudioSelector::streamConfiguration, AudioScope::input)
            || containsSelector(addresses, AudioSelector::isAlive)
            || containsSelector(addresses, AudioSelector::nominalSampleRate))) {
        // Stream list and layout must be reported in the input scope, as the same device may also
        // be the output. The alive flag and sample rate belong to the whole device and are matched
        // by selector alone.
        invalidated = AudioRouteInputSemanticPolicy::materiallyChangesInput(previous, current);
    }

    // Called before the rebinding, so the capture hears of it first. The new route is not stored
    // yet: a snapshot() made inside the callback runs inline and still returns the previous one.
    if (invalidated && m_onInputRouteInvalidated)
        m_onInputRouteInvalidated();
    // When only the sample rate or the alive flag changed, the existing listeners still fit and
    // are kept.
    if (systemRouteChanged || identityChanged || streamsChanged)
        m_deviceListenerCoverageIsComplete = rebindCurrentDeviceListeners(current);
    m_latestSnapshot = current;
    m_lastRouteEventAt = monotonicOffset();
    // Which addresses changed, for debugging; the logger discards debug lines.
    m_logger.debug({ "route_change addresses=", [&] { return addresses.size(); } });
    // Enqueued last and from the state queue, so boundaries are handed over in the order of their
    // sequence numbers.
    if (m_boundaryDelivery)
        m_boundaryDelivery->enqueue(current, detectedAt, invalidated);
}

void AudioRouteMonitor::refreshCachedSnapshotFromHALIfNeeded()
{
    assertOnStateQueue();
    if (!m_latestSnapshot)
        return;
    auto cached = *m_latestSnapshot;
    // A probe under the current number: a poll that finds nothing new uses up no sequence number.
    auto fresh = captureSnapshot(m_sequence);
    if (cached.hasSameRouteState(fresh)) {
        // A listener that could not be added earlier gets another chance while the route is calm.
        if (!m_deviceListenerCoverageIsComplete)
            m_deviceListenerCoverageIsComplete = rebindCurrentDeviceListeners(cached);
        // The event time stays as it is even after a rebinding, so retrying listeners does not
        // prolong the wait for quiet.
        return;
    }

    // The listeners missed a change.
    auto detectedAt = m_clock->now(ClockKind::continuous);
    // A listener report of the same change that arrives later gets a number of its own, because
    // handlePropertyChange advances the sequence for every report it handles.
    ++m_sequence;
    // The route is read again under the new number; this reading, not the probe, is judged, stored
    // and delivered.
    auto current = captureSnapshot(m_sequence);
    // There are no reported selectors on this path, so the two snapshots alone decide. As with a
    // reported list change, a different device list invalidates whatever the policy says.
    bool invalidated = AudioRouteInputSemanticPolicy::materiallyChangesInput(cached, current)
        || cached.availableDeviceIDs != current.availableDeviceIDs;
    if (invalidated && m_onInputRouteInvalidated)
        m_onInputRouteInvalidated();
    if (routeIdentityDiffers(cached, current))
        m_deviceListenerCoverageIsComplete = rebindCurrentDeviceListeners(current);
    m_latestSnapshot = current;
    m_lastRouteEventAt = monotonicOffset();
    m_logger.warning({ "route_poll_detected_change input_invalidated=", [&] { return invalidated; },
        " listener_coverage=", [&] { return m_deviceListenerCoverageIsComplete; },
        " route=", [&] { return current.summary(); } });
    if (m_boundaryDelivery)
        m_boundaryDelivery->enqueue(current, detectedAt, invalidated);
}

AudioRouteMonitor::Observation AudioRouteMonitor::currentObservation()
{
    assertOnStateQueue();
    if (m_isStarted)
        refreshCachedSnapshotFromHALIfNeeded();
    // A monitor that was stopped shows its last stored snapshot; one that has not taken a snapshot
    // yet reads the hardware.
    return { m_isStarted, m_latestSnapshot ? *m_latestSnapshot : captureSnapshot(m_sequence),
        m_lastRouteEventAt };
}

std::optional<AudioRouteSnapshot> AudioRouteMonitor::consumeStableObservation(std::uint64_t expectedSequence)
{
    assertOnStateQueue();
    if (m_isStarted)
        refreshCachedSnapshotFromHALIfNeeded();
    // The re-read and the comparison happen in one visit to the state queue. If the caller expects
    // 7 and the re-read found a change, the latest is 8, nothing is returned and the wait goes on.
    if (m_isStarted && m_latestSnapshot && expectedSequence == m_latestSnapshot->sequence
        && m_latestSnapshot->isUsable())
        return m_latestSnapshot;
    return std::nullopt;
}

platform::Awaitable<AudioRouteSnapshot> AudioRouteMonitor::waitForStableRoute(
    std::chrono::nanoseconds timeout, std::chrono::nanoseconds quietPeriod)
{
    // The monitor stays alive for the whole wait, whatever its owner does meanwhile.
    auto self = shared_from_this();
    timeout = std::max(timeout, std::chrono::nanoseconds::zero());
    auto deadline = monotonicOffset() + timeout;
    AudioRouteSettlingTracker tracker { std::max(quietPeriod, std::chrono::nanoseconds::zero()), {}, {} };
    platform::checkCancellation();

    for (;;) {
        auto observation = onStateQueue([this] { return currentObservation(); });
        if (!observation.isStarted) {
            m_logger.error("route_wait_failed reason=monitor_not_started");
            throw AudioRouteMonitorError::notStarted();
        }
        // Another number means a route event since the last poll, so the quiet period is counted
        // from that event's time.
        if (!tracker.candidate || tracker.candidate->sequence != observation.snapshot.sequence) {
            tracker.candidate = observation.snapshot;
            tracker.lastRouteEventAt = observation.lastRouteEventAt;
        }
        auto now = monotonicOffset();

        // Left empty while the route is unusable; such a route cannot become stable by waiting out
        // the quiet period, and the loop then pauses for the ordinary interval.
        std::optional<std::chrono::nanoseconds> remainingQuiet;
        if (tracker.candidate->isUsable()) {
            auto eventAt = tracker.lastRouteEventAt.value_or(now);
            auto elapsed = now > eventAt ? now - eventAt : std::chrono::nanoseconds::zero();
            if (elapsed >= tracker.quietPeriod) {
                auto expected = tracker.candidate->sequence;
                auto stable = onStateQueue([this, expected] { return consumeStableObservation(expected); });
                if (stable)
                    co_return std::move(*stable);
                // The route moved between the two visits: look again at once.
                platform::checkCancellation();
                continue;
            }
            remainingQuiet = tracker.quietPeriod - elapsed;
        }

        // Checked after the stability test, so a usable route that has already been quiet long
        // enough is returned even with a timeout of zero.
        if (now >= deadline) {
            m_logger.error({ "route_wait_timed_out timeout=", [&] { return timeout.count(); },
                " state=", [&] { return observation.isStarted; },
                " route=", [&] { return observation.snapshot.summary(); } });
            throw AudioRouteMonitorError::timedOut(timeout, observation.snapshot);
        }
        // With a quiet period of 300 ms and 280 ms elapsed, 20 ms remain and the pause is 20 ms
        // instead of 50, so the wait ends close to the moment the route becomes stable.
        auto interval = remainingQuiet && *remainingQuiet < pollInterval
            ? *remainingQuiet
            : std::chrono::duration_cast<std::chrono::nanoseconds>(pollInterval);
        // Cut to the deadline as well: with 10 ms left the pause is 10 ms, and the route is polled
        // once more before the timeout is raised.
        auto pause = std::min(deadline - now, interval);
        if (pause > std::chrono::nanoseconds::zero())
            co_await platform::sleepUntil(m_clock, ClockKind::continuous, m_clockEpoch + now + pause);
        // Checked after each pause, so a cancelled task leaves before it reads the hardware again.
        platform::checkCancellation();
    }
}

} // namespace orvek
