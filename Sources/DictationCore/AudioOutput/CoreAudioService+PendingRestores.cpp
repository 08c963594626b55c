// The core audio service's saved output values that nobody holds any more: the delayed retry of
// their restore, the replay at launch of what an earlier process left in the journal, and the
// shutdown preparation.

#include "DictationCore/AudioOutput/CoreAudioService.h"

#include "Platform/Async/Cancellation.h"
#include "Platform/Async/Enter.h"
#include "Platform/Async/Sleep.h"
#include "Platform/Async/Task.h"

#include <algorithm>

namespace orvek {

// MARK: The delayed retry

void CoreAudioService::schedulePendingOutputRestoreRetryIfNeeded()
{
    assertIsolated();
    if (m_muteLedger.statesEligibleForRestore().empty())
        return;
    // A scheduled task keeps its current delay: it is neither restarted nor reset.
    if (m_pendingOutputRestoreTask)
        return;
    auto retry = platform::Task<void>::detached(pendingOutputRestoreRetryLoop(weak_from_this(), m_environment.clock));
    m_pendingOutputRestoreTask = std::make_unique<platform::Task<void>>(std::move(retry));
}

platform::Awaitable<void> CoreAudioService::pendingOutputRestoreRetryLoop(
    std::weak_ptr<CoreAudioService> service, std::shared_ptr<const platform::Clock> clock)
{
    std::chrono::nanoseconds delay = pendingOutputRestoreFirstDelay;
    for (;;) {
        if (!co_await platform::sleepUnlessCancelled(clock, platform::ClockKind::continuous, delay))
            co_return;
        // Strong only for the pass: while it waits the task never keeps the service alive.
        bool pending = false;
        {
            auto strong = service.lock();
            if (!strong)
                co_return;
            pending = co_await platform::enter(*strong, strong->runPendingOutputRestorePass());
        }
        if (!pending)
            co_return;
        delay = std::min<std::chrono::nanoseconds>(delay * 2, pendingOutputRestoreMaximumDelay);
    }
}

platform::Awaitable<bool> CoreAudioService::runPendingOutputRestorePass()
{
    assertIsolated();
    co_return retryPendingOutputRestores();
}

bool CoreAudioService::retryPendingOutputRestores()
{
    assertIsolated();
    // No saved value is written while a recording still holds a mute or a cue plays.
    if (m_muteLedger.hasActiveOwners() || m_activeCueWindowCount > 0) {
        if (!m_muteLedger.statesEligibleForRestore().empty())
            return true;
        // Every saved value still has an owner: the task that ran this pass ends on the false
        // answer, so it must not stay scheduled. A value that becomes ownerless later and fails its
        // restore then starts a new task instead of finding the handle of an ended one.
        m_pendingOutputRestoreTask.reset();
        return false;
    }

    auto states = m_muteLedger.statesEligibleForRestore();
    for (const auto& state : states) {
        try {
            static_cast<void>(restoreOwnerlessState(state));
        } catch (const std::exception&) {
            // The state stays in the ledger and the journal for the next pass.
        }
    }

    if (!m_muteLedger.statesEligibleForRestore().empty())
        return true;
    // Nothing left: forget the task without cancelling it; it ends after its pass.
    m_pendingOutputRestoreTask.reset();
    return false;
}

// MARK: Launch and shutdown

platform::Awaitable<void> CoreAudioService::recoverPersistedSystemOutputAfterLaunch()
{
    assertIsolated();
    retryRecoveryJournalInitializationIfNeeded();
    if (m_outputRecoveryJournalLoadError)
        m_logger.fault({ "[CoreAudio] event=output_recovery_journal_load_failed error=",
            [&] { return *m_outputRecoveryJournalLoadError; } });
    auto pending = m_muteLedger.statesEligibleForRestore();
    if (!pending.empty()) {
        m_logger.warning(
            { "[CoreAudio] event=output_recovery_journal_replay entries=", [&] { return pending.size(); } });
        if (retryPendingOutputRestores())
            schedulePendingOutputRestoreRetryIfNeeded();
    }
    co_return;
}

platform::Awaitable<void> CoreAudioService::markShuttingDown()
{
    assertIsolated();
    m_isShuttingDown = true;
    co_return;
}

platform::Awaitable<void> CoreAudioService::prepareSystemOutputForShutdown()
{
    assertIsolated();
    m_muteLedger.releaseAllOwners();
    // Brings the stored lastKnownDeviceID values up to date; owners are never stored.
    try {
        ensureRecoveryJournalIsHealthy();
        m_outputRecoveryJournal.persist(m_muteLedger);
    } catch (const std::exception& error) {
        m_logger.fault({ "[CoreAudio] event=output_shutdown_journal_sync_failed error=", [&] { return error.what(); } });
    }
    static_cast<void>(retryPendingOutputRestores());
    co_return;
}

} // namespace orvek
