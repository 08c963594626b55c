/*
 * Checks the stretch of a start from the start cue to the open microphone: the cue is attempted up
 * to twice, the output is muted if configured, and only then is the input unmuted. A capture is
 * attached to the runner by hand, so the handoff can be called without running a whole start. The
 * scripted capture, the cue script and the stop flag are set before or during a handoff, and the
 * events and capture calls show what it did. A failed cue does not keep the microphone closed, but
 * a stop request does.
 */
#include "DictationCore/Runner/DictationRunner.h"

#include "DictationRunnerTestSupport.h"

#include <algorithm>
#include <gtest/gtest.h>

using namespace orvek;
using namespace std::chrono_literals;
using platform::Awaitable;
using platform::Task;

namespace {

class DictationRunnerStartCueTest : public orvek::testing::DictationRunnerFixture {
public:
    // Attaching the capture stands in for the earlier steps of a start; the handoff answers false
    // when the runner lacks what it needs to take audio.
    std::shared_ptr<Runner> makeCueRunner(bool withStartCue = true)
    {
        auto runner = makeRunner([this, withStartCue](Runner::Arguments& arguments) {
            if (withStartCue)
                arguments.startCueURL = writeCue("dictation_start.caf");
            arguments.endCueURL = writeCue("dictation_stop.caf");
        });
        attachCapture(runner);
        return runner;
    }
    // The callback counts how often the cue's scheduling is reported as settled. It holds the
    // counter by shared ownership, so it stays valid for as long as the runner keeps the callback.
    Task<bool> spawnHandoff(const std::shared_ptr<Runner>& runner)
    {
        return spawnOnRunner<bool>(runner, [count = schedulingResolved](Runner& r) {
            return Access::completeStartCueAndOutputHandoff(r, [count] { ++*count; });
        });
    }
    bool handoff(const std::shared_ptr<Runner>& runner)
    {
        auto task = spawnHandoff(runner);
        // Enough for two attempts, the 80 ms pause between them and the unmute.
        scheduler.advance(10s);
        return task.result();
    }
    // True once an unmute was asked for, even if it then failed, because it reads the capture's
    // calls and not its outcome.
    bool unmuted() const
    {
        const auto& calls = captureService->capture->calls;
        return std::find(calls.begin(), calls.end(), "unmuteAndVerify") != calls.end();
    }
    // The kind is the prefix of the event name, "start" or "end". Attempts are numbered from "1"
    // and returned as text.
    std::vector<std::string> attempts(const std::string& kind) const
    {
        std::vector<std::string> found;
        for (const auto& event : runnerEvents(kind + "_cue_immediate_attempt_begin"))
            found.push_back(event.fields.at("attempt"));
        return found;
    }
    // The index picks among events of the same name, counted from zero; a missing event throws
    // instead of giving a wrong time.
    double elapsed(const std::string& event, std::size_t index = 0) const
    {
        return std::stod(runnerEvents(event).at(index).fields.at("elapsedMs"));
    }

    // Counts over the whole test and is not reset between runners.
    std::shared_ptr<int> schedulingResolved = std::make_shared<int>(0);
};

TEST_F(DictationRunnerStartCueTest, WithoutAStartCueTheInputIsStillUnmutedAfterTheEntryHostTime)
{
    auto runner = makeCueRunner(false);
    diagnostics->clear();
    // Read directly before the handoff with no time passing in between, so it equals the host time
    // at which the handoff begins. With no cue to wait out, the unmute must use exactly this
    // moment.
    auto entry = static_cast<std::uint64_t>(clock->now(platform::ClockKind::uptime).count());
    EXPECT_TRUE(handoff(runner));
    EXPECT_EQ(*schedulingResolved, 1);
    EXPECT_TRUE(unmuted());
    EXPECT_EQ(captureService->capture->unmuteAfterHostTime, entry);
    EXPECT_EQ(runnerEvents("start_cue_skipped").size(), 1u);
    EXPECT_TRUE(runnerEvents("start_cue_immediate_exhausted").empty());
    EXPECT_TRUE(diagnosticsNamed("system_output_hal_cue_window_started").empty()) << "no cue window";
    withRunner(runner, [](Runner& r) { EXPECT_FALSE(Access::startCuePlayed(r)); });
}

TEST_F(DictationRunnerStartCueTest, APlayedStartCueHandsTheInputOverBeforePlayReturns)
{
    auto runner = makeCueRunner();
    EXPECT_TRUE(handoff(runner));
    EXPECT_GE(*schedulingResolved, 1);
    // The unmute is verified in this run, yet the cue's own verification is the last event. The
    // microphone was therefore handed over while the cue was still being played.
    EXPECT_EQ(runnerEventNames().back(), "start_cue_immediate_playback_verified");
    EXPECT_EQ(runnerEvents("microphone_unmute_verified").size(), 1u);
    withRunner(runner, [](Runner& r) {
        EXPECT_TRUE(Access::startCuePlayed(r));
        EXPECT_TRUE(Access::startCueSchedulingAcceptance(r)->isAccepted());
    });
    EXPECT_EQ(diagnosticsNamed("system_output_hal_cue_window_ended").size(), 1u) << "the window is closed";
}

TEST_F(DictationRunnerStartCueTest, OnASoundServerTheStartCuePlaysOnceAndIsReportedPlayed)
{
    // The cue's own stream makes the server report its output device changed: that is no
    // interruption of the cue.
    playCuesLikeASoundServer();
    auto runner = makeCueRunner();
    EXPECT_TRUE(handoff(runner));
    // A single attempt shows that the device change caused by the cue itself was not taken for a
    // failure, which would have led to a second one.
    EXPECT_EQ(attempts("start"), std::vector<std::string> { "1" });
    EXPECT_TRUE(runnerEvents("start_cue_immediate_exhausted").empty());
    EXPECT_EQ(runnerEvents("start_cue_immediate_playback_verified").size(), 1u);
    withRunner(runner, [](Runner& r) { EXPECT_TRUE(Access::startCuePlayed(r)); });
}

TEST_F(DictationRunnerStartCueTest, AFailedAttemptIsRetriedOnceEightyMillisecondsLater)
{
    // The first number says how many players refuse to play. With 1 the first attempt fails and
    // the second plays; with 2 both fail and the cue is given up, but the list of attempts is the
    // same.
    struct Row {
        int refusing;
        std::vector<std::string> attempts;
        bool exhausted;
    };
    for (const auto& row : { Row { 1, { "1", "2" }, false }, Row { 2, { "1", "2" }, true } }) {
        SCOPED_TRACE(row.refusing);
        events->clear();
        // The capture is shared by both rows; an unmute left over from the first would satisfy the
        // check in the second.
        captureService->capture->calls.clear();
        *refusingPlayers = row.refusing;
        auto runner = makeCueRunner();
        EXPECT_TRUE(handoff(runner)) << "the input is handed over either way";
        EXPECT_EQ(attempts("start"), row.attempts);
        // Index 1 is the second attempt, and the failure is the first one, so this is the pause
        // between them.
        EXPECT_GE(elapsed("start_cue_immediate_attempt_begin", 1) - elapsed("start_cue_immediate_playback_failed"), 80.0);
        EXPECT_EQ(runnerEvents("start_cue_immediate_exhausted").size(), row.exhausted ? 1u : 0u);
        if (row.exhausted) {
            EXPECT_EQ(runnerEvents("start_cue_immediate_exhausted").front().fields.at("attempts"), "2");
        }
        EXPECT_TRUE(unmuted());
        EXPECT_EQ(runnerEvents("microphone_unmute_verified").size(), 1u);
    }
}

TEST_F(DictationRunnerStartCueTest, AStopWhileTheCuePlaysSuppressesTheRetryAndTheUnmute)
{
    auto runner = makeCueRunner();
    auto task = spawnHandoff(runner);
    // Places the request in the middle of the cue, before the handoff has an answer.
    scheduler.advance(50ms);
    ASSERT_FALSE(task.isFinished());
    onRunner<void>(runner, [](Runner& r) { return r.requestGracefulStopDuringStart(); });
    scheduler.advance(10s);
    EXPECT_FALSE(task.result());
    auto suppressed = runnerEvents("start_cue_retry_suppressed");
    ASSERT_EQ(suppressed.size(), 1u);
    EXPECT_EQ(suppressed.front().fields.at("gracefulStopRequested"), "true");
    // Giving up is reported after a single attempt as well: the stop takes away the second one, so
    // the event does not imply that two were made.
    EXPECT_EQ(runnerEvents("start_cue_immediate_exhausted").size(), 1u);
    EXPECT_EQ(attempts("start"), (std::vector<std::string> { "1" }));
    EXPECT_FALSE(unmuted());
    EXPECT_EQ(captureService->calls, (std::vector<std::string> { "closePendingStartCaptureForGracefulStop" }));
    EXPECT_EQ(runnerEvents("graceful_stop_pending_capture_closed").front().fields.at("closed"), "true");
}

TEST_F(DictationRunnerStartCueTest, AStopBeforeTheFirstAttemptSuppressesIt)
{
    auto runner = makeCueRunner();
    *gracefulStopRequested = true;
    EXPECT_FALSE(handoff(runner));
    auto suppressed = runnerEvents("start_cue_attempt_suppressed");
    ASSERT_EQ(suppressed.size(), 1u);
    // Compares the full set of fields. The elapsed time is taken from the event itself, so it must
    // be present but may have any value.
    EXPECT_EQ(suppressed.front().fields,
        (AudioDiagnosticFields { { "attempt", "1" }, { "gracefulStopRequested", "true" }, { "cancellationRequested", "false" },
            { "fatalAudioFailureOccurred", "false" }, { "elapsedMs", suppressed.front().fields.at("elapsedMs") } }));
    EXPECT_TRUE(attempts("start").empty());
    EXPECT_FALSE(unmuted());
    // The callback runs even though no attempt was made, so whoever waits for the scheduling to
    // settle is released on this path too.
    EXPECT_GE(*schedulingResolved, 1);
    withRunner(runner, [](Runner& r) { EXPECT_TRUE(Access::gracefulStopRequestedDuringStart(r)); });
}

TEST_F(DictationRunnerStartCueTest, AnEndCueThatFailsAfterItsSchedulingWasAcceptedIsNotRetried)
{
    auto runner = makeCueRunner();
    // The player accepts the cue and fails afterwards, unlike a refusing player, whose failure is
    // retried. Once a cue was accepted, a second attempt could make it sound twice.
    cueScript->finish = platform::ScriptedAudioPlayer::Finish::failure;
    auto task = spawnOnRunner<std::pair<bool, bool>>(runner, [](Runner& r) { return Access::playClaimedEndCue(r, true, "test"); });
    scheduler.advance(10s);
    // The two answers are independent: the cue did not play, but the output stays reported as
    // restored.
    EXPECT_EQ(task.result(), std::pair(false, true));
    EXPECT_EQ(attempts("end"), (std::vector<std::string> { "1" }));
    EXPECT_EQ(runnerEvents("end_cue_retry_suppressed_after_scheduling").size(), 1u);
    // The accepted scheduling must not outlive the call, since the barrier holds back restores
    // while a cue is scheduled.
    withRunner(runner, [](Runner& r) { EXPECT_FALSE(Access::finalCueHALWriteBarrier(r)->schedulingWasAccepted()); });
}

TEST_F(DictationRunnerStartCueTest, AnUnmuteThatCannotBeProvenIsAFaultWithTheCaptureError)
{
    auto runner = makeCueRunner(false);
    auto error = AudioCaptureError::inputUnmuteVerificationFailed(3);
    captureService->capture->unmuteError = error;
    EXPECT_FALSE(handoff(runner));
    auto failed = runnerEvents("microphone_unmute_failed");
    ASSERT_EQ(failed.size(), 1u);
    // Reported as a fault and with the capture's own text, so the cause is not lost behind a plain
    // false.
    EXPECT_EQ(failed.front().level, "fault");
    EXPECT_EQ(failed.front().fields.at("error"), error.what());
}

TEST_F(DictationRunnerStartCueTest, WithoutCapturePumpOrSpoolNothingIsUnmuted)
{
    auto runner = makeCueRunner(false);
    // Only the spool is removed; the capture stays attached. Opening the microphone without it
    // would leave the audio nowhere to go.
    withRunner(runner, [](Runner& r) { Access::capturedAudioSpool(r).reset(); });
    EXPECT_FALSE(handoff(runner));
    EXPECT_FALSE(unmuted());
}

TEST_F(DictationRunnerStartCueTest, AGracefulStopRequestAfterTheCommitDoesNothing)
{
    auto runner = makeCueRunner();
    // Sets the state of a committed recording directly. From then on a request meant for the start
    // must leave no event, no capture call and no flag behind.
    withRunner(runner, [](Runner& r) { Access::isRunning(r) = true; });
    onRunner<void>(runner, [](Runner& r) { return r.requestGracefulStopDuringStart(); });
    EXPECT_TRUE(events->empty());
    EXPECT_TRUE(captureService->calls.empty());
    withRunner(runner, [](Runner& r) { EXPECT_FALSE(Access::gracefulStopRequestedDuringStart(r)); });
}

TEST_F(DictationRunnerStartCueTest, WithMutingOnTheHandoffMutesTheOutputBeforeTheUnmute)
{
    auto runner = makeRunner([](Runner::Arguments& arguments) { arguments.shouldMuteSystemOutput = true; });
    attachCapture(runner);
    // The answer says whether the start has to stop, so false is the good case here and true is
    // expected once the stop flag is set at the end.
    EXPECT_FALSE(onRunner<bool>(runner, [](Runner& r) { return Access::prepareOutputBeforeInitialInputSettle(r); }))
        << "nothing asks the start to stop";
    EXPECT_TRUE(handoff(runner));
    auto names = runnerEventNames();
    // An absent event yields the length of the list, so a comparison fails when the event expected
    // first is missing.
    auto position = [&](const std::string& name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
    EXPECT_LT(position("precapture_output_baseline_unavailable"), position("post_start_cue_mute_requested"));
    // The guard has to be running before the mute is verified, so that a route change in between
    // is not overlooked. The mute in turn precedes the unmute request, so the microphone opens
    // onto a silent output.
    EXPECT_LT(position("system_output_continuity_guard_started"), position("system_output_mute_verified"));
    EXPECT_LT(position("post_start_cue_mute_verified"), position("microphone_unmute_requested"));
    withRunner(runner, [](Runner& r) { EXPECT_TRUE(Access::activeSystemOutputIsMuted(r)); });
    *gracefulStopRequested = true;
    EXPECT_TRUE(onRunner<bool>(runner, [](Runner& r) { return Access::prepareOutputBeforeInitialInputSettle(r); }));
}

} // namespace
