/*
 * Brings the journal of saved output values into the ledger under a process lease, reads and sets
 * input devices, and streams a new device list when the hardware reports a change. Journal
 * failures are recorded as text rather than thrown, so the service can still be created; the
 * health check retries the load and throws if it still fails. Device lists are read from the
 * hardware on each request and never cached. For monitoring, a listener on a hardware thread hands
 * the change to the service's executor, where a delayed task reads the list and yields it to the
 * stream. The ledger and the monitoring state belong to that executor.
 */
#include "DictationCore/AudioOutput/CoreAudioService.h"

#include "Platform/Async/AsyncStream.h"
#include "Platform/Async/Cancellation.h"
#include "Platform/Async/Sleep.h"
#include "Platform/Async/Task.h"

#include <algorithm>
#include <cassert>

namespace orvek {

namespace {

using platform::AudioObjectID;
using platform::AudioPropertyAddress;
using platform::fourCC;
namespace AudioSelector = platform::AudioSelector;
namespace AudioScope = platform::AudioScope;

// The same wait goes with every lease request, whether it comes from the constructor, the launch
// recovery or the health check.
constexpr std::chrono::duration<double> journalLeaseWait { 3.0 };

AudioPropertyAddress global(platform::FourCharCode selector)
{
    return { selector, AudioScope::global, platform::audioElementMain };
}

} // namespace

// Exists only between a successful start and the next stop, so a non-null m_state is what tells
// the other methods that monitoring runs.
struct CoreAudioService::Monitoring {
    platform::AsyncStream<DeviceListSnapshot>::Continuation continuation;
    // The owning reference: the listener block holds the context weakly, so without this one the
    // context would die after startMonitoring() and each hardware call would find nothing.
    std::shared_ptr<ListenerContext> listenerContext;
};

// MARK: Creation and the recovery journal

std::shared_ptr<CoreAudioService> CoreAudioService::create(
    std::filesystem::path outputRecoveryJournalURL, Environment environment)
{
    // Shared ownership is required, because monitoring and the restore retry get their weak
    // references from weak_from_this(). Those are still empty while the constructor runs, so
    // nothing called from there may depend on them.
    return std::shared_ptr<CoreAudioService>(
        new CoreAudioService(std::move(outputRecoveryJournalURL), std::move(environment)));
}

CoreAudioService::~CoreAudioService()
{
    // Listeners still registered stay with the hardware, but do nothing from now on; a consumer of
    // the stream sees it end instead of waiting for a service that is gone.
    if (m_state) {
        m_state->listenerContext->isValid.store(false, std::memory_order_release);
        m_state->continuation.finish();
    }
}

CoreAudioService::CoreAudioService(std::filesystem::path outputRecoveryJournalURL, Environment environment)
    : m_environment(std::move(environment))
    , m_logger("ai.orvek.diagnostics", "CoreAudio")
    , m_outputRecoveryJournal { std::move(outputRecoveryJournalURL) }
{
    assert(m_environment.hardware && "a core audio service needs an audio hardware layer");
    // Iterating the stream before the first startMonitoring() ends at once.
    auto [stream, continuation] = platform::AsyncStream<DeviceListSnapshot>::makeStream();
    continuation.finish();
    m_deviceStream = std::make_shared<platform::AsyncStream<DeviceListSnapshot>>(std::move(stream));

    // With no lease, no load error, an empty ledger and no startup UIDs yet, the retry is exactly
    // the first initialisation: a lease failure leaves no lease, a load failure keeps the lease, and
    // either leaves the ledger empty with the error's description recorded.
    retryRecoveryJournalInitializationIfNeeded();
}

// Takes the lease, then loads the file, then replaces the ledger. It reports failure only through
// m_outputRecoveryJournalLoadError, so a caller that needs a usable journal must check that or go
// through ensureRecoveryJournalIsHealthy().
void CoreAudioService::retryRecoveryJournalInitializationIfNeeded()
{
    // Once lease and load have both succeeded, later calls stop here. Otherwise they would replace
    // states saved during this run with the file's content.
    if (m_outputRecoveryJournalLease && !m_outputRecoveryJournalLoadError)
        return;
    try {
        m_outputRecoveryJournalLease = SystemOutputRecoveryJournalProcessLeaseRegistry::lease(
            m_outputRecoveryJournal.url, journalLeaseWait, m_environment.journalWaiting);
    } catch (const std::exception& error) {
        // A lease failure is stored in the load error too. That keeps the guard above open for
        // another try and gives the health check a text to throw.
        m_outputRecoveryJournalLoadError = error.what();
        return;
    }
    // Under the lease no other process writes the journal: temporaries of other processes are what
    // killed writers left, and would otherwise pile up beside it.
    m_outputRecoveryJournal.removeLeftoverTemporaries();
    // Loaded into a local first, so a load that throws leaves m_muteLedger as it was.
    SystemOutputMuteRecoveryLedger loaded;
    try {
        loaded = m_outputRecoveryJournal.load();
    } catch (const std::exception& error) {
        m_outputRecoveryJournalLoadError = error.what();
        return;
    }
    m_muteLedger = std::move(loaded);
    // Remembers which states came from the file and not from a mute in this run. A journal with
    // entries for A and B gives the set {A, B}, and a later mute of C is not added here.
    m_startupReplayUIDs.clear();
    for (const auto& [uid, state] : m_muteLedger.statesByUID)
        m_startupReplayUIDs.insert(uid);
    // Cleared last, since together with the lease this marks the journal as initialised.
    m_outputRecoveryJournalLoadError.reset();
}

// Must come before a write of the journal, as in prepareSystemOutputForShutdown(). After a failed
// load the ledger lacks the file's entries, and persisting it would overwrite them.
void CoreAudioService::ensureRecoveryJournalIsHealthy()
{
    retryRecoveryJournalInitializationIfNeeded();
    if (m_outputRecoveryJournalLoadError)
        throw CoreAudioError::recoveryJournalFailed(
            "existing recovery data is unavailable and was preserved: " + *m_outputRecoveryJournalLoadError);
    if (!m_outputRecoveryJournalLease)
        throw CoreAudioError::recoveryJournalFailed(
            "the helper does not hold the exclusive recovery journal lease");
}

// Adds the device and the current ledger counts to the caller's fields, replacing equal keys. The
// counts are taken at the time of the call: with two saved states, one of them still owned,
// ledgerEntries is 2 and pendingOwnerlessRecoveries is 1.
void CoreAudioService::emitOutputDiagnostic(std::string_view level, std::string_view event,
    const std::optional<SystemOutputDeviceIdentity>& device, AudioDiagnosticFields fields) const
{
    if (device) {
        fields["outputDeviceId"] = std::to_string(device->deviceID);
        fields["outputDeviceUid"] = device->deviceUID;
    }
    fields["ledgerEntries"] = std::to_string(m_muteLedger.statesByUID.size());
    fields["pendingOwnerlessRecoveries"] = std::to_string(m_muteLedger.statesEligibleForRestore().size());
    if (m_environment.outputDiagnostics)
        m_environment.outputDiagnostics(level, event, fields);
    ActionSkillAudioDiagnostics::emit(level, event, std::nullopt, std::nullopt, fields);
}

// MARK: Input devices

std::vector<AudioDevice> CoreAudioService::queryAllInputDevices()
{
    auto& hardware = *m_environment.hardware;
    auto devicesAddress = global(AudioSelector::devices);
    auto size = hardware.getPropertyDataSize(platform::audioSystemObject, devicesAddress);
    if (!size.succeeded()) {
        m_logger.warning(
            { "[CoreAudio] Failed to query device list size (status: ", [&] { return size.status; }, ")" });
        // A failed query gives an empty list, which callers cannot tell from a machine without
        // input devices; only the log shows the difference.
        return {};
    }
    auto list = hardware.getPropertyData(platform::audioSystemObject, devicesAddress, size.value);
    // Points into list, which therefore has to outlive the loop below. It is null when the value
    // holds another type, so a success status alone is not enough.
    const auto* deviceIDs = std::get_if<std::vector<AudioObjectID>>(&list.value);
    if (!list.succeeded() || !deviceIDs) {
        m_logger.warning(
            { "[CoreAudio] Failed to query device list (status: ", [&] { return list.status; }, ")" });
        return {};
    }

    std::vector<AudioDevice> devices;
    for (auto deviceID : *deviceIDs) {
        // Devices without a readable input side (output-only ones among them) are left out quietly.
        auto layout = platform::readStreamConfiguration(hardware, deviceID,
            { AudioSelector::streamConfiguration, AudioScope::input, platform::audioElementMain });
        if (!layout.succeeded())
            continue;
        auto channels = layout.value.totalChannelCount();
        if (channels == 0)
            continue;

        auto name = getDeviceName(deviceID);
        auto uid = getDeviceUID(deviceID);
        // Aggregate and virtual devices are listed here and left out of snapshots.
        auto transport = platform::readUInt32(hardware, deviceID, global(AudioSelector::transportType));
        // A device whose transport type cannot be read counts as not virtual and so stays in
        // snapshots.
        bool isVirtual = transport.succeeded()
            && (transport.value == fourCC("grup") || transport.value == fourCC("virt"));
        devices.push_back({ deviceID, std::move(name), std::move(uid), channels, isVirtual });
    }
    return devices;
}

std::string CoreAudioService::getDeviceName(AudioObjectID deviceID)
{
    auto name = platform::readString(*m_environment.hardware, deviceID, global(AudioSelector::name));
    if (!name.succeeded() || !name.value) {
        m_logger.warning(
            { "[CoreAudio] Failed to query device name (deviceID: ", [&] { return deviceID; }, ")" });
        return "Unknown Device";
    }
    return std::move(*name.value);
}

// Returns an empty string on failure, so an empty UID means unidentified and several devices may
// share it. setDefaultInputDevice() refuses it for that reason.
std::string CoreAudioService::getDeviceUID(AudioObjectID deviceID)
{
    auto uid = platform::readString(*m_environment.hardware, deviceID, global(AudioSelector::deviceUID));
    if (!uid.succeeded() || !uid.value) {
        m_logger.warning(
            { "[CoreAudio] Failed to query device UID (deviceID: ", [&] { return deviceID; }, ")" });
        return {};
    }
    return std::move(*uid.value);
}

// The default is looked up among the devices that remain after filtering. If the system default is
// an aggregate device with ID 42, no entry matches and defaultInputDevice stays unset although the
// hardware has a default.
DeviceListSnapshot CoreAudioService::currentDeviceList()
{
    DeviceListSnapshot snapshot;
    for (auto& device : queryAllInputDevices()) {
        if (!device.isVirtual)
            snapshot.inputDevices.push_back(std::move(device));
    }
    // The status is not looked at: a failed read leaves no default.
    auto defaultInput = platform::readUInt32(
        *m_environment.hardware, platform::audioSystemObject, global(AudioSelector::defaultInputDevice));
    AudioObjectID defaultID = defaultInput.succeeded() ? defaultInput.value : platform::audioObjectUnknown;
    auto found = std::ranges::find_if(
        snapshot.inputDevices, [defaultID](const AudioDevice& device) { return device.id == defaultID; });
    if (found != snapshot.inputDevices.end())
        snapshot.defaultInputDevice = *found;
    snapshot.timestamp = m_environment.clock->date();
    return snapshot;
}

platform::Awaitable<DeviceListSnapshot> CoreAudioService::getDevices()
{
    assertIsolated();
    co_return currentDeviceList();
}

platform::Awaitable<DeviceListSnapshot> CoreAudioService::captureSnapshot()
{
    assertIsolated();
    co_return currentDeviceList();
}

platform::Awaitable<void> CoreAudioService::setDefaultInputDevice(std::string uid)
{
    assertIsolated();
    // An empty UID would pick the first device whose UID could not be read: a device nobody can
    // identify must never become the user's input.
    if (uid.empty())
        throw CoreAudioError::deviceNotFound(uid);
    // The lookup uses the filtered snapshot, so the UID of an aggregate or virtual device ends in
    // deviceNotFound even when the device is present. The fresh read also supplies the device ID
    // that currently belongs to the UID.
    auto snapshot = currentDeviceList();
    auto found = std::ranges::find_if(
        snapshot.inputDevices, [&uid](const AudioDevice& device) { return device.uid == uid; });
    if (found == snapshot.inputDevices.end())
        throw CoreAudioError::deviceNotFound(uid);
    setDefaultInputDeviceProperty(*found);
    co_return;
}

void CoreAudioService::setDefaultInputDeviceProperty(const AudioDevice& device)
{
    auto status = m_environment.hardware->setPropertyData(
        platform::audioSystemObject, global(AudioSelector::defaultInputDevice), std::uint32_t { device.id });
    if (status != platform::AudioHardwareStatus::noError)
        throw CoreAudioError::setDefaultFailed(device.name, status);
}

// MARK: Monitoring

platform::Awaitable<void> CoreAudioService::startMonitoring()
{
    assertIsolated();
    // A second start is an error, while a second stop is simply ignored.
    if (m_state)
        throw CoreAudioError::alreadyMonitoring();

    // Each start makes a new stream, because a finished one cannot deliver again. A consumer that
    // fetched its stream before this start has to call deviceStream() again.
    auto [stream, continuation]
        = platform::AsyncStream<DeviceListSnapshot>::makeStream(platform::AsyncStreamBuffering::unbounded());
    auto context = std::make_shared<ListenerContext>();
    context->service = weak_from_this();
    // The hardware calls this on a thread of its own: it touches only the context, through atomics
    // and weak references, and hands the change to the actor.
    context->listenerBlock = platform::makeAudioPropertyListener(
        [weakContext = std::weak_ptr<ListenerContext>(context)](const std::vector<AudioPropertyAddress>&) {
            // The context owns the block, so a strong capture would form a cycle and neither would
            // be freed.
            auto context = weakContext.lock();
            if (!context || !context->isValid.load(std::memory_order_acquire))
                return;
            auto service = context->service.lock();
            if (!service)
                return;
            // handlePropertyChange() touches actor state and asserts isolation, so it must run on
            // the service's executor and not on the calling thread.
            platform::Task<void>::spawn(service->executor(), [service]() -> platform::Awaitable<void> {
                service->handlePropertyChange();
                co_return;
            });
        });

    const platform::FourCharCode selectors[] = { AudioSelector::devices, AudioSelector::defaultInputDevice };
    std::vector<AudioPropertyAddress> added;
    for (auto selector : selectors) {
        auto address = global(selector);
        auto status = m_environment.hardware->addPropertyListener(
            platform::audioSystemObject, address, nullptr, context->listenerBlock);
        if (status != platform::AudioHardwareStatus::noError) {
            // Undoes the registrations already made. If the second selector fails, the listener of
            // the first is removed, m_state stays null and a later start can try again.
            for (const auto& registered : added)
                m_environment.hardware->removePropertyListener(
                    platform::audioSystemObject, registered, nullptr, context->listenerBlock);
            continuation.finish();
            throw CoreAudioError::osStatus(
                status, "registering listener for selector " + std::to_string(selector));
        }
        added.push_back(address);
    }

    // Published only after both listeners are registered, so a failed start leaves the previous
    // stream in place.
    m_deviceStream = std::make_shared<platform::AsyncStream<DeviceListSnapshot>>(std::move(stream));
    m_state = std::make_unique<Monitoring>(Monitoring { continuation, context });
    // Gives the consumer the present list at once instead of leaving it to wait for the first
    // change.
    continuation.yield(currentDeviceList());
    co_return;
}

platform::Awaitable<void> CoreAudioService::stopMonitoring()
{
    assertIsolated();
    if (!m_state)
        co_return;
    // A snapshot still waiting out its delay is dropped, so it cannot be delivered into a later
    // monitoring session.
    if (m_pendingSnapshotTask) {
        m_pendingSnapshotTask->cancel();
        m_pendingSnapshotTask.reset();
    }
    // This reference points into m_state and is valid only until the reset below. Removal passes
    // the same addresses and block that were registered.
    auto& context = m_state->listenerContext;
    for (auto selector : { AudioSelector::devices, AudioSelector::defaultInputDevice })
        m_environment.hardware->removePropertyListener(
            platform::audioSystemObject, global(selector), nullptr, context->listenerBlock);
    // Listener calls already under way see this and do nothing.
    context->isValid.store(false, std::memory_order_release);
    m_state->continuation.finish();
    m_state.reset();
}

platform::Awaitable<std::shared_ptr<platform::AsyncStream<DeviceListSnapshot>>>
CoreAudioService::deviceStream()
{
    assertIsolated();
    co_return m_deviceStream;
}

// Merges bursts of changes: each call cancels the waiting task and starts the delay again. Three
// changes, each arriving within deviceChangeDebounce of the one before, give one snapshot, read
// after the last.
void CoreAudioService::handlePropertyChange()
{
    assertIsolated();
    if (m_pendingSnapshotTask)
        m_pendingSnapshotTask->cancel();
    auto work = [weakSelf = weak_from_this()]() -> platform::Awaitable<void> {
        // The strong reference lasts only long enough to copy the clock, so the sleeping task does
        // not keep the service alive.
        auto clock = [&] {
            auto self = weakSelf.lock();
            return self ? self->m_environment.clock : nullptr;
        }();
        if (!clock)
            co_return;
        if (!co_await platform::sleepUnlessCancelled(clock, platform::ClockKind::continuous, deviceChangeDebounce))
            co_return;
        // Checked again after the sleep, because the service may be gone or monitoring stopped in
        // the meantime.
        auto self = weakSelf.lock();
        if (!self || !self->m_state)
            co_return;
        // The list is read now and not when the change was reported, so it shows the state after
        // the burst.
        self->m_state->continuation.yield(self->currentDeviceList());
    };
    m_pendingSnapshotTask
        = std::make_unique<platform::Task<void>>(platform::Task<void>::spawn(executor(), work));
}

} // namespace orvek
