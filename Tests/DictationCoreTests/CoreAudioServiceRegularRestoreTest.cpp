/*
 * Checks what restoreSystemVolume does when one owner gives up its hold on the output. Each test
 * builds a service with makeService, puts saved states into its ledger, and compares the returned
 * outcome or thrown error with the writes, diagnostics, journal and ledger that remain. The owner
 * is released first, then values left without an owner are restored or deferred, and the default
 * output is checked last. A journal the service should load has to be written before makeService,
 * while states are inserted after it.
 */
#include "CoreAudioServiceOutputTestSupport.h"

using namespace orvek;
using namespace orvek::testing;

namespace {

using Recovery = SystemOutputMuteRecovery;
using Kind = CoreAudioError::Kind;

class CoreAudioServiceRegularRestoreTest : public CoreAudioServiceOutputTest {
protected:
    // Builds the diagnostic expected at the end of a restore. A default output that was not
    // restored turns the level into error, even with nothing pending. The ledger counts are passed
    // apart from pending because they can differ: a state still held by an owner gives pending 0
    // beside counts(1, 0).
    static RecordedOutputDiagnostic complete(bool restored, int pending, AudioDiagnosticFields ledger)
    {
        return { restored ? "info" : "error", "system_output_hal_restore_complete",
            fieldsOf({ { { "activeDefaultRestored", restored ? "true" : "false" },
                           { "pendingRecoveries", std::to_string(pending) } },
                ledger }) };
    }

    // Takes the state by value so the owners can be added to a copy before it moves into the
    // ledger. Tests that need an ownerless state call insertState directly.
    void insertHeld(SystemOutputMuteRecoveryState state, std::initializer_list<const char*> owners)
    {
        for (const auto* owner : owners)
            state.owners.insert(SystemOutputMuteOwner { owner });
        insertState(std::move(state));
    }
};

} // namespace

TEST_F(CoreAudioServiceRegularRestoreTest, EmptyLedgerLeavesAnEmptyJournal)
{
    makeService();

    // With nothing saved the outcome is a success with nothing pending, even for an owner the
    // ledger never knew. The call still leaves an empty journal on disk and ends before any device
    // is read.
    EXPECT_EQ(restoreSystemVolume("previous-facade"), (SystemOutputRestoreOutcome { true, 0 }));

    EXPECT_EQ(journalText(), R"({"entries":[],"version":2})");
    EXPECT_EQ(*diagnostics,
        (std::vector<RecordedOutputDiagnostic> { { "info", "system_output_hal_restore_skipped",
            fieldsOf({ { { "reason", "no_saved_state" } }, counts(0, 0) }) } }));
    EXPECT_TRUE(model->reads().empty());
}

// An empty ledger is not proof that nothing was saved when the journal could not be read. The call
// must throw here, before the skip event, and leave the unreadable text byte for byte as it was.
TEST_F(CoreAudioServiceRegularRestoreTest, EmptyLedgerWithAJournalThatFailedToLoadThrowsAndWritesNothing)
{
    writeJournalText(R"({"entries":[],"version":3})");
    makeService();

    EXPECT_CORE_AUDIO_ERROR(restoreSystemVolume("previous-facade"), Kind::recoveryJournalFailed,
        "Failed to update the output recovery journal: existing recovery data is unavailable and was "
        "preserved: Unsupported output recovery journal version 3.");
    EXPECT_EQ(journalText(), R"({"entries":[],"version":3})");
    EXPECT_TRUE(diagnostics->empty());
}

TEST_F(CoreAudioServiceRegularRestoreTest, DefaultOutputHeldByAnotherOwnerIsNeitherWrittenNorReportedRestored)
{
    makeService();
    // The volume differs from the saved 0.8, so an unwanted restore would show up as a write.
    setVolume(speakers, 0);
    insertHeld(savedState(speakersUID, Recovery::volume(0.8f), speakers), { "session:A", "session:B" });

    // Releasing session:A leaves session:B on the state. The default output therefore counts as
    // not restored, yet pending is 0, because a value that is still held is not waiting for a
    // retry.
    EXPECT_EQ(restoreSystemVolume("session:A"), (SystemOutputRestoreOutcome { false, 0 }));

    EXPECT_TRUE(model->writes().empty());
    const auto& owners = Access::ledger(*service).statesByUID.at(speakersUID).owners;
    EXPECT_EQ(owners, (std::unordered_set<SystemOutputMuteOwner> { { "session:B" } }));
    EXPECT_EQ(*diagnostics, (std::vector<RecordedOutputDiagnostic> { complete(false, 0, counts(1, 0)) }));
}

TEST_F(CoreAudioServiceRegularRestoreTest, OwnerlessStateLeftByAnEarlierOwnerIsRestoredByAnyOwner)
{
    makeService();
    setVolume(speakers, 0.2f);
    // No owner is inserted, and session:C never held this state; its call restores the state all
    // the same.
    insertState(savedState(speakersUID, Recovery::volume(0.7f), speakers));

    EXPECT_EQ(restoreSystemVolume("session:C"), (SystemOutputRestoreOutcome { true, 0 }));

    EXPECT_EQ(storedVolume(speakers), 0.7f);
    // The verified event already carries counts(0, 0), so it is recorded after the state has left
    // the ledger.
    EXPECT_EQ(*diagnostics,
        (std::vector<RecordedOutputDiagnostic> {
            { "info", "system_output_hal_restore_device_verified",
                fieldsOf({ { { "method", "volume" }, { "ownerCount", "0" }, { "restoreVolume", "0.700" } },
                    speakersFields(), counts(0, 0) }) },
            complete(true, 0, counts(0, 0)) }));
    EXPECT_EQ(journalText(), R"({"entries":[],"version":2})");
}

TEST_F(CoreAudioServiceRegularRestoreTest, AbsentDeviceIsDeferredAndLeftForTheRetry)
{
    makeService();
    insertHeld(savedState("GoneDevice", Recovery::mute(false), 77), { "session:A" });

    // The default output has no saved value, so it counts as restored; one value waits.
    EXPECT_EQ(restoreSystemVolume("session:A"), (SystemOutputRestoreOutcome { true, 1 }));

    // The deferral is recorded before the completion event. Its device number 77 comes from the
    // saved state, since no present device has this UID, and counts(1, 1) shows the state kept and
    // now ownerless.
    EXPECT_EQ(*diagnostics,
        (std::vector<RecordedOutputDiagnostic> {
            { "error", "system_output_hal_restore_device_deferred",
                fieldsOf({ { { "method", "mute_property" }, { "ownerCount", "0" }, { "restoreMuted", "false" },
                               { "lastKnownOutputDeviceId", "77" }, { "outputDeviceUid", "GoneDevice" },
                               { "error", "Audio device not found: output device UID GoneDevice" } },
                    counts(1, 1) }) },
            complete(true, 1, counts(1, 1)) }));
    EXPECT_TRUE(logged("[CoreAudio] event=output_restore_deferred last_known_device_id=[omitted] method=[omitted] "
                       "owners=0 saved_state_preserved=true error=[omitted]"));
    EXPECT_EQ(ledgerUIDs(), std::vector<std::string> { "GoneDevice" });
    // The release holds even though the restore failed; otherwise the value would look held and
    // the retry could not restore it.
    EXPECT_FALSE(Access::ledger(*service).contains(SystemOutputMuteOwner { "session:A" }));
    EXPECT_TRUE(Access::hasPendingRestoreTask(*service));
}

TEST_F(CoreAudioServiceRegularRestoreTest, FailedRestoreOfTheStillDefaultOutputReachesTheCaller)
{
    makeService();
    setMute(speakers, true);
    insertHeld(savedState(speakersUID, Recovery::mute(false), speakers), { "session:A" });
    // No limit on times is given, unlike an injection with times = 1, so the mute write fails in
    // the first attempt and again in the final check.
    model->injectStatus({ .call = AudioHardwareModel::Call::setPropertyData,
        .object = speakers,
        .selector = platform::AudioSelector::mute,
        .status = platform::AudioHardwareStatus::unspecified });

    // The first failure is deferred; the final check tries the default output again, and since the
    // default did not move its error is the caller's.
    EXPECT_CORE_AUDIO_ERROR(restoreSystemVolume("session:A"), Kind::osStatus,
        "CoreAudio error 2003329396 during setting output mute for device " + std::to_string(speakers) + " to false");

    // The throw comes before the completion event, so only the deferral is recorded. The state
    // stays ownerless in the ledger with a retry scheduled, so the error does not lose the saved
    // value.
    EXPECT_EQ(eventNames(), std::vector<std::string> { "system_output_hal_restore_device_deferred" });
    EXPECT_EQ(ledgerUIDs(), std::vector<std::string> { speakersUID });
    EXPECT_FALSE(Access::ledger(*service).hasActiveOwners());
    EXPECT_TRUE(Access::hasPendingRestoreTask(*service));
}

TEST_F(CoreAudioServiceRegularRestoreTest, DefaultOutputMovingOnEveryCheckThrowsTheLastRouteChange)
{
    auto headphones = model->addDevice({ .uid = "Headphones", .outputStreams = { { 2, fourCC("hdph") } }, .volume = 0.3f });
    makeService();
    // Neither present device has a saved value, so only the moving default output can make this
    // restore throw.
    insertHeld(savedState("GoneDevice", Recovery::mute(false)), { "session:A" });
    // Pairs of equal observations: the first active output, then one after each of four attempts.
    scriptDefaultOutput({ speakers, speakers, headphones, headphones, speakers, speakers, headphones, headphones,
        speakers, speakers });

    EXPECT_CORE_AUDIO_ERROR(restoreSystemVolume("session:A"), Kind::osStatus,
        "CoreAudio error 2003329396 during active output changed from ID " + std::to_string(headphones)
            + " / UID Headphones to ID " + std::to_string(speakers) + " / UID BuiltInSpeakerDevice after regular restore");

    // Five pairs of reads make ten: one pair at the start and one after each of four attempts. The
    // fourth move, from headphones back to speakers, is the one named in the error, and no fifth
    // attempt follows.
    EXPECT_EQ(readTimes(defaultOutputAddress, {}).size(), 10u);
    EXPECT_TRUE(logged("[CoreAudio] event=output_restore_route_changed route_attempt=[omitted] "
                       "checked_device_id=[omitted] observed_device_id=[omitted]"));
    // The error ends the restore before its completion event.
    EXPECT_EQ(eventNames(), std::vector<std::string> { "system_output_hal_restore_device_deferred" });
}
