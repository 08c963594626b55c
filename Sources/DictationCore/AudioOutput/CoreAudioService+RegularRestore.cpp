// The core audio service's regular restore of an owner: the owner's hold ends, every saved value
// that nobody holds is written back and proven, and the default output is checked last.

#include "DictationCore/AudioOutput/CoreAudioService.h"
#include "Platform/Async/Asio.h"

#include <cassert>

namespace orvek {

platform::Awaitable<SystemOutputRestoreOutcome> CoreAudioService::restoreSystemVolume(SystemOutputMuteOwner owner)
{
    assertIsolated();
    if (m_muteLedger.statesByUID.empty()) {
        // Leaves a journal with an empty list of entries behind, also where there was none.
        persistRecoveryJournal(m_muteLedger);
        emitOutputDiagnostic("info", "system_output_hal_restore_skipped", std::nullopt, { { "reason", "no_saved_state" } });
        co_return SystemOutputRestoreOutcome { true, 0 };
    }

    m_muteLedger.release(owner);
    // Every ownerless state, whoever held it before: this owner, one released earlier, or an
    // earlier process whose journal was loaded.
    for (const auto& state : m_muteLedger.statesEligibleForRestore()) {
        try {
            if (auto identity = restoreOwnerlessState(state))
                emitOutputDiagnostic("info", "system_output_hal_restore_device_verified", *identity,
                    recoveryDiagnosticFields(state));
        } catch (const std::exception& error) {
            // This device only: the others are still restored, and this one waits for the retry.
            m_logger.error({ "[CoreAudio] event=output_restore_deferred last_known_device_id=",
                [&] { return state.lastKnownDeviceID; }, " method=",
                [&] { return recoveryMethodLabel(state.recovery); }, " owners=0 saved_state_preserved=true error=",
                [&] { return error.what(); } });
            emitOutputDiagnostic("error", "system_output_hal_restore_device_deferred", std::nullopt,
                mergedDiagnosticFields({ recoveryDiagnosticFields(state),
                    { { "lastKnownOutputDeviceId", std::to_string(state.lastKnownDeviceID) },
                        { "outputDeviceUid", state.deviceUID }, { "error", error.what() } } }));
        }
    }
    if (!m_muteLedger.statesEligibleForRestore().empty())
        schedulePendingOutputRestoreRetryIfNeeded();

    auto outcome = verifyRegularRestoreAgainstStableActiveDefault();
    emitOutputDiagnostic(outcome.activeDefaultRestored ? "info" : "error", "system_output_hal_restore_complete",
        std::nullopt,
        { { "activeDefaultRestored", outcome.activeDefaultRestored ? "true" : "false" },
            { "pendingRecoveries", std::to_string(outcome.pendingRecoveries) } });
    co_return outcome;
}

SystemOutputRestoreOutcome CoreAudioService::verifyRegularRestoreAgainstStableActiveDefault()
{
    assertIsolated();
    constexpr int attempts = 4;
    auto active = m_outputAccess.queryStableDefaultOutputDeviceIdentity();
    std::optional<CoreAudioError> lastError;

    for (int attempt = 1; attempt <= attempts; ++attempt) {
        auto found = m_muteLedger.statesByUID.find(active.deviceUID);
        // A state that another owner still holds is neither written nor removed.
        if (found != m_muteLedger.statesByUID.end() && found->second.owners.empty()) {
            found->second.lastKnownDeviceID = active.deviceID;
            auto state = found->second;
            try {
                // The drop counts as an attempt; the next one looks at the same output again.
                if (discardStartupReplayIfSavedTargetAlreadyRestored(state, active))
                    continue;
                m_restoreWriter.restoreMuteState(state, active);
                removeRecoveryStateAfterVerifiedRestore(state);
            } catch (const CoreAudioError& error) {
                schedulePendingOutputRestoreRetryIfNeeded();
                std::optional<SystemOutputDeviceIdentity> observed;
                try {
                    observed = m_outputAccess.queryStableDefaultOutputDeviceIdentity();
                } catch (const CoreAudioError&) {
                    throw error;
                }
                if (*observed == active)
                    throw;
                // The failure may be the move itself: judge the new default instead.
                lastError = CoreAudioError::osStatus(CoreAudioError::unspecifiedStatus,
                    "active output changed during failed regular restore verification");
                active = *observed;
                continue;
            }
        }

        auto observed = m_outputAccess.queryStableDefaultOutputDeviceIdentity();
        if (observed == active) {
            return { !m_muteLedger.statesByUID.contains(observed.deviceUID),
                static_cast<std::int64_t>(m_muteLedger.statesEligibleForRestore().size()) };
        }
        lastError = CoreAudioError::osStatus(CoreAudioError::unspecifiedStatus,
            "active output changed from ID " + std::to_string(active.deviceID) + " / UID " + active.deviceUID
                + " to ID " + std::to_string(observed.deviceID) + " / UID " + observed.deviceUID
                + " after regular restore");
        m_logger.warning({ "[CoreAudio] event=output_restore_route_changed route_attempt=", [&] { return attempt; },
            " checked_device_id=", [&] { return active.deviceID; }, " observed_device_id=",
            [&] { return observed.deviceID; } });
        active = observed;
    }
    // Every way to the end of the attempts passes a step that sets the error: a dropped state is
    // gone, so the attempt after a drop always reaches the observation.
    assert(lastError);
    if (!lastError)
        lastError = CoreAudioError::osStatus(
            CoreAudioError::unspecifiedStatus, "active output did not hold still after regular restore");
    throw *lastError;
}

} // namespace orvek
