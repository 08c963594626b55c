/*
 * Checks the service's table of prepared players: how preloading fills it, how a changed file or
 * output makes its entries unusable, how a silent prime and a replenish treat it, and how long the
 * settle wait lasts. A player can be reused while its file is unchanged and its route generation
 * is current; a boundary change counted by the monitor leads to a higher generation and drops the
 * players. The tests make calls on the service through helpers that drive the scheduler, then
 * compare the table, the scripted players and the reported events.
 */
#include "DictationCore/Runner/DictationCuePlaybackService.h"

#include "CuePlaybackTestSupport.h"

#include "Platform/Async/Executors.h"
#include "Platform/Async/Task.h"

#include <filesystem>

using namespace orvek;
using namespace orvek::platform;
using namespace std::chrono_literals;

namespace {

class DictationCuePlaybackServiceTest : public orvek::testing::CuePlaybackFixture {
protected:
    std::filesystem::path start = writeCue("dictation_start.caf");
    std::filesystem::path stop = writeCue("dictation_stop.caf", "another cue sound");

    // The pointer leads into the service's table, so ask again after a call that may replace or
    // drop the entry.
    const DictationCuePlaybackService::PreparedCue* prepared(const std::filesystem::path& path)
    {
        auto& table = Access::preparedCueByPath(*service);
        auto found = table.find(path.string());
        return found == table.end() ? nullptr : &found->second;
    }

    bool prime(const std::filesystem::path& path)
    {
        return orvek::testing::runActorMember<bool>(scheduler, service, [path](auto& s) { return s.prime(path, "trace"); });
    }
};

} // namespace

TEST_F(DictationCuePlaybackServiceTest, PreloadPreparesEachDistinctPathOnceAndThenHitsTheCache)
{
    // The repeated path counts once, so three paths make two requests.
    auto report = preload({ start, stop, start });
    EXPECT_EQ(report.requestedCount, 2);
    EXPECT_EQ(report.preparedCount, 2);
    EXPECT_EQ(report.cacheHitCount, 0);
    EXPECT_TRUE(report.failures.empty());
    ASSERT_EQ(players.size(), 2u);
    ASSERT_TRUE(prepared(start));
    EXPECT_EQ(prepared(start)->player, players[0]);
    // The ready state in which a prepared player waits: cue volume, metering on for the later
    // check of the peak, no looping. A prime, successful or not, has to bring the volume and the
    // metering back.
    EXPECT_EQ(players[0]->volume(), 0.175f);
    EXPECT_TRUE(players[0]->isMeteringEnabled());
    EXPECT_EQ(players[0]->numberOfLoops(), 0);
    auto completed = eventsNamed("dictation_cue_preload_completed");
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_EQ(completed[0].level, "info");
    EXPECT_EQ(completed[0].fields.at("physicalOutputBoundaryMonitoring"), "true");

    report = preload({ start, stop });
    EXPECT_EQ(report.cacheHitCount, 2);
    EXPECT_EQ(players.size(), 2u) << "nothing rebuilt";
}

TEST_F(DictationCuePlaybackServiceTest, PreloadFailuresAreListedAndReportedAsErrors)
{
    auto empty = writeCue("empty.caf", "");
    auto directory = folder / "folder.caf";
    std::filesystem::create_directory(directory);
    auto missing = folder / "missing.caf";
    // Takes effect for zero.caf alone: the other three files fail on their own errors before a
    // player's duration matters.
    nextScript.duration = 0;
    auto silent = writeCue("zero.caf");

    // Even an empty request is reported at error level, not as a trivial success.
    auto report = preload({});
    EXPECT_EQ(report.requestedCount, 0);
    EXPECT_EQ(eventsNamed("dictation_cue_preload_completed").back().level, "error");

    report = preload({ empty, directory, missing, silent });
    EXPECT_EQ(report.requestedCount, 4);
    EXPECT_EQ(report.preparedCount, 0);
    EXPECT_EQ(report.failures.at(empty.string()), "Dictation cue is unavailable at " + empty.string() + ": file is empty");
    EXPECT_EQ(report.failures.at(directory.string()),
        "Dictation cue is unavailable at " + directory.string() + ": path is not a regular file");
    EXPECT_TRUE(report.failures.contains(missing.string())) << "the file system's own error";
    EXPECT_EQ(report.failures.at(silent.string()), "Dictation cue playback did not start for " + silent.string()
            + ": AVAudioPlayer could not prepare the decoded asset");
    EXPECT_EQ(eventsNamed("dictation_cue_preload_completed").back().level, "error");
    EXPECT_TRUE(Access::preparedCueByPath(*service).empty());
    EXPECT_TRUE(Access::audioDataByPath(*service).contains(silent.string())) << "the bytes read stay cached";
}

TEST_F(DictationCuePlaybackServiceTest, ATouchedFileIsReadAgainAndRebuilt)
{
    preload({ start });
    // Setting the time explicitly changes nothing but the timestamp; the same bytes and size still
    // cost the player its place. Rewriting the file could land in the same clock tick and leave
    // the time as it was.
    auto touched = std::filesystem::last_write_time(start) + 1s;
    std::filesystem::last_write_time(start, touched);

    auto report = preload({ start });
    EXPECT_EQ(report.cacheHitCount, 0);
    ASSERT_EQ(players.size(), 2u);
    EXPECT_EQ(prepared(start)->player, players[1]);
}

TEST_F(DictationCuePlaybackServiceTest, AnOutputChangeDropsEveryPreparedPlayer)
{
    preload({ start, stop });
    auto routeGeneration = Access::outputRouteGeneration(*service);
    model->fireChange(audioSystemObject, { { AudioSelector::defaultOutputDevice, AudioScope::global, 0 } });
    // Runs the queued callback, so the monitor has counted the change before the next preload
    // looks.
    scheduler.runUntilIdle();

    auto report = preload({ start });
    EXPECT_EQ(report.cacheHitCount, 0);
    EXPECT_EQ(Access::outputRouteGeneration(*service), routeGeneration + 1);
    EXPECT_TRUE(prepared(start));
    EXPECT_FALSE(prepared(stop)) << "dropped with the invalidation";
}

TEST_F(DictationCuePlaybackServiceTest, ABoundaryChangeDuringPreparationInterruptsAndInvalidatesTheRoute)
{
    preload({});
    // The hook runs once the player is built but before the service accepts it. Draining the
    // callbacks makes the change count at that very moment, so the preparation can still see it
    // and give up.
    onPlayerMade = [this] {
        model->fireChange(audioSystemObject, { { AudioSelector::defaultOutputDevice, AudioScope::global, 0 } });
        (void)service->physicalOutputBoundaryMonitor()->generationAfterDrainingCallbacks();
    };
    auto report = preload({ start });
    EXPECT_EQ(report.failures.at(start.string()), "Dictation cue playback was interrupted for " + start.string() + ".");
    // The half-prepared player is stopped and discarded, not kept for an output that may be gone.
    EXPECT_EQ(players.at(0)->stopCount(), 1);
    EXPECT_EQ(Access::outputRouteGeneration(*service), 1u);
    EXPECT_EQ(eventsNamed("dictation_cue_output_route_invalidated").size(), 1u);
    EXPECT_FALSE(prepared(start));
}

TEST_F(DictationCuePlaybackServiceTest, PrimeRunsThePlayerSilentlyAndLeavesItReady)
{
    // A player put in the active slot by hand makes the service see a cue in progress; prime then
    // returns false before it builds anything.
    auto busy = std::make_shared<ScriptedAudioPlayer>(Script {}, scheduler.clock());
    onActor([&](auto& s) { return Access::activePlayer(s) = busy; });
    EXPECT_FALSE(prime(start)) << "a cue is playing";
    EXPECT_TRUE(players.empty());
    onActor([&](auto& s) { return Access::activePlayer(s) = nullptr; });

    EXPECT_TRUE(prime(start));
    ASSERT_EQ(players.size(), 1u);
    auto& player = *players[0];
    EXPECT_EQ(player.playCount(), 1);
    EXPECT_EQ(player.pauseCount(), 1);
    EXPECT_FALSE(player.isPlaying());
    EXPECT_EQ(player.currentTime(), 0);
    EXPECT_EQ(player.volume(), 0.175f);
    EXPECT_TRUE(player.isMeteringEnabled());
    EXPECT_EQ(player.delegate(), nullptr);
    EXPECT_EQ(eventsNamed("dictation_cue_output_primed").size(), 1u);
    // The prime leaves the player in the table, rewound and at cue volume, where a real play would
    // have consumed it.
    EXPECT_EQ(preload({ start }).cacheHitCount, 1);
}

TEST_F(DictationCuePlaybackServiceTest, AFailedPrimeRestoresTheReadyState)
{
    struct Case {
        const char* name;
        Script script;
        std::string reason;
    };
    const Case cases[] = {
        { "play refused", { .play = ScriptedAudioPlayer::PlayAnswer::refuses },
            "AVAudioPlayer rejected silent output prime" },
        { "play raised", { .play = ScriptedAudioPlayer::PlayAnswer::raises }, "AVAudioPlayer.play raised an exception" },
        { "pause raised", { .pauseRaises = true, .raisedReason = "paused badly" }, "paused badly" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        // A new file name in each round forces a new player, which picks up this case's script and
        // is players.back() below.
        nextScript = c.script;
        auto path = writeCue(std::string(c.name) + ".caf");
        EXPECT_FALSE(prime(path));
        auto failed = eventsNamed("dictation_cue_output_prime_failed");
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_EQ(failed[0].level, "warning");
        EXPECT_EQ(failed[0].fields.at("error"), "Dictation cue playback did not start for " + path.string() + ": " + c.reason);
        EXPECT_EQ(players.back()->volume(), 0.175f);
        EXPECT_TRUE(players.back()->isMeteringEnabled());
    }
}

TEST_F(DictationCuePlaybackServiceTest, ReplenishRebuildsEveryCachedPathAfterAnInvalidation)
{
    orvek::testing::runActorMember<void>(
        scheduler, service, [](auto& s) { return s.replenishConsumedPlayersAfterStableRoute("trace"); });
    EXPECT_TRUE(events.empty()) << "nothing cached, nothing reported";

    preload({ start, stop });
    orvek::testing::runActorMember<void>(
        scheduler, service, [](auto& s) { return s.replenishConsumedPlayersAfterStableRoute("trace"); });
    // Both players were still valid, yet both are built anew: replenishing invalidates first,
    // which raises the route generation.
    EXPECT_EQ(players.size(), 4u);
    // 1, not 2: the earlier call with an empty cache did not invalidate anything.
    EXPECT_EQ(Access::outputRouteGeneration(*service), 1u);
    EXPECT_EQ(prepared(start)->outputRouteGeneration, 1u);
    EXPECT_EQ(prepared(stop)->outputRouteGeneration, 1u);
    EXPECT_EQ(eventsNamed("dictation_cue_players_replenished").at(0).fields.at("preparedCount"), "2");

    // The service still knows the path after its file is gone, so the rebuild is tried and fails.
    std::filesystem::remove(stop);
    orvek::testing::runActorMember<void>(
        scheduler, service, [](auto& s) { return s.replenishConsumedPlayersAfterStableRoute("trace"); });
    EXPECT_EQ(eventsNamed("dictation_cue_player_replenish_failed").size(), 1u);
}

TEST_F(DictationCuePlaybackServiceTest, AnInterruptWithNothingActiveChangesNothing)
{
    auto before = Access::activeGeneration(*service);
    onActor([](auto& s) {
        s.interruptActivePlayback("trace");
        return 0;
    });
    EXPECT_EQ(Access::activeGeneration(*service), before);
    EXPECT_TRUE(events.empty());
}

TEST_F(DictationCuePlaybackServiceTest, TheSettleWaitIsTheDrainClampedTo250Ms)
{
    // 96000 frames at 48 kHz are 2000 ms by themselves, so the estimate sits at its cap; the
    // settle wait then cuts that to 250. Both numbers appear in the event below.
    model->setProperty(speakers, { AudioSelector::latency, AudioScope::output, 0 }, std::uint32_t { 96000 });
    auto task = Task<void>::spawn(mainExecutor(), [this]() -> Awaitable<void> {
        auto wait = [](DictationCuePlaybackService& s) { return s.waitForRestoredOutputToBecomeAudible("t", "s"); };
        co_await enter(service, wait);
    });
    scheduler.advance(249ms);
    EXPECT_FALSE(task.isFinished());
    scheduler.advance(1ms);
    EXPECT_TRUE(task.isFinished());
    auto started = eventsNamed("dictation_cue_restored_output_settle_started").at(0);
    EXPECT_EQ(started.fields.at("settleMs"), "250");
    EXPECT_EQ(started.fields.at("reportedPhysicalDrainMs"), "2000");
    EXPECT_EQ(started.fields.at("sampleRate"), "48000.0");
    EXPECT_EQ(eventsNamed("dictation_cue_restored_output_settle_completed").size(), 1u);
}

TEST(DictationCuePlaybackServiceMillisecondsTest, HalvesRoundAwayFromZero)
{
    EXPECT_EQ(millisecondsRounded(1500us), 2);
    EXPECT_EQ(millisecondsRounded(1499us), 1);
    // Adding a half and rounding down would give -1 here.
    EXPECT_EQ(millisecondsRounded(-1500us), -2);
}
