#include "DictationCore/CoreAudioService.h"

#include "ActorTestCalls.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TestScheduler.h"
#include "Platform/AudioHardware/AudioHardwareModel.h"
#include "Platform/Log/LogRecorder.h"
#include "RecoveryJournalTestSupport.h"
#include "SystemOutputTestSupport.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace orvek {

// Reaches the restore steps and the state they change.
struct CoreAudioServiceRestoreTestAccess {
    static bool discard(CoreAudioService& service, const SystemOutputMuteRecoveryState& state,
        const SystemOutputDeviceIdentity& device)
    {
        return service.discardStartupReplayIfSavedTargetAlreadyRestored(state, device);
    }
    static void remove(CoreAudioService& service, const SystemOutputMuteRecoveryState& state)
    {
        service.removeRecoveryStateAfterVerifiedRestore(state);
    }
    static SystemOutputMuteRecoveryLedger& ledger(CoreAudioService& service) { return service.m_muteLedger; }
    static const std::set<std::string>& startupReplayUIDs(const CoreAudioService& service)
    {
        return service.m_startupReplayUIDs;
    }
};

} // namespace orvek

using namespace orvek;
using namespace std::chrono_literals;
using orvek::testing::caughtCoreAudioError;
using orvek::testing::muteAddress;
using orvek::testing::volumeAddress;
using platform::AudioHardwareModel;
using platform::AudioObjectID;
using platform::fourCC;
using Access = CoreAudioServiceRestoreTestAccess;

namespace {

constexpr const char* speakersUID = "BuiltInSpeakerDevice";

// A service on the hardware model in virtual time, whose journal an earlier process left with the
// speakers' saved volume 0.5 and a headset's saved mute. The output operations' sleeps move the
// virtual clock.
class CoreAudioServiceRestoreTest : public ::testing::Test {
protected:
    CoreAudioServiceRestoreTest()
    {
        static int testNumber = 0;
        scheduler.clock()->setDate(platform::Date { 2'500'000'000.0 + 86400.0 * ++testNumber });
        platform::setDefaultSystemLog(log);
        ActionSkillAudioDiagnostics::configure(
            [this](const ActionSkillAudioDiagnosticEvent& event) { events.push_back(event); });
        speakers = model->addDevice({ .uid = speakersUID,
            .name = "Built-in Speakers",
            .outputStreams = { { 2, fourCC("spkr") } },
            .volume = 0.5f,
            .muted = false });
        model->setDefaultOutputDevice(speakers);
    }
    ~CoreAudioServiceRestoreTest() override
    {
        ActionSkillAudioDiagnostics::configure({});
        platform::setDefaultSystemLog(nullptr);
    }

    SystemOutputMuteRecoveryState savedSpeakers() const
    {
        return { speakersUID, speakers, SystemOutputMuteRecovery::volume(0.5f), {} };
    }
    static SystemOutputMuteRecoveryState savedHeadset()
    {
        return { "HeadsetDevice", 61, SystemOutputMuteRecovery::mute(false), {} };
    }

    void writeEarlierJournal()
    {
        SystemOutputMuteRecoveryLedger earlier;
        earlier.statesByUID.insert_or_assign(speakersUID, savedSpeakers());
        earlier.statesByUID.insert_or_assign("HeadsetDevice", savedHeadset());
        SystemOutputRecoveryJournalStore { journal }.persist(earlier);
    }

    void makeService()
    {
        auto clock = scheduler.clock();
        CoreAudioService::Environment environment { model, model->serviceResolver(), clock,
            { clock, [clock](std::chrono::microseconds delay) { clock->advance(delay); } } };
        environment.outputSleep = [clock](std::chrono::microseconds delay) { clock->advance(delay); };
        service = CoreAudioService::create(journal, environment);
    }

    // Runs `body` on the service's executor to its end.
    template <typename Body> void onActor(Body body)
    {
        orvek::testing::runOnActor(scheduler, service, body);
    }

    SystemOutputMuteRecoveryLedger journalContent() const { return SystemOutputRecoveryJournalStore { journal }.load(); }
    std::string journalBytes() const
    {
        std::ifstream file(journal, std::ios::binary);
        std::ostringstream bytes;
        bytes << file.rdbuf();
        return bytes.str();
    }
    std::chrono::nanoseconds now() const { return scheduler.clock()->now(platform::ClockKind::continuous); }
    bool logged(const std::string& line) const
    {
        for (const auto& entry : log->entries()) {
            if (entry.message == line)
                return true;
        }
        return false;
    }

    platform::TestScheduler scheduler;
    std::shared_ptr<platform::LogRecorder> log = std::make_shared<platform::LogRecorder>();
    std::shared_ptr<AudioHardwareModel> model = std::make_shared<AudioHardwareModel>(scheduler.clock());
    orvek::testing::TemporaryFolder folder;
    std::filesystem::path journal = folder.path() / "App Runtime" / "State" / "action_skill_output_recovery.json";
    std::shared_ptr<CoreAudioService> service;
    std::vector<ActionSkillAudioDiagnosticEvent> events;
    AudioObjectID speakers = 0;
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

    bool dropped = false;
    onActor([&](CoreAudioService& s) { dropped = Access::discard(s, savedSpeakers(), { speakers, speakersUID }); });

    EXPECT_TRUE(dropped);
    EXPECT_TRUE(model->writes().empty());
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
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, "system_output_replay_saved_target_already_restored");
    EXPECT_EQ(events[0].level, "info");
}

TEST_F(CoreAudioServiceRestoreTest, AReplayedStateTheDeviceDoesNotShowStays)
{
    writeEarlierJournal();
    makeService();
    auto before = journalBytes();
    model->scriptReads(speakers, volumeAddress, { AudioHardwareModel::ScriptedRead::of(0.0f) });
    auto begin = now();

    bool dropped = true;
    onActor([&](CoreAudioService& s) { dropped = Access::discard(s, savedSpeakers(), { speakers, speakersUID }); });

    EXPECT_FALSE(dropped);
    // The first read-back already disagreed.
    EXPECT_EQ(now(), begin);
    EXPECT_EQ(journalBytes(), before);
    onActor([&](CoreAudioService& s) {
        EXPECT_TRUE(Access::ledger(s).statesByUID.contains(speakersUID));
        EXPECT_TRUE(Access::startupReplayUIDs(s).contains(speakersUID));
    });
    EXPECT_TRUE(events.empty());
}

TEST_F(CoreAudioServiceRestoreTest, OnlyStatesOfAnEarlierProcessAreConsideredAndReadErrorsAreThrown)
{
    makeService();
    // A state of this process (not in the startup replay set) is never looked at.
    auto own = savedSpeakers();
    own.owners.insert({ "session:A" });
    bool dropped = true;
    onActor([&](CoreAudioService& s) {
        Access::ledger(s).statesByUID.insert_or_assign(speakersUID, own);
        dropped = Access::discard(s, own, { speakers, speakersUID });
    });
    EXPECT_FALSE(dropped);
    EXPECT_TRUE(model->reads().empty());

    writeEarlierJournal();
    makeService();
    model->injectStatus({ .call = AudioHardwareModel::Call::serviceGetPropertyData, .status = -50, .times = 1 });
    std::optional<CoreAudioError> error;
    onActor([&](CoreAudioService& s) {
        error = caughtCoreAudioError([&] { static_cast<void>(Access::discard(s, savedSpeakers(), { speakers, speakersUID })); });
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
        Access::remove(s, savedSpeakers());
        EXPECT_FALSE(Access::ledger(s).statesByUID.contains(speakersUID));
        EXPECT_EQ(Access::startupReplayUIDs(s), (std::set<std::string> { "HeadsetDevice" }));
    });
    auto stored = journalContent();
    ASSERT_EQ(stored.statesByUID.size(), 1u);
    EXPECT_EQ(stored.statesByUID.at("HeadsetDevice").lastKnownDeviceID, 77u);

    // Removing a state that is no longer there writes the journal unchanged.
    onActor([&](CoreAudioService& s) { Access::remove(s, savedSpeakers()); });
    EXPECT_EQ(journalContent().statesByUID.size(), 1u);
}

TEST_F(CoreAudioServiceRestoreTest, AFailedJournalWriteKeepsTheStateInTheJournalAndInMemory)
{
    writeEarlierJournal();
    makeService();
    // The journal's name now belongs to a folder, so the new journal cannot be moved into place.
    std::filesystem::remove(journal);
    std::filesystem::create_directory(journal);

    std::optional<CoreAudioError> error;
    onActor([&](CoreAudioService& s) {
        error = caughtCoreAudioError([&] { Access::remove(s, savedSpeakers()); });
        EXPECT_TRUE(Access::ledger(s).statesByUID.contains(speakersUID));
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
    std::filesystem::create_directories(journal.parent_path());
    std::ofstream(journal) << "{\"entries\":[],\"version\":3}";
    auto before = journalBytes();
    makeService();

    std::optional<CoreAudioError> error;
    onActor([&](CoreAudioService& s) { error = caughtCoreAudioError([&] { Access::remove(s, savedSpeakers()); }); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), CoreAudioError::Kind::recoveryJournalFailed);
    EXPECT_EQ(error->reason(),
        "existing recovery data is unavailable and was preserved: Unsupported output recovery journal version 3.");
    EXPECT_EQ(journalBytes(), before);
}
