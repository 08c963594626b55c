// The core audio service's muting of the system output for a named owner: the pre-capture
// baseline, the private-listening exemption, the choice of controls per device, the saved value
// made durable in the journal before any hardware write, the fade to silence with read-back proof,
// the retries across route changes and the rollback of a failed mute.

#include "DictationCore/AudioOutput/AudioRoutePolicy.h"
#include "DictationCore/AudioOutput/AudioRouteSnapshot.h"
#include "DictationCore/AudioOutput/CoreAudioService.h"
#include "Platform/Async/Asio.h"

#include <cassert>
#include <cmath>

namespace orvek {

namespace {

using platform::AudioObjectID;
namespace AudioSelector = platform::AudioSelector;
namespace AudioScope = platform::AudioScope;

// A device changed under a mute is retried on the new default this many times in all, this far
// apart.
constexpr int muteRouteAttempts = 4;
constexpr std::chrono::milliseconds muteRouteAttemptPause { 20 };
// A baseline older than this is not trusted to describe the output before the recording.
constexpr std::int64_t preCaptureBaselineMaximumAgeMicroseconds = 5'000'000;
// Read-back delays of a first mute, and of a mute reapplied to a device the owner joined.
constexpr std::chrono::microseconds firstMuteInnerReadbackDelay { 20'000 };
constexpr std::chrono::microseconds firstMuteReadbackDelay { 10'000 };
constexpr std::chrono::microseconds reapplyReadbackDelay { 10'000 };
// Read-backs that prove a reapplied mute: one normally, two when forced at a route boundary.
constexpr int reapplyReadCount = 1;
constexpr int forcedReapplyReadCount = 2;

// The error every mute reports once the hardware path cannot silence an output: process taps,
// the preferred way of silencing the system output, do not exist in this system.
CoreAudioError processTapUnavailableError()
{
    return CoreAudioError::osStatus(
        CoreAudioError::unsupportedOperationStatus, "system-output capture is disabled in Orvek");
}

bool isUnsupportedOperation(const CoreAudioError& error)
{
    return error.kind() == CoreAudioError::Kind::osStatus
        && error.status() == CoreAudioError::unsupportedOperationStatus;
}

// Whether a value reads as the silence a mute leaves behind (volume 0, mute on, or both).
bool looksLikeMuteTarget(const SystemOutputMuteRecovery& recovery)
{
    return std::visit(
        [](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, SystemOutputMuteRecovery::Volume>)
                return value.volume == 0;
            else if constexpr (std::is_same_v<T, SystemOutputMuteRecovery::Mute>)
                return value.muted;
            else
                return value.volume == 0 && value.muted;
        },
        recovery.value);
}

bool sameMethod(const SystemOutputMuteRecovery& a, const SystemOutputMuteRecovery& b)
{
    return a.value.index() == b.value.index();
}

// The recovery fields of a value that is not (or not yet) a ledger state: no owners.
AudioDiagnosticFields recoveryFieldsOf(
    const SystemOutputDeviceIdentity& device, const SystemOutputMuteRecovery& recovery)
{
    return recoveryDiagnosticFields({ device.deviceUID, device.deviceID, recovery, {} });
}

std::string joinedTerminalDescriptions(const std::vector<std::uint32_t>& terminalTypes)
{
    std::string text;
    for (auto terminal : terminalTypes) {
        if (!text.empty())
            text += ",";
        text += AudioRouteDeviceSnapshot::terminalDescription(terminal);
    }
    return text;
}

} // namespace

// MARK: Pre-capture baseline

platform::Awaitable<bool> CoreAudioService::prepareSystemOutputRecoveryBaseline()
{
    assertIsolated();
    if (m_isShuttingDown)
        co_return false;

    SystemOutputDeviceIdentity device;
    std::optional<SystemOutputMuteRecovery> recovery;
    try {
        device = m_outputAccess.queryStableDefaultOutputDeviceIdentity();
        // A device that is muted already keeps the value saved before its first mute.
        if (m_muteLedger.statesByUID.contains(device.deviceUID)) {
            m_preCaptureOutputBaseline.reset();
            emitOutputDiagnostic("info", "system_output_precapture_baseline_skipped", device,
                { { "reason", "existing_recovery_state" } });
            co_return false;
        }
        auto controls = usableOutputControls(device.deviceID);
        if (controls.volume && controls.mute) {
            // Volume first, then mute: argument evaluation order is unspecified in C++.
            float volume = m_outputAccess.getVirtualMainVolume(device);
            bool muted = m_outputAccess.getOutputMute(device);
            recovery = SystemOutputMuteRecovery::volumeAndMute(volume, muted);
        } else if (controls.mute)
            recovery = SystemOutputMuteRecovery::mute(m_outputAccess.getOutputMute(device));
        else if (controls.volume)
            recovery = SystemOutputMuteRecovery::volume(m_outputAccess.getVirtualMainVolume(device));
    } catch (const CoreAudioError& error) {
        m_preCaptureOutputBaseline.reset();
        emitOutputDiagnostic("warning", "system_output_precapture_baseline_failed", std::nullopt,
            { { "error", error.what() } });
        co_return false;
    }
    if (!recovery) {
        m_preCaptureOutputBaseline.reset();
        co_return false;
    }

    m_preCaptureOutputBaseline = PreCaptureOutputBaseline { device, *recovery, m_environment.clock->date() };
    emitOutputDiagnostic(
        "info", "system_output_precapture_baseline_captured", device, recoveryFieldsOf(device, *recovery));
    co_return true;
}

SystemOutputMuteRecovery CoreAudioService::recoveryUsingPreCaptureBaselineIfNeeded(
    const SystemOutputMuteRecovery& observed, const SystemOutputDeviceIdentity& device)
{
    assertIsolated();
    // Consumed by every first mute, whatever it decides.
    auto baseline = std::move(m_preCaptureOutputBaseline);
    m_preCaptureOutputBaseline.reset();

    if (!baseline || baseline->device.deviceUID != device.deviceUID)
        return observed;
    // Dates are seconds in a double: whole microseconds keep the rounding noise of a subtraction
    // of two large dates out of the 5-second test and the reported age.
    auto ageMicroseconds
        = std::llround(m_environment.clock->date().timeIntervalSince(baseline->capturedAt) * 1'000'000.0);
    if (ageMicroseconds > preCaptureBaselineMaximumAgeMicroseconds)
        return observed;
    // An output found silent a moment after the recording began (the microphone start itself may
    // silence it) must not be saved as the value to put back; the baseline from just before is.
    if (!looksLikeMuteTarget(observed))
        return observed;
    if (!sameMethod(baseline->recovery, observed) || looksLikeMuteTarget(baseline->recovery))
        return observed;
    if (baseline->recovery == observed)
        return observed;

    auto fields = recoveryFieldsOf(device, baseline->recovery);
    fields["observedState"] = "orvek_mute_target";
    fields["baselineAgeMs"] = std::to_string(ageMicroseconds / 1000);
    emitOutputDiagnostic(
        "warning", "system_output_transient_muted_snapshot_rejected", device, std::move(fields));
    return baseline->recovery;
}

// MARK: Muting the default output

platform::Awaitable<bool> CoreAudioService::muteSystemOutput(SystemOutputMuteOwner owner)
{
    return muteSystemOutput(std::move(owner), ExistingLeaseReapply::whenNotSilent);
}

platform::Awaitable<void> CoreAudioService::muteSystemOutput()
{
    assertIsolated();
    // Named first: an aggregate temporary in a co_await statement would be destroyed twice.
    auto owner = SystemOutputMuteOwner { facadeMuteOwner };
    static_cast<void>(co_await muteSystemOutput(owner));
}

platform::Awaitable<bool> CoreAudioService::muteSystemOutput(
    SystemOutputMuteOwner owner, ExistingLeaseReapply reapply)
{
    assertIsolated();
    if (m_isShuttingDown)
        throw CoreAudioError::shuttingDown();

    auto device = m_outputAccess.queryDefaultOutputDeviceIdentity();

    // Private listening (headphones, a headset) is heard by the user alone: nothing to silence.
    auto terminalTypes = m_outputAccess.queryOutputStreamTerminalTypes(device.deviceID);
    auto transport = platform::readUInt32(*m_environment.hardware, device.deviceID,
        { AudioSelector::transportType, AudioScope::global, platform::audioElementMain });
    platform::FourCharCode transportType = transport.succeeded() ? transport.value : 0;
    bool companion = m_outputAccess.bluetoothOutputHasInputCompanion(device, transportType);
    bool skip = SystemOutputSuppressionPolicy::shouldSkipSuppression(transportType, terminalTypes, companion);
    AudioDiagnosticFields policyFields { { "decision", skip ? "skip_private_listening" : "suppress" },
        { "terminalTypes", joinedTerminalDescriptions(terminalTypes) },
        { "transportType", platform::hexCodeText(transportType) },
        { "bluetoothInputCompanion", diagnosticFlag(companion) } };
    emitOutputDiagnostic("info", "system_output_suppression_policy_evaluated", device, policyFields);
    if (skip) {
        policyFields["releasedExistingTap"] = "false";
        emitOutputDiagnostic(
            "info", "system_output_suppression_skipped_private_listening", device, policyFields);
        co_return false;
    }

    auto processTapError = processTapUnavailableError();
    emitOutputDiagnostic("warning", "system_output_process_tap_primary_failed", std::nullopt,
        { { "suppressionMode", "global_process_tap" }, { "fallingBackToHAL", "true" },
            { "error", processTapError.what() } });

    ensureRecoveryJournalIsHealthy();
    bool ownerHadExistingLease = m_muteLedger.contains(owner);
    // An owner that held nothing before this call must not be left holding a silent output when
    // the call fails: its states become ownerless and the delayed retry puts them back.
    auto releaseNewOwner = [&] {
        if (ownerHadExistingLease)
            return;
        m_muteLedger.release(owner);
        schedulePendingOutputRestoreRetryIfNeeded();
    };

    std::optional<CoreAudioError> lastError;
    for (int attempt = 1; attempt <= muteRouteAttempts; ++attempt) {
        auto routeAttempt = std::to_string(attempt);
        try {
            auto target = m_outputAccess.queryDefaultOutputDeviceIdentity();
            emitOutputDiagnostic(
                "info", "system_output_hal_mute_attempt", target, { { "routeAttempt", routeAttempt } });
            muteOutputDevice(target, owner, reapply);
            auto after = m_outputAccess.queryDefaultOutputDeviceIdentity();
            if (after == target) {
                auto found = m_muteLedger.statesByUID.find(target.deviceUID);
                auto fields = found != m_muteLedger.statesByUID.end()
                    ? recoveryDiagnosticFields(found->second)
                    : AudioDiagnosticFields { { "method", "unknown" } };
                fields["routeAttempt"] = routeAttempt;
                emitOutputDiagnostic("info", "system_output_hal_mute_verified", target, std::move(fields));
                co_return true;
            }
            // The default moved while this device was being muted: it stays muted and held by the
            // owner, and the next attempt mutes the new default.
            m_logger.warning({ "[CoreAudio] event=output_mute_route_changed route_attempt=",
                [&] { return attempt; }, " muted_device_id=", [&] { return target.deviceID; },
                " observed_device_id=", [&] { return after.deviceID; }, " saved_state_preserved=true" });
            emitOutputDiagnostic("warning", "system_output_hal_mute_route_changed", target,
                { { "routeAttempt", routeAttempt },
                    { "observedOutputDeviceId", std::to_string(after.deviceID) },
                    { "observedOutputDeviceUid", after.deviceUID } });
            // A route change is not a failed attempt: it is reported above and only becomes the
            // error to throw should the attempts run out.
            lastError = CoreAudioError::osStatus(CoreAudioError::unspecifiedStatus,
                "default output changed from ID " + std::to_string(target.deviceID) + " / UID "
                    + target.deviceUID + " to ID " + std::to_string(after.deviceID) + " / UID "
                    + after.deviceUID + " while muting");
        } catch (const CoreAudioError& error) {
            lastError = error;
            m_logger.error(
                { "[CoreAudio] event=output_mute_attempt_failed route_attempt=", [&] { return attempt; },
                    " saved_state_preserved=true error=", [&] { return error.what(); } });
            emitOutputDiagnostic("error", "system_output_hal_mute_failed", std::nullopt,
                { { "routeAttempt", routeAttempt }, { "error", error.what() } });
            if (isUnsupportedOperation(error)) {
                emitOutputDiagnostic("warning", "system_output_hal_mute_unsupported", std::nullopt,
                    { { "routeAttempt", routeAttempt },
                        { "ownerHadExistingLease", diagnosticFlag(ownerHadExistingLease) },
                        { "error", error.what() } });
                releaseNewOwner();
                emitOutputDiagnostic("fault", "system_output_process_tap_mute_failed", std::nullopt,
                    { { "suppressionMode", "global_process_tap" }, { "error", processTapError.what() } });
                throw processTapError;
            }
        }
        if (attempt < muteRouteAttempts)
            m_outputAccess.sleep(muteRouteAttemptPause);
    }

    // Every device muted on the way stays saved in the ledger and the journal; an owner new to this
    // call lets go of them (see releaseNewOwner).
    assert(lastError);
    releaseNewOwner();
    emitOutputDiagnostic("fault", "system_output_hal_mute_exhausted", std::nullopt,
        { { "attempts", std::to_string(muteRouteAttempts) },
            { "ownerHadExistingLease", diagnosticFlag(ownerHadExistingLease) }, { "error", lastError->what() } });
    throw *lastError;
}

// MARK: Muting one device

CoreAudioService::OutputControls CoreAudioService::usableOutputControls(AudioObjectID deviceID)
{
    assertIsolated();
    OutputControls controls;
    // The virtual main volume lives behind the hardware service only, whose settable query also
    // answers for its presence: an absent volume is reported (and logged) as not settable.
    controls.volume
        = m_outputAccess.isOutputPropertySettable(deviceID, AudioSelector::virtualMainVolume, "volume");
    if (m_environment.hardware->hasProperty(
            deviceID, { AudioSelector::mute, AudioScope::output, platform::audioElementMain }))
        controls.mute = m_outputAccess.isOutputPropertySettable(deviceID, AudioSelector::mute, "volume");
    return controls;
}

void CoreAudioService::muteOutputDevice(const SystemOutputDeviceIdentity& device,
    const SystemOutputMuteOwner& owner, ExistingLeaseReapply reapply)
{
    assertIsolated();
    m_outputAccess.validateOutputDeviceIdentity(device);

    // A state an earlier process left: when the device already shows the saved value, the earlier
    // mute is gone and this one starts afresh; otherwise this owner joins the saved value, which is
    // then no longer a mere leftover.
    if (auto found = m_muteLedger.statesByUID.find(device.deviceUID);
        found != m_muteLedger.statesByUID.end() && m_startupReplayUIDs.contains(device.deviceUID)) {
        auto state = found->second;
        if (!discardStartupReplayIfSavedTargetAlreadyRestored(state, device))
            m_startupReplayUIDs.erase(device.deviceUID);
    }

    if (auto joined = m_muteLedger.acquire(owner, device)) {
        const auto& state = *joined;
        try {
            if (reapply == ExistingLeaseReapply::force) {
                reapplyExistingMute(state, device, forcedReapplyReadCount, true);
                return;
            }
            // One read: an output that still shows silence needs no write.
            bool silent = std::visit(
                [&](const auto& value) {
                    using T = std::decay_t<decltype(value)>;
                    if constexpr (std::is_same_v<T, SystemOutputMuteRecovery::Volume>) {
                        return m_outputAccess.getVirtualMainVolume(device) == 0;
                    } else if constexpr (std::is_same_v<T, SystemOutputMuteRecovery::Mute>) {
                        return m_outputAccess.getOutputMute(device);
                    } else {
                        float volume = m_outputAccess.getVirtualMainVolume(device);
                        bool muted = m_outputAccess.getOutputMute(device);
                        return volume == 0 && muted;
                    }
                },
                state.recovery.value);
            if (silent) {
                auto fields = recoveryDiagnosticFields(state);
                fields["forcedRouteBoundaryReapply"] = "false";
                fields["stableReadbacks"] = "1";
                emitOutputDiagnostic(
                    "info", "system_output_hal_mute_fast_readback_verified", device, std::move(fields));
                return;
            }
            reapplyExistingMute(state, device, reapplyReadCount, false);
        } catch (const CoreAudioError& error) {
            // The owner keeps its place in the state; the saved value is untouched.
            m_logger.error({ "[CoreAudio] event=output_mute_verification_failed device_id=",
                [&] { return device.deviceID; },
                " method=", [&] { return recoveryMethodLabel(state.recovery); },
                " saved_state_preserved=true error=", [&] { return error.what(); } });
            throw;
        }
        return;
    }

    auto controls = usableOutputControls(device.deviceID);
    if (controls.volume && controls.mute) {
        muteUsingVolumeAndHardwareMuteProperties(device, owner);
    } else if (controls.mute) {
        muteUsingHardwareMuteProperty(device, owner);
    } else if (controls.volume) {
        auto attempt = attemptVolumeMute(device, owner);
        if (!attempt.failedStage)
            return;
        const char* stage = attempt.failedStage == VolumeMuteAttempt::Stage::getter ? "getter"
            : attempt.failedStage == VolumeMuteAttempt::Stage::journal              ? "journal"
                                                                                    : "transition";
        if (attempt.recoveryPending)
            m_logger.error({ "[CoreAudio] event=output_mute_fallback_blocked device_id=",
                [&] { return device.deviceID; },
                " from=volume to=mute_property stage=", [&] { return stage; },
                " reason=volume_recovery_pending error=", [&] { return attempt.error->what(); } });
        else
            m_logger.warning({ "[CoreAudio] event=output_mute_fallback_eligible device_id=",
                [&] { return device.deviceID; },
                " from=volume to=mute_property stage=", [&] { return stage; },
                " recovery_pending=false error=", [&] { return attempt.error->what(); } });
        throw *attempt.error;
    } else {
        m_logger.error({ "[CoreAudio] event=output_mute_unsupported device_id=",
            [&] { return device.deviceID; }, " virtual_main_volume_present=", [&] { return controls.volume; },
            " mute_property_present=", [&] { return controls.mute; } });
        throw CoreAudioError::osStatus(CoreAudioError::unsupportedOperationStatus,
            "muting output device " + std::to_string(device.deviceID)
                + ": no writable virtual main volume or mute property");
    }
}

void CoreAudioService::reapplyExistingMute(const SystemOutputMuteRecoveryState& state,
    const SystemOutputDeviceIdentity& device, int stableReadCount, bool forced)
{
    assertIsolated();
    std::visit(
        [&](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, SystemOutputMuteRecovery::Volume>) {
                fadeVirtualMainVolumeToSilence(device, m_outputAccess.getVirtualMainVolume(device),
                    stableReadCount, reapplyReadbackDelay);
            } else if constexpr (std::is_same_v<T, SystemOutputMuteRecovery::Mute>) {
                m_outputAccess.setOutputMuteAndVerify(device, true, stableReadCount, reapplyReadbackDelay);
            } else {
                fadeVirtualMainVolumeToSilence(
                    device, m_outputAccess.getVirtualMainVolume(device), 1, reapplyReadbackDelay);
                m_outputAccess.setOutputMuteAndVerify(device, true, 1, reapplyReadbackDelay);
                m_outputAccess.verifyOutputVolumeAndMute(
                    device, 0, true, stableReadCount, reapplyReadbackDelay);
            }
        },
        state.recovery.value);
    auto fields = recoveryDiagnosticFields(state);
    fields["forcedRouteBoundaryReapply"] = diagnosticFlag(forced);
    fields["stableReadbacks"] = std::to_string(stableReadCount);
    emitOutputDiagnostic("info", "system_output_hal_mute_reapplied", device, std::move(fields));
}

// MARK: First mute of a device

void CoreAudioService::muteUsingVolumeAndHardwareMuteProperties(
    const SystemOutputDeviceIdentity& device, const SystemOutputMuteOwner& owner)
{
    assertIsolated();
    float volume = m_outputAccess.getVirtualMainVolume(device);
    bool muted = m_outputAccess.getOutputMute(device);
    auto state = saveFirstMuteRecovery(device, SystemOutputMuteRecovery::volumeAndMute(volume, muted), owner);
    try {
        fadeVirtualMainVolumeToSilence(device, volume, 1, firstMuteInnerReadbackDelay);
        m_outputAccess.setOutputMuteAndVerify(device, true, 1, firstMuteInnerReadbackDelay);
        m_outputAccess.verifyOutputVolumeAndMute(device, 0, true, 1, firstMuteReadbackDelay);
    } catch (const CoreAudioError&) {
        rollbackFailedMute(state, owner);
        throw;
    }
}

CoreAudioService::VolumeMuteAttempt CoreAudioService::attemptVolumeMute(
    const SystemOutputDeviceIdentity& device, const SystemOutputMuteOwner& owner)
{
    assertIsolated();
    using Stage = VolumeMuteAttempt::Stage;
    float volume = 0;
    try {
        volume = m_outputAccess.getVirtualMainVolume(device);
    } catch (const CoreAudioError& error) {
        return { Stage::getter, error, false };
    }
    std::optional<SystemOutputMuteRecoveryState> state;
    try {
        state = saveFirstMuteRecovery(device, SystemOutputMuteRecovery::volume(volume), owner);
    } catch (const CoreAudioError& error) {
        return { Stage::journal, error, false };
    }
    try {
        fadeVirtualMainVolumeToSilence(device, volume, 1, firstMuteReadbackDelay);
    } catch (const CoreAudioError& error) {
        rollbackFailedMute(*state, owner);
        return { Stage::transition, error, m_muteLedger.statesByUID.contains(device.deviceUID) };
    }
    return {};
}

void CoreAudioService::muteUsingHardwareMuteProperty(
    const SystemOutputDeviceIdentity& device, const SystemOutputMuteOwner& owner)
{
    assertIsolated();
    bool muted = m_outputAccess.getOutputMute(device);
    auto state = saveFirstMuteRecovery(device, SystemOutputMuteRecovery::mute(muted), owner);
    try {
        m_outputAccess.setOutputMuteAndVerify(device, true, 1, firstMuteReadbackDelay);
    } catch (const CoreAudioError&) {
        rollbackFailedMute(state, owner);
        throw;
    }
}

SystemOutputMuteRecoveryState CoreAudioService::saveFirstMuteRecovery(
    const SystemOutputDeviceIdentity& device, const SystemOutputMuteRecovery& observed,
    const SystemOutputMuteOwner& owner)
{
    assertIsolated();
    auto recovery = recoveryUsingPreCaptureBaselineIfNeeded(observed, device);
    auto state = m_muteLedger.insert(device, recovery, owner);
    // The saved value must be durable before the hardware changes: a crash after the write finds
    // it in the journal. Without the journal nothing is written to the device at all.
    try {
        persistRecoveryJournal(m_muteLedger);
    } catch (const CoreAudioError&) {
        m_muteLedger.statesByUID.erase(device.deviceUID);
        try {
            persistRecoveryJournal(m_muteLedger);
        } catch (const CoreAudioError&) {
            // The first error is the one reported; the journal never listed this state anyway.
        }
        throw;
    }
    return state;
}

void CoreAudioService::fadeVirtualMainVolumeToSilence(const SystemOutputDeviceIdentity& device, float from,
    int stableReadCount, std::chrono::microseconds readbackDelay)
{
    assertIsolated();
    // The same smooth curve as a regular restore, downwards; no fade from 0.
    m_restoreWriter.rampAndVerifyVirtualMainVolume(
        device, from, 0, SystemOutputVolumeRamp::regular, stableReadCount, readbackDelay);
}

void CoreAudioService::rollbackFailedMute(
    const SystemOutputMuteRecoveryState& state, const SystemOutputMuteOwner& owner)
{
    assertIsolated();
    try {
        auto target = m_outputAccess.resolveOutputDeviceIdentity(state.deviceUID, state.lastKnownDeviceID);
        refreshLastKnownDeviceID(state.deviceUID, target.deviceID);
        m_restoreWriter.restoreMuteState(state, target);
        removeRecoveryStateAfterVerifiedRestore(state);
    } catch (const std::exception& error) {
        // The saved value stays, ownerless, in the ledger and the journal until a later restore.
        m_muteLedger.release(owner, state.deviceUID);
        m_logger.error({ "[CoreAudio] event=output_mute_rollback_deferred last_known_device_id=",
            [&] { return state.lastKnownDeviceID; },
            " method=", [&] { return recoveryMethodLabel(state.recovery); },
            " saved_state_preserved=true error=", [&] { return error.what(); } });
        schedulePendingOutputRestoreRetryIfNeeded();
    }
}

void CoreAudioService::persistRecoveryJournal(const SystemOutputMuteRecoveryLedger& ledger)
{
    assertIsolated();
    ensureRecoveryJournalIsHealthy();
    try {
        m_outputRecoveryJournal.persist(ledger);
    } catch (const std::exception& error) {
        throw CoreAudioError::recoveryJournalFailed(error.what());
    }
}

} // namespace orvek
