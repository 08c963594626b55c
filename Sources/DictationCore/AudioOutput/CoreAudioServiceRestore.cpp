// The core audio service's steps of restoring system output that change the ledger and the
// journal. Declared in CoreAudioService.h; the hardware side is SystemOutputRestoreWriter.

#include "DictationCore/AudioOutput/CoreAudioService.h"

namespace orvek {

bool CoreAudioService::discardStartupReplayIfSavedTargetAlreadyRestored(
    const SystemOutputMuteRecoveryState& state, const SystemOutputDeviceIdentity& device)
{
    assertIsolated();
    if (!m_startupReplayUIDs.contains(state.deviceUID))
        return false;
    if (!m_restoreWriter.recoveryTargetIsStable(state, device).isStable)
        return false;
    // The user (or the system) already put the value back: nothing is written to the device.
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
    // Before the copy: a journal load retried by the health rule replaces the ledger.
    ensureRecoveryJournalIsHealthy();
    auto remaining = m_muteLedger;
    remaining.statesByUID.erase(state.deviceUID);
    // The journal first: a crash after this write finds the state gone from the file, and a failed
    // write keeps the state in memory too, for a later restore.
    persistRecoveryJournal(remaining);
    m_muteLedger = std::move(remaining);
    m_startupReplayUIDs.erase(state.deviceUID);
}

} // namespace orvek
