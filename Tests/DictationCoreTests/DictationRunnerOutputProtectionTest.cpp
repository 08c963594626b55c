/*
 * Runs a runner's output muting, restoring and end cue one operation at a time, and judges them by
 * the events emitted, the writes made to the modelled audio device and the runner's own flags. An
 * operation is spawned on the runner, and the scheduler's virtual time has to be advanced before a
 * result that depends on pauses or playback can be read. A second fixture drives the mute
 * continuity guard alone: routes go in through cover, muting starts to follow them after begin,
 * and endAndDrain closes the guard. Events pile up in one list per test, so a test that compares
 * exact lists or timings clears it after its set-up.
 */
#include "DictationCore/Runner/DictationRunner.h"

#include "DictationRunnerTestSupport.h"

#include <gtest/gtest.h>

using namespace orvek;
using namespace std::chrono_literals;
using orvek::testing::RecordedRunnerEvent;
using platform::Awaitable;
using platform::Task;

namespace {

// Adds shortcuts that run one output operation and hand back its answer. Muting is switched on per
// runner and not in the fixture, because the first test needs runners that have it off.
class DictationRunnerOutputProtectionTest : public orvek::testing::DictationRunnerFixture {
public:
    std::shared_ptr<Runner> makeMutingRunner()
    {
        // An end cue file is always supplied, so a cue that does not sound in these tests was held
        // back by the output's state and not by a lacking file.
        return makeRunner([this](Runner::Arguments& arguments) {
            arguments.shouldMuteSystemOutput = true;
            arguments.endCueURL = writeCue("dictation_stop.caf");
        });
    }
    // With forceVerification the service is asked even if the runner owns no mute; without it such
    // a restore is skipped and still answers true. Tests in which attempts pause spawn the
    // operation themselves and advance the time.
    bool restore(const std::shared_ptr<Runner>& runner, bool forceVerification = false)
    {
        return onRunner<bool>(runner, [forceVerification](Runner& r) {
            return Access::restoreSystemOutputIfNeeded(r, "test", false, forceVerification);
        });
    }
    bool muteFromRunner(const std::shared_ptr<Runner>& runner)
    {
        return onRunner<bool>(runner, [](Runner& r) { return Access::muteCurrentSystemOutput(r, "test"); });
    }
    // The argument tells the runner whether the output is audible again. The answer holds whether
    // the cue played, then whether the output counts as restored. Five seconds are ample for the
    // cue and must pass before the result is read.
    std::pair<bool, bool> endCue(const std::shared_ptr<Runner>& runner, bool outputRestored)
    {
        auto task = spawnOnRunner<std::pair<bool, bool>>(runner, [outputRestored](Runner& r) {
            return Access::playClaimedEndCue(r, outputRestored, "test");
        });
        scheduler.advance(5s);
        return task.result();
    }
    // Fields are text, and at() throws when elapsedMs is absent. The guard's route boundary event
    // has no such field, so this must not be used on it.
    double elapsed(const RecordedRunnerEvent& event) const { return std::stod(event.fields.at("elapsedMs")); }
    // The elapsed time of each event of the name, in order.
    std::vector<double> times(const std::string& name) const
    {
        std::vector<double> found;
        for (const auto& event : runnerEvents(name))
            found.push_back(elapsed(event));
        return found;
    }
};

// With the setting off (the application's path) every operation answers at once as if the output
// were restored, and only the end cue does real work.
TEST_F(DictationRunnerOutputProtectionTest, WithMutingOffEveryOperationAnswersWithoutTouchingTheOutput)
{
    // Every answer is turned into text so that plain flags, an optional outcome and a pair fit one
    // table. The events are the complete expected list in order; an empty list means the operation
    // must stay silent.
    struct Row {
        const char* name;
        std::function<Awaitable<std::string>(Runner&)> call;
        std::string result;
        std::vector<std::string> events;
    };
    auto text = [](bool value) { return std::string(value ? "true" : "false"); };
    const std::vector<Row> rows = {
        { "per-owner restore", [text](Runner& r) -> Awaitable<std::string> {
             co_return text(co_await Access::restoreSystemOutputIfNeeded(r, "c", false, false)); }, "true", {} },
        { "forced per-owner restore", [text](Runner& r) -> Awaitable<std::string> {
             co_return text(co_await Access::restoreSystemOutputIfNeeded(r, "c", false, true)); }, "true", {} },
        { "all-profile restore", [text](Runner& r) -> Awaitable<std::string> {
             co_return text(co_await Access::restoreAllOwnedSystemOutputsForStopIfNeeded(r, "c")); },
            "true", { "stop_all_output_restore_skipped" } },
        { "read-only commit", [](Runner& r) -> Awaitable<std::string> {
             // An absent outcome would read "none". The expected "restored 0" says that the active
             // default output counts as restored and that no recovery is pending.
             auto outcome = co_await Access::finalizeFastRestoredSystemOutputs(r, "c");
             co_return outcome ? (outcome->activeDefaultRestored ? "restored " : "muted ") + std::to_string(outcome->pendingRecoveries) : "none"; },
            "restored 0", {} },
        { "runtime check", [text](Runner& r) -> Awaitable<std::string> {
             co_return text(co_await Access::verifyRuntimeSystemOutputMute(r, "c")); },
            "true", { "system_output_runtime_mute_skipped" } },
        { "mute", [text](Runner& r) -> Awaitable<std::string> {
             co_return text(co_await Access::muteCurrentSystemOutput(r, "c")); }, "true", { "system_output_mute_skipped" } },
        { "end cue with the output reported muted", [text](Runner& r) -> Awaitable<std::string> {
             // The call claims the output is still muted, yet the expected answer is "true true":
             // with muting off that claim does not hold the cue back. A muting runner given the
             // same argument refuses to play.
             auto [played, restored] = co_await Access::playClaimedEndCue(r, false, "c");
             co_return text(played) + " " + text(restored); },
            "true true", { "end_cue_immediate_attempt_begin", "end_cue_immediate_playback_verified" } },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows share the fixture's event list, so a leftover from the previous row would break
        // the exact comparison below.
        events->clear();
        auto runner = makeRunner([this](Runner::Arguments& arguments) { arguments.endCueURL = writeCue("dictation_stop.caf"); });
        // Copied so that the spawned lambda carries its own callable and not a reference to the
        // loop variable.
        auto call = row.call;
        auto task = spawnOnRunner<std::string>(runner, [call](Runner& r) { return call(r); });
        scheduler.advance(5s);
        EXPECT_EQ(task.result(), row.result);
        EXPECT_EQ(runnerEventNames(), row.events);
        EXPECT_TRUE(model->writes().empty());
        // The skip events must say why they skipped: "mute_disabled" for the all-profile restore,
        // "disabled" for the runtime check and the mute. The end cue row is left out because it
        // does real work, and silent rows have no event to inspect.
        if (!row.events.empty() && row.events.front() != "end_cue_immediate_attempt_begin") {
            EXPECT_EQ(runnerEvents(row.events.front()).front().fields.at("reason"),
                row.events.front() == "stop_all_output_restore_skipped" ? "mute_disabled" : "disabled");
        }
    }
}

// Two owners mute the same output, so the runner cannot make it audible by giving up its own
// share. Blocked results are retried at once, unlike thrown errors, which are spaced by a pause.
TEST_F(DictationRunnerOutputProtectionTest, ARestoreBlockedByAnotherOwnerTriesThreeTimesBackToBack)
{
    auto runner = makeMutingRunner();
    ASSERT_TRUE(mute("other"));
    ASSERT_TRUE(muteFromRunner(runner));
    // Drops what the muting emitted, so that the times gathered below belong to the restore alone.
    events->clear();
    EXPECT_FALSE(restore(runner));
    auto blocked = times("system_output_restore_blocked");
    auto attempts = times("system_output_restore_attempt");
    ASSERT_EQ(blocked.size(), 3u);
    ASSERT_EQ(attempts.size(), 3u);
    // Time moves only with the scheduler, so equal stamps prove that nothing waited: the second
    // attempt starts at the moment of the first blocked result, the third at that of the second.
    EXPECT_EQ(attempts[1], blocked[0]) << "no pause after a blocked result";
    EXPECT_EQ(attempts[2], blocked[1]);
    withRunner(runner, [](Runner& r) {
        // The two flags part here. The output is still silent because of the other owner, while
        // the runner has nothing of its own left to give back.
        EXPECT_TRUE(Access::activeSystemOutputIsMuted(r));
        EXPECT_FALSE(Access::outputMuteOwnerMayHaveLeases(r));
    });
}

TEST_F(DictationRunnerOutputProtectionTest, ARestoreThatThrowsPausesEightyMillisecondsBetweenItsThreeAttempts)
{
    // A journal that cannot be read makes every restore of the service fail.
    writeJournalText("not a journal");
    // Made once the damaged journal is in place and before the runner, so that the restores below
    // meet the failure.
    makeService();
    auto runner = makeMutingRunner();
    // The restore is forced because this runner has muted nothing, and an unforced one would be
    // skipped before reaching the service. It is spawned so that time can pass: two pauses of 80
    // ms make 160 ms, far below the five seconds allowed.
    auto task = spawnOnRunner<bool>(runner, [](Runner& r) { return Access::restoreSystemOutputIfNeeded(r, "test", false, true); });
    scheduler.advance(5s);
    EXPECT_FALSE(task.result());
    auto failed = times("system_output_restore_failed");
    auto attempts = times("system_output_restore_attempt");
    ASSERT_EQ(failed.size(), 3u);
    ASSERT_EQ(attempts.size(), 3u);
    // Measured from a failure to the following attempt, not from attempt to attempt, so time spent
    // inside a failing call would not count towards the pause.
    EXPECT_DOUBLE_EQ(attempts[1] - failed[0], 80.0);
    EXPECT_DOUBLE_EQ(attempts[2] - failed[1], 80.0);
    // A restore that could not be verified leaves the output marked as muted, although this runner
    // never muted it. Later steps then cannot mistake the unknown state for an audible output.
    withRunner(runner, [](Runner& r) { EXPECT_TRUE(Access::activeSystemOutputIsMuted(r)); });
}

// Both restores answer true, so the answer alone cannot tell whether the service was consulted;
// the events can. The plain one stops at the skip, the forced one makes a single attempt and
// verifies it.
TEST_F(DictationRunnerOutputProtectionTest, OnlyAForcedRestoreCallsTheServiceWhenNothingIsOwned)
{
    auto runner = makeMutingRunner();
    EXPECT_TRUE(restore(runner));
    EXPECT_EQ(runnerEventNames(), (std::vector<std::string> { "system_output_restore_skipped" }));
    events->clear();
    EXPECT_TRUE(restore(runner, true));
    EXPECT_EQ(runnerEventNames(), (std::vector<std::string> { "system_output_restore_attempt", "system_output_restore_verified" }));
}

TEST_F(DictationRunnerOutputProtectionTest, NoRestoreWritesWhileTheEndCueIsScheduled)
{
    auto runner = makeMutingRunner();
    auto cue = spawnOnRunner<std::pair<bool, bool>>(runner, [](Runner& r) { return Access::playClaimedEndCue(r, true, "test"); });
    // Long enough for the cue to be under way and too short for it to finish, which the next check
    // confirms.
    scheduler.advance(50ms);
    ASSERT_FALSE(cue.isFinished());
    // Separates writes made before the cue from those of the restore, which must make none.
    model->clearWrites();
    auto during = spawnOnRunner<bool>(runner, [](Runner& r) { return Access::restoreSystemOutputIfNeeded(r, "cancel", false, false); });
    scheduler.runUntilIdle();
    ASSERT_TRUE(during.isFinished());
    // The refused restore answers false and not true, so its caller cannot take the output as
    // restored on the strength of this call.
    EXPECT_FALSE(during.result());
    EXPECT_EQ(runnerEvents("system_output_restore_skipped_after_final_cue").size(), 1u);
    EXPECT_TRUE(model->writes().empty());

    // Lets the cue finish. The block on restores ends with the cue call, so the forced restore
    // further down reaches the service again.
    scheduler.advance(5s);
    EXPECT_EQ(cue.result(), std::pair(true, true));
    events->clear();
    EXPECT_TRUE(restore(runner, true)) << "after the end cue call, restores work again";
    EXPECT_EQ(runnerEvents("system_output_restore_attempt").size(), 1u);
}

TEST_F(DictationRunnerOutputProtectionTest, TheEndCueIsNotPlayedIntoAnOutputStillMuted)
{
    auto runner = makeMutingRunner();
    // Neither played nor restored, and the single event shows that not even a first attempt was
    // begun.
    EXPECT_EQ(endCue(runner, false), std::pair(false, false));
    EXPECT_EQ(runnerEventNames(), (std::vector<std::string> { "end_cue_blocked_until_output_unmuted" }));
}

TEST_F(DictationRunnerOutputProtectionTest, AnUnsupportedMuteKeepsTheOwnerMarkedForTheNextRestore)
{
    // An output with neither a volume nor a mute control cannot be muted.
    auto bare = model->addDevice({ .uid = "Bare", .name = "Bare", .outputStreams = { { 2, platform::fourCC("spkr") } } });
    model->setDefaultOutputDevice(bare);
    auto runner = makeMutingRunner();
    EXPECT_FALSE(muteFromRunner(runner));
    EXPECT_EQ(runnerEvents("system_output_mute_unsupported").size(), 1u);
    // A failed mute leaves the flags different: the output is not muted, but the owner may still
    // hold something in the service. Clearing the second flag here would make the next plain
    // restore skip the service.
    withRunner(runner, [](Runner& r) {
        EXPECT_FALSE(Access::activeSystemOutputIsMuted(r));
        EXPECT_TRUE(Access::outputMuteOwnerMayHaveLeases(r));
    });
    events->clear();
    // The answer is left aside on purpose; what counts is that an unforced restore makes an
    // attempt, which it does not when nothing may be owned.
    restore(runner);
    EXPECT_EQ(runnerEvents("system_output_restore_attempt").size(), 1u) << "the restore calls the service";
}

// The continuity guard on its own, over the same core audio service.
class DictationOutputMuteContinuityTest : public orvek::testing::DictationRunnerFixture {
public:
    // Diagnostics come from the runner's environment, so the guard's events land in the same list
    // that runnerEvents reads.
    std::shared_ptr<DictationOutputMuteContinuity> makeGuard()
    {
        return DictationOutputMuteContinuity::create(service, SystemOutputMuteOwner { "session:guard" }, "trace", clock,
            runnerEnvironment().diagnostics);
    }
    // Without an output the snapshot has no default device at all. The uid stays the same whatever
    // id is given, so the routes in these tests differ by their sequence number.
    static AudioRouteSnapshot route(std::uint64_t sequence, std::optional<std::uint32_t> output)
    {
        AudioRouteSnapshot snapshot;
        snapshot.sequence = sequence;
        if (output) {
            snapshot.defaultOutputDevice = AudioRouteDeviceSnapshot {};
            snapshot.defaultOutputDevice->id = *output;
            snapshot.defaultOutputDevice->uid = "CueSpeakers";
        }
        return snapshot;
    }
    void call(const std::shared_ptr<DictationOutputMuteContinuity>& guard,
        std::function<Awaitable<void>(DictationOutputMuteContinuity&)> member)
    {
        orvek::testing::runActorMember<void>(scheduler, guard, [member](DictationOutputMuteContinuity& g) { return member(g); });
    }
    // The time is taken before the call is handed to the guard, so it marks when the route was
    // seen and not when the guard got to it.
    void cover(const std::shared_ptr<DictationOutputMuteContinuity>& guard, AudioRouteSnapshot snapshot)
    {
        auto at = clock->now(platform::ClockKind::continuous);
        call(guard, [snapshot, at](DictationOutputMuteContinuity& g) { return g.cover(snapshot, at); });
    }
    void begin(const std::shared_ptr<DictationOutputMuteContinuity>& guard)
    {
        call(guard, [](DictationOutputMuteContinuity& g) { return g.begin(); });
    }
    // For use between scheduler steps. The test that ends the guard in the middle of a mute spawns
    // the member as a task instead.
    void endAndDrain(const std::shared_ptr<DictationOutputMuteContinuity>& guard)
    {
        call(guard, [](DictationOutputMuteContinuity& g) { return g.endAndDrain(); });
    }
    // A successful mute names the route it was made for, so this list shows both how many mutes
    // happened and for which routes.
    std::vector<std::string> muteSequences() const
    {
        std::vector<std::string> sequences;
        for (const auto& event : runnerEvents("system_output_route_boundary_mute_best_effort_succeeded"))
            sequences.push_back(event.fields.at("routeSequence"));
        return sequences;
    }
};

// Route 4 arrives before begin and counts as the starting point, not as a boundary. Routes 5, 6
// and 7 rise and are detected, which gives three; the second 6 and the older 3 are ignored. The 40
// ms gaps are shorter than the pause before a mute, so only route 7 is muted.
TEST_F(DictationOutputMuteContinuityTest, ABurstOfRisingRoutesCostsOneMuteForTheLastRoute)
{
    auto guard = makeGuard();
    cover(guard, route(4, cueSpeakers));
    begin(guard);
    cover(guard, route(5, cueSpeakers));
    scheduler.advance(40ms);
    cover(guard, route(6, cueSpeakers));
    cover(guard, route(6, cueSpeakers));
    cover(guard, route(3, cueSpeakers));
    scheduler.advance(40ms);
    cover(guard, route(7, cueSpeakers));
    scheduler.advance(1s);
    EXPECT_EQ(muteSequences(), (std::vector<std::string> { "7" }));
    EXPECT_EQ(runnerEvents("system_output_route_boundary_detected").size(), 3u);
    EXPECT_TRUE(runnerEvents("system_output_route_boundary_detected").front().fields.count("elapsedMs") == 0);
    endAndDrain(guard);
    EXPECT_EQ(runnerEvents("system_output_continuity_guard_stopped").size(), 1u);
}

TEST_F(DictationOutputMuteContinuityTest, EndAndDrainDuringThePauseMutesNothing)
{
    auto guard = makeGuard();
    endAndDrain(guard);
    EXPECT_TRUE(events->empty()) << "an idle guard ends without an event";
    begin(guard);
    // A route without any output device is a boundary too, and its event then reports the device
    // as "none".
    cover(guard, route(1, std::nullopt));
    EXPECT_EQ(runnerEvents("system_output_route_boundary_detected").front().fields.at("outputDeviceId"), "none");
    // Still inside the pause that precedes a mute, so the guard is ended with one pending.
    scheduler.advance(60ms);
    endAndDrain(guard);
    // Gives a pending mute that was not withdrawn ample time to show itself.
    scheduler.advance(1s);
    EXPECT_TRUE(muteSequences().empty());
    EXPECT_EQ(runnerEventNames().back(), "system_output_continuity_guard_stopped");
}

TEST_F(DictationOutputMuteContinuityTest, EndAndDrainDuringAMuteReturnsAfterIt)
{
    makeHookedService();
    auto guard = makeGuard();
    begin(guard);
    cover(guard, route(2, cueSpeakers));
    // Empty until the hook runs for the first time, so the check at the end also proves that the
    // service really slept during the mute.
    std::optional<Task<void>> drain;
    *sleepHook = [&] {
        // The hook may run more than once during a mute, and only its first run may start the
        // drain.
        if (drain)
            return;
        // The hook is a plain function and cannot await, so the drain runs as its own task next to
        // the mute. The lambda holds the guard by value and keeps it alive meanwhile.
        drain = Task<void>::spawn(platform::mainExecutor(), [guard]() -> Awaitable<void> {
            co_await platform::enter(guard, [](DictationOutputMuteContinuity& g) { return g.endAndDrain(); });
        });
    };
    // The hook refers to the local drain, so it is taken out straight after this step, before that
    // local goes away.
    scheduler.advance(1s);
    *sleepHook = nullptr;
    ASSERT_TRUE(drain && drain->isFinished());
    EXPECT_EQ(muteSequences(), (std::vector<std::string> { "2" }));
    // The order is the proof: the stop is reported last, directly after the success of the mute,
    // so the drain waited for the running mute and did not cut it off.
    auto names = runnerEventNames();
    EXPECT_EQ(names.back(), "system_output_continuity_guard_stopped");
    EXPECT_EQ(names[names.size() - 2], "system_output_route_boundary_mute_best_effort_succeeded");
}

} // namespace
