/*
 * Exercises the two phases that give sound back when a recording stops, against a modelled set of
 * audio devices. The fast restore writes the saved volume and mute to the hardware and lets go of
 * the owner in memory; the commit then only reads the hardware and, once the value has proven
 * stable, removes it from the ledger and the journal. The phases depend on that order, because a
 * commit is deferred while an owner still holds the output. Tests mute for an owner, disturb the
 * model, the ledger or the journal, run a phase, and compare outcome, diagnostics, owners and
 * journal. Reads, writes and diagnostics pile up as a test runs, so they are cleared just before
 * the call being checked.
 */
#include "CoreAudioServiceMutingTestSupport.h"

using namespace orvek;
using namespace orvek::testing;

namespace {

using platform::AudioHardwareStatus::badObject;

// Adds a second output beside the speakers, so that tests can tell the default output from one
// that also has a saved value but is not being heard.
class CoreAudioServiceFastStopRestoreTest : public CoreAudioServiceMutingFixture {
protected:
    // Runs before the test body, so the output is in the model before makeService() and its ID is
    // ready for muteAirPlay().
    void SetUp() override { airPlay = addOutput(airPlayUID); }

    // Mutes the AirPlay output for the owner and makes the speakers the default again.
    void muteAirPlay(const std::string& owner)
    {
        // mute() acts on whichever output is the default at the time, so the default has to move
        // here first. It moves back afterwards so that a following restore or commit treats the
        // speakers as the active output.
        model->setDefaultOutputDevice(airPlay);
        // ASSERT_TRUE returns without a value on failure, which is why this helper has to be void.
        ASSERT_TRUE(mute(owner));
        model->setDefaultOutputDevice(speakers);
    }
    // The UIDs of the fast restore attempts, in order.
    std::vector<std::string> attemptedUIDs() const
    {
        std::vector<std::string> uids;
        // at() throws when an attempt carries no UID, so a missing field fails the test instead of
        // slipping in as an empty entry.
        for (const auto& attempt : diagnosticsNamed("stop_output_profile_hal_fast_restore_attempt"))
            uids.push_back(attempt.fields.at("outputDeviceUid"));
        return uids;
    }
    // Valid for outputs that stood at 0.5 and unmuted before mute(). The exact comparison works
    // because 0.5 has an exact float representation.
    bool restoredToSavedValue(AudioObjectID device) const
    {
        return storedVolume(device) == 0.5f && !storedMute(device);
    }

    // Identifies the device in the model, where tests move the default to it or remove it. Ledger
    // and journal entries are looked up by airPlayUID instead.
    AudioObjectID airPlay = 0;
};

} // namespace

// MARK: Fast stop restore

TEST_F(CoreAudioServiceFastStopRestoreTest, OwnerWithoutStatesSkipsOrRefusesWhenOwnerlessValuesWait)
{
    makeService();
    // With nothing owned and nothing waiting the call succeeds without work: the default counts as
    // restored and 0 recoveries are pending.
    EXPECT_EQ(fastRestore("session:A"), (SystemOutputRestoreOutcome { true, 0 }));
    EXPECT_EQ(*diagnostics,
        (std::vector<RecordedOutputDiagnostic> { { "info", "stop_all_output_hal_fast_restore_skipped",
            fieldsOf({ { { "reason", "no_owned_state" } }, counts(0, 0) }) } }));

    // A value an earlier process left needs a verified restore, not a fast one.
    service.reset();
    // Written after the first service is gone and before the second exists, so the second one
    // starts with an entry that none of its own owners holds.
    writeJournal({ savedState(speakersUID, Recovery::volume(0.8f)) });
    makeService();
    // Drops the skipped event of the first call, so the refusal has to be the sole diagnostic.
    diagnostics->clear();
    EXPECT_CORE_AUDIO_ERROR(fastRestore("session:A"), Kind::osStatus,
        "CoreAudio error 1852797029 during fast stop restore has no owner lease but 1 recovery entries still "
        "require verification");
    // In counts() the first number follows the saved values and the second those among them
    // without an owner. The one entry here is both, hence counts(1, 1); two owned values give
    // counts(2, 0).
    EXPECT_EQ(*diagnostics,
        (std::vector<RecordedOutputDiagnostic> { { "error", "stop_all_output_hal_fast_restore_refused",
            fieldsOf(
                { { { "reason", "ownerless_recovery_requires_verification" }, { "pendingRecoveries", "1" } },
                    counts(1, 1) }) } }));
    // The refusal is decided from the saved entries before the default output is even looked up,
    // so there are no reads either.
    EXPECT_TRUE(model->reads().empty());
    EXPECT_TRUE(model->writes().empty());
}

TEST_F(CoreAudioServiceFastStopRestoreTest, OutputsSharedWithAnotherOwnerBlockBeforeAnyWrite)
{
    // Both sessions hold both outputs. Restoring either device for session:A would bring back
    // sound that session:B still has silenced, so the conflict must be found before the first
    // write.
    makeService();
    ASSERT_TRUE(mute("session:A"));
    ASSERT_TRUE(mute("session:B"));
    muteAirPlay("session:A");
    muteAirPlay("session:B");
    // The four mutes wrote to the hardware and recorded diagnostics of their own; without this the
    // checks below would see those too.
    model->clearWrites();
    diagnostics->clear();

    EXPECT_CORE_AUDIO_ERROR(fastRestore("session:A"), Kind::osStatus,
        "CoreAudio error 1852797029 during fast stop restore blocked by another output owner for UIDs "
        "AirPlayDevice, BuiltInSpeakerDevice");

    // The blocked UIDs are in sorted order, not in the order of muting: the speakers were muted
    // first and are the default, yet AirPlayDevice leads.
    EXPECT_EQ(*diagnostics,
        (std::vector<RecordedOutputDiagnostic> { { "warning", "stop_all_output_hal_fast_restore_blocked",
            fieldsOf({ { { "reason", "another_owner_remains" }, { "blockedProfileCount", "2" },
                           { "blockedOutputDeviceUids", "AirPlayDevice,BuiltInSpeakerDevice" } },
                counts(2, 0) }) } }));
    EXPECT_TRUE(model->writes().empty());
    // A blocked call leaves ownership as it was, so session:A is not dropped from an output that
    // it could not restore.
    EXPECT_EQ(ownersOf(speakersUID), owners({ "session:A", "session:B" }));
}

TEST_F(CoreAudioServiceFastStopRestoreTest, DefaultOutputIsRestoredFirstAndTheJournalKeepsEveryValue)
{
    makeService();
    ASSERT_TRUE(mute("session:A"));
    muteAirPlay("session:A");
    diagnostics->clear();
    // Created after the mutes, which write the journal themselves, so take() counts the restore's
    // writes alone.
    JournalWriteCounter journalWrites(journal);

    // The 2 is the number of recoveries still pending. It does not fall to 0 after a successful
    // restore, because the fast phase keeps the entries for the commit to prove.
    EXPECT_EQ(fastRestore("session:A"), (SystemOutputRestoreOutcome { true, 2 }));

    // The speakers (default) come before "AirPlayDevice", although that UID sorts first.
    EXPECT_EQ(attemptedUIDs(), (std::vector<std::string> { speakersUID, airPlayUID }));
    EXPECT_TRUE(restoredToSavedValue(speakers));
    EXPECT_TRUE(restoredToSavedValue(airPlay));
    EXPECT_EQ(only("stop_all_output_hal_fast_restore_started"),
        (RecordedOutputDiagnostic { "info", "stop_all_output_hal_fast_restore_started",
            fieldsOf({ { { "ownedProfileCount", "2" } }, speakersFields(), counts(2, 0) }) }));
    // The first verified event belongs to the speakers, as they are restored first. Its ownerCount
    // of 1 and counts(2, 0) show that session:A still holds both outputs at this point.
    EXPECT_EQ(diagnosticsNamed("stop_output_profile_hal_fast_restore_verified").front(),
        (RecordedOutputDiagnostic { "info", "stop_output_profile_hal_fast_restore_verified",
            fieldsOf(
                { { { "method", "volume_and_mute" }, { "ownerCount", "1" }, { "restoreVolume", "0.500" },
                      { "restoreMuted", "false" }, { "attempt", "1" }, { "recoveryEntryRetained", "true" } },
                    speakersFields(), counts(2, 0) }) }));
    // Here the counts have become (2, 2): the owner is released from both outputs together, after
    // the last one is verified.
    EXPECT_EQ(only("stop_all_output_hal_fast_restore_complete"),
        (RecordedOutputDiagnostic { "info", "stop_all_output_hal_fast_restore_complete",
            fieldsOf({ { { "activeDefaultRestored", "true" }, { "restoredProfileCount", "2" },
                           { "releasedProfileCount", "2" }, { "recoveryEntriesRetained", "true" } },
                speakersFields(), counts(2, 2) }) }));
    // Released in memory only: both values wait, ownerless, in the ledger and the journal.
    EXPECT_EQ(ownersOf(speakersUID), owners({}));
    EXPECT_EQ(ownersOf(airPlayUID), owners({}));
    // Journal entries come back sorted by UID, so this order is the reverse of the restore order
    // above.
    EXPECT_EQ(journalUIDs(), (std::vector<std::string> { airPlayUID, speakersUID }));
    // The entries stay on disk exactly as the mutes left them, so a later commit, or a later
    // process, still has the values to check against.
    EXPECT_EQ(journalWrites.take(), 0);
}

TEST_F(CoreAudioServiceFastStopRestoreTest, OutputThatFailsThreeTimesEndsTheCallWithTheOwnerStillHoldingAll)
{
    makeService();
    ASSERT_TRUE(mute("session:A"));
    muteAirPlay("session:A");
    // Removed after the mute, so the ledger still has a saved value for a UID that no longer leads
    // to a device.
    model->removeDevice(airPlay);
    diagnostics->clear();
    // Together with the start time below, this limits the counted device list searches to those of
    // the restore.
    model->clearReads();
    auto start = now();

    EXPECT_CORE_AUDIO_ERROR(fastRestore("session:A"), Kind::deviceNotFound,
        "Audio device not found: output device UID AirPlayDevice");

    auto failures = diagnosticsNamed("stop_output_profile_hal_fast_restore_failed");
    ASSERT_EQ(failures.size(), 3u);
    // The first two failures are warnings because another attempt follows; the third is an error
    // because 3 is the limit.
    EXPECT_EQ(failures[0].level, "warning");
    EXPECT_EQ(failures[1].level, "warning");
    EXPECT_EQ(failures[2].level, "error");
    // The UID no longer resolves, so the event reports the last ID known for the device, the one
    // it had before it was removed.
    EXPECT_EQ(failures[2].fields,
        fieldsOf(
            { { { "method", "volume_and_mute" }, { "ownerCount", "1" }, { "restoreVolume", "0.500" },
                  { "restoreMuted", "false" }, { "attempt", "3" }, { "maxAttempts", "3" },
                  { "outputDeviceUid", airPlayUID }, { "lastKnownOutputDeviceId", std::to_string(airPlay) },
                  { "ownerRetainedForRetry", "true" }, { "recoveryEntryRetained", "true" },
                  { "error", "Audio device not found: output device UID AirPlayDevice" } },
                counts(2, 0) }));
    // One of two outputs was restored: the speakers went first as the default, and the failure
    // came with the second. The counts stay (2, 0) because nothing has been released.
    EXPECT_EQ(only("stop_all_output_hal_fast_restore_exhausted"),
        (RecordedOutputDiagnostic { "fault", "stop_all_output_hal_fast_restore_exhausted",
            fieldsOf({ { { "failedOutputDeviceUid", airPlayUID }, { "restoredProfileCount", "1" },
                           { "ownedProfileCount", "2" }, { "ownerRetainedForRetry", "true" },
                           { "recoveryEntriesRetained", "true" },
                           { "error", "Audio device not found: output device UID AirPlayDevice" } },
                counts(2, 0) }) }));
    // One search of the device list per attempt, 20 ms apart.
    auto searches = readTimes(deviceListAddress, start);
    ASSERT_EQ(searches.size(), 3u);
    EXPECT_DOUBLE_EQ(searches[1] - searches[0], 20);
    EXPECT_DOUBLE_EQ(searches[2] - searches[1], 20);
    // The speakers keep their restored value; the owner still holds both.
    EXPECT_TRUE(restoredToSavedValue(speakers));
    // Release covers the owner's outputs together or not at all. Keeping session:A on the speakers
    // as well means that the same call can simply be repeated for it.
    EXPECT_EQ(ownersOf(speakersUID), owners({ "session:A" }));
    EXPECT_EQ(ownersOf(airPlayUID), owners({ "session:A" }));
}

TEST_F(CoreAudioServiceFastStopRestoreTest, OwnershipChangedDuringTheRestoreGivesTheOwnerBackItsHold)
{
    // The hooked service runs sleepHook at its pauses, which gives the test a moment inside the
    // restore at which to change the ledger.
    makeHookedService();
    ASSERT_TRUE(mute("session:A"));
    diagnostics->clear();
    // Stands in for a change of owners while the writes ran, which the guard must catch.
    *sleepHook = [&] {
        // The hook is set after mute(), so the pauses of the mute do not trigger it. Should the
        // restore pause more than once, inserting the same owner again changes nothing.
        Access::ledger(*service)
            .statesByUID.at(speakersUID)
            .owners.insert(SystemOutputMuteOwner { "session:X" });
    };

    EXPECT_CORE_AUDIO_ERROR(fastRestore("session:A"), Kind::osStatus,
        "CoreAudio error 1852797029 during output ownership changed while committing fast stop restore");

    // The speakers are listed as both released and blocked: session:A was taken off them, but
    // session:X was then still there. As the commit of ownership expected no one to remain,
    // session:A is put back, which makes the final owners A and X.
    EXPECT_EQ(only("stop_all_output_hal_fast_restore_release_mismatch"),
        (RecordedOutputDiagnostic { "fault", "stop_all_output_hal_fast_restore_release_mismatch",
            fieldsOf(
                { { { "expectedOutputDeviceUids", speakersUID }, { "releasedOutputDeviceUids", speakersUID },
                      { "blockedOutputDeviceUids", speakersUID }, { "recoveryEntriesRetained", "true" } },
                    counts(1, 0) }) }));
    EXPECT_EQ(ownersOf(speakersUID), owners({ "session:A", "session:X" }));
}

TEST_F(CoreAudioServiceFastStopRestoreTest, UnreadableDefaultOutputAfterTheRestoreGivesTheOwnerBackItsHold)
{
    makeService();
    ASSERT_TRUE(mute("session:A"));
    diagnostics->clear();
    // The first read, which decides what is restored first, succeeds. The second, made after the
    // restore to see what is being heard, fails.
    model->scriptReads(platform::audioSystemObject, defaultOutputAddress,
        { AudioHardwareModel::ScriptedRead::of(std::uint32_t { speakers }),
            AudioHardwareModel::ScriptedRead::failure(badObject) });

    auto expectedError
        = "CoreAudio error " + std::to_string(badObject) + " during querying default output device";
    EXPECT_CORE_AUDIO_ERROR(fastRestore("session:A"), Kind::osStatus, expectedError);

    // One profile was released, yet ownerReleased is false: the release had already happened in
    // memory and was taken back, so the counts read (1, 0) again.
    EXPECT_EQ(only("stop_all_output_hal_fast_restore_postverify_failed"),
        (RecordedOutputDiagnostic { "fault", "stop_all_output_hal_fast_restore_postverify_failed",
            fieldsOf({ { { "restoredProfileCount", "1" }, { "releasedProfileCount", "1" },
                           { "ownerReleased", "false" }, { "ownerReacquiredForRetry", "true" },
                           { "recoveryEntriesRetained", "true" }, { "error", expectedError } },
                counts(1, 0) }) }));
    // Only ownership is rolled back. The restored volume and mute stay on the device.
    EXPECT_TRUE(restoredToSavedValue(speakers));
    EXPECT_EQ(ownersOf(speakersUID), owners({ "session:A" }));
}

TEST_F(CoreAudioServiceFastStopRestoreTest, DefaultOutputWithAnotherOwnersValueIsUnverified)
{
    makeService();
    ASSERT_TRUE(mute("session:A"));
    // Session:A holds the speakers and session:B the AirPlay output. No output is shared, so the
    // check for other owners passes and the restore runs.
    muteAirPlay("session:B");
    diagnostics->clear();
    // The default moves to the AirPlay output, still silenced for another recording.
    scriptDefaultOutput({ speakers, airPlay });

    // The read before the restore gives the speakers and the one after it gives the AirPlay
    // output. That device still has a saved value waiting, so restoring the speakers says nothing
    // about what is heard now.
    EXPECT_CORE_AUDIO_ERROR(fastRestore("session:A"), Kind::osStatus,
        "CoreAudio error 2003329396 during active output changed to an unverified recovery profile after "
        "fast "
        "stop restore");

    // The event describes the AirPlay output, the new default, and not the speakers that were
    // restored.
    EXPECT_EQ(only("stop_all_output_hal_fast_restore_active_default_unverified"),
        (RecordedOutputDiagnostic { "fault", "stop_all_output_hal_fast_restore_active_default_unverified",
            fieldsOf({ { { "ownerReacquiredForRetry", "true" }, { "restoredProfileCount", "1" } },
                deviceFields(airPlay, airPlayUID), counts(2, 0) }) }));
    EXPECT_EQ(ownersOf(speakersUID), owners({ "session:A" }));
    EXPECT_EQ(ownersOf(airPlayUID), owners({ "session:B" }));
}

// MARK: Read-only commit

TEST_F(CoreAudioServiceFastStopRestoreTest,
    CommitRemovesTheDefaultOutputsValueWithOneJournalWriteAndNoHardwareWrite)
{
    makeService();
    ASSERT_TRUE(mute("session:A"));
    // Leaves a second saved value on an output that is not the default, to show that the commit
    // passes over it.
    muteAirPlay("session:A");
    // Puts the values back and releases session:A. Without this step the commit would be deferred
    // with active_owner_remains.
    fastRestore("session:A");
    diagnostics->clear();
    model->clearWrites();
    model->clearReads();
    JournalWriteCounter journalWrites(journal);
    auto start = now();

    // The default is proven, and the 1 is the AirPlay entry that still waits.
    EXPECT_EQ(commit(), (SystemOutputRestoreOutcome { true, 1 }));

    EXPECT_EQ(journalWrites.take(), 1);
    EXPECT_TRUE(model->writes().empty());
    // The proof covers just the output that is the default now, so the AirPlay value must stay in
    // both the journal and the ledger.
    EXPECT_EQ(journalUIDs(), std::vector<std::string> { airPlayUID });
    EXPECT_EQ(ledgerUIDs(), std::vector<std::string> { airPlayUID });
    // Three read-backs 100 ms apart, after the first stable read of the default output (20 ms).
    EXPECT_EQ(readTimes(volumeAddress, start), (std::vector<double> { 20, 120, 220 }));
    // Three read-backs have two gaps of 100 ms between them, which makes the window of 200 ms: 220
    // - 20.
    AudioDiagnosticFields readOnly { { "halWrites", "0" }, { "stableReadbacksRequired", "3" },
        { "stableReadbackWindowMs", "200" } };
    // Even the verified event already shows counts(1, 1): by then the speakers' entry has gone and
    // the ownerless AirPlay entry is left.
    EXPECT_EQ(*diagnostics,
        (std::vector<RecordedOutputDiagnostic> {
            { "info", "stop_output_profile_read_only_commit_verified",
                fieldsOf(
                    { { { "method", "volume_and_mute" }, { "ownerCount", "0" }, { "restoreVolume", "0.500" },
                          { "restoreMuted", "false" }, { "stableReadbacksObserved", "3" } },
                        readOnly, speakersFields(), counts(1, 1) }) },
            { "info", "stop_all_output_read_only_commit_complete",
                fieldsOf({ readOnly,
                    { { "activeDefaultRestored", "true" }, { "verifiedProfileCount", "1" },
                        { "pendingRecoveries", "1" }, { "inactiveRecoveriesRetained", "1" } },
                    speakersFields(), counts(1, 1) }) } }));
}

namespace {

// Selects how the test disturbs the commit. The last two values share a script of default outputs
// and a reason; they differ in whether the new default has a saved value, which changes the
// outcome.
enum class Deferral {
    activeOwnerRemains,
    savedTargetNotStable,
    readbackUnavailable,
    defaultChangedDuringFinalProof,
    defaultChangedBeforeJournalCommit,
    defaultChangedToAnotherSavedOutput,
};

struct DeferralCase {
    // Becomes part of the generated test name, so it has to be unique and limited to letters,
    // digits and underscores.
    const char* name;
    Deferral deferral;
    const char* reason;
    const char* level;
    // Holds whether the active default counts as restored, then the number of recoveries still
    // pending.
    SystemOutputRestoreOutcome outcome;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DeferralCase. Otherwise a failure would print the raw bytes of the struct.
void PrintTo(const DeferralCase& deferral, std::ostream* out)
{
    *out << deferral.name;
}

class CoreAudioServiceReadOnlyCommitDeferralTest : public CoreAudioServiceFastStopRestoreTest,
                                                   public ::testing::WithParamInterface<DeferralCase> { };

} // namespace

TEST_P(CoreAudioServiceReadOnlyCommitDeferralTest, CommitsNothingAndSaysWhy)
{
    const auto& deferral = GetParam();
    makeService();
    ASSERT_TRUE(mute("session:A"));
    // Must come before the fast restore, which releases session:A from both outputs at once.
    if (deferral.deferral == Deferral::defaultChangedToAnotherSavedOutput)
        muteAirPlay("session:A");
    // Leaving out the restore is the whole setup of the activeOwnerRemains case: session:A then
    // still holds the speakers.
    if (deferral.deferral != Deferral::activeOwnerRemains)
        fastRestore("session:A");

    // Each first and second read of the stable default output takes two reads.
    switch (deferral.deferral) {
    case Deferral::activeOwnerRemains:
        break;
    case Deferral::savedTargetNotStable:
        // 0.3 differs from the saved 0.5, so the very first read-back settles the matter and
        // stableReadbacksObserved stays at 1.
        setVolume(speakers, 0.3f);
        break;
    case Deferral::readbackUnavailable:
        // A single failing mute read is enough: the commit is put off rather than reading again
        // until it works.
        model->injectStatus({ .call = AudioHardwareModel::Call::getPropertyData,
            .object = speakers,
            .selector = platform::AudioSelector::mute,
            .status = badObject,
            .times = 1 });
        break;
    case Deferral::defaultChangedDuringFinalProof:
        // Reads 1 and 2 settle on the speakers, reads 3 and 4 on the AirPlay output, so the check
        // that belongs to the proof sees the change.
        scriptDefaultOutput({ speakers, speakers, airPlay, airPlay, airPlay, airPlay });
        break;
    case Deferral::defaultChangedBeforeJournalCommit:
    case Deferral::defaultChangedToAnotherSavedOutput:
        // Two settled reads of the speakers let the proof pass; the third, taken just before the
        // journal would be written, settles on the AirPlay output.
        scriptDefaultOutput({ speakers, speakers, speakers, speakers, airPlay, airPlay });
        break;
    }
    diagnostics->clear();
    model->clearWrites();
    // Taken after the setup because the cases differ: the ledger has two entries when the AirPlay
    // output was muted as well, otherwise one.
    auto ledgerBefore = ledgerUIDs();
    JournalWriteCounter journalWrites(journal);

    EXPECT_EQ(commit(), deferral.outcome);

    EXPECT_EQ(journalWrites.take(), 0);
    EXPECT_TRUE(model->writes().empty());
    EXPECT_EQ(ledgerUIDs(), ledgerBefore);
    auto deferred = only("stop_output_profile_read_only_commit_deferred");
    EXPECT_EQ(deferred.level, deferral.level);
    EXPECT_EQ(deferred.fields.at("reason"), deferral.reason);
    EXPECT_EQ(deferred.fields.at("halWrites"), "0");
    // When the default has moved, the event names the new default as the output and puts the
    // device that was being proven in the proof fields.
    bool moved = deferral.deferral == Deferral::defaultChangedDuringFinalProof
        || deferral.deferral == Deferral::defaultChangedBeforeJournalCommit
        || deferral.deferral == Deferral::defaultChangedToAnotherSavedOutput;
    EXPECT_EQ(deferred.fields.at("outputDeviceUid"), moved ? airPlayUID : speakersUID);
    if (moved) {
        EXPECT_EQ(deferred.fields.at("proofOutputDeviceUid"), speakersUID);
        EXPECT_EQ(deferred.fields.at("proofOutputDeviceId"), std::to_string(speakers));
    }
    if (deferral.deferral == Deferral::savedTargetNotStable) {
        EXPECT_EQ(deferred.fields.at("stableReadbacksObserved"), "1");
    }
    if (deferral.deferral == Deferral::readbackUnavailable) {
        EXPECT_EQ(deferred.fields.at("error"),
            "CoreAudio error " + std::to_string(badObject) + " during getting output mute state for device "
                + std::to_string(speakers));
    }
    auto complete = only("stop_all_output_read_only_commit_complete");
    // This level follows the outcome, not the deferral: a move to an output without a saved value
    // is a warning above but info here.
    EXPECT_EQ(complete.level, deferral.outcome.activeDefaultRestored ? "info" : "error");
    EXPECT_EQ(complete.fields.at("verifiedProfileCount"), "0");
    EXPECT_EQ(complete.fields.at("pendingRecoveries"), std::to_string(deferral.outcome.pendingRecoveries));
}

// An owned value does not count as pending, so ActiveOwnerRemains expects 0 although the ledger
// has an entry. The last case expects { false, 2 }: both values wait, and the new default is one
// of the two outputs.
INSTANTIATE_TEST_SUITE_P(Reasons, CoreAudioServiceReadOnlyCommitDeferralTest,
    ::testing::Values(DeferralCase { "ActiveOwnerRemains", Deferral::activeOwnerRemains,
                          "active_owner_remains", "error", { false, 0 } },
        DeferralCase { "SavedTargetNotStable", Deferral::savedTargetNotStable, "saved_target_not_stable",
            "warning", { false, 1 } },
        DeferralCase { "ReadbackUnavailable", Deferral::readbackUnavailable, "readback_unavailable",
            "warning", { false, 1 } },
        // The new default has no saved value, so what the user hears is as it was.
        DeferralCase { "DefaultChangedDuringFinalProof", Deferral::defaultChangedDuringFinalProof,
            "active_default_changed_during_final_proof", "warning", { true, 1 } },
        DeferralCase { "DefaultChangedBeforeJournalCommit", Deferral::defaultChangedBeforeJournalCommit,
            "active_default_changed_before_journal_commit", "warning", { true, 1 } },
        DeferralCase { "DefaultChangedToAnotherSavedOutput", Deferral::defaultChangedToAnotherSavedOutput,
            "active_default_changed_before_journal_commit", "warning", { false, 2 } }),
    [](const ::testing::TestParamInfo<DeferralCase>& info) { return std::string(info.param.name); });

TEST_F(CoreAudioServiceFastStopRestoreTest, CommitWithoutASavedValueForTheDefaultOutputWritesNothing)
{
    // The one saved value belongs to the AirPlay output while the speakers are the default. There
    // is nothing to put back on what is heard, so the commit reports true with 1 pending.
    writeJournal({ savedState(airPlayUID, Recovery::volume(0.8f)) });
    makeService();
    JournalWriteCounter journalWrites(journal);

    EXPECT_EQ(commit(), (SystemOutputRestoreOutcome { true, 1 }));

    EXPECT_EQ(journalWrites.take(), 0);
    EXPECT_EQ(only("stop_all_output_read_only_commit_complete").fields.at("inactiveRecoveriesRetained"), "1");
    // No proof is run for an output without a saved value, so neither a verified nor a deferred
    // event appears.
    EXPECT_EQ(eventNames(), std::vector<std::string> { "stop_all_output_read_only_commit_complete" });
}

TEST_F(CoreAudioServiceFastStopRestoreTest, CommitWhoseJournalWriteFailsKeepsTheValue)
{
    makeService();
    ASSERT_TRUE(mute("session:A"));
    fastRestore("session:A");
    // A directory in place of the file makes the commit's journal write fail. It has to be put
    // there after mute(), which must save its value in the journal first.
    std::filesystem::remove(journal);
    std::filesystem::create_directories(journal);
    diagnostics->clear();

    EXPECT_EQ(commit(), (SystemOutputRestoreOutcome { false, 1 }));

    auto failed = only("stop_output_profile_read_only_commit_persist_failed");
    EXPECT_EQ(failed.level, "error");
    EXPECT_EQ(
        failed.fields.at("error"), "Failed while committing recovery journal: Is a directory (errno 21).");
    // The hardware proof was complete with 3 read-backs; just the saving failed. The entry stays
    // in the ledger and the outcome is false, since the value has not been settled on disk.
    EXPECT_EQ(failed.fields.at("stableReadbacksObserved"), "3");
    EXPECT_EQ(ledgerUIDs(), std::vector<std::string> { speakersUID });
    EXPECT_EQ(only("stop_all_output_read_only_commit_complete").level, "error");
}

TEST_F(CoreAudioServiceFastStopRestoreTest, OnlyAFullThreeReadProofMeetsTheCommitCondition)
{
    // The four values of stability are, in order, the stable flag, the reads observed, the reads
    // required and the required window in microseconds.
    struct Case {
        SystemOutputRecoveryStabilityResult stability;
        bool commits;
    };
    // Committing takes a stable result, a requirement of exactly 3 reads, at least that many
    // observed, and a window of at least 200000. So { 4, 3 } passes, { 2, 3 } has too few reads, {
    // 4, 4 } fails on the requirement although it asks for more, and 199999 is one microsecond
    // short.
    const Case cases[] = {
        { { true, 3, 3, 200000 }, true },
        { { true, 4, 3, 300000 }, true },
        { { false, 3, 3, 200000 }, false },
        { { true, 2, 3, 200000 }, false },
        { { true, 3, 2, 200000 }, false },
        { { true, 4, 4, 200000 }, false },
        { { true, 3, 3, 199999 }, false },
    };
    for (const auto& entry : cases) {
        const auto& s = entry.stability;
        EXPECT_EQ(CoreAudioServiceMutingTestAccess::readOnlyCommitConditionIsMet(s), entry.commits)
            << s.isStable << " " << s.observedReadCount << " " << s.requiredReadCount << " "
            << s.requiredWindowMicroseconds;
    }
}

TEST_F(CoreAudioServiceFastStopRestoreTest, UnhealthyJournalStopsBothPhasesBeforeTheHardware)
{
    // Has to be on disk before the service is made, so that the service meets a version it does
    // not support.
    writeJournalText(R"({"entries":[],"version":3})");
    makeService();
    const char* expected
        = "Failed to update the output recovery journal: existing recovery data is unavailable "
          "and was preserved: Unsupported output recovery journal version 3.";

    // The journal's state is checked first in both phases. If it were not, the empty ledger would
    // look like a case with nothing to restore and the call would report success.
    EXPECT_CORE_AUDIO_ERROR(fastRestore("session:A"), Kind::recoveryJournalFailed, expected);
    EXPECT_CORE_AUDIO_ERROR(commit(), Kind::recoveryJournalFailed, expected);

    EXPECT_TRUE(model->reads().empty());
    EXPECT_TRUE(diagnostics->empty());
    // The text is compared whole, so even rewriting the same data in another form would fail.
    EXPECT_EQ(journalText(), R"({"entries":[],"version":3})");
}
