// The core audio service's two-phase restore around an end cue: before the cue, every output the
// owner holds gets its saved value back with the cue's short proofs and the owner lets go in
// memory only; after the cue, the read-only commit proves by read-backs alone that the default
// output still holds its saved value and only then removes that value from the journal.

#include "DictationCore/AudioOutput/CoreAudioService.h"
#include "Platform/Async/Asio.h"
#include "Platform/Text/Text.h"

#include <algorithm>
#include <set>

namespace orvek {

namespace {

// Attempts per output of the fast restore, and the pause after a failed one.
constexpr int fastRestoreAttempts = 3;
// A failed output is tried three times with a pause after the first and second failure only, so
// the pauses add at most 40 ms per output to the time the attempts themselves take.
constexpr std::chrono::milliseconds fastRestoreRetryPause { 20 };

} // namespace

// MARK: Fast stop restore

platform::Awaitable<SystemOutputRestoreOutcome> CoreAudioService::restoreAllOwnedSystemOutputsForCue(
    SystemOutputMuteOwner owner)
{
    assertIsolated();
    ensureRecoveryJournalIsHealthy();

    std::vector<SystemOutputMuteRecoveryState> owned;
    for (auto& state : m_muteLedger.states()) {
        // An output that has further owners is collected too. It must be, because the sharing
        // check below looks only at this list.
        if (state.owners.contains(owner))
            owned.push_back(std::move(state));
    }

    // An owner with nothing to restore succeeds only when no other entry waits for a restore
    // either. Otherwise the call throws before the cue, since a saved value that nobody holds may
    // mean an output is still silent.
    if (owned.empty()) {
        auto pending = m_muteLedger.statesEligibleForRestore().size();
        if (pending == 0) {
            emitOutputDiagnostic("info", "stop_all_output_hal_fast_restore_skipped", std::nullopt,
                { { "reason", "no_owned_state" } });
            co_return SystemOutputRestoreOutcome { true, 0 };
        }
        // Ownerless values need a verified restore, not a fast one.
        emitOutputDiagnostic("error", "stop_all_output_hal_fast_restore_refused", std::nullopt,
            { { "reason", "ownerless_recovery_requires_verification" },
                { "pendingRecoveries", std::to_string(pending) } });
        throw CoreAudioError::osStatus(CoreAudioError::illegalOperationStatus,
            "fast stop restore has no owner lease but " + std::to_string(pending)
                + " recovery entries still require verification");
    }

    // An output another owner still needs silent is not touched.
    std::vector<std::string> shared;
    // Each state in the list contains this owner, so a size other than 1 means somebody else holds
    // the output as well. The whole list is checked before the first hardware write: with three
    // owned outputs of which one is shared, none of the three is restored.
    for (const auto& state : owned) {
        if (state.owners.size() != 1)
            shared.push_back(state.deviceUID);
    }
    if (!shared.empty()) {
        std::ranges::sort(shared);
        emitOutputDiagnostic("warning", "stop_all_output_hal_fast_restore_blocked", std::nullopt,
            { { "reason", "another_owner_remains" }, { "blockedProfileCount", std::to_string(shared.size()) },
                { "blockedOutputDeviceUids", platform::joined(shared, ",") } });
        throw CoreAudioError::osStatus(CoreAudioError::illegalOperationStatus,
            "fast stop restore blocked by another output owner for UIDs " + platform::joined(shared, ", "));
    }

    // The output the cue will play on comes first.
    std::optional<SystemOutputDeviceIdentity> active;
    try {
        active = m_outputAccess.queryDefaultOutputDeviceIdentity();
    } catch (const CoreAudioError&) {
        // Without a readable default the outputs go in UID order only.
    }
    // With owned outputs A, B and C and B as the default, the order becomes B, A, C. If the
    // default is not among the owned outputs, the list keeps its order.
    std::vector<SystemOutputMuteRecoveryState> ordered;
    for (const auto& state : owned) {
        if (active && state.deviceUID == active->deviceUID)
            ordered.insert(ordered.begin(), state);
        else
            ordered.push_back(state);
    }
    emitOutputDiagnostic("info", "stop_all_output_hal_fast_restore_started", active,
        { { "ownedProfileCount", std::to_string(owned.size()) } });

    // Holds the UIDs whose restore returned without an error. The check of the default output
    // after the release relies on it to tell a restored output from one that merely has a saved
    // value.
    std::set<std::string> restored;
    for (const auto& state : ordered) {
        for (int attempt = 1; attempt <= fastRestoreAttempts; ++attempt) {
            auto attemptText = std::to_string(attempt);
            try {
                // The device is resolved anew on every attempt, because its numeric ID can change
                // while its UID stays the same. The loop's state is a copy, so it keeps the ID it
                // started with, and only the ledger is given the newly found one.
                auto identity
                    = m_outputAccess.resolveOutputDeviceIdentity(state.deviceUID, state.lastKnownDeviceID);
                refreshLastKnownDeviceID(state.deviceUID, identity.deviceID);
                emitOutputDiagnostic("info", "stop_output_profile_hal_fast_restore_attempt", identity,
                    { { "attempt", attemptText }, { "maxAttempts", std::to_string(fastRestoreAttempts) } });
                m_restoreWriter.restoreMuteStateForCue(state, identity);
                restored.insert(state.deviceUID);
                emitOutputDiagnostic("info", "stop_output_profile_hal_fast_restore_verified", identity,
                    mergedDiagnosticFields({ recoveryDiagnosticFields(state),
                        { { "attempt", attemptText }, { "recoveryEntryRetained", "true" } } }));
                break;
            } catch (const CoreAudioError& error) {
                emitOutputDiagnostic(attempt < fastRestoreAttempts ? "warning" : "error",
                    "stop_output_profile_hal_fast_restore_failed", std::nullopt,
                    mergedDiagnosticFields({ recoveryDiagnosticFields(state),
                        { { "attempt", attemptText }, { "maxAttempts", std::to_string(fastRestoreAttempts) },
                            { "outputDeviceUid", state.deviceUID },
                            { "lastKnownOutputDeviceId", std::to_string(state.lastKnownDeviceID) },
                            { "ownerRetainedForRetry", "true" }, { "recoveryEntryRetained", "true" },
                            { "error", error.what() } } }));
                // The last failure ends the whole call, and outputs later in the order are not
                // tried. If A succeeds and B fails three times, C is never touched. The throw
                // comes before the owner is released, so a repeated call finds all three still
                // owned and begins again with each of them.
                if (attempt == fastRestoreAttempts) {
                    // The owner still holds every state; outputs restored before keep their values.
                    emitOutputDiagnostic("fault", "stop_all_output_hal_fast_restore_exhausted", std::nullopt,
                        { { "failedOutputDeviceUid", state.deviceUID },
                            { "restoredProfileCount", std::to_string(restored.size()) },
                            { "ownedProfileCount", std::to_string(owned.size()) },
                            { "ownerRetainedForRetry", "true" }, { "recoveryEntriesRetained", "true" },
                            { "error", error.what() } });
                    throw;
                }
            }
            // Reached only after a failed attempt that has a successor, as success breaks out and
            // the last failure throws. This is a plain call and not a co_await: the method has no
            // suspension point between collecting the owned states and releasing them, and the
            // release check below depends on that.
            m_outputAccess.sleep(fastRestoreRetryPause);
        }
    }

    // The owner lets go in memory only: every saved value stays in the journal until the read-only
    // commit or a regular restore proves it.
    auto plan = m_muteLedger.beginFastStopRestore(owner);
    std::vector<std::string> expected;
    for (const auto& state : owned)
        expected.push_back(state.deviceUID);
    // The comparison with the released UIDs is one of vectors, so order matters as well as
    // content.
    std::ranges::sort(expected);
    auto released = plan.releasedDeviceUIDs();
    auto restoredCount = std::to_string(restored.size());
    if (!plan.blockedDeviceUIDs.empty() || released != expected) {
        // A guard only: owners change on the strand alone, and nothing ran there in between.
        reacquireFastStopRestoreOwner(owner, owned);
        emitOutputDiagnostic("fault", "stop_all_output_hal_fast_restore_release_mismatch", std::nullopt,
            { { "expectedOutputDeviceUids", platform::joined(expected, ",") },
                { "releasedOutputDeviceUids", platform::joined(released, ",") },
                { "blockedOutputDeviceUids", platform::joined(plan.blockedDeviceUIDs, ",") },
                { "recoveryEntriesRetained", "true" } });
        throw CoreAudioError::osStatus(CoreAudioError::illegalOperationStatus,
            "output ownership changed while committing fast stop restore");
    }

    // The default output is read again because it may have moved during the restores. Unlike the
    // first read, which only chose the order, this one decides whether the cue can be heard, so a
    // failure here is an error.
    SystemOutputDeviceIdentity after;
    try {
        after = m_outputAccess.queryDefaultOutputDeviceIdentity();
    } catch (const CoreAudioError& error) {
        // The release has already happened in memory, so the owner must be put back before
        // throwing. Without it a repeated call would find nothing owned and end in the refusal for
        // ownerless entries. The values already written to the hardware are not undone.
        reacquireFastStopRestoreOwner(owner, owned);
        emitOutputDiagnostic("fault", "stop_all_output_hal_fast_restore_postverify_failed", std::nullopt,
            { { "restoredProfileCount", restoredCount },
                { "releasedProfileCount", std::to_string(released.size()) }, { "ownerReleased", "false" },
                { "ownerReacquiredForRetry", "true" }, { "recoveryEntriesRetained", "true" },
                { "error", error.what() } });
        throw;
    }

    // The cue plays on the default output: a saved value there that this call did not restore, or
    // that someone still holds, means the cue may be silent.
    if (auto found = m_muteLedger.statesByUID.find(after.deviceUID); found != m_muteLedger.statesByUID.end()
        && (!restored.contains(after.deviceUID) || !found->second.owners.empty())) {
        // If only A was restored and the default has moved to B, which has a saved value, the call
        // fails here. Had it moved to C, which has no entry in the ledger, the call would succeed,
        // because nothing was saved for C that would need putting back.
        reacquireFastStopRestoreOwner(owner, owned);
        emitOutputDiagnostic("fault", "stop_all_output_hal_fast_restore_active_default_unverified", after,
            { { "ownerReacquiredForRetry", "true" }, { "restoredProfileCount", restoredCount } });
        throw CoreAudioError::osStatus(CoreAudioError::unspecifiedStatus,
            "active output changed to an unverified recovery profile after fast stop restore");
    }

    emitOutputDiagnostic("info", "stop_all_output_hal_fast_restore_complete", after,
        { { "activeDefaultRestored", "true" }, { "restoredProfileCount", restoredCount },
            { "releasedProfileCount", std::to_string(released.size()) },
            { "recoveryEntriesRetained", "true" } });
    // The entries just restored are still in the ledger without an owner, so they count as pending
    // here. A number above zero after success is normal and stands for the proof that is still to
    // be made.
    co_return SystemOutputRestoreOutcome { true,
        static_cast<std::int64_t>(m_muteLedger.statesEligibleForRestore().size()) };
}

void CoreAudioService::reacquireFastStopRestoreOwner(
    const SystemOutputMuteOwner& owner, const std::vector<SystemOutputMuteRecoveryState>& states)
{
    assertIsolated();
    // Owners are never stored in the journal, so it is not written.
    for (const auto& state : states) {
        // A UID that has left the ledger meanwhile is skipped. Creating it again would bring back
        // a saved value that has already been dealt with.
        if (auto found = m_muteLedger.statesByUID.find(state.deviceUID);
            found != m_muteLedger.statesByUID.end())
            found->second.owners.insert(owner);
    }
}

// MARK: Read-only commit

bool CoreAudioService::readOnlyCommitConditionIsMet(const SystemOutputRecoveryStabilityResult& stability)
{
    // Being stable is not enough, since the result also says what it was measured against. A
    // stable result from a proof that asked for fewer reads or a shorter window is turned down, so
    // a short cue proof cannot remove a journal entry.
    return stability.isStable && stability.requiredReadCount == SystemOutputRecoveryProof::stableReadCount
        && stability.requiredWindowMicroseconds >= SystemOutputRecoveryProof::stableWindowMicroseconds
        && stability.observedReadCount >= SystemOutputRecoveryProof::stableReadCount;
}

// The default output is read before the proof, after it and once more just before the commit. The
// variable proof carries the identity the last read must match. A doubtful result mostly ends in a
// deferral, which keeps the entry and is reported in the outcome, not thrown.
platform::Awaitable<SystemOutputRestoreOutcome>
CoreAudioService::finalizeFastRestoredSystemOutputsWithoutHALWrites()
{
    assertIsolated();
    ensureRecoveryJournalIsHealthy();

    // Taken before the commit can erase an entry, so that the end of the method can still tell an
    // output that had a saved value from one that never had any.
    std::set<std::string> ledgerUIDs;
    for (const auto& [uid, state] : m_muteLedger.statesByUID)
        ledgerUIDs.insert(uid);
    std::set<std::string> verifiedUIDs;
    struct Candidate {
        SystemOutputMuteRecoveryState state;
        SystemOutputRecoveryStabilityResult stability;
    };
    std::optional<Candidate> candidate;

    // This read stands outside any try block: if it fails, the error reaches the caller before an
    // entry has been changed or removed.
    auto first = m_outputAccess.queryStableDefaultOutputDeviceIdentity();
    auto proof = first;
    if (auto found = m_muteLedger.statesByUID.find(first.deviceUID);
        found != m_muteLedger.statesByUID.end()) {
        // A held output is meant to be silent, so its value is not checked. No candidate is set,
        // and if this output is still the default at the end, the outcome says it is not restored.
        if (!found->second.owners.empty()) {
            emitOutputDiagnostic("error", "stop_output_profile_read_only_commit_deferred", first,
                mergedDiagnosticFields(
                    { recoveryDiagnosticFields(found->second), readOnlyRecoveryDiagnosticFields(std::nullopt),
                        { { "reason", "active_owner_remains" } } }));
        } else {
            found->second.lastKnownDeviceID = first.deviceID;
            auto state = found->second;
            std::optional<SystemOutputRecoveryStabilityResult> stability;
            std::optional<SystemOutputDeviceIdentity> second;
            try {
                stability = m_restoreWriter.recoveryTargetIsStable(state, first);
                second = m_outputAccess.queryStableDefaultOutputDeviceIdentity();
            } catch (const CoreAudioError& error) {
                emitOutputDiagnostic("warning", "stop_output_profile_read_only_commit_deferred", first,
                    mergedDiagnosticFields(
                        { recoveryDiagnosticFields(state), readOnlyRecoveryDiagnosticFields(std::nullopt),
                            { { "reason", "readback_unavailable" }, { "error", error.what() } } }));
            }
            // The second identity is assigned after the stability result in the same try block, so
            // having it guarantees that the result exists too. That is why stability can be
            // dereferenced here and in the branch below.
            if (second && *second == first && stability->isStable) {
                candidate = Candidate { state, *stability };
            } else if (second) {
                emitOutputDiagnostic("warning", "stop_output_profile_read_only_commit_deferred", second,
                    mergedDiagnosticFields(
                        { recoveryDiagnosticFields(state), readOnlyRecoveryDiagnosticFields(stability),
                            { { "reason",
                                  stability->isStable ? "active_default_changed_during_final_proof"
                                                      : "saved_target_not_stable" },
                                { "proofOutputDeviceId", std::to_string(first.deviceID) },
                                { "proofOutputDeviceUid", first.deviceUID } } }));
                // Suppose A was being proved and the default moved to B. A keeps its entry, as no
                // candidate is set, and the last read is now compared with B. If B has no saved
                // value, the outcome still reports the default output as restored.
                proof = *second;
            }
        }
    }

    auto finalOutput = m_outputAccess.queryStableDefaultOutputDeviceIdentity();
    bool activeDefaultRestored = false;
    if (finalOutput == proof) {
        if (candidate && readOnlyCommitConditionIsMet(candidate->stability)) {
            // The entry is erased from a copy, so a failed write leaves the ledger in memory as it
            // was, still in step with the journal.
            auto remaining = m_muteLedger;
            remaining.statesByUID.erase(candidate->state.deviceUID);
            auto fields = mergedDiagnosticFields({ recoveryDiagnosticFields(candidate->state),
                readOnlyRecoveryDiagnosticFields(candidate->stability) });
            // The journal first, then memory: the one write this operation makes.
            std::optional<std::string> persistError;
            try {
                m_outputRecoveryJournal.persist(remaining);
            } catch (const std::exception& error) {
                persistError = error.what();
            }
            // A failed write is reported and not thrown. The UID does not join the verified ones,
            // so the outcome is false and the entry remains for a later restore.
            if (persistError) {
                fields["error"] = *persistError;
                emitOutputDiagnostic(
                    "error", "stop_output_profile_read_only_commit_persist_failed", proof, fields);
            } else {
                m_muteLedger = std::move(remaining);
                // The mark has to go together with the entry. If it stayed, muteOutputDevice would
                // take the next saved value of this output for a leftover of an earlier process
                // and might discard it.
                m_startupReplayUIDs.erase(candidate->state.deviceUID);
                verifiedUIDs.insert(candidate->state.deviceUID);
                emitOutputDiagnostic("info", "stop_output_profile_read_only_commit_verified", proof, fields);
            }
        }
        activeDefaultRestored
            = !ledgerUIDs.contains(proof.deviceUID) || verifiedUIDs.contains(proof.deviceUID);
    } else {
        emitOutputDiagnostic("warning", "stop_output_profile_read_only_commit_deferred", finalOutput,
            mergedDiagnosticFields({ readOnlyRecoveryDiagnosticFields(std::nullopt),
                { { "reason", "active_default_changed_before_journal_commit" },
                    { "proofOutputDeviceId", std::to_string(proof.deviceID) },
                    { "proofOutputDeviceUid", proof.deviceUID } } }));
        // The output changed after its proof, so even a stable candidate is not committed. Nothing
        // was proved about the new default, which therefore counts as restored only if it had no
        // saved value.
        activeDefaultRestored = !ledgerUIDs.contains(finalOutput.deviceUID);
        proof = finalOutput;
    }

    // Read after the commit, so an entry removed above is no longer counted. With A and B pending
    // and A as the default, the total is 2 and the inactive count is 1.
    auto pending = m_muteLedger.statesEligibleForRestore();
    auto inactive = std::ranges::count_if(pending,
        [&](const SystemOutputMuteRecoveryState& state) { return state.deviceUID != proof.deviceUID; });
    emitOutputDiagnostic(activeDefaultRestored ? "info" : "error",
        "stop_all_output_read_only_commit_complete", proof,
        mergedDiagnosticFields({ readOnlyRecoveryDiagnosticFields(std::nullopt),
            { { "activeDefaultRestored", activeDefaultRestored ? "true" : "false" },
                { "verifiedProfileCount", std::to_string(verifiedUIDs.size()) },
                { "pendingRecoveries", std::to_string(pending.size()) },
                { "inactiveRecoveriesRetained", std::to_string(inactive) } } }));
    co_return SystemOutputRestoreOutcome { activeDefaultRestored, static_cast<std::int64_t>(pending.size()) };
}

} // namespace orvek
