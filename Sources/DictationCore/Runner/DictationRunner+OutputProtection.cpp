// The runner's protection of the system output: the mute after the start cue, the restores before
// the end cue (per owner, all profiles, read-only commit), the end cue itself, and the barrier that
// keeps every restore off the output hardware while the end cue is scheduled.
//
// Everything except the end cue depends on shouldMuteSystemOutput, which each operation tests
// first. No operation throws: service errors become a log line, an event and a false result.

#include "DictationCore/Runner/DictationRunner.h"

#include "Platform/Async/Sleep.h"

namespace orvek {

using platform::Awaitable;
using platform::ClockKind;

namespace {

// The status is compared only for errors of the osStatus kind, so another kind of error that
// happens to carry the same number is not taken for an unsupported operation.
bool isUnsupportedProtection(const CoreAudioError& error)
{
    return error.kind() == CoreAudioError::Kind::osStatus && error.status() == CoreAudioError::unsupportedOperationStatus;
}

} // namespace

// The answer of the sleep is ignored: a cancelled task cuts the pause short and goes on to its
// next attempt, so cancellation speeds a restore up but does not abandon it.
Awaitable<void> DictationRunner::restorePause()
{
    co_await platform::sleepUnlessCancelled(m_environment.clock, ClockKind::continuous, outputRestoreRetryDelay);
}

// Answers true when the mute is in place, when muting is disabled and when the service reports
// that it left the output unmuted; false means that the service threw. Callers that must know
// whether the output is silent have to read m_activeSystemOutputIsMuted instead.
Awaitable<bool> DictationRunner::muteCurrentSystemOutput(std::string context)
{
    assertIsolated();
    if (!m_shouldMuteSystemOutput) {
        emitAudioDiagnostic("info", "system_output_mute_skipped", { { "context", context }, { "reason", "disabled" } });
        co_return true;
    }
    emitAudioDiagnostic("info", "system_output_mute_requested", { { "context", context } });
    // Set before the call, because a mute that throws may already have taken a hold. The flag then
    // stays true, and a later restoreSystemOutputIfNeeded does its work instead of skipping it.
    m_outputMuteOwnerMayHaveLeases = true;
    // Three states: empty after an exception, true for a muted output, false for one the service
    // chose not to mute.
    std::optional<bool> muted;
    std::string failure;
    bool unsupported = false;
    try {
        auto mute = [owner = m_outputMuteOwner](CoreAudioService& s) {
            return s.muteSystemOutput(owner, CoreAudioService::ExistingLeaseReapply::whenNotSilent);
        };
        muted = co_await platform::enter(m_coreAudioService, mute);
    } catch (const CoreAudioError& error) {
        failure = error.what();
        unsupported = isUnsupportedProtection(error);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (muted) {
        m_activeSystemOutputIsMuted = *muted;
        m_outputMuteOwnerMayHaveLeases = *muted;
        if (*muted)
            emitAudioDiagnostic("info", "system_output_mute_verified", { { "context", context } });
        else
            emitAudioDiagnostic("info", "system_output_mute_skipped",
                { { "context", context }, { "reason", "private_listening_output" } });
        co_return true;
    }
    // Only the active flag is cleared here. The lease flag keeps its true value from above, so
    // possible leftovers of the failed call are still restored later.
    m_activeSystemOutputIsMuted = false;
    AudioDiagnosticFields fields { { "context", context }, { "error", failure } };
    if (unsupported) {
        m_logger.warning({ "[DictationRunner] output mute unsupported context=", [&] { return context; }, ": ",
            [&] { return failure; } });
        emitAudioDiagnostic("warning", "system_output_mute_unsupported", std::move(fields));
    } else {
        m_logger.error({ "[DictationRunner] output mute failed context=", [&] { return context; }, ": ",
            [&] { return failure; } });
        emitAudioDiagnostic("error", "system_output_mute_failed", std::move(fields));
    }
    co_return false;
}

// Answers true on every path, so its caller cannot use the result to learn whether the mute
// worked; that shows only in the events and in m_activeSystemOutputIsMuted.
Awaitable<bool> DictationRunner::verifyRuntimeSystemOutputMute(std::string context)
{
    assertIsolated();
    if (!m_shouldMuteSystemOutput) {
        emitAudioDiagnostic("info", "system_output_runtime_mute_skipped", { { "context", context }, { "reason", "disabled" } });
        co_return true;
    }
    emitAudioDiagnostic("info", "system_output_runtime_mute_requested", { { "context", context } });
    bool muted = co_await muteCurrentSystemOutput("runtime route acquisition before " + context);
    // A failed mute never keeps the microphone closed: the session goes on degraded.
    emitAudioDiagnostic(muted ? "info" : "warning",
        muted ? "system_output_runtime_mute_verified" : "system_output_runtime_mute_degraded",
        { { "context", context }, { "microphoneInputAuthorized", "true" } });
    co_return true;
}

// Asked before a restore touches the service. It answers false from the moment the end cue is
// accepted for scheduling until playClaimedEndCueThenVerifyOutputRecovery resets the barrier, so
// that no restore starts in the middle of the cue.
bool DictationRunner::runnerOwnedOutputRestoreMayProceed(const std::string& context)
{
    if (!m_finalCueHALWriteBarrier->schedulingWasAccepted())
        return true;
    emitAudioDiagnostic("info", "system_output_restore_skipped_after_final_cue",
        { { "context", context }, { "reason", "end_cue_scheduling_accepted" }, { "halWrites", "0" } });
    return false;
}

// Makes up to three attempts and answers whether the output counts as restored. With
// requireAllProfiles false, a restored active default is enough: two pending recoveries give true
// on the first attempt, with a warning. With it true, the same outcome leads to a pause and
// another attempt, and to false if recoveries are still pending after the third. The disabled case
// answers true at once.
Awaitable<bool> DictationRunner::restoreSystemOutputIfNeeded(std::string context, bool requireAllProfiles, bool forceVerification)
{
    assertIsolated();
    if (!m_shouldMuteSystemOutput)
        co_return true;
    if (!runnerOwnedOutputRestoreMayProceed(context))
        co_return false;
    // Both flags must be clear to skip the work, because a failed mute leaves only the lease flag
    // set and a failed restore leaves only the active flag set. forceVerification bypasses the
    // shortcut for callers that do not want to rely on the flags.
    if (!forceVerification && !m_activeSystemOutputIsMuted && !m_outputMuteOwnerMayHaveLeases) {
        emitAudioDiagnostic("info", "system_output_restore_skipped", { { "context", context }, { "reason", "no_owned_recovery" } });
        co_return true;
    }
    for (int attempt = 1; attempt <= 3; ++attempt) {
        const auto attemptText = std::to_string(attempt);
        emitAudioDiagnostic("info", "system_output_restore_attempt", { { "context", context }, { "attempt", attemptText } });
        std::optional<SystemOutputRestoreOutcome> outcome;
        std::string failure;
        try {
            auto restore = [owner = m_outputMuteOwner](CoreAudioService& s) { return s.restoreSystemVolume(owner); };
            outcome = co_await platform::enter(m_coreAudioService, restore);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        // The call releases the owner's hold whatever it achieved.
        m_outputMuteOwnerMayHaveLeases = false;
        const bool last = attempt == 3;
        if (!outcome) {
            // Nothing is known about the output after an exception, so it is assumed to be still
            // muted. As the lease flag was just cleared, this flag alone keeps a later call from
            // skipping the restore.
            m_activeSystemOutputIsMuted = true;
            m_logger.error({ "[DictationRunner] output restore failed context=", [&] { return context; }, " attempt=",
                [&] { return attempt; }, ": ", [&] { return failure; } });
            emitAudioDiagnostic("error", "system_output_restore_failed",
                { { "context", context }, { "attempt", attemptText }, { "error", failure } });
            if (last)
                co_return false;
            co_await restorePause();
            continue;
        }
        const auto pending = std::to_string(outcome->pendingRecoveries);
        if (!outcome->activeDefaultRestored) {
            // Another owner still holds the output muted: try again at once.
            m_activeSystemOutputIsMuted = true;
            m_logger.warning({ "[DictationRunner] output remains muted by another owner context=", [&] { return context; },
                " attempt=", [&] { return attempt; } });
            emitAudioDiagnostic("warning", "system_output_restore_blocked", { { "context", context }, { "attempt", attemptText } });
            if (last)
                co_return false;
            continue;
        }
        // The active default is known to be restored at this point; only recoveries of other
        // profiles can still be open.
        if (!requireAllProfiles || outcome->pendingRecoveries == 0) {
            m_activeSystemOutputIsMuted = false;
            const bool clean = outcome->pendingRecoveries == 0;
            if (!clean)
                m_logger.warning({ "[DictationRunner] output restored for active default context=", [&] { return context; },
                    " pending_profile_recoveries=", [&] { return pending; } });
            emitAudioDiagnostic(clean ? "info" : "warning", "system_output_restore_verified",
                { { "context", context }, { "attempt", attemptText }, { "pendingRecoveries", pending } });
            co_return true;
        }
        // Kept true although the active default is back, so that a later call does not take the
        // shortcut while profiles are pending.
        m_activeSystemOutputIsMuted = true;
        m_logger.warning({ "[DictationRunner] output restore still has pending profiles context=", [&] { return context; },
            " attempt=", [&] { return attempt; }, " pending=", [&] { return pending; } });
        emitAudioDiagnostic("warning", "system_output_restore_pending_profiles",
            { { "context", context }, { "attempt", attemptText }, { "pendingRecoveries", pending } });
        if (last)
            co_return false;
        co_await restorePause();
    }
    co_return false;
}

// The restore used on a stop, ahead of the end cue. Unlike restoreSystemOutputIfNeeded it has no
// shortcut for an owner without a hold, and it retries only after an exception. Success needs just
// the active default; recoveries still pending are reported in the event and do not turn the
// answer into false.
Awaitable<bool> DictationRunner::restoreAllOwnedSystemOutputsForStopIfNeeded(std::string context)
{
    assertIsolated();
    if (!m_shouldMuteSystemOutput) {
        emitAudioDiagnostic("info", "stop_all_output_restore_skipped", { { "context", context }, { "reason", "mute_disabled" } });
        co_return true;
    }
    if (!runnerOwnedOutputRestoreMayProceed(context))
        co_return false;
    // Assumed until a restore succeeds. When this function fails the flag stays set, so the
    // ordinary restore that may follow as a fallback still has a reason to run.
    m_outputMuteOwnerMayHaveLeases = true;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        const auto attemptText = std::to_string(attempt);
        emitAudioDiagnostic("info", "stop_all_output_restore_attempt", { { "context", context }, { "attempt", attemptText } });
        std::optional<SystemOutputRestoreOutcome> outcome;
        std::string failure;
        try {
            auto restore = [owner = m_outputMuteOwner](CoreAudioService& s) { return s.restoreAllOwnedSystemOutputsForCue(owner); };
            outcome = co_await platform::enter(m_coreAudioService, restore);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        if (outcome && outcome->activeDefaultRestored) {
            m_activeSystemOutputIsMuted = false;
            m_outputMuteOwnerMayHaveLeases = false;
            emitAudioDiagnostic("info", "stop_all_output_restore_verified",
                { { "context", context }, { "attempt", attemptText }, { "activeDefaultRestored", "true" },
                    { "pendingLongVerification", std::to_string(outcome->pendingRecoveries) } });
            co_return true;
        }
        // The service answered, but the active output is still suppressed. This is final for this
        // function, with no further attempt, and leaves it to the caller to choose another kind of
        // restore.
        if (outcome) {
            m_logger.error({ "[DictationRunner] all-profile stop restore left the active output suppressed context=",
                [&] { return context; }, " attempt=", [&] { return attempt; } });
            emitAudioDiagnostic("error", "stop_all_output_restore_active_default_failed",
                { { "context", context }, { "attempt", attemptText },
                    { "pendingRecoveries", std::to_string(outcome->pendingRecoveries) } });
            co_return false;
        }
        m_logger.error({ "[DictationRunner] all-profile stop restore failed context=", [&] { return context; }, " attempt=",
            [&] { return attempt; }, ": ", [&] { return failure; } });
        // Attempts one and two log a warning event because another follows; the third logs an
        // error and ends with false.
        emitAudioDiagnostic(attempt < 3 ? "warning" : "error", "stop_all_output_restore_failed",
            { { "context", context }, { "attempt", attemptText }, { "error", failure } });
        if (attempt == 3)
            co_return false;
        co_await restorePause();
    }
    co_return false;
}

// An empty result means that the service threw, which differs from an outcome whose
// activeDefaultRestored is false. With muting disabled the service is not asked and an outcome
// marked as restored is returned. The barrier is not consulted here, and neither mute flag
// changes, so callers must evaluate the outcome themselves.
Awaitable<std::optional<SystemOutputRestoreOutcome>> DictationRunner::finalizeFastRestoredSystemOutputsWithoutHALWrites(
    std::string context)
{
    assertIsolated();
    if (!m_shouldMuteSystemOutput) {
        SystemOutputRestoreOutcome restored;
        restored.activeDefaultRestored = true;
        co_return restored;
    }
    std::optional<SystemOutputRestoreOutcome> outcome;
    std::string failure;
    try {
        outcome = co_await platform::enter(
            m_coreAudioService, [](CoreAudioService& s) { return s.finalizeFastRestoredSystemOutputsWithoutHALWrites(); });
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (!outcome) {
        emitAudioDiagnostic("error", "stop_output_read_only_commit_failed",
            { { "context", context }, { "halWrites", "0" }, { "error", failure } });
        co_return std::nullopt;
    }
    emitAudioDiagnostic(outcome->activeDefaultRestored ? "info" : "error", "stop_output_read_only_commit_complete",
        { { "context", context }, { "activeDefaultRestored", outcome->activeDefaultRestored ? "true" : "false" },
            { "pendingRecoveries", std::to_string(outcome->pendingRecoveries) },
            { "everyRecoveryCommitted", outcome->pendingRecoveries == 0 ? "true" : "false" }, { "halWrites", "0" } });
    co_return outcome;
}

// Returns whether the cue completed, then whether the output counts as recovered. With muting
// enabled and outputRestored false, the answer is false and false without any sound. With muting
// disabled the cue plays whatever outputRestored says, and the second value is true.
Awaitable<std::pair<bool, bool>> DictationRunner::playClaimedEndCueThenVerifyOutputRecovery(bool outputRestored, std::string context)
{
    assertIsolated();
    // An end cue is never played into an output that the session may still hold muted.
    if (!outputRestored && m_shouldMuteSystemOutput) {
        emitAudioDiagnostic("error", "end_cue_blocked_until_output_unmuted", { { "context", context } });
        co_return std::pair { false, false };
    }
    // The callback captures this copy and not the runner, so it can set the barrier without
    // entering the runner.
    auto barrier = m_finalCueHALWriteBarrier;
    CueCallback accepted = [barrier] { barrier->setSchedulingWasAccepted(true); };
    bool cueCompleted = co_await playImmediateCueIfConfigured(m_endCueURL, "end", {}, accepted, {});
    // Reset after the cue whether or not it completed; otherwise every later restore of this
    // runner would be refused.
    barrier->setSchedulingWasAccepted(false);
    // The second value follows from the argument and the setting alone; the output is not queried
    // again after the cue.
    co_return std::pair { cueCompleted, outputRestored || !m_shouldMuteSystemOutput };
}

} // namespace orvek
