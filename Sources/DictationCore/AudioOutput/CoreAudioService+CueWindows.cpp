// The core audio service's cue windows: the count of open windows around start and end cues, which
// holds back the pending-restore retry, and the standalone window's preparation of the active
// default output before a cue.

#include "DictationCore/AudioOutput/CoreAudioService.h"

#include "Platform/Async/Task.h"

#include <algorithm>

namespace orvek {

platform::Awaitable<void> CoreAudioService::beginSystemOutputCueWindow()
{
    assertIsolated();
    openSystemOutputCueWindow();
    co_return;
}

platform::Awaitable<void> CoreAudioService::beginStandaloneSystemOutputCueWindow()
{
    assertIsolated();
    auto countBefore = m_activeCueWindowCount;
    openSystemOutputCueWindow();

    // An outer window has prepared the output already.
    if (countBefore >= 1) {
        emitOutputDiagnostic("info", "standalone_cue_output_ready", std::nullopt,
            { { "nestedVerifiedCueTransaction", "true" }, { "pendingRecoveries", pendingRecoveryCount() } });
        co_return;
    }
    // The usual case: no earlier process left anything, so there is nothing to put back and no
    // hardware needs to be asked.
    if (!m_outputRecoveryJournalLoadError && m_outputRecoveryJournalLease && m_muteLedger.statesByUID.empty()) {
        emitOutputDiagnostic("info", "standalone_cue_output_ready", std::nullopt,
            { { "emptyLedgerFastPath", "true" }, { "halIdentityQueries", "0" }, { "pendingRecoveries", "0" } });
        co_return;
    }
    try {
        prepareActiveOwnerlessOutputForStandaloneCue();
    } catch (...) {
        closeSystemOutputCueWindow(PendingRecovery::schedule);
        throw;
    }
}

void CoreAudioService::prepareActiveOwnerlessOutputForStandaloneCue()
{
    assertIsolated();
    ensureRecoveryJournalIsHealthy();
    auto identity = m_outputAccess.queryStableDefaultOutputDeviceIdentity();

    auto found = m_muteLedger.statesByUID.find(identity.deviceUID);
    if (found == m_muteLedger.statesByUID.end()) {
        // Saved values of other outputs are left to the pending-restore retry.
        emitOutputDiagnostic("info", "standalone_cue_output_ready", identity,
            { { "ownerlessActiveRecovery", "false" }, { "pendingRecoveries", pendingRecoveryCount() } });
        return;
    }
    auto& saved = found->second;
    // A value that a recording still holds is not put back for a cue.
    if (!saved.owners.empty()) {
        emitOutputDiagnostic("error", "standalone_cue_output_blocked_by_owner", identity, recoveryDiagnosticFields(saved));
        throw CoreAudioError::osStatus(CoreAudioError::illegalOperationStatus,
            "standalone cue requested while active output still has mute owners");
    }
    saved.lastKnownDeviceID = identity.deviceID;
    auto state = saved;

    if (discardStartupReplayIfSavedTargetAlreadyRestored(state, identity)) {
        emitOutputDiagnostic("info", "standalone_cue_output_ready", identity,
            { { "ownerlessActiveRecovery", "discarded_user_restored_state" },
                { "pendingRecoveries", pendingRecoveryCount() } });
        return;
    }

    m_restoreWriter.restoreMuteStateForCue(state, identity);
    auto current = m_outputAccess.queryDefaultOutputDeviceIdentity();
    if (current != identity)
        throw CoreAudioError::osStatus(
            CoreAudioError::unspecifiedStatus, "active output changed while preparing standalone cue");
    // The state stays in the ledger and the journal: the cue restore's short proof does not allow
    // its removal, which the pending-restore retry makes after a full proof.
    emitOutputDiagnostic("info", "standalone_cue_ownerless_output_reconciled", identity,
        mergedDiagnosticFields({ recoveryDiagnosticFields(state),
            { { "ownerlessActiveRecovery", "true" }, { "pendingRecoveries", pendingRecoveryCount() } } }));
}

platform::Awaitable<void> CoreAudioService::endSystemOutputCueWindow(PendingRecovery pendingRecovery)
{
    assertIsolated();
    closeSystemOutputCueWindow(pendingRecovery);
    co_return;
}

void CoreAudioService::openSystemOutputCueWindow()
{
    assertIsolated();
    ++m_activeCueWindowCount;
    emitOutputDiagnostic("info", "system_output_hal_cue_window_started", std::nullopt,
        { { "activeCueWindows", std::to_string(m_activeCueWindowCount) } });
}

void CoreAudioService::closeSystemOutputCueWindow(PendingRecovery pendingRecovery)
{
    assertIsolated();
    m_activeCueWindowCount = std::max<std::int64_t>(m_activeCueWindowCount - 1, 0);
    bool schedule = pendingRecovery == PendingRecovery::schedule;
    emitOutputDiagnostic("info", "system_output_hal_cue_window_ended", std::nullopt,
        { { "activeCueWindows", std::to_string(m_activeCueWindowCount) },
            { "pendingRecoveryPolicy", schedule ? "schedule_pending_hal_restore" : "retain_without_hal_writes" } });
    if (m_activeCueWindowCount > 0)
        return;
    if (schedule) {
        schedulePendingOutputRestoreRetryIfNeeded();
        return;
    }
    bool cancelled = false;
    if (m_pendingOutputRestoreTask) {
        m_pendingOutputRestoreTask->cancel();
        m_pendingOutputRestoreTask.reset();
        cancelled = true;
    }
    emitOutputDiagnostic("info", "system_output_hal_pending_recovery_retained", std::nullopt,
        { { "cancelledPendingRestoreTask", cancelled ? "true" : "false" }, { "halWrites", "0" },
            { "pendingRecoveries", pendingRecoveryCount() } });
}

} // namespace orvek
