/*
 * Keeps the mute recovery ledger behind a journal lease and answers for the audio input devices.
 * The constructor takes the lease, then loads the journal; a failure of either is kept as a
 * message, so the device queries still work without a journal. ensureRecoveryJournalIsHealthy()
 * repeats a failed start and throws if it fails again, which stops a ledger removal before it
 * writes. On the input side, queryAllInputDevices() gathers the devices with input channels,
 * captureSnapshot() filters them and marks the default, and selectDefaultInputDevice() resolves a
 * UID against a fresh snapshot before it sets anything.
 */
#include "DictationCore/CoreAudioService.h"

#include "DictationCore/ActionSkillAudioDiagnostics.h"

#include <algorithm>

namespace orvek {

namespace {

using platform::AudioObjectID;
using platform::AudioPropertyAddress;
using platform::fourCC;
namespace AudioSelector = platform::AudioSelector;
namespace AudioScope = platform::AudioScope;

constexpr std::chrono::duration<double> journalLeaseWait { 3.0 };

// Fits properties of the whole object only; the stream configuration is read with the input scope
// instead, or output channels would not be told apart from input ones.
AudioPropertyAddress global(platform::FourCharCode selector)
{
    return { selector, AudioScope::global, platform::audioElementMain };
}

} // namespace

// MARK: Creation and the recovery journal

CoreAudioService::CoreAudioService(std::filesystem::path outputRecoveryJournalURL, Environment environment)
    : m_environment(std::move(environment))
    , m_logger("ai.orvek.diagnostics", "CoreAudio")
    , m_outputRecoveryJournal { std::move(outputRecoveryJournalURL) }
{
    // The lease comes before the load, so the journal is not read without it. An exception here
    // ends the constructor early with an empty ledger and the message stored.
    try {
        m_outputRecoveryJournalLease = SystemOutputRecoveryJournalProcessLeaseRegistry::lease(
            m_outputRecoveryJournal.url, journalLeaseWait, m_environment.journalWaiting);
    } catch (const std::exception& error) {
        m_outputRecoveryJournalLoadError = error.what();
        return;
    }
    try {
        m_muteLedger = m_outputRecoveryJournal.load();
    } catch (const std::exception& error) {
        m_outputRecoveryJournalLoadError = error.what();
        return;
    }
    // Whatever the journal held at the start was left by an earlier process.
    // discardStartupReplayIfSavedTargetAlreadyRestored() drops only states whose UID is in this
    // set.
    for (const auto& [uid, state] : m_muteLedger.statesByUID)
        m_startupReplayUIDs.insert(uid);
}

void CoreAudioService::retryRecoveryJournalInitializationIfNeeded()
{
    // A healthy service stops here, so the ledger in memory is not replaced by a reload. A held
    // lease with a stored load error still goes through both steps again.
    if (m_outputRecoveryJournalLease && !m_outputRecoveryJournalLoadError)
        return;
    try {
        m_outputRecoveryJournalLease = SystemOutputRecoveryJournalProcessLeaseRegistry::lease(
            m_outputRecoveryJournal.url, journalLeaseWait, m_environment.journalWaiting);
    } catch (const std::exception& error) {
        m_outputRecoveryJournalLoadError = error.what();
        return;
    }
    // Loaded into a local, so a failed load leaves m_muteLedger and the replay UIDs as they were.
    SystemOutputMuteRecoveryLedger loaded;
    try {
        loaded = m_outputRecoveryJournal.load();
    } catch (const std::exception& error) {
        m_outputRecoveryJournalLoadError = error.what();
        return;
    }
    m_muteLedger = std::move(loaded);
    m_startupReplayUIDs.clear();
    for (const auto& [uid, state] : m_muteLedger.statesByUID)
        m_startupReplayUIDs.insert(uid);
    // Cleared last: the service counts as healthy only once the ledger and its replay UIDs are
    // both in place.
    m_outputRecoveryJournalLoadError.reset();
}

// Must run before the ledger is persisted. After a failed load the ledger in memory lacks the
// states on disk, and writing it out would replace them.
void CoreAudioService::ensureRecoveryJournalIsHealthy()
{
    retryRecoveryJournalInitializationIfNeeded();
    if (m_outputRecoveryJournalLoadError)
        throw CoreAudioError::recoveryJournalFailed(
            "existing recovery data is unavailable and was preserved: " + *m_outputRecoveryJournalLoadError);
    // A lease call that returns an empty lease without throwing records no error, so the lease is
    // checked on its own.
    if (!m_outputRecoveryJournalLease)
        throw CoreAudioError::recoveryJournalFailed("the helper does not hold the exclusive recovery journal lease");
}

// Works on its own copy of the fields and overwrites entries of the same names. Both counts come
// from the ledger at the time of the call, so an event sent after a removal shows the smaller
// numbers.
void CoreAudioService::emitOutputDiagnostic(std::string_view level, std::string_view event,
    const std::optional<SystemOutputDeviceIdentity>& device, AudioDiagnosticFields fields) const
{
    if (device) {
        fields["outputDeviceId"] = std::to_string(device->deviceID);
        fields["outputDeviceUid"] = device->deviceUID;
    }
    fields["ledgerEntries"] = std::to_string(m_muteLedger.statesByUID.size());
    fields["pendingOwnerlessRecoveries"] = std::to_string(m_muteLedger.statesEligibleForRestore().size());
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
        return {};
    }
    auto list = hardware.getPropertyData(platform::audioSystemObject, devicesAddress, size.value);
    // Null when the value holds another type, so a read that succeeds with an unexpected payload
    // also ends in an empty list.
    const auto* deviceIDs = std::get_if<std::vector<AudioObjectID>>(&list.value);
    if (!list.succeeded() || !deviceIDs) {
        m_logger.warning({ "[CoreAudio] Failed to query device list (status: ", [&] { return list.status; }, ")" });
        return {};
    }

    std::vector<AudioDevice> devices;
    for (auto deviceID : *deviceIDs) {
        // Devices without a readable input side (output-only ones among them) are left out quietly.
        auto layout = platform::readStreamConfiguration(
            hardware, deviceID, { AudioSelector::streamConfiguration, AudioScope::input, platform::audioElementMain });
        if (!layout.succeeded())
            continue;
        auto channels = layout.value.totalChannelCount();
        if (channels == 0)
            continue;

        // A failed name or UID read does not drop the device: it is listed as "Unknown Device" or
        // with an empty UID.
        auto name = getDeviceName(deviceID);
        auto uid = getDeviceUID(deviceID);
        // Aggregate and virtual devices are listed here and left out of snapshots.
        auto transport = platform::readUInt32(hardware, deviceID, global(AudioSelector::transportType));
        // If the transport type cannot be read, the device counts as not virtual and so stays in
        // snapshots.
        bool isVirtual
            = transport.succeeded() && (transport.value == fourCC("grup") || transport.value == fourCC("virt"));
        devices.push_back({ deviceID, std::move(name), std::move(uid), channels, isVirtual });
    }
    return devices;
}

std::string CoreAudioService::getDeviceName(AudioObjectID deviceID)
{
    auto name = platform::readString(*m_environment.hardware, deviceID, global(AudioSelector::name));
    if (!name.succeeded() || !name.value) {
        m_logger.warning({ "[CoreAudio] Failed to query device name (deviceID: ", [&] { return deviceID; }, ")" });
        return "Unknown Device";
    }
    return std::move(*name.value);
}

std::string CoreAudioService::getDeviceUID(AudioObjectID deviceID)
{
    // The empty result marks a device that cannot be identified; selectDefaultInputDevice()
    // refuses an empty UID for that reason.
    auto uid = platform::readString(*m_environment.hardware, deviceID, global(AudioSelector::deviceUID));
    if (!uid.succeeded() || !uid.value) {
        m_logger.warning({ "[CoreAudio] Failed to query device UID (deviceID: ", [&] { return deviceID; }, ")" });
        return {};
    }
    return std::move(*uid.value);
}

DeviceListSnapshot CoreAudioService::captureSnapshot()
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
    // Searches only the filtered list: when the system default is an aggregate or virtual device,
    // the snapshot has no default although the system does.
    auto found = std::ranges::find_if(
        snapshot.inputDevices, [defaultID](const AudioDevice& device) { return device.id == defaultID; });
    if (found != snapshot.inputDevices.end())
        snapshot.defaultInputDevice = *found;
    snapshot.timestamp = m_environment.clock->date();
    return snapshot;
}

void CoreAudioService::selectDefaultInputDevice(const std::string& uid)
{
    // An empty UID would pick the first device whose UID could not be read: a device nobody can
    // identify must never become the user's input.
    if (uid.empty())
        throw CoreAudioError::deviceNotFound(uid);
    // Taken anew on each call, so the UID is matched to the device ID in use now. The UID of a
    // virtual device is not found here, since snapshots leave those out.
    auto snapshot = captureSnapshot();
    auto found = std::ranges::find_if(
        snapshot.inputDevices, [&uid](const AudioDevice& device) { return device.uid == uid; });
    if (found == snapshot.inputDevices.end())
        throw CoreAudioError::deviceNotFound(uid);
    setDefaultInputDeviceProperty(*found);
}

void CoreAudioService::setDefaultInputDeviceProperty(const AudioDevice& device)
{
    // The system property takes the numeric device ID, not the UID, which is why the caller has to
    // resolve the UID first.
    auto status = m_environment.hardware->setPropertyData(
        platform::audioSystemObject, global(AudioSelector::defaultInputDevice), std::uint32_t { device.id });
    if (status != platform::AudioHardwareStatus::noError)
        throw CoreAudioError::setDefaultFailed(device.name, status);
}

} // namespace orvek
