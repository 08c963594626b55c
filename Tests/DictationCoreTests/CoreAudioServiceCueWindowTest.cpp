/*
 * Opens and closes cue windows on the CoreAudio service and checks what happens to saved output
 * mute states, using a hardware model, a recovery journal and recorded diagnostics. Opening a
 * standalone window also settles the active output: a saved state without owners is restored or
 * dropped, while one that still has an owner blocks the cue. Closing the last window either starts
 * the retry of the saved states or keeps them without touching the hardware. Most tests write the
 * journal before makeService() and then compare the ledger, the journal and the model's reads and
 * writes.
 */
#include "CoreAudioServiceOutputTestSupport.h"

using namespace orvek;
using namespace orvek::testing;

namespace {

using Recovery = SystemOutputMuteRecovery;
using Kind = CoreAudioError::Kind;

class CoreAudioServiceCueWindowTest : public CoreAudioServiceOutputTest {
protected:
    // Builds the expected record for an opened window; the count already includes the new window.
    static RecordedOutputDiagnostic started(int windows, AudioDiagnosticFields ledger)
    {
        return { "info", "system_output_hal_cue_window_started",
            fieldsOf({ { { "activeCueWindows", std::to_string(windows) } }, ledger }) };
    }
    // The count is the one left after closing, so the last window reports 0. The policy is the
    // text form of what the caller asked for.
    static RecordedOutputDiagnostic ended(int windows, const char* policy, AudioDiagnosticFields ledger)
    {
        return { "info", "system_output_hal_cue_window_ended",
            fieldsOf({ { { "activeCueWindows", std::to_string(windows) }, { "pendingRecoveryPolicy", policy } },
                ledger }) };
    }
};

} // namespace

TEST_F(CoreAudioServiceCueWindowTest, EmptyLedgerFastPathQueriesNoHardware)
{
    makeService();

    beginStandaloneCueWindow();
    EXPECT_EQ(Access::activeCueWindowCount(*service), 1);
    endCueWindow(PendingRecovery::schedule);

    // The whole list is compared, so an additional event fails the test just as a missing one
    // does.
    EXPECT_EQ(*diagnostics,
        (std::vector<RecordedOutputDiagnostic> { started(1, counts(0, 0)),
            { "info", "standalone_cue_output_ready",
                fieldsOf({ { { "emptyLedgerFastPath", "true" }, { "halIdentityQueries", "0" },
                               { "pendingRecoveries", "0" } },
                    counts(0, 0) }) },
            ended(0, "schedule_pending_hal_restore", counts(0, 0)) }));
    // With no saved state there is nothing to compare with the device, so the cue has to start
    // without a single hardware read.
    EXPECT_TRUE(model->reads().empty());
    EXPECT_TRUE(model->writes().empty());
    // Scheduling was requested on closing, but an empty ledger leaves nothing to retry, so no task
    // may exist.
    EXPECT_FALSE(Access::hasPendingRestoreTask(*service));
}

TEST_F(CoreAudioServiceCueWindowTest, NestedWindowsCountAndTheInnerStandaloneOneLooksAtNothing)
{
    writeJournal({ savedState(speakersUID, Recovery::volume(0.8f)) });
    makeService();

    beginCueWindow();
    // Inside an open cue window the standalone one leaves the output to the outer window. It reads
    // no device, although a state for the active speakers is waiting.
    beginStandaloneCueWindow();
    EXPECT_EQ(Access::activeCueWindowCount(*service), 2);
    endCueWindow(PendingRecovery::retain);
    endCueWindow(PendingRecovery::retain);
    // A closing without an opening keeps the count at zero.
    endCueWindow(PendingRecovery::retain);
    EXPECT_EQ(Access::activeCueWindowCount(*service), 0);

    auto retained = RecordedOutputDiagnostic { "info", "system_output_hal_pending_recovery_retained",
        fieldsOf({ { { "cancelledPendingRestoreTask", "false" }, { "halWrites", "0" }, { "pendingRecoveries", "1" } },
            counts(1, 1) }) };
    // The retained event follows only a closing that leaves the count at 0. It therefore appears
    // twice: after the real last closing and again after the surplus one.
    EXPECT_EQ(*diagnostics,
        (std::vector<RecordedOutputDiagnostic> { started(1, counts(1, 1)), started(2, counts(1, 1)),
            { "info", "standalone_cue_output_ready",
                fieldsOf({ { { "nestedVerifiedCueTransaction", "true" }, { "pendingRecoveries", "1" } },
                    counts(1, 1) }) },
            ended(1, "retain_without_hal_writes", counts(1, 1)), ended(0, "retain_without_hal_writes", counts(1, 1)),
            retained, ended(0, "retain_without_hal_writes", counts(1, 1)), retained }));
    EXPECT_TRUE(model->reads().empty());
    EXPECT_TRUE(model->writes().empty());
    EXPECT_EQ(journalUIDs(), std::vector<std::string> { speakersUID });
}

TEST_F(CoreAudioServiceCueWindowTest, SavedValuesOfOtherOutputsAreLeftForTheRetry)
{
    // The saved state belongs to a device that is not the active output, so the cue has no reason
    // to touch it.
    writeJournal({ savedState("GoneDevice", Recovery::volume(0.3f)) });
    makeService();

    beginStandaloneCueWindow();

    EXPECT_EQ(diagnostics->back(),
        (RecordedOutputDiagnostic { "info", "standalone_cue_output_ready",
            fieldsOf({ { { "ownerlessActiveRecovery", "false" }, { "pendingRecoveries", "1" } }, speakersFields(),
                counts(1, 1) }) }));
    EXPECT_TRUE(model->writes().empty());
    // The state has to survive, since the device may come back and is still owed its old volume.
    EXPECT_EQ(ledgerUIDs(), std::vector<std::string> { "GoneDevice" });
}

TEST_F(CoreAudioServiceCueWindowTest, ActiveOutputThatTheUserAlreadyRestoredIsDroppedWithoutAWrite)
{
    // The speakers already stand at 0.5, the saved value, so the state has done its job and
    // nothing needs writing.
    writeJournal({ savedState(speakersUID, Recovery::volume(0.5f)) });
    makeService();

    beginStandaloneCueWindow();

    auto recoveryFields = AudioDiagnosticFields { { "method", "volume" }, { "ownerCount", "0" }, { "restoreVolume", "0.500" } };
    EXPECT_EQ(*diagnostics,
        (std::vector<RecordedOutputDiagnostic> { started(1, counts(1, 1)),
            { "info", "system_output_replay_saved_target_already_restored",
                fieldsOf({ recoveryFields, speakersFields(), counts(0, 0) }) },
            { "info", "standalone_cue_output_ready",
                fieldsOf({ { { "ownerlessActiveRecovery", "discarded_user_restored_state" }, { "pendingRecoveries", "0" } },
                    speakersFields(), counts(0, 0) }) } }));
    EXPECT_TRUE(model->writes().empty());
    // The log line leaves out the device and the method, which appear only in the recorded
    // diagnostics.
    EXPECT_TRUE(logged("[CoreAudio] event=output_replay_discarded reason=saved_target_already_restored "
                       "device_id=[omitted] method=[omitted]"));
    EXPECT_TRUE(ledgerUIDs().empty());
    // The journal is rewritten with an empty entry list rather than deleted.
    EXPECT_EQ(journalText(), R"({"entries":[],"version":2})");
}

TEST_F(CoreAudioServiceCueWindowTest, ActiveOutputIsRestoredForTheCueAndItsStateLeftForTheRetry)
{
    // 99 is an outdated device number. The state is found by its UID, and the check of the ledger
    // below expects the current number in its place.
    writeJournal({ savedState(speakersUID, Recovery::volume(0.8f), 99) });
    makeService();

    beginStandaloneCueWindow();

    // Cue ramp from 0.5 and one verified write.
    auto writes = volumeWrites(speakers);
    ASSERT_EQ(writes.size(), 4u);
    // The ramp from 0.5 to 0.8 follows 3t² - 2t³ at t = 1/4, 1/2 and 3/4. At 1/4 the curve gives
    // 0.15625, so the volume is 0.5 + 0.3 x 0.15625 = 0.546875. The fourth write sets the exact
    // target.
    EXPECT_FLOAT_EQ(writes[0], 0.546875f);
    EXPECT_FLOAT_EQ(writes[1], 0.65f);
    EXPECT_FLOAT_EQ(writes[2], 0.753125f);
    EXPECT_EQ(writes[3], 0.8f);
    EXPECT_EQ(diagnostics->back(),
        (RecordedOutputDiagnostic { "info", "standalone_cue_ownerless_output_reconciled",
            fieldsOf({ { { "method", "volume" }, { "ownerCount", "0" }, { "restoreVolume", "0.800" },
                           { "ownerlessActiveRecovery", "true" }, { "pendingRecoveries", "1" } },
                speakersFields(), counts(1, 1) }) }));
    // The short cue proof does not remove the state; its device number is refreshed in memory.
    EXPECT_EQ(Access::ledger(*service).statesByUID.at(speakersUID).lastKnownDeviceID, speakers);
    // The entry has to stay in the journal until the retry has proved the value, so that a restart
    // before then can still recover it.
    EXPECT_EQ(journalUIDs(), std::vector<std::string> { speakersUID });

    // The closing starts the retry, whose first pass proves the value by read-backs alone and
    // removes the state.
    endCueWindow(PendingRecovery::schedule);
    EXPECT_TRUE(Access::hasPendingRestoreTask(*service));
    // Counted before the retry runs, to show that its pass only reads.
    auto writesBefore = model->writes().size();
    scheduler.advance(1s);
    EXPECT_EQ(model->writes().size(), writesBefore);
    EXPECT_EQ(diagnostics->back().event, "system_output_replay_saved_target_already_restored");
    EXPECT_TRUE(journalUIDs().empty());
    EXPECT_FALSE(Access::hasPendingRestoreTask(*service));
}

TEST_F(CoreAudioServiceCueWindowTest, ActiveOutputStillHeldByAnOwnerBlocksTheCueWithNope)
{
    makeService();
    auto held = savedState(speakersUID, Recovery::volume(0.8f), speakers);
    // An owner means that some session still wants this output muted, so raising the volume for a
    // cue would break its mute.
    held.owners = { SystemOutputMuteOwner { "session:A" } };
    insertState(held);

    // 1852797029 is the illegal-operation status, CoreAudio's 'nope'.
    EXPECT_CORE_AUDIO_ERROR(beginStandaloneCueWindow(), Kind::osStatus,
        "CoreAudio error 1852797029 during standalone cue requested while active output still has mute owners");

    // The window was counted before the check failed, so the failure path has to close it again or
    // the count would stay at 1.
    EXPECT_EQ(Access::activeCueWindowCount(*service), 0);
    // A state with an owner shows up as counts(1, 0), unlike the ownerless states of the other
    // tests with counts(1, 1): it is saved but not pending recovery.
    EXPECT_EQ(*diagnostics,
        (std::vector<RecordedOutputDiagnostic> { started(1, counts(1, 0)),
            { "error", "standalone_cue_output_blocked_by_owner",
                fieldsOf({ { { "method", "volume" }, { "ownerCount", "1" }, { "restoreVolume", "0.800" } },
                    speakersFields(), counts(1, 0) }) },
            ended(0, "schedule_pending_hal_restore", counts(1, 0)) }));
    EXPECT_TRUE(model->writes().empty());
}

TEST_F(CoreAudioServiceCueWindowTest, DefaultOutputMovingDuringThePreparationFailsWithWhat)
{
    writeJournal({ savedState(speakersUID, Recovery::volume(0.8f)) });
    auto headphones = model->addDevice({ .uid = "Headphones", .outputStreams = { { 2, fourCC("hdph") } }, .volume = 0.3f });
    makeService();
    // The stable search sees the speakers twice; the check after the restore sees the headphones.
    scriptDefaultOutput({ speakers, speakers, headphones });

    EXPECT_CORE_AUDIO_ERROR(beginStandaloneCueWindow(), Kind::osStatus,
        "CoreAudio error 2003329396 during active output changed while preparing standalone cue");

    EXPECT_EQ(Access::activeCueWindowCount(*service), 0);
    EXPECT_EQ(diagnostics->back().event, "system_output_hal_cue_window_ended");
    // The saved state stays even though the speakers were already handled, so the restore can be
    // tried again later.
    EXPECT_EQ(ledgerUIDs(), std::vector<std::string> { speakersUID });
}

TEST_F(CoreAudioServiceCueWindowTest, JournalLockHeldElsewhereClosesTheWindowAndThrows)
{
    writeJournal({ savedState(speakersUID, Recovery::volume(0.8f)) });
    // The lock is held by another process, as it would be by an earlier helper that has not exited
    // yet.
    LockHolderProcess holder(SystemOutputRecoveryJournalLease::lockURL(journal));
    makeService();
    auto start = now();

    EXPECT_CORE_AUDIO_ERROR(beginStandaloneCueWindow(), Kind::recoveryJournalFailed,
        "Failed to update the output recovery journal: existing recovery data is unavailable and was "
        "preserved: Timed out waiting for the previous helper's output recovery journal lock.");

    auto waited = std::chrono::duration<double>(now() - start).count();
    // The opening has to wait the full three seconds before giving up, and may overrun by less
    // than 0.2 s.
    EXPECT_GE(waited, 3.0);
    EXPECT_LT(waited, 3.2);
    EXPECT_EQ(Access::activeCueWindowCount(*service), 0);
    EXPECT_EQ(eventNames(),
        (std::vector<std::string> { "system_output_hal_cue_window_started", "system_output_hal_cue_window_ended" }));
    // The journal has to be readable before any device is queried, so this failure leaves the
    // hardware untouched.
    EXPECT_TRUE(model->reads().empty());
}

TEST_F(CoreAudioServiceCueWindowTest, ClosingTheLastWindowWithoutSchedulingCancelsTheRetry)
{
    writeJournal({ savedState("GoneDevice", Recovery::volume(0.3f)) });
    makeService();
    beginCueWindow();
    endCueWindow(PendingRecovery::schedule);
    ASSERT_TRUE(Access::hasPendingRestoreTask(*service));

    // Opening and closing again with retain has to cancel the task left by the first closing,
    // since retaining promises no hardware writes.
    beginCueWindow();
    endCueWindow(PendingRecovery::retain);

    EXPECT_EQ(diagnostics->back(),
        (RecordedOutputDiagnostic { "info", "system_output_hal_pending_recovery_retained",
            fieldsOf({ { { "cancelledPendingRestoreTask", "true" }, { "halWrites", "0" }, { "pendingRecoveries", "1" } },
                counts(1, 1) }) }));
    EXPECT_FALSE(Access::hasPendingRestoreTask(*service));
    // Letting 30 s pass shows that the retry is really gone and not merely hidden: a live one
    // would have read the hardware by now.
    scheduler.advance(30s);
    EXPECT_TRUE(model->reads().empty());
    // Cancelling the retry does not discard the saved state; it stays in the journal for a later
    // attempt.
    EXPECT_EQ(journalUIDs(), std::vector<std::string> { "GoneDevice" });
}
