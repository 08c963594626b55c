/*
 * Tests two restore steps in isolation: dropping a replayed state whose device already shows the
 * saved value, and removing a state after a verified restore. Most tests write an earlier
 * process's journal, build the service so that it loads the journal into its ledger and startup
 * replay set, then call one step on the actor. They compare three places that must agree, the
 * ledger, the replay set and the journal on disk. A removal reaches the journal first, so a failed
 * write leaves the state in memory for another try.
 */
#include "CoreAudioServiceOutputTestSupport.h"

namespace orvek {

// Reaches the restore steps; the state they change is reached through the output fixture's access.
struct CoreAudioServiceRestoreTestAccess {
    // Returns true when the state was dropped and false when it stays. A failed device read is
    // thrown instead of being reported as false.
    static bool discard(CoreAudioService& service, const SystemOutputMuteRecoveryState& state,
        const SystemOutputDeviceIdentity& device)
    {
        return service.discardStartupReplayIfSavedTargetAlreadyRestored(state, device);
    }
    // Reports failure only by throwing; a CoreAudioError means the state is still in the ledger.
    static void remove(CoreAudioService& service, const SystemOutputMuteRecoveryState& state)
    {
        service.removeRecoveryStateAfterVerifiedRestore(state);
    }
};

} // namespace orvek

using namespace orvek;
using namespace orvek::testing;
using namespace std::chrono_literals;
using platform::AudioHardwareModel;
using RestoreAccess = CoreAudioServiceRestoreTestAccess;

namespace {

// The output fixture, whose journal an earlier process left with the speakers' saved volume 0.5
// and a headset's saved mute.
class CoreAudioServiceRestoreTest : public CoreAudioServiceOutputTest {
protected:
    SystemOutputMuteRecoveryState savedSpeakers() const
    {
        return savedState(speakersUID, SystemOutputMuteRecovery::volume(0.5f), speakers);
    }
    static SystemOutputMuteRecoveryState savedHeadset()
    {
        return savedState("HeadsetDevice", SystemOutputMuteRecovery::mute(false), 61);
    }

    // Has to run before makeService. The service takes its startup replay set from the journal it
    // loads, so states written later would not count as left by an earlier process.
    void writeEarlierJournal() const { writeJournal({ savedSpeakers(), savedHeadset() }); }

    // Reads the file through a separate store, so the tests see what is on disk and not the
    // service's memory.
    SystemOutputMuteRecoveryLedger journalContent() const { return SystemOutputRecoveryJournalStore { journal }.load(); }
};

} // namespace

TEST_F(CoreAudioServiceRestoreTest, AReplayedStateTheDeviceAlreadyShowsIsDroppedWithoutAWrite)
{
    writeEarlierJournal();
    makeService();
    // The device settled half a percent off the saved volume: that is the saved value.
    model->scriptReads(speakers, volumeAddress,
        { AudioHardwareModel::ScriptedRead::of(0.505f), AudioHardwareModel::ScriptedRead::of(0.505f),
            AudioHardwareModel::ScriptedRead::of(0.505f) });
    auto begin = now();

    // Starts at the opposite of the expected result, so the check cannot pass unless the call sets
    // it.
    bool dropped = false;
    onActor([&](CoreAudioService& s) { dropped = RestoreAccess::discard(s, savedSpeakers(), { speakers, speakersUID }); });

    EXPECT_TRUE(dropped);
    EXPECT_TRUE(model->writes().empty());
    // Three agreeing read-backs 100 ms apart are needed, which makes two waits and 200 ms in all.
    EXPECT_EQ(now() - begin, 200ms);
    onActor([&](CoreAudioService& s) {
        EXPECT_EQ(Access::ledger(s).statesByUID.size(), 1u);
        EXPECT_TRUE(Access::ledger(s).statesByUID.contains("HeadsetDevice"));
        EXPECT_EQ(Access::startupReplayUIDs(s), (std::set<std::string> { "HeadsetDevice" }));
    });
    auto stored = journalContent();
    EXPECT_EQ(stored.statesByUID.size(), 1u);
    EXPECT_TRUE(stored.statesByUID.contains("HeadsetDevice"));
    EXPECT_TRUE(logged("[CoreAudio] event=output_replay_discarded reason=saved_target_already_restored "
                       "device_id=[omitted] method=[omitted]"));
    // The event gives the saved 0.500, not the 0.505 read from the device. counts(1, 1) is the
    // headset's ownerless state, so the speakers' state was already gone when the event was
    // recorded.
    EXPECT_EQ(*diagnostics,
        (std::vector<RecordedOutputDiagnostic> { { "info", "system_output_replay_saved_target_already_restored",
            fieldsOf({ { { "method", "volume" }, { "ownerCount", "0" }, { "restoreVolume", "0.500" } },
                speakersFields(), counts(1, 1) }) } }));
}

TEST_F(CoreAudioServiceRestoreTest, AReplayedStateTheDeviceDoesNotShowStays)
{
    writeEarlierJournal();
    makeService();
    auto before = journalText();
    // A volume of 0.0 is far from the saved 0.5, so one read settles the matter: a single mismatch
    // is enough to keep the state.
    model->scriptReads(speakers, volumeAddress, { AudioHardwareModel::ScriptedRead::of(0.0f) });
    auto begin = now();

    bool dropped = true;
    onActor([&](CoreAudioService& s) { dropped = RestoreAccess::discard(s, savedSpeakers(), { speakers, speakersUID }); });

    EXPECT_FALSE(dropped);
    // The first read-back already disagreed.
    EXPECT_EQ(now(), begin);
    EXPECT_EQ(journalText(), before);
    onActor([&](CoreAudioService& s) {
        EXPECT_TRUE(Access::ledger(s).statesByUID.contains(speakersUID));
        EXPECT_TRUE(Access::startupReplayUIDs(s).contains(speakersUID));
    });
    EXPECT_TRUE(diagnostics->empty());
}

TEST_F(CoreAudioServiceRestoreTest, OnlyStatesOfAnEarlierProcessAreConsideredAndReadErrorsAreThrown)
{
    // No journal exists yet, so this service starts with an empty replay set.
    makeService();
    // A state of this process (not in the startup replay set) is never looked at.
    auto own = savedSpeakers();
    own.owners.insert({ "session:A" });
    bool dropped = true;
    onActor([&](CoreAudioService& s) {
        Access::ledger(s).statesByUID.insert_or_assign(speakersUID, own);
        dropped = RestoreAccess::discard(s, own, { speakers, speakersUID });
    });
    EXPECT_FALSE(dropped);
    // The replay set is checked before the device, so a state of this process costs no reads.
    EXPECT_TRUE(model->reads().empty());

    // A new service now loads the same state from the journal, which makes it a replayed one and
    // lets the check go on to the device.
    writeEarlierJournal();
    makeService();
    // One failure is enough: the read is not tried again, and its error reaches the caller while
    // the state stays in the ledger.
    model->injectStatus({ .call = AudioHardwareModel::Call::serviceGetPropertyData, .status = -50, .times = 1 });
    std::optional<CoreAudioError> error;
    onActor([&](CoreAudioService& s) {
        error = caughtCoreAudioError([&] { static_cast<void>(RestoreAccess::discard(s, savedSpeakers(), { speakers, speakersUID })); });
        EXPECT_TRUE(Access::ledger(s).statesByUID.contains(speakersUID));
    });
    ASSERT_TRUE(error);
    EXPECT_STREQ(error->what(),
        ("CoreAudio error -50 during getting virtual main volume for device " + std::to_string(speakers)).c_str());
}

TEST_F(CoreAudioServiceRestoreTest, VerifiedRemovalWritesTheJournalBeforeMemory)
{
    writeEarlierJournal();
    makeService();
    onActor([&](CoreAudioService& s) {
        // A number refreshed in memory since the last write goes to the journal with the removal.
        Access::ledger(s).statesByUID.at("HeadsetDevice").lastKnownDeviceID = 77;
        RestoreAccess::remove(s, savedSpeakers());
        EXPECT_FALSE(Access::ledger(s).statesByUID.contains(speakersUID));
        EXPECT_EQ(Access::startupReplayUIDs(s), (std::set<std::string> { "HeadsetDevice" }));
    });
    // The journal holds 77 and not the 61 it was written with, so a removal writes out the current
    // ledger and does not merely cut one entry from the old file.
    auto stored = journalContent();
    ASSERT_EQ(stored.statesByUID.size(), 1u);
    EXPECT_EQ(stored.statesByUID.at("HeadsetDevice").lastKnownDeviceID, 77u);

    // Removing a state that is no longer there writes the journal unchanged.
    onActor([&](CoreAudioService& s) { RestoreAccess::remove(s, savedSpeakers()); });
    EXPECT_EQ(journalContent().statesByUID.size(), 1u);
}

TEST_F(CoreAudioServiceRestoreTest, AFailedJournalWriteKeepsTheStateInTheJournalAndInMemory)
{
    writeEarlierJournal();
    makeService();
    // The journal's name now belongs to a folder, so the new journal cannot be moved into place.
    std::filesystem::remove(journal);
    // A file cannot be renamed over a folder, so the write fails at its last step, after the
    // temporary file has been created.
    std::filesystem::create_directory(journal);

    std::optional<CoreAudioError> error;
    onActor([&](CoreAudioService& s) {
        error = caughtCoreAudioError([&] { RestoreAccess::remove(s, savedSpeakers()); });
        EXPECT_TRUE(Access::ledger(s).statesByUID.contains(speakersUID));
        // Both UIDs are still marked for replay. Had memory been changed before the journal, the
        // speakers' mark would be gone while their value was still unsettled.
        EXPECT_EQ(Access::startupReplayUIDs(s), (std::set<std::string> { "HeadsetDevice", speakersUID }));
    });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), CoreAudioError::Kind::recoveryJournalFailed);
    EXPECT_EQ(error->reason(), "Failed while committing recovery journal: Is a directory (errno 21).");
    EXPECT_TRUE(std::filesystem::is_directory(journal));
    // The temporary file of the failed write is gone.
    for (const auto& entry : std::filesystem::directory_iterator(journal.parent_path()))
        EXPECT_TRUE(entry.path() == journal || entry.path() == SystemOutputRecoveryJournalLease::lockURL(journal))
            << entry.path();
}

TEST_F(CoreAudioServiceRestoreTest, AnUnhealthyJournalStopsEveryRemoval)
{
    // Version 3 is not supported, so the service comes up without usable recovery data and its
    // ledger does not reflect what the file may hold.
    writeJournalText("{\"entries\":[],\"version\":3}");
    auto before = journalText();
    makeService();

    std::optional<CoreAudioError> error;
    onActor([&](CoreAudioService& s) { error = caughtCoreAudioError([&] { RestoreAccess::remove(s, savedSpeakers()); }); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), CoreAudioError::Kind::recoveryJournalFailed);
    // The removal is refused before any write is tried, since writing the ledger would replace
    // data the service could not read. The reason carries the original load error, so the caller
    // learns why the journal is unavailable.
    EXPECT_EQ(error->reason(),
        "existing recovery data is unavailable and was preserved: Unsupported output recovery journal version 3.");
    EXPECT_EQ(journalText(), before);
}
