#include "CoreAudioServiceOutputTestSupport.h"

#include "Platform/UUID/UUID.h"

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

using namespace orvek;
using namespace orvek::testing;

namespace {

using Recovery = SystemOutputMuteRecovery;

class CoreAudioServicePendingRestoresTest : public CoreAudioServiceOutputTest { };

} // namespace

TEST_F(CoreAudioServicePendingRestoresTest, RetryBacksOffFromAQuarterSecondToFiveSecondsUntilTheDeviceReturns)
{
    writeJournal({ savedState("GoneDevice", Recovery::volume(0.7f)) });
    makeService();
    auto scheduled = now();
    onActor([](CoreAudioService& s) { Access::schedulePendingRestoreRetry(s); });

    // A second request while the task waits neither restarts it nor resets its delay.
    scheduler.advance(1s);
    onActor([](CoreAudioService& s) { Access::schedulePendingRestoreRetry(s); });
    scheduler.advance(19s);

    // One pass per wait; each pass lists the devices once to look for the saved UID.
    EXPECT_EQ(readTimes(deviceListAddress, scheduled),
        (std::vector<double> { 250, 750, 1750, 3750, 7750, 12750, 17750 }));
    EXPECT_TRUE(model->writes().empty());
    EXPECT_TRUE(logLines().empty());
    EXPECT_TRUE(diagnostics->empty());
    EXPECT_EQ(journalUIDs(), (std::vector<std::string> { "GoneDevice" }));
    EXPECT_EQ(ledgerUIDs(), (std::vector<std::string> { "GoneDevice" }));

    // The device comes back away from its saved volume: the next pass (at 22.75 s) restores it with
    // the regular writer, removes the state from the journal and the ledger, and the task ends.
    auto device = model->addDevice({ .uid = "GoneDevice", .outputStreams = { { 2, fourCC("hdph") } }, .volume = 0.2f });
    scheduler.advance(3s);
    EXPECT_EQ(storedVolume(device), 0.7f);
    EXPECT_EQ(volumeWrites(device).size(), 8u); // seven ramp steps and the verified target
    EXPECT_TRUE(journalUIDs().empty());
    EXPECT_TRUE(ledgerUIDs().empty());
    EXPECT_FALSE(Access::hasPendingRestoreTask(*service));

    auto passes = readTimes(deviceListAddress, scheduled).size();
    scheduler.advance(60s);
    EXPECT_EQ(readTimes(deviceListAddress, scheduled).size(), passes);
}

// A pass that finds every saved value held by an owner ends the task; the value that becomes
// ownerless later, and whose restore fails, is retried by a new task until its device returns.
TEST_F(CoreAudioServicePendingRestoresTest, TaskEndedWhileEveryValueHadAnOwnerIsScheduledAgain)
{
    writeJournal({ savedState("GoneDevice", Recovery::volume(0.7f)) });
    makeService();
    onActor([](CoreAudioService& s) { Access::schedulePendingRestoreRetry(s); });

    auto held = savedState("GoneDevice", Recovery::volume(0.7f));
    held.owners = { SystemOutputMuteOwner { "session:A" } };
    insertState(held);
    scheduler.advance(300ms);
    EXPECT_FALSE(Access::hasPendingRestoreTask(*service));

    // The owner lets go while the device is still absent: the failed restore asks for a retry.
    insertState(savedState("GoneDevice", Recovery::volume(0.7f)));
    onActor([](CoreAudioService& s) { Access::schedulePendingRestoreRetry(s); });
    EXPECT_TRUE(Access::hasPendingRestoreTask(*service));
    scheduler.advance(10s);
    auto device = model->addDevice({ .uid = "GoneDevice", .outputStreams = { { 2, fourCC("hdph") } }, .volume = 0.2f });
    scheduler.advance(6s);

    EXPECT_EQ(storedVolume(device), 0.7f);
    EXPECT_TRUE(journalUIDs().empty());
    EXPECT_TRUE(ledgerUIDs().empty());
    EXPECT_FALSE(Access::hasPendingRestoreTask(*service));
}

TEST_F(CoreAudioServicePendingRestoresTest, RetryTaskDoesNotKeepTheServiceAlive)
{
    writeJournal({ savedState("GoneDevice", Recovery::volume(0.7f)) });
    makeService();
    onActor([](CoreAudioService& s) { Access::schedulePendingRestoreRetry(s); });

    std::weak_ptr<CoreAudioService> weak = service;
    service.reset();
    EXPECT_TRUE(weak.expired());

    // The waiting task finds no service and ends without a pass.
    scheduler.advance(10s);
    EXPECT_TRUE(model->reads().empty());
}

TEST_F(CoreAudioServicePendingRestoresTest, PassWritesNothingWhileACueWindowIsOpen)
{
    writeJournal({ savedState(speakersUID, Recovery::volume(0.8f)) });
    makeService();
    auto start = now();
    beginCueWindow();
    onActor([](CoreAudioService& s) { Access::schedulePendingRestoreRetry(s); });

    // The pass at 0.25 s holds back and reports the state as pending; the task waits on.
    scheduler.advance(300ms);
    EXPECT_TRUE(model->reads().empty());
    EXPECT_TRUE(model->writes().empty());
    EXPECT_TRUE(Access::hasPendingRestoreTask(*service));

    // Closing the window asks for a retry; the running task keeps its delay, and its next pass (at
    // 0.75 s) restores the output.
    endCueWindow(PendingRecovery::schedule);
    scheduler.advance(2s);
    ASSERT_FALSE(model->writes().empty());
    auto firstWrite = std::chrono::duration<double, std::milli>(model->writes().front().time - start);
    EXPECT_EQ(firstWrite.count(), 750);
    EXPECT_EQ(storedVolume(speakers), 0.8f);
    EXPECT_TRUE(journalUIDs().empty());
}

TEST_F(CoreAudioServicePendingRestoresTest, PassWritesNothingWhileAnotherStateHasAnOwner)
{
    writeJournal({ savedState(speakersUID, Recovery::volume(0.8f)) });
    makeService();
    auto held = savedState("HeadphonesUID", Recovery::mute(false));
    held.owners = { SystemOutputMuteOwner { "session:A" } };
    insertState(held);
    auto before = Access::ledger(*service);

    bool pending = false;
    onActor([&](CoreAudioService& s) { pending = Access::retryPendingOutputRestores(s); });

    EXPECT_TRUE(pending);
    EXPECT_TRUE(model->reads().empty());
    EXPECT_TRUE(model->writes().empty());
    EXPECT_EQ(Access::ledger(*service), before);
}

TEST_F(CoreAudioServicePendingRestoresTest, LaunchReplayDropsAnOutputAlreadyAtItsSavedValueWithoutAWrite)
{
    // The user has put the volume back to the saved 0.5 since the earlier process ended.
    writeJournal({ savedState(speakersUID, Recovery::volume(0.5f), 17) });
    makeService();
    auto start = now();

    call<void>([](CoreAudioService& s) { return s.recoverPersistedSystemOutputAfterLaunch(); });

    EXPECT_TRUE(model->writes().empty());
    EXPECT_EQ(readTimes(volumeAddress, start), (std::vector<double> { 0, 100, 200 }));
    EXPECT_EQ(logLines(),
        (std::vector<std::string> { "[CoreAudio] event=output_recovery_journal_replay entries=[omitted]",
            "[CoreAudio] event=output_replay_discarded reason=saved_target_already_restored device_id=[omitted] "
            "method=[omitted]" }));
    EXPECT_EQ(*diagnostics,
        (std::vector<RecordedOutputDiagnostic> { { "info", "system_output_replay_saved_target_already_restored",
            fieldsOf({ { { "method", "volume" }, { "ownerCount", "0" }, { "restoreVolume", "0.500" } },
                speakersFields(), counts(0, 0) }) } }));
    EXPECT_EQ(journalText(), R"({"entries":[],"version":2})");
    EXPECT_TRUE(Access::startupReplayUIDs(*service).empty());
    EXPECT_FALSE(Access::hasPendingRestoreTask(*service));
}

TEST_F(CoreAudioServicePendingRestoresTest, LaunchReplayRestoresWhatDiffersAndSchedulesTheRest)
{
    writeJournal({ savedState(speakersUID, Recovery::volumeAndMute(0.6f, false)),
        savedState("GoneDevice", Recovery::mute(false)) });
    setVolume(speakers, 0);
    setMute(speakers, true);
    makeService();

    call<void>([](CoreAudioService& s) { return s.recoverPersistedSystemOutputAfterLaunch(); });

    EXPECT_EQ(storedVolume(speakers), 0.6f);
    EXPECT_EQ(std::get<std::uint32_t>(*model->property(speakers, muteAddress)), 0u);
    EXPECT_EQ(journalUIDs(), std::vector<std::string> { "GoneDevice" });
    EXPECT_EQ(ledgerUIDs(), std::vector<std::string> { "GoneDevice" });
    EXPECT_TRUE(Access::hasPendingRestoreTask(*service));
}

TEST_F(CoreAudioServicePendingRestoresTest, LaunchReplayWithTheJournalLockHeldElsewhereTouchesNothing)
{
    writeJournal({ savedState(speakersUID, Recovery::volume(0.8f)) });
    auto before = journalText();
    LockHolderProcess holder(SystemOutputRecoveryJournalLease::lockURL(journal));
    makeService();
    auto start = now();

    call<void>([](CoreAudioService& s) { return s.recoverPersistedSystemOutputAfterLaunch(); });

    // One more wait for the lock, then the fault line; nothing is replayed.
    auto waited = std::chrono::duration<double>(now() - start).count();
    EXPECT_GE(waited, 3.0);
    EXPECT_LT(waited, 3.2);
    EXPECT_EQ(logLines(), std::vector<std::string> { "[CoreAudio] event=output_recovery_journal_load_failed error=[omitted]" });
    EXPECT_TRUE(model->reads().empty());
    EXPECT_TRUE(model->writes().empty());
    EXPECT_EQ(journalText(), before);
    EXPECT_FALSE(Access::hasPendingRestoreTask(*service));
}

TEST_F(CoreAudioServicePendingRestoresTest, ShutdownReleasesEveryOwnerSyncsTheJournalAndRestores)
{
    makeService();
    setVolume(speakers, 0);
    auto shared = savedState(speakersUID, Recovery::volume(0.6f), speakers);
    shared.owners = { SystemOutputMuteOwner { "session:A" }, SystemOutputMuteOwner { "session:B" } };
    insertState(shared);
    auto gone = savedState("GoneDevice", Recovery::mute(false), 77);
    gone.owners = { SystemOutputMuteOwner { "session:A" } };
    insertState(gone);

    call<void>([](CoreAudioService& s) { return s.prepareSystemOutputForShutdown(); });

    // The value saved before the first owner muted is back; the absent device's value, which was
    // only in memory, is now in the journal for the next process, ownerless.
    EXPECT_EQ(storedVolume(speakers), 0.6f);
    EXPECT_EQ(journalUIDs(), std::vector<std::string> { "GoneDevice" });
    EXPECT_EQ(ledgerUIDs(), std::vector<std::string> { "GoneDevice" });
    EXPECT_FALSE(Access::ledger(*service).hasActiveOwners());
    EXPECT_TRUE(logLines().empty());

    // A second preparation finds nothing more to write.
    auto writes = model->writes().size();
    call<void>([](CoreAudioService& s) { return s.prepareSystemOutputForShutdown(); });
    EXPECT_EQ(model->writes().size(), writes);
    EXPECT_EQ(journalUIDs(), std::vector<std::string> { "GoneDevice" });
}

TEST_F(CoreAudioServicePendingRestoresTest, ShutdownWithAJournalThatFailedToLoadRestoresButNeverWritesIt)
{
    writeJournalText("not a journal");
    makeService();
    setVolume(speakers, 0);
    auto held = savedState(speakersUID, Recovery::volume(0.6f), speakers);
    held.owners = { SystemOutputMuteOwner { "session:A" } };
    insertState(held);

    call<void>([](CoreAudioService& s) { return s.prepareSystemOutputForShutdown(); });

    EXPECT_EQ(logLines(), std::vector<std::string> { "[CoreAudio] event=output_shutdown_journal_sync_failed error=[omitted]" });
    EXPECT_EQ(storedVolume(speakers), 0.6f);
    // The removal needs a healthy journal, so the state stays, ownerless, and the file is untouched.
    EXPECT_EQ(ledgerUIDs(), std::vector<std::string> { speakersUID });
    EXPECT_FALSE(Access::ledger(*service).hasActiveOwners());
    EXPECT_EQ(journalText(), "not a journal");
}

TEST_F(CoreAudioServicePendingRestoresTest, StateWhoseRemovalCannotBeWrittenStaysInMemoryAndInTheJournalReplay)
{
    writeJournal({ savedState(speakersUID, Recovery::volume(0.5f)) });
    makeService();
    // The journal can no longer be replaced: a folder now stands where the file was.
    std::filesystem::remove(journal);
    std::filesystem::create_directory(journal);

    call<void>([](CoreAudioService& s) { return s.recoverPersistedSystemOutputAfterLaunch(); });

    // The device showed its saved value, but the removal failed: the state and its replay mark
    // stay, nothing is reported as dropped, and the retry will try again.
    EXPECT_TRUE(model->writes().empty());
    EXPECT_EQ(ledgerUIDs(), std::vector<std::string> { speakersUID });
    EXPECT_TRUE(Access::startupReplayUIDs(*service).contains(speakersUID));
    EXPECT_TRUE(diagnostics->empty());
    EXPECT_EQ(logLines(), std::vector<std::string> { "[CoreAudio] event=output_recovery_journal_replay entries=[omitted]" });
    EXPECT_TRUE(Access::hasPendingRestoreTask(*service));
}

// Writers killed between creating and renaming a journal temporary leave it behind; the next
// process removes them once it holds the journal's lease, and nothing else.
TEST_F(CoreAudioServicePendingRestoresTest, TemporariesOfKilledJournalWritersGoOnceTheLeaseIsHeld)
{
    namespace fs = std::filesystem;
    writeJournal({ savedState("GoneDevice", Recovery::volume(0.5f)) });
    const auto folder = journal.parent_path();
    const auto name = journal.filename().string();
    auto temporary = [&](const std::string& pid) {
        return "." + name + "." + pid + "." + platform::UUID::generate().uuidString() + ".tmp";
    };
    const std::vector<std::string> leftovers = { temporary("1"), temporary(std::to_string(::getpid() + 1)) };
    const std::vector<std::string> kept = {
        temporary(std::to_string(::getpid())), // a write of this process, in flight
        "." + name + ".12.not-a-uuid.tmp",
        "." + name + ".x12." + platform::UUID::generate().uuidString() + ".tmp",
        ".other.json.12." + platform::UUID::generate().uuidString() + ".tmp",
        name + ".12." + platform::UUID::generate().uuidString() + ".tmp",
    };
    for (const auto& file : leftovers)
        writeText(folder / file, "{");
    for (const auto& file : kept)
        writeText(folder / file, "{");
    // Look-alikes that are not plain files: a folder, and a link to a file outside.
    const auto lookAlikeFolder = folder / temporary("13");
    fs::create_directory(lookAlikeFolder);
    const auto outside = journal.parent_path().parent_path() / "outside.json";
    writeText(outside, "keep");
    const auto link = folder / temporary("14");
    fs::create_symlink(outside, link);

    {
        // Without the lease nothing is touched: the holder may be writing right now.
        LockHolderProcess holder(SystemOutputRecoveryJournalLease::lockURL(journal));
        makeService();
        for (const auto& file : leftovers)
            EXPECT_TRUE(fs::exists(folder / file)) << file;
    }
    service.reset();
    makeService();
    for (const auto& file : leftovers)
        EXPECT_FALSE(fs::exists(folder / file)) << file;
    for (const auto& file : kept)
        EXPECT_TRUE(fs::exists(folder / file)) << file;
    EXPECT_TRUE(fs::is_directory(lookAlikeFolder));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(readText(outside), "keep");
    EXPECT_EQ(ledgerUIDs(), std::vector<std::string> { "GoneDevice" });
}
