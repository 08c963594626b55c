// The core audio service's building blocks of every restore road: the restore writers and the
// stability proof on the service's hardware access, the drop of a replayed state whose device
// already shows its saved value, and the removal of a state once its restore is proven.

#include "DictationCore/CoreAudioService.h"

namespace orvek {

void CoreAudioService::restoreMuteState(
    const SystemOutputMuteRecoveryState& state, const SystemOutputDeviceIdentity& device)
{
    assertIsolated();
    m_restoreWriter.restoreMuteState(state, device);
}

void CoreAudioService::restoreMuteStateForCue(
    const SystemOutputMuteRecoveryState& state, const SystemOutputDeviceIdentity& device)
{
    assertIsolated();
    m_restoreWriter.restoreMuteStateForCue(state, device);
}

SystemOutputRecoveryStabilityResult CoreAudioService::recoveryTargetIsStable(
    const SystemOutputMuteRecoveryState& state, const SystemOutputDeviceIdentity& device)
{
    assertIsolated();
    return m_restoreWriter.recoveryTargetIsStable(state, device);
}

bool CoreAudioService::discardStartupReplayIfSavedTargetAlreadyRestored(
    const SystemOutputMuteRecoveryState& state, const SystemOutputDeviceIdentity& device)
{
    assertIsolated();
    // Only a value that an earlier process left may be dropped on read-backs alone: the user may
    // have put the output back by hand since.
    if (!m_startupReplayUIDs.contains(state.deviceUID))
        return false;
    if (!recoveryTargetIsStable(state, device).isStable)
        return false;
    removeRecoveryStateAfterVerifiedRestore(state);
    m_logger.warning({ "[CoreAudio] event=output_replay_discarded reason=saved_target_already_restored device_id=",
        [&] { return device.deviceID; }, " method=", [&] { return recoveryMethodLabel(state.recovery); } });
    emitOutputDiagnostic(
        "info", "system_output_replay_saved_target_already_restored", device, recoveryDiagnosticFields(state));
    return true;
}

void CoreAudioService::removeRecoveryStateAfterVerifiedRestore(const SystemOutputMuteRecoveryState& state)
{
    assertIsolated();
    ensureRecoveryJournalIsHealthy();
    auto remaining = m_muteLedger;
    remaining.statesByUID.erase(state.deviceUID);
    // The journal first: a crash between the two steps then leaves memory with one state too many,
    // never the journal with one too few. The write also carries every lastKnownDeviceID refreshed
    // in memory since the last one.
    try {
        m_outputRecoveryJournal.persist(remaining);
    } catch (const std::exception& error) {
        throw CoreAudioError::recoveryJournalFailed(error.what());
    }
    m_muteLedger = std::move(remaining);
    m_startupReplayUIDs.erase(state.deviceUID);
}

void CoreAudioService::refreshLastKnownDeviceID(const std::string& uid, platform::AudioObjectID deviceID)
{
    if (auto found = m_muteLedger.statesByUID.find(uid); found != m_muteLedger.statesByUID.end())
        found->second.lastKnownDeviceID = deviceID;
}

std::string CoreAudioService::pendingRecoveryCount() const
{
    return std::to_string(m_muteLedger.statesEligibleForRestore().size());
}

} // namespace orvek
