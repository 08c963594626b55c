/*
 * Runs whole starts, and in places the stop that follows, against a scripted capture service, and
 * checks the order of steps and what remains afterwards. A start makes the spool, starts and
 * adopts the muted capture, attaches the pump, plays the cue, unmutes the input and commits the
 * recording, while the models load in the background. Stops, cancellations and failures are
 * injected through flags, owner callbacks and hooks on capture calls. A start that answers true
 * leaves a session that must be ended with stop(). Once a session has ended, no folder, lease or
 * task may remain.
 */
#include "DictationCore/Runner/DictationRunner.h"

#include "DictationCore/Capture/DictationCapturedAudioSpoolError.h"
#include "DictationRunnerTestSupport.h"

#include <algorithm>
#include <gtest/gtest.h>

using namespace orvek;
using namespace std::chrono_literals;
using platform::Awaitable;
using platform::Task;

namespace {

class DictationRunnerStartTest : public orvek::testing::DictationRunnerFixture {
public:
    using Adjust = std::function<void(Runner::Arguments&)>;

    // The recorder's runner with both cues; `adjust` changes the arguments further.
    std::shared_ptr<Runner> makeStartRunner(Adjust adjust = {})
    {
        // The adjustment comes last, so a test can replace or remove anything set here, including
        // the cues.
        return makeRunner([this, adjust](Runner::Arguments& arguments) {
            arguments.startCueURL = writeCue("dictation_start.caf");
            arguments.endCueURL = writeCue("dictation_stop.caf");
            // Shares the list instead of referring to the fixture, so a late callback still has a
            // valid place to write.
            arguments.onFatalAudioFailure = [failures = fatalFailures](std::string message) { failures->push_back(message); };
            // An empty std::function throws when it is called, and most tests with default
            // settings pass none.
            if (adjust)
                adjust(arguments);
        });
    }
    Task<bool> spawnStart(const std::shared_ptr<Runner>& runner)
    {
        return spawnOnRunner<bool>(runner, [](Runner& r) { return r.start(); });
    }
    // For starts that need nothing to happen on the way. A test that interferes uses spawnStart
    // and advances the time in steps.
    bool start(const std::shared_ptr<Runner>& runner)
    {
        auto task = spawnStart(runner);
        scheduler.advance(10s);
        EXPECT_TRUE(task.isFinished());
        return task.result();
    }
    // Runs `action` when the scripted capture is asked for `call`.
    void onCaptureCall(const std::string& call, std::function<void()> action)
    {
        // Hooks are chained, with the earlier one first, so adding an action does not lose the
        // hook that records capture calls. It is installed on the current capture, so it must be
        // added after the capture service has been replaced.
        auto previous = captureService->capture->onCall;
        captureService->capture->onCall = [previous, call, action](const std::string& made) {
            if (previous)
                previous(made);
            if (made == call)
                action();
        };
    }
    // An owner query that answers true once an event of that name was emitted.
    Runner::AsyncQuery trueAfter(const std::string& event)
    {
        // The captures belong to the lambda object and not to the coroutine, so the stored query
        // must stay alive until an answer has been awaited. The event list is shared, and each
        // call looks at its state at that moment.
        return [events = events, event]() -> Awaitable<bool> {
            co_return std::any_of(events->begin(), events->end(), [&](const auto& e) { return e.event == event; });
        };
    }
    bool emitted(const std::string& event) const { return !runnerEvents(event).empty(); }
    // For an absent event this is the number of events, one past the last valid position;
    // comparing with that number therefore tests for presence.
    std::size_t position(const std::string& event) const
    {
        auto names = runnerEventNames();
        return static_cast<std::size_t>(std::find(names.begin(), names.end(), event) - names.begin());
    }
    // Counts on disk and not through the runner, so a folder the runner has forgotten still shows
    // up.
    std::size_t spoolFolders() const
    {
        std::size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(temp.path()))
            if (entry.path().filename().string().starts_with("orvek-dictation-audio-"))
                ++count;
        return count;
    }
    // Counts verified playbacks, not attempts, so a retried cue counts once.
    std::size_t endCuesPlayed() const { return runnerEvents("end_cue_immediate_playback_verified").size(); }
    // What every scenario leaves behind once it has ended: nothing.
    void expectSessionEnded(const std::shared_ptr<Runner>& runner)
    {
        // Gives background work and releases time to finish before anything is inspected. Both
        // model leases are checked as well as the runner, because a lease that was not returned
        // would block the next session.
        scheduler.advance(10s);
        EXPECT_EQ(spoolFolders(), 0u) << "no spool folder";
        EXPECT_FALSE(claimed(vadCache));
        EXPECT_FALSE(claimed(asrCache));
        withRunner(runner, [](Runner& r) { EXPECT_FALSE(Access::holdsAnything(r)) << "no task, lease, capture or spool"; });
        EXPECT_LE(endCuesPlayed(), 1u);
    }

    // Ends a session that start() left recording, as the owner does.
    DictationRunnerStopResult stop(const std::shared_ptr<Runner>& runner)
    {
        // Thirty seconds cover the end cue and the processing of what was recorded.
        auto task = spawnOnRunner<DictationRunnerStopResult>(runner, [](Runner& r) { return r.stop(); });
        scheduler.advance(30s);
        EXPECT_TRUE(task.isFinished());
        return task.result();
    }

    std::shared_ptr<std::vector<std::string>> fatalFailures = std::make_shared<std::vector<std::string>>();
};

// MARK: Start sequence

// How a start ends when a stop, a cancellation or a failure meets it at each of its steps.
TEST_F(DictationRunnerStartTest, EveryWayAStartEndsLeavesNothingBehind)
{
    using Fixture = DictationRunnerStartTest;
    using Stop = std::vector<std::string>;
    // The two ways a capture is closed. The transaction first shuts off input publication and then
    // follows the same four steps as the teardown, so the leading call tells which way a start
    // took.
    const Stop transaction { "failCloseInputPublicationForStop", "muteInputForStop", "sealSampleStreamForStop",
        "stopAndWaitForRoute", "stopped" };
    const Stop teardown { "muteInputForStop", "sealSampleStreamForStop", "stopAndWaitForRoute", "stopped" };
    struct Row {
        const char* name;
        // Before the start, on the fixture and the runner's arguments.
        std::function<void(Fixture&, Runner::Arguments&)> setUp;
        // 100 ms into the start, with the runner.
        std::function<void(Fixture&, const std::shared_ptr<Runner>&)> during;
        // What start() answers. It is true even when a graceful stop follows the commit, because a
        // recording then exists and its owner still has to call stop().
        bool result;
        // The capture's stop calls after the unmute preparation, when the start returned.
        Stop stopCalls;
        // End cues played once the session ended (a recording session through stop()).
        std::size_t endCues;
        // Runs on the runner after start() returned and before a session is stopped, so it sees
        // the state the start itself left.
        std::function<void(Fixture&, Runner&)> check;
    };
    // The generic parameters let one empty lambda fill both kinds of step.
    auto noop = [](auto&, auto&) { };
    const std::vector<Row> rows = {
        { "a cancellation pending at the call", [](Fixture& f, Runner::Arguments&) { *f.cancellationRequested = true; }, noop,
            false, {}, 0,
            [](Fixture& f, Runner&) {
                // The exact list shows that a pending cancellation is honoured before any audio
                // work: two events and no call to the capture service.
                EXPECT_EQ(f.runnerEventNames(), (Stop { "runner_start_requested", "runner_start_cancelled_before_audio" }));
                EXPECT_EQ(f.runnerEvents("runner_start_cancelled_before_audio").front().level, "warning");
                EXPECT_TRUE(f.captureService->calls.empty());
            } },
        { "transcription disabled", [](Fixture&, Runner::Arguments& a) { a.transcriptionEnabled = false; }, noop, true, {}, 1,
            [](Fixture& f, Runner& r) {
                EXPECT_TRUE(f.emitted("pipeline_preparation_skipped"));
                EXPECT_FALSE(f.emitted("pipeline_preparation_started"));
                EXPECT_EQ(f.runnerEvents("pipeline_preparation_skipped").front().fields.at("transcriptionEnabled"), "false");
                // Recording goes on without models. The start still answers true, and the state
                // must say that only audio is kept, with neither a preparation nor an activation
                // task running.
                EXPECT_EQ(f.runnerEvents("recording_ready").front().fields.at("modelState"), "audio_only");
                EXPECT_FALSE(Access::pipelinePreparationTask(r).has_value());
                EXPECT_FALSE(Access::pipelineActivationTask(r).has_value());
            } },
        { "a graceful stop while the muted capture starts",
            [](Fixture& f, Runner::Arguments&) { f.captureService->startDuration = 500ms; },
            [](Fixture& f, const std::shared_ptr<Runner>& runner) {
                // The capture start takes 500 ms and this runs at 100 ms, so the request meets a
                // capture that has not been delivered yet. It cannot be closed by a transaction,
                // which is why no stop calls are expected.
                f.onRunner<void>(runner, [](Runner& r) { return r.requestGracefulStopDuringStart(); });
            },
            false, {}, 1,
            [](Fixture& f, Runner& r) {
                EXPECT_TRUE(f.emitted("capture_start_interrupted_by_graceful_stop"));
                EXPECT_EQ(f.runnerEvents("graceful_stop_before_microphone_unmute").front().fields.at("stage"),
                    "capture route preparation");
                auto complete = f.runnerEvents("graceful_start_stop_without_capture_complete");
                ASSERT_EQ(complete.size(), 1u);
                EXPECT_EQ(complete.front().level, "info");
                EXPECT_EQ(complete.front().fields.at("endCueCompleted"), "true");
                // Closing counts as successful although there was no capture to stop, and the end
                // cue still tells the user that the start is over.
                EXPECT_EQ(Access::captureStopResult(r), true);
                EXPECT_TRUE(r.gracefulStopCompletedDuringStart());
                // A stop completed inside the start is finished for good, so the runner must not
                // stay in the stopping state as it does after a stop that follows the commit.
                EXPECT_FALSE(Access::isStopping(r));
            } },
        { "a graceful stop seen before the start cue",
            [](Fixture& f, Runner::Arguments&) {
                // This capture call is the last one before the cue, so the flag is first seen at
                // the check directly ahead of it.
                f.onCaptureCall("prepareInputUnmuteBeforeStartCue", [flag = f.gracefulStopRequested] { *flag = true; });
            },
            noop, false, transaction, 1,
            [](Fixture& f, Runner& r) {
                EXPECT_EQ(f.runnerEvents("graceful_stop_before_microphone_unmute").front().fields.at("stage"), "before start cue");
                EXPECT_FALSE(f.emitted("start_cue_immediate_attempt_begin")) << "no start cue";
                EXPECT_TRUE(f.emitted("capture_stop_transaction_complete"));
                EXPECT_TRUE(r.gracefulStopCompletedDuringStart());
                EXPECT_FALSE(Access::isStopping(r));
            } },
        { "a cancellation after the start cue",
            [](Fixture& f, Runner::Arguments&) {
                // The flag is raised while the input is being unmuted, so the cue has already
                // played. The capture is then closed by the full transaction, and the end cue
                // answers the start cue.
                f.onCaptureCall("unmuteAndVerify", [flag = f.cancellationRequested] { *flag = true; });
            },
            noop, false, transaction, 1,
            [](Fixture& f, Runner& r) {
                EXPECT_TRUE(f.emitted("surface_start_boundary_complete"));
                // Tests only that the event is present, since an absent one would be placed at the
                // list's length.
                EXPECT_LT(f.position("capture_stop_transaction_complete"), f.runnerEventNames().size());
                // The same transaction runs as for a graceful stop, but a cancellation must not be
                // reported as a completed one.
                EXPECT_FALSE(r.gracefulStopCompletedDuringStart());
                EXPECT_FALSE(Access::isRunning(r));
            } },
        { "a cancellation before the start cue",
            [](Fixture& f, Runner::Arguments& a) {
                a.beforeStartCue = [flag = f.cancellationRequested]() -> Awaitable<bool> {
                    *flag = true;
                    // Answers true so that the cancellation ends the start and not a refusal by
                    // the owner. No start cue was heard, so no end cue follows.
                    co_return true;
                };
            },
            noop, false, teardown, 0,
            [](Fixture& f, Runner&) {
                EXPECT_FALSE(f.emitted("capture_stop_transaction_begin"));
                EXPECT_FALSE(f.emitted("start_cue_immediate_attempt_begin"));
            } },
        { "a graceful stop after the commit",
            [](Fixture& f, Runner::Arguments& a) { a.isGracefulStopRequested = f.trueAfter("recording_ready"); }, noop, true,
            transaction, 1,
            [](Fixture& f, Runner& r) {
                EXPECT_EQ(f.runnerEvents("graceful_stop_after_microphone_unmute").front().fields.at("capturedAudioPreserved"), "true");
                EXPECT_TRUE(f.emitted("capture_stop_transaction_complete"));
                EXPECT_EQ(Access::captureStopResult(r), true);
                // Unlike a stop before the commit, this one keeps the runner stopping: the capture
                // is closed, but the recorded audio still waits for stop(). The end cue sounds
                // once over both steps.
                EXPECT_TRUE(Access::isStopping(r));
                EXPECT_FALSE(r.gracefulStopCompletedDuringStart());
            } },
        { "one dropped block during the unmute",
            [](Fixture& f, Runner::Arguments&) {
                // The hook lives in the capture: it must not own it.
                f.onCaptureCall("unmuteAndVerify", [capture = f.captureService->capture.get()] {
                    // A single lost block is enough. The counter goes from its baseline of 0 to 1
                    // during the unmute, so the recording would have a gap, and the start fails
                    // instead of committing.
                    capture->observation.droppedBufferCount = 1;
                });
            },
            noop, false, teardown, 1,
            [](Fixture& f, Runner& r) {
                auto loss = f.runnerEvents("capture_data_loss_during_unmute");
                ASSERT_EQ(loss.size(), 1u);
                EXPECT_EQ(loss.front().level, "fault");
                EXPECT_EQ(loss.front().fields.at("dropBaseline"), "0");
                EXPECT_EQ(loss.front().fields.at("dropCurrent"), "1");
                EXPECT_TRUE(Access::captureDataLossDetected(r));
                EXPECT_FALSE(f.emitted("recording_ready"));
            } },
        { "the owner refuses the surface",
            [](Fixture&, Runner::Arguments& a) { a.beforeStartCue = []() -> Awaitable<bool> { co_return false; }; }, noop, false,
            teardown, 0, [](Fixture& f, Runner&) { EXPECT_FALSE(f.emitted("start_cue_immediate_attempt_begin")); } },
        { "a cancellation query that answers false again at the unmute verification",
            [](Fixture& f, Runner::Arguments& a) {
                // Answers true exactly once, at the first query after the surface boundary, and
                // false before and after. The start must act on that one answer, since asking
                // again would let it commit. The memory is shared because a std::function can be
                // copied, and the copies have to agree.
                a.isStartCancellationRequested = [events = f.events, answered = std::make_shared<bool>(false)]() -> Awaitable<bool> {
                    bool boundary = std::any_of(
                        events->begin(), events->end(), [](const auto& e) { return e.event == "surface_start_boundary_complete"; });
                    bool answer = boundary && !*answered;
                    *answered = *answered || boundary;
                    co_return answer;
                };
            },
            noop, false, teardown, 1,
            [](Fixture& f, Runner& r) {
                EXPECT_FALSE(f.emitted("recording_ready"));
                EXPECT_FALSE(Access::isRunning(r));
            } },
        { "the capture start fails",
            [](Fixture& f, Runner::Arguments&) {
                // The error arises before the input is prepared for the unmute, so there is
                // nothing to stop and no cue to answer.
                f.captureService->startError = AudioCaptureError::firstInputBufferTimedOut();
            },
            noop, false, {}, 0,
            [](Fixture& f, Runner&) {
                auto failed = f.runnerEvents("capture_start_failed");
                ASSERT_EQ(failed.size(), 1u);
                EXPECT_EQ(failed.front().level, "error");
                EXPECT_EQ(failed.front().fields.at("kind"), "first_input_buffer_timed_out");
                EXPECT_EQ(failed.front().fields.at("error"), AudioCaptureError::firstInputBufferTimedOut().what());
            } },
        { "the capture service does not hand the capture over",
            [](Fixture& f, Runner::Arguments&) { f.captureService->adoptAnswer = false; }, noop, false, {}, 0,
            [](Fixture& f, Runner& r) {
                // The capture was started but not handed over, so it still belongs to the service.
                // The runner must neither keep it nor stop it, and it reports a warning, not an
                // error.
                EXPECT_EQ(f.runnerEvents("capture_start_adoption_cancelled").front().level, "warning");
                EXPECT_FALSE(Access::capture(r)) << "the service stopped it; nothing is torn down";
                EXPECT_FALSE(f.emitted("capture_ready"));
            } },
        { "the spool cannot be made",
            [](Fixture& f, Runner::Arguments&) {
                f.adjustEnvironment = [](Runner::Environment& environment) {
                    // The return type is spelled out because the body only throws and gives the
                    // compiler nothing to deduce it from.
                    environment.makeSpool = [](std::optional<std::string>, std::uint64_t) -> std::shared_ptr<DictationCapturedAudioSpool> {
                        throw DictationCapturedAudioSpoolError::storageCreationFailed("disk full");
                    };
                };
            },
            noop, false, {}, 0,
            [](Fixture& f, Runner&) {
                auto failed = f.runnerEvents("capture_spool_create_failed");
                ASSERT_EQ(failed.size(), 1u);
                EXPECT_EQ(failed.front().level, "fault");
                EXPECT_EQ(failed.front().fields.at("timing"), "before_start_cue");
                EXPECT_EQ(failed.front().fields.at("error"), DictationCapturedAudioSpoolError::storageCreationFailed("disk full").what());
                // The spool comes before the capture, so when it cannot be made the microphone is
                // not touched at all.
                EXPECT_TRUE(f.captureService->calls.empty());
            } },
    };
    writeSpeechModels();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows share one fixture, so the switches a row may have turned are set back and it
        // gets a capture service of its own.
        events->clear();
        *cancellationRequested = false;
        *gracefulStopRequested = false;
        adjustEnvironment = {};
        captureService = std::make_shared<orvek::testing::ScriptedCaptureService>();
        // Writes capture calls into the event list as well, which puts them in order with the
        // runner's events. Installed before the row's set-up, whose own hooks are chained onto it.
        captureService->capture->onCall = [events = events](const std::string& call) {
            events->push_back({ "capture", "capture." + call, std::nullopt, {} });
        };
        // Set-up runs while the arguments are being filled, so a row can change both them and the
        // fixture before the runner exists.
        std::function<void(Runner::Arguments&)> setUp = [this, &row](Runner::Arguments& arguments) { row.setUp(*this, arguments); };
        auto runner = makeStartRunner(setUp);
        auto task = spawnStart(runner);
        scheduler.advance(100ms);
        row.during(*this, runner);
        scheduler.advance(10s);
        ASSERT_TRUE(task.isFinished());
        EXPECT_EQ(task.result(), row.result);
        const auto& calls = captureService->capture->calls;
        // Keeps only what followed the preparation and drops the unmute. For example, preparation,
        // unmute, mute, seal, wait, stopped becomes mute, seal, wait, stopped. Without a
        // preparation the result is empty, which is what rows that never got that far expect.
        auto prepared = std::find(calls.begin(), calls.end(), "prepareInputUnmuteBeforeStartCue");
        auto afterPreparation = prepared == calls.end() ? Stop {} : Stop(prepared + 1, calls.end());
        afterPreparation.erase(std::remove(afterPreparation.begin(), afterPreparation.end(), "unmuteAndVerify"), afterPreparation.end());
        EXPECT_EQ(afterPreparation, row.stopCalls);
        withRunner(runner, [&](Runner& r) { row.check(*this, r); });
        // Only a start that answered true leaves a session to end. The end cues are counted
        // afterwards, so a cue from either step is included.
        if (row.result)
            stop(runner);
        EXPECT_EQ(endCuesPlayed(), row.endCues);
        // If the capture was not handed over, the runner still holds its spool, so the general
        // check for an ended session would not fit.
        if (captureService->adoptAnswer) {
            expectSessionEnded(runner);
            continue;
        }
        // Without a teardown the spool goes with the runner.
        runner.reset();
        EXPECT_EQ(spoolFolders(), 0u);
    }
}

TEST_F(DictationRunnerStartTest, TheRequestDescribesTheConfiguration)
{
    *cancellationRequested = true;
    // Cancelling beforehand ends the start right after the request has been described. Removing
    // the end cue shows both forms of description side by side.
    auto runner = makeStartRunner([](Runner::Arguments& arguments) { arguments.endCueURL.reset(); });
    start(runner);
    auto fields = runnerEvents("runner_start_requested").front().fields;
    fields.erase("elapsedMs");
    // The whole map is compared, so an added field fails the test as well. A configured cue is
    // described by its path, existence and size; one that is not configured appears only as its
    // flag.
    EXPECT_EQ(fields,
        (AudioDiagnosticFields { { "provider", "parakeet" }, { "whisperModel", "none" }, { "muteSystemOutput", "false" },
            { "startCueConfigured", "true" }, { "startCuePath", (temp.path() / "dictation_start.caf").string() },
            { "startCueExists", "true" }, { "startCueBytes", "15" }, { "endCueConfigured", "false" } }));
}

TEST_F(DictationRunnerStartTest, AStartRecordsWithTheSpoolAndPumpInPlaceBeforeTheCue)
{
    writeSpeechModels();
    auto runner = makeStartRunner();
    EXPECT_TRUE(start(runner));
    auto names = runnerEventNames();
    // The chain of comparisons fixes the order of the start. Spool and pump come before the cue so
    // that audio has a place to go once the input opens; the models are prepared only after the
    // cue was scheduled, so loading cannot delay it.
    EXPECT_LT(position("capture_spool_prepared"), position("capture_ready"));
    EXPECT_LT(position("capture_ready"), position("capture_spool_pump_attached"));
    EXPECT_LT(position("capture_spool_pump_attached"), position("start_cue_immediate_attempt_begin"));
    EXPECT_LT(position("start_cue_immediate_attempt_begin"), position("pipeline_preparation_started"));
    EXPECT_LT(position("pipeline_preparation_started"), position("surface_start_boundary_complete"));
    EXPECT_LT(position("surface_start_boundary_complete"), position("recording_ready"));

    auto prepared = runnerEvents("capture_spool_prepared").front().fields;
    // Zero because virtual time does not move while the spool is made.
    EXPECT_EQ(prepared.at("spoolPreparationMs"), "0");
    EXPECT_EQ(prepared.at("timing"), "before_start_cue");
    auto ready = runnerEvents("capture_ready").front();
    EXPECT_EQ(ready.sessionID, "capture-session");
    EXPECT_EQ(ready.fields.at("attempt"), "1");
    EXPECT_EQ(ready.fields.at("firstBufferMs"), "12");
    EXPECT_EQ(ready.fields.at("inputSampleRate"), "16000");
    EXPECT_EQ(ready.fields.at("inputChannels"), "1");
    EXPECT_EQ(runnerEvents("capture_spool_pump_attached").front().fields.at("dropBaseline"), "0");
    auto preparation = runnerEvents("pipeline_preparation_started").front().fields;
    EXPECT_EQ(preparation.at("timing"), "after_start_cue_scheduled");
    EXPECT_EQ(preparation.at("transcriptionEnabled"), "true");
    auto recording = runnerEvents("recording_ready").front();
    EXPECT_EQ(recording.sessionID, "capture-session");
    EXPECT_EQ(recording.fields.at("startCuePlayed"), "true");
    EXPECT_EQ(recording.fields.at("outputMuted"), "false");
    EXPECT_EQ(recording.fields.at("modelState"), "preparing_in_background");
    EXPECT_EQ(recording.fields.at("capturePrefixSpooling"), "true");

    // Adoption is a second call after the start; until it succeeds the capture belongs to the
    // service.
    EXPECT_EQ(captureService->calls, (std::vector<std::string> { "startCapture", "adoptStartedCapture" }));
    withRunner(runner, [](Runner& r) {
        EXPECT_TRUE(Access::isRunning(r));
        EXPECT_TRUE(Access::didCommitRunningSession(r));
        EXPECT_TRUE(r.readiness().has_value());
        EXPECT_TRUE(r.startCuePlayed());
        EXPECT_TRUE(r.processingReady()) << "the models were ready within the ten seconds";
        // The first activation has number 1, so a higher value would mean that the models were
        // activated again.
        EXPECT_EQ(Access::pipelineActivationGeneration(r), 1u);
        EXPECT_TRUE(Access::silenceTask(r).has_value());
        EXPECT_FALSE(r.gracefulStopCompletedDuringStart());
    });
    // The start leaves the runner recording, so it has to be stopped before the check that nothing
    // is held can pass.
    stop(runner);
    expectSessionEnded(runner);
}

TEST_F(DictationRunnerStartTest, AStopDuringTheStartCueCutsItOffAndClosesTheMicrophoneUnopened)
{
    // Stretches the cue to two seconds, so it is certain to be playing at the 500 ms mark.
    cueScript->duration = 2.0;
    auto runner = makeStartRunner();
    auto task = spawnStart(runner);
    scheduler.advance(500ms);
    ASSERT_TRUE(emitted("start_cue_immediate_attempt_begin"));
    ASSERT_FALSE(task.isFinished()) << "the cue still plays";
    onRunner<void>(runner, [](Runner& r) { return r.requestGracefulStopDuringStart(); });
    scheduler.advance(10s);
    ASSERT_TRUE(task.isFinished());
    EXPECT_FALSE(task.result());
    // The interrupted cue counts as failed, not as played. Waiting for its regular end would keep
    // the user waiting after the stop.
    EXPECT_TRUE(emitted("start_cue_immediate_playback_failed")) << "the cue was interrupted";
    EXPECT_FALSE(emitted("start_cue_immediate_playback_verified"));
    const auto& calls = captureService->capture->calls;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "unmuteAndVerify"), 0) << "no unmute";
    // The stage names where the stop was noticed. A request during the cue is seen at the end of
    // the handoff, not at the check before the cue.
    EXPECT_EQ(runnerEvents("graceful_stop_before_microphone_unmute").front().fields.at("stage"), "start cue and output handoff");
    EXPECT_TRUE(emitted("capture_stop_transaction_complete"));
    EXPECT_FALSE(emitted("recording_ready"));
    withRunner(runner, [](Runner& r) {
        EXPECT_TRUE(r.gracefulStopCompletedDuringStart());
        EXPECT_FALSE(r.startCuePlayed());
        EXPECT_FALSE(Access::isStopping(r));
        EXPECT_EQ(Access::captureStopResult(r), true);
    });
    // The end cue still sounds once, although the start cue was cut off.
    EXPECT_EQ(endCuesPlayed(), 1u);
    expectSessionEnded(runner);
}

TEST_F(DictationRunnerStartTest, AFullSessionWithModelsThreeSecondsLateRecognisesTheSpeechBeforeThem)
{
    writeSpeechModels();
    // Someone else holds the voice-activity lease for the first three seconds.
    auto other = orvek::testing::runActorMember<DictationVADServiceLease>(scheduler, vadCache, [](auto& c) { return c.acquire(); });
    // Held by shared pointers because the callbacks are stored in the runner's arguments and run
    // later.
    auto firstBlock = std::make_shared<std::optional<CapturedAudioSamples>>();
    auto foldersAtCue = std::make_shared<std::size_t>(0);
    auto runner = makeStartRunner([this, firstBlock, foldersAtCue](Runner::Arguments& arguments) {
        // Keeps only the first block and passes every block on unchanged, so the recording itself
        // is not affected.
        arguments.onCapturedAudio = [firstBlock](CapturedAudioSamples block) -> Awaitable<CapturedAudioSamples> {
            if (!*firstBlock)
                *firstBlock = block;
            co_return block;
        };
        arguments.beforeStartCue = [this, foldersAtCue]() -> Awaitable<bool> {
            *foldersAtCue = spoolFolders();
            co_return true;
        };
    });
    auto task = spawnStart(runner);
    // The voice-activity lease is still held by someone else here, so a start that waited for the
    // models could not finish.
    scheduler.advance(1s);
    ASSERT_TRUE(task.isFinished());
    EXPECT_TRUE(task.result()) << "the start does not wait for the models";
    EXPECT_EQ(*foldersAtCue, 1u) << "the spool exists before the cue";
    EXPECT_EQ(runnerEvents("recording_ready").front().fields.at("modelState"), "preparing_in_background");
    ASSERT_TRUE(firstBlock->has_value());
    const auto& muted = (*firstBlock)->planarSamples;
    // The emptiness check matters, since all_of is true for an empty range and would accept a
    // block without samples.
    EXPECT_TRUE(!muted.empty() && std::all_of(muted.begin(), muted.end(), [](float sample) { return sample == 0; }))
        << "the first spooled block is the muted one";

    // The three words arrive 500 ms apart while the models are unavailable, so they can be
    // recognised later only if the spool kept them.
    for (const char* word : { "alpha", "bravo", "charlie" }) {
        captureService->capture->samples->yield(orvek::testing::speechBlock(word));
        scheduler.advance(500ms);
    }
    withRunner(runner, [](Runner& r) { EXPECT_FALSE(r.processingReady()); });
    // Returning the lease lets the waiting preparation go on; the second that follows is enough
    // for the runner to become ready.
    orvek::testing::runActorMember<void>(scheduler, vadCache, [other](auto& c) { return c.release(other); });
    scheduler.advance(1s);
    withRunner(runner, [](Runner& r) { EXPECT_TRUE(r.processingReady()); });

    auto result = stop(runner);
    // All three words in their order show that the backlog was processed from the beginning, with
    // nothing skipped or doubled.
    EXPECT_EQ(result.text, "alpha bravo charlie") << "the speech captured before the models loaded";
    EXPECT_TRUE(result.audioLifecycleSucceeded);
    EXPECT_TRUE(result.processingSucceeded);
    EXPECT_EQ(endCuesPlayed(), 1u);
    expectSessionEnded(runner);
}

} // namespace
