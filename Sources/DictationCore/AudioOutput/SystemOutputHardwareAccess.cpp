/*
 * Turns device numbers and UIDs into checked identities, and reads, writes and proves the virtual
 * main volume and the mute of an output device. Guarded calls start in
 * validateOutputDeviceIdentity, which reads the number's UID afresh; the getters call it on both
 * sides of the read. The volume goes through functions taken once from the service resolver, while
 * the mute and the other properties go through the hardware object. The two set-and-verify methods
 * hand their write, guarded getter and match rule to writeAndVerify, which owns the attempts,
 * pauses and kept errors. Waits go through the injected sleep, so a proof blocks its caller until
 * it ends.
 */
#include "DictationCore/AudioOutput/SystemOutputHardwareAccess.h"

#include "DictationCore/Capture/ActionSkillAudioDiagnostics.h"
#include "Platform/Text/DoubleDescription.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace orvek {

namespace {

using platform::AudioObjectID;
using platform::AudioPropertyAddress;
using platform::FourCharCode;
using platform::fourCC;
namespace AudioSelector = platform::AudioSelector;
namespace AudioScope = platform::AudioScope;
namespace AudioHardwareStatus = platform::AudioHardwareStatus;

constexpr FourCharCode bluetoothTransport = fourCC("blue");
constexpr FourCharCode bluetoothLETransport = fourCC("blea");

AudioPropertyAddress globalAddress(FourCharCode selector)
{
    return { selector, AudioScope::global, platform::audioElementMain };
}

// Inside bluetoothOutputHasInputCompanion the parameter of the same name hides this function, so
// an output-scope address cannot be built with it there.
AudioPropertyAddress output(FourCharCode selector)
{
    return { selector, AudioScope::output, platform::audioElementMain };
}

// Both halves of a headset pair are tested with this, so an output on one of the two transports
// can be paired with an input on the other.
bool isBluetooth(FourCharCode transportType)
{
    return transportType == bluetoothTransport || transportType == bluetoothLETransport;
}

std::string number(AudioObjectID deviceID)
{
    return std::to_string(deviceID);
}

// A value written as an optional: "Optional(<value>)", or "nil" when nothing was read.
std::string optionalText(const std::optional<std::string>& value)
{
    return value ? "Optional(" + *value + ")" : "nil";
}

// Builds the error without throwing it, so the throw stays visible in the caller. For UID "A"
// expected at number 57 that now carries "B", the text is "output UID A at recycled ID 57 (now
// B)".
CoreAudioError recycledIdentity(const SystemOutputDeviceIdentity& device, const std::string& currentUID)
{
    return CoreAudioError::deviceNotFound("output UID " + device.deviceUID + " at recycled ID "
        + number(device.deviceID) + " (now " + currentUID + ")");
}

} // namespace

SystemOutputHardwareAccess::Sleep SystemOutputHardwareAccess::threadSleep()
{
    return [](std::chrono::microseconds duration) { std::this_thread::sleep_for(duration); };
}

// An empty Sleep is replaced by the real thread sleep. Calling an empty std::function would throw
// std::bad_function_call, which the handlers for CoreAudioError here do not catch.
SystemOutputHardwareAccess::SystemOutputHardwareAccess(std::shared_ptr<platform::AudioHardware> hardware,
    std::shared_ptr<platform::AudioHardwareServiceResolver> serviceResolver, Sleep sleep)
    : m_hardware(std::move(hardware))
    , m_serviceResolver(std::move(serviceResolver))
    , m_sleep(sleep ? std::move(sleep) : threadSleep())
    , m_logger("ai.orvek.diagnostics", "CoreAudio")
{
}

bool SystemOutputHardwareAccess::volumeMatches(float target, float readBack)
{
    // A comparison with NaN is false, so the rules below would refuse it as well; testing it first
    // keeps the result independent of their order and form.
    if (std::isnan(readBack) || std::isnan(target))
        return false;
    // Zero gets no tolerance: a read-back of 0.005 is within 0.01 of the target but is not
    // silence, so it must not prove a write of 0.
    if (target == 0)
        return readBack == 0;
    // The reverse case: with target 0.005 and read-back 0 the difference is within the tolerance,
    // yet a device that went silent has not taken an audible target.
    if (target > 0 && readBack <= 0)
        return false;
    // Target 0.50 accepts a read-back of 0.495 (difference 0.005) and refuses 0.48 (difference
    // 0.02). The tolerance leaves room for a device that rounds the volume to its own steps.
    return std::fabs(readBack - target) <= 0.01f;
}

void SystemOutputHardwareAccess::sleep(std::chrono::microseconds duration) const
{
    m_sleep(duration);
}

// MARK: Hardware service functions

template <typename Function>
const Function& SystemOutputHardwareAccess::resolvedOnce(
    std::optional<Function>& slot, Function (platform::AudioHardwareServiceResolver::*resolve)())
{
    // The slot has three states: no value means not resolved yet, an empty function means resolved
    // but unavailable, and a filled function is ready to call. Testing the optional and not the
    // function inside it is what stops an unavailable symbol from being looked up again on each
    // call. A null resolver ends in the same empty function.
    if (!slot)
        slot = m_serviceResolver ? ((*m_serviceResolver).*resolve)() : nullptr;
    // The reference points into the member slot and stays usable because a filled slot is not
    // assigned again. Callers must test the function for emptiness before calling it.
    return *slot;
}

const platform::AudioHardwareServiceResolver::GetPropertyData& SystemOutputHardwareAccess::serviceGetter()
{
    return resolvedOnce(m_serviceGetter, &platform::AudioHardwareServiceResolver::resolveGetPropertyData);
}

const platform::AudioHardwareServiceResolver::SetPropertyData& SystemOutputHardwareAccess::serviceSetter()
{
    return resolvedOnce(m_serviceSetter, &platform::AudioHardwareServiceResolver::resolveSetPropertyData);
}

const platform::AudioHardwareServiceResolver::IsPropertySettable& SystemOutputHardwareAccess::serviceSettable()
{
    return resolvedOnce(m_serviceSettable, &platform::AudioHardwareServiceResolver::resolveIsPropertySettable);
}

// MARK: Identity and reads

std::string SystemOutputHardwareAccess::queryOutputDeviceUID(AudioObjectID deviceID)
{
    auto uid = platform::readString(*m_hardware, deviceID, globalAddress(AudioSelector::deviceUID));
    // The hardware's own status is not passed on: every way of not getting a UID is one failure.
    if (!uid.succeeded() || !uid.value || uid.value->empty())
        throw CoreAudioError::osStatus(
            CoreAudioError::unspecifiedStatus, "querying persistent UID for output device " + number(deviceID));
    return std::move(*uid.value);
}

void SystemOutputHardwareAccess::validateOutputDeviceIdentity(const SystemOutputDeviceIdentity& device)
{
    // The UID is read from the hardware each time and not cached; a cached one would hide exactly
    // the renumbering this check looks for.
    auto current = queryOutputDeviceUID(device.deviceID);
    if (current != device.deviceUID)
        throw recycledIdentity(device, current);
}

float SystemOutputHardwareAccess::readVirtualMainVolume(AudioObjectID deviceID)
{
    const auto& get = serviceGetter();
    if (!get)
        throw CoreAudioError::osStatus(CoreAudioError::unsupportedOperationStatus,
            "resolving virtual main volume getter for device " + number(deviceID));
    auto read = get(deviceID, output(AudioSelector::virtualMainVolume), sizeof(float));
    const auto* volume = std::get_if<float>(&read.value);
    // A read that succeeded but delivered something other than a float is turned into a size
    // error. Without this the status would still be noError, the throw below would be skipped and
    // the null pointer dereferenced.
    auto status = read.succeeded() && !volume ? AudioHardwareStatus::badPropertySize : read.status;
    if (status != AudioHardwareStatus::noError)
        throw CoreAudioError::osStatus(status, "getting virtual main volume for device " + number(deviceID));
    return *volume;
}

float SystemOutputHardwareAccess::getVirtualMainVolume(const SystemOutputDeviceIdentity& device)
{
    // The first check refuses a number that already belongs to another device. The second covers a
    // number reassigned while the read was under way: without it the other device's volume would
    // be returned as this one's. If the second check throws, the value read is dropped.
    validateOutputDeviceIdentity(device);
    auto volume = readVirtualMainVolume(device.deviceID);
    validateOutputDeviceIdentity(device);
    return volume;
}

bool SystemOutputHardwareAccess::readOutputMute(AudioObjectID deviceID)
{
    auto read = platform::readUInt32(*m_hardware, deviceID, output(AudioSelector::mute));
    if (!read.succeeded())
        throw CoreAudioError::osStatus(read.status, "getting output mute state for device " + number(deviceID));
    return read.value != 0;
}

bool SystemOutputHardwareAccess::getOutputMute(const SystemOutputDeviceIdentity& device)
{
    // Same bracket of two checks as for the volume, so a returned mute state belongs to a number
    // that carried the expected UID before and after the read.
    validateOutputDeviceIdentity(device);
    auto muted = readOutputMute(device.deviceID);
    validateOutputDeviceIdentity(device);
    return muted;
}

void SystemOutputHardwareAccess::setVirtualMainVolume(const SystemOutputDeviceIdentity& device, float volume)
{
    // This comes before the setter is resolved, so a recycled number is reported as deviceNotFound
    // even where the service setter is unavailable, and the device now behind the number is not
    // written to.
    validateOutputDeviceIdentity(device);
    const auto& set = serviceSetter();
    if (!set)
        throw CoreAudioError::osStatus(CoreAudioError::unsupportedOperationStatus,
            "resolving virtual main volume setter for device " + number(device.deviceID));
    auto status = set(device.deviceID, output(AudioSelector::virtualMainVolume), volume);
    if (status != AudioHardwareStatus::noError)
        throw CoreAudioError::osStatus(status,
            "setting virtual main volume for device " + number(device.deviceID) + " to "
                + platform::floatDescription(volume));
}

bool SystemOutputHardwareAccess::isOutputPropertySettable(
    AudioObjectID deviceID, FourCharCode selector, std::string_view method)
{
    auto address = output(selector);
    platform::AudioHardwareResult<bool> answer;
    // The virtual main volume is asked about through the service, the same route its getter and
    // setter use; an answer from the plain object call would not speak for that route.
    if (selector == AudioSelector::virtualMainVolume) {
        const auto& settable = serviceSettable();
        // Has its own log line because there is no hardware status to report: the question could
        // not be asked.
        if (!settable) {
            m_logger.warning({ "[CoreAudio] event=output_property_settable_query_failed device_id=",
                [&] { return deviceID; }, " method=", [&] { return method; }, " selector=",
                [&] { return selector; }, " reason=service_symbol_unavailable" });
            return false;
        }
        answer = settable(deviceID, address);
    } else {
        answer = m_hardware->isPropertySettable(deviceID, address);
    }
    if (answer.succeeded() && answer.value)
        return true;
    // Reached both when the query failed and when it succeeded with the answer no. The logged
    // status tells them apart: a plain no carries the status of a successful query.
    m_logger.warning({ "[CoreAudio] event=output_property_not_settable device_id=", [&] { return deviceID; },
        " method=", [&] { return method; }, " selector=", [&] { return selector; }, " status=",
        [&] { return answer.status; } });
    return false;
}

SystemOutputDeviceIdentity SystemOutputHardwareAccess::queryDefaultOutputDeviceIdentity()
{
    auto read = platform::readUInt32(*m_hardware, platform::audioSystemObject, globalAddress(AudioSelector::defaultOutputDevice));
    if (!read.succeeded())
        throw CoreAudioError::osStatus(read.status, "querying default output device");
    // The read can succeed and still name no device. That is reported as a missing device, before
    // the unknown number is used for a UID query.
    if (read.value == platform::audioObjectUnknown)
        throw CoreAudioError::deviceNotFound("default output device");
    return { read.value, queryOutputDeviceUID(read.value) };
}

SystemOutputDeviceIdentity SystemOutputHardwareAccess::queryStableDefaultOutputDeviceIdentity()
{
    // Holds only the observation directly before the current one. A, A returns on the second look
    // after one pause; A, error, A, A returns on the fourth; A, B, A, B, A, B never has two equal
    // neighbours and reaches the throw after the loop. Six observations include five pauses, so
    // the pauses add at most 100 ms to the time of the reads.
    std::optional<SystemOutputDeviceIdentity> previous;
    for (int observation = 1; observation <= stableDefaultOutputObservations; ++observation) {
        if (observation > 1)
            sleep(stableDefaultOutputPause);
        try {
            auto current = queryDefaultOutputDeviceIdentity();
            // Number and UID must both agree. A device that kept its UID but came back under a new
            // number counts as a change, since the returned number is what later calls use.
            if (previous && *previous == current)
                return current;
            previous = std::move(current);
        } catch (const CoreAudioError&) {
            // A failed observation breaks the run of equal ones; the last one's error is thrown.
            if (observation == stableDefaultOutputObservations)
                throw;
            // Without the reset, A, error, A would pass as two consecutive equal observations
            // although the output could not be read in between.
            previous.reset();
        }
    }
    throw CoreAudioError::osStatus(CoreAudioError::unspecifiedStatus,
        "default output ID+UID did not remain stable for " + std::to_string(stableDefaultOutputRequiredCount)
            + " consecutive observations");
}

std::vector<AudioObjectID> SystemOutputHardwareAccess::queryAllAudioDeviceIDsForRecovery()
{
    auto address = globalAddress(AudioSelector::devices);
    // The list has no fixed length, so its size in bytes is asked for first and handed to the read
    // below.
    auto size = m_hardware->getPropertyDataSize(platform::audioSystemObject, address);
    if (!size.succeeded())
        throw CoreAudioError::osStatus(size.status, "querying audio device list size for output recovery");
    // An empty list is a valid answer and not an error; returning here also avoids a read of zero
    // bytes.
    if (size.value == 0)
        return {};
    auto read = m_hardware->getPropertyData(platform::audioSystemObject, address, size.value);
    auto* list = std::get_if<std::vector<AudioObjectID>>(&read.value);
    // As in the volume read, a success that carries another type becomes an error, so the list
    // pointer is not null when it is moved from below.
    auto status = read.succeeded() && !list ? AudioHardwareStatus::badPropertySize : read.status;
    if (status != AudioHardwareStatus::noError)
        throw CoreAudioError::osStatus(status, "querying audio device list for output recovery");
    return std::move(*list);
}

SystemOutputDeviceIdentity SystemOutputHardwareAccess::resolveOutputDeviceIdentity(
    const std::string& uid, AudioObjectID lastKnownDeviceID)
{
    // The saved number is only a hint. It is accepted when its current UID equals the saved one,
    // which saves walking the device list; audioObjectUnknown skips the hint altogether.
    if (lastKnownDeviceID != platform::audioObjectUnknown) {
        try {
            if (queryOutputDeviceUID(lastKnownDeviceID) == uid)
                return { lastKnownDeviceID, uid };
        } catch (const CoreAudioError&) {
            // The number is gone or unreadable: look the UID up in the device list instead.
        }
    }
    for (auto deviceID : queryAllAudioDeviceIDsForRecovery()) {
        // Read directly and not through queryOutputDeviceUID, which throws: one device without a
        // readable UID must not end the search for the others. An error from fetching the list
        // itself does reach the caller.
        auto read = platform::readString(*m_hardware, deviceID, globalAddress(AudioSelector::deviceUID));
        if (!read.succeeded() || !read.value || read.value->empty())
            continue;
        if (*read.value == uid)
            return { deviceID, uid };
    }
    throw CoreAudioError::deviceNotFound("output device UID " + uid);
}

// MARK: Private-listening helpers

std::vector<std::uint32_t> SystemOutputHardwareAccess::queryOutputStreamTerminalTypes(AudioObjectID deviceID)
{
    auto streams = platform::readObjectList(*m_hardware, deviceID, output(AudioSelector::streams));
    if (!streams.succeeded())
        return {};
    std::vector<std::uint32_t> terminalTypes;
    terminalTypes.reserve(streams.value.size());
    for (auto stream : streams.value) {
        auto terminal = platform::readUInt32(*m_hardware, stream, globalAddress(AudioSelector::terminalType));
        // A failed read still adds an entry, so index i of the result belongs to stream i. With
        // three streams and the second unreadable the result is the first type, 0, the third type.
        terminalTypes.push_back(terminal.succeeded() ? terminal.value : 0);
    }
    return terminalTypes;
}

std::optional<std::string> SystemOutputHardwareAccess::queryDeviceModelUID(AudioObjectID deviceID)
{
    auto read = platform::readString(*m_hardware, deviceID, globalAddress(AudioSelector::modelUID));
    // "0 0" is treated as having no model UID. Otherwise two unrelated devices that both report it
    // would count as the same model in the companion search.
    if (!read.succeeded() || !read.value || read.value->empty() || *read.value == "0 0")
        return std::nullopt;
    return std::move(read.value);
}

std::optional<std::string> SystemOutputHardwareAccess::bluetoothDirectionalUIDStem(std::string_view uid)
{
    // The match is case-sensitive and only at the end of the UID. "AA-BB:output" and "AA-BB:input"
    // both give "AA-BB", and this equality is what joins the two halves of a headset.
    for (std::string_view suffix : { std::string_view(":input"), std::string_view(":output") }) {
        if (uid.ends_with(suffix))
            return std::string(uid.substr(0, uid.size() - suffix.size()));
    }
    return std::nullopt;
}

std::string SystemOutputHardwareAccess::deviceNameForCompanion(AudioObjectID deviceID)
{
    auto name = platform::readString(*m_hardware, deviceID, globalAddress(AudioSelector::name));
    if (!name.succeeded() || !name.value) {
        m_logger.warning({ "[CoreAudio] Failed to query device name (deviceID: ", [&] { return deviceID; }, ")" });
        return "Unknown Device";
    }
    return std::move(*name.value);
}

bool SystemOutputHardwareAccess::bluetoothOutputHasInputCompanion(
    const SystemOutputDeviceIdentity& output, FourCharCode transportType)
{
    // Other transports are answered before any hardware read, so the device list is walked only
    // for Bluetooth outputs.
    if (!isBluetooth(transportType))
        return false;
    // The output's side of each comparison is read once, ahead of the loop. A missing stem or
    // model only switches off the test that needs it; the other test can still find the companion.
    auto outputStem = bluetoothDirectionalUIDStem(output.deviceUID);
    auto outputModel = queryDeviceModelUID(output.deviceID);
    auto outputName = deviceNameForCompanion(output.deviceID);

    std::vector<AudioObjectID> devices;
    try {
        devices = queryAllAudioDeviceIDsForRecovery();
    } catch (const CoreAudioError&) {
        // No list: no companion can be found.
    }
    for (auto deviceID : devices) {
        if (deviceID == output.deviceID)
            continue;
        // Asked in the input scope: a candidate must have at least one input channel. This drops
        // pure outputs, which could otherwise match by model and name without having a microphone.
        auto layout = platform::readStreamConfiguration(*m_hardware, deviceID,
            { AudioSelector::streamConfiguration, AudioScope::input, platform::audioElementMain });
        if (!layout.succeeded() || layout.value.totalChannelCount() <= 0)
            continue;
        auto transport = platform::readUInt32(*m_hardware, deviceID, globalAddress(AudioSelector::transportType));
        if (!transport.succeeded() || !isBluetooth(transport.value))
            continue;

        // Stays empty when the UID cannot be read. The device then has no stem, but it is not
        // skipped, because the model and name test below does not need its UID.
        std::string uid;
        auto readUID = platform::readString(*m_hardware, deviceID, globalAddress(AudioSelector::deviceUID));
        if (readUID.succeeded() && readUID.value)
            uid = std::move(*readUID.value);
        else
            m_logger.warning({ "[CoreAudio] Failed to query device UID (deviceID: ", [&] { return deviceID; }, ")" });
        auto stem = bluetoothDirectionalUIDStem(uid);
        // A shared stem is enough alone. Both optionals are tested first, so two devices without a
        // directional suffix do not match through two missing stems.
        if (outputStem && stem && *outputStem == *stem)
            return true;

        // The fallback for UIDs that do not share a stem. The model alone is not enough, as two
        // headsets of one model would match each other, so the names must be equal too. The name
        // is read only after the models agree.
        if (outputModel) {
            auto model = queryDeviceModelUID(deviceID);
            if (!model || *model != *outputModel)
                continue;
            if (deviceNameForCompanion(deviceID) == outputName)
                return true;
        }
    }
    return false;
}

// MARK: Writes with proof

template <typename Value, typename Write, typename ReadBack, typename Matches, typename LogMismatch,
    typename LogFailure>
SystemOutputHardwareAccess::VerifiedWrite<Value> SystemOutputHardwareAccess::writeAndVerify(int stableReadCount,
    std::chrono::microseconds readbackDelay, Write write, ReadBack readBack, Matches matches,
    LogMismatch logMismatch, LogFailure logFailure)
{
    // A count of 0 or less becomes 1. The loop below ends in success only when readback, which
    // starts at 1, equals this number; with 0 that would never happen and matching values would
    // keep it reading.
    const int required = std::max(stableReadCount, 1);
    // Lives across the attempts, so the last value read back is still there when a later attempt
    // fails before reading anything.
    VerifiedWrite<Value> outcome;
    std::optional<CoreAudioError> lastError;
    for (int attempt = 1; attempt <= verifiedWriteAttempts; ++attempt) {
        if (attempt > 1)
            sleep(verifiedWriteRetryPause);
        // Covers the write as well as the read-backs, so either one failing uses up one attempt
        // and the next starts with a fresh write. Only CoreAudioError is retried; another
        // exception leaves at once.
        try {
            write();
            for (int readback = 1;; ++readback) {
                // Waits before the first read-back too, giving the device time to apply the write.
                // With three read-backs and a 10 ms delay, a successful attempt sleeps 30 ms.
                sleep(readbackDelay);
                Value observed = readBack();
                outcome.lastObserved = observed;
                if (!matches(observed)) {
                    logMismatch(attempt, readback, observed);
                    // The attempt ended with a mismatch, not an error.
                    lastError.reset();
                    break;
                }
                // Matches are consecutive by construction, since a mismatch has already left the
                // loop. With required at 3, a match, a match and a mismatch end the attempt, and
                // the next one counts from 1 again after rewriting the value.
                if (readback == required) {
                    outcome.verified = true;
                    return outcome;
                }
            }
        } catch (const CoreAudioError& error) {
            logFailure(attempt, error);
            lastError = error;
        }
    }
    // The last attempt decides. Error, mismatch, mismatch returns an unverified outcome, because
    // the mismatch cleared the error; mismatch, mismatch, error throws that error, and the
    // caller's mismatch text is not used.
    if (lastError)
        throw *lastError;
    return outcome;
}


void SystemOutputHardwareAccess::setVirtualMainVolumeAndVerify(const SystemOutputDeviceIdentity& device,
    float volume, int stableReadCount, std::chrono::microseconds readbackDelay)
{
    // The write step checks the identity before writing, and the read-back step checks it on both
    // sides of the read. A number recycled halfway through therefore shows up as an error of the
    // attempt and not as a volume mismatch.
    auto outcome = writeAndVerify<float>(
        stableReadCount, readbackDelay, [&] { setVirtualMainVolume(device, volume); },
        [&] { return getVirtualMainVolume(device); },
        [&](float observed) { return volumeMatches(volume, observed); },
        [&](int attempt, int readback, float observed) {
            m_logger.warning({ "[CoreAudio] event=output_volume_verification_mismatch device_id=",
                [&] { return device.deviceID; }, " attempt=", [&] { return attempt; }, " readback=",
                [&] { return readback; }, " target=", [&] { return volume; }, " observed=",
                [&] { return observed; } });
        },
        [&](int attempt, const CoreAudioError& error) {
            m_logger.error({ "[CoreAudio] event=output_volume_verification_attempt_failed device_id=",
                [&] { return device.deviceID; }, " attempt=", [&] { return attempt; }, " target=",
                [&] { return volume; }, " error=", [&] { return error.what(); } });
        });
    if (outcome.verified)
        return;
    // Reached only when the third attempt ended with a mismatch; errors have already been thrown
    // by writeAndVerify. That mismatch recorded its value, so the text carries a number here and
    // not "nil".
    throw CoreAudioError::osStatus(CoreAudioError::unspecifiedStatus,
        "verifying virtual main volume for device " + number(device.deviceID) + ": target "
            + platform::floatDescription(volume) + ", observed "
            + optionalText(outcome.lastObserved ? std::optional(platform::floatDescription(*outcome.lastObserved))
                                                : std::nullopt));
}

void SystemOutputHardwareAccess::setOutputMuteAndVerify(const SystemOutputDeviceIdentity& device, bool muted,
    int stableReadCount, std::chrono::microseconds readbackDelay)
{
    auto outcome = writeAndVerify<bool>(
        stableReadCount, readbackDelay,
        [&] {
            // Inside the write step and not before the attempts, so it runs again ahead of each
            // rewrite: the number may be recycled during the pauses and read-back delays.
            validateOutputDeviceIdentity(device);
            auto status = m_hardware->setPropertyData(
                device.deviceID, output(AudioSelector::mute), std::uint32_t { muted ? 1u : 0u });
            if (status != AudioHardwareStatus::noError)
                throw CoreAudioError::osStatus(status,
                    "setting output mute for device " + number(device.deviceID) + " to " + diagnosticFlag(muted));
        },
        [&] { return getOutputMute(device); },
        [&](bool observed) { return observed == muted; },
        [&](int attempt, int readback, bool observed) {
            m_logger.warning({ "[CoreAudio] event=output_mute_property_verification_mismatch device_id=",
                [&] { return device.deviceID; }, " attempt=", [&] { return attempt; }, " readback=",
                [&] { return readback; }, " target=", [&] { return muted; }, " observed=",
                [&] { return observed; } });
        },
        [&](int attempt, const CoreAudioError& error) {
            m_logger.error({ "[CoreAudio] event=output_mute_property_verification_attempt_failed device_id=",
                [&] { return device.deviceID; }, " attempt=", [&] { return attempt; }, " target=",
                [&] { return muted; }, " error=", [&] { return error.what(); } });
        });
    if (outcome.verified)
        return;
    // As with the volume, this reports a mismatch in the last attempt; a failed write, read or
    // identity check arrives as its own error from writeAndVerify.
    throw CoreAudioError::osStatus(CoreAudioError::unspecifiedStatus,
        "verifying output mute for device " + number(device.deviceID) + ": target " + diagnosticFlag(muted)
            + ", observed "
            + optionalText(outcome.lastObserved ? std::optional(diagnosticFlag(*outcome.lastObserved)) : std::nullopt));
}

void SystemOutputHardwareAccess::verifyOutputVolumeAndMute(const SystemOutputDeviceIdentity& device, float volume,
    bool muted, int stableReadCount, std::chrono::microseconds readbackDelay)
{
    // Same floor of one read as in writeAndVerify, and for the same reason: the loop returns only
    // when the round number equals this value.
    const int required = std::max(stableReadCount, 1);
    for (int readback = 1;; ++readback) {
        sleep(readbackDelay);
        // Both values are read in the same round and must match together, so a correct volume in
        // one round cannot be combined with a correct mute from another. They are two separate
        // guarded reads, one after the other, and an error from either leaves this method
        // directly.
        auto observedVolume = getVirtualMainVolume(device);
        auto observedMuted = getOutputMute(device);
        if (volumeMatches(volume, observedVolume) && observedMuted == muted) {
            // With a count of 2 and a delay of 50 ms, the first matching round continues, the
            // second returns, and the proof has slept 100 ms.
            if (readback == required)
                return;
            continue;
        }
        m_logger.warning({ "[CoreAudio] event=output_volume_and_mute_verification_mismatch device_id=",
            [&] { return device.deviceID; }, " readback=", [&] { return readback; }, " target_volume=",
            [&] { return volume; }, " observed_volume=", [&] { return observedVolume; }, " target_muted=",
            [&] { return muted; }, " observed_muted=", [&] { return observedMuted; } });
        // One bad round ends the proof, even after earlier matching ones. Nothing was written
        // here, so there is no write to repeat; what to do next is left to the caller. Both
        // targets and both observed values are in the text, since either may be the one that
        // differed.
        throw CoreAudioError::osStatus(CoreAudioError::unspecifiedStatus,
            "verifying volume+mute for device " + number(device.deviceID) + ": target volume "
                + platform::floatDescription(volume) + ", observed "
                + optionalText(platform::floatDescription(observedVolume)) + "; target mute " + diagnosticFlag(muted)
                + ", observed " + optionalText(diagnosticFlag(observedMuted)));
    }
}

} // namespace orvek
