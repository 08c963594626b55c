/*
 * Drives a dictation runner through its ways of ending: an ordinary stop, a repeated one, one that
 * follows a separate capture stop, a cancel and an emergency microphone close. Each test builds a
 * runner, plants session state in it through Access, yields speech blocks into the sample stream
 * and advances a virtual scheduler until the spawned task finishes. The outcome is then read from
 * three places: the returned result, the recorded runner events and the ordered calls noted by the
 * capture double. That double and the event log belong to the fixture and outlive a single runner,
 * so tests that loop clear or reassign what they compare at the top of each pass.
 */
#include "DictationCore/Runner/DictationRunner.h"

#include "DictationCore/Capture/DictationCapturedAudioSpoolError.h"
#include "DictationRunnerTestSupport.h"

#include <algorithm>
#include <gtest/gtest.h>

using namespace orvek;
using namespace std::chrono_literals;
using orvek::testing::speechBlock;
using platform::Awaitable;
using platform::Task;

namespace {

using Samples = platform::AsyncStream<CapturedAudioSamples>;
using Outcome = DictationRunner::PipelineActivationOutcome;
using StopResult = DictationRunnerStopResult;

// Both messages are compared character for character with what the runner returns, so rewording
// one in the runner means changing it here as well.
const std::string lostAudio = "Dictation capture lost audio before transcription completed.";
const std::string inactiveProcessing = "Dictation processing did not complete for the inactive recording.";

class DictationRunnerStopTest : public orvek::testing::DictationRunnerFixture {
public:
    // The end cue and the failure recorder are installed before `adjust` runs, so a test can
    // override them; the unclean boundary test removes the cue this way. The callback holds its
    // own reference to the failure list, which tests clear in place and must not replace, or
    // runner and test would look at different lists.
    std::shared_ptr<Runner> makeStopRunner(std::function<void(Runner::Arguments&)> adjust = {})
    {
        return makeRunner([this, adjust](Runner::Arguments& arguments) {
            arguments.endCueURL = writeCue("dictation_stop.caf");
            arguments.onFatalAudioFailure = [failures = fatalFailures](std::string message) { failures->push_back(message); };
            if (adjust)
                adjust(arguments);
        });
    }
    // A committed session as the start leaves it: the capture, its sample stream pumped into a
    // fresh spool, the drop baseline, and the deferred activation when `activate`.
    void startSession(const std::shared_ptr<Runner>& runner, bool activate = false,
        std::uint64_t spoolBytes = Runner::spoolMaximumBytes)
    {
        // The pump has to come first, because it gives the runner the spool that is read back just
        // below. On a later loop pass, emplace also replaces the previous runner's continuation.
        samples.emplace(pumpCapturedAudio(runner, spoolBytes));
        withRunner(runner, [&](Runner& r) {
            spool = Access::capturedAudioSpool(r);
            Access::capture(r) = captureService->capture;
            // Losses are judged against this value: with a baseline of 0, a final drop count of 1
            // means one block was lost during the session.
            Access::captureDropBaseline(r) = 0;
            if (activate) {
                Access::commitWithActivation(r, Access::makePipelinePreparationTask(vadCache, asrCache, "parakeet"));
            } else {
                // Without activation the two flags are set by hand and no activation task is
                // installed, which leaves that slot free for a test to plant its own.
                Access::isRunning(r) = true;
                Access::didCommitRunningSession(r) = true;
            }
        });
    }
    // Thirty seconds of virtual time must cover the whole stop, including cue playback and its
    // deadline. The check is an EXPECT because gtest's ASSERT macros only work in functions
    // returning void.
    StopResult stop(const std::shared_ptr<Runner>& runner)
    {
        auto task = spawnOnRunner<StopResult>(runner, [](Runner& r) { return r.stop(); });
        scheduler.advance(30s);
        EXPECT_TRUE(task.isFinished()) << "stop() returned";
        return task.result();
    }
    // Starts an activated session that hears "delta", then runs the facade's capture stop to its
    // end; the capture stop's verdict.
    bool stopCaptureAfterSpeech(const std::shared_ptr<Runner>& runner)
    {
        startSession(runner, true);
        samples->yield(speechBlock("delta"));
        scheduler.advance(1s);
        auto captureStop = spawnOnRunner<bool>(runner, [](Runner& r) { return Access::stopCaptureTransaction(r); });
        scheduler.advance(10s);
        EXPECT_TRUE(captureStop.isFinished()) << "the capture stop returned";
        // The short circuit keeps an unfinished task from being asked for its result.
        return captureStop.isFinished() && captureStop.result();
    }
    // Index of the first event with this name. A name that was not recorded gives the size of the
    // list, which is larger than the index of any recorded event.
    std::size_t position(const std::string& name) const
    {
        auto names = runnerEventNames();
        return static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
    }
    std::size_t count(const std::string& name) const { return runnerEvents(name).size(); }
    // After every case: no spool folder left, no lease claimed, the runner holds nothing.
    void expectNothingLeft(const std::shared_ptr<Runner>& runner)
    {
        // Gives teardown work that is still queued time to finish before the leases, the runner
        // and the temporary folder are inspected.
        scheduler.advance(10s);
        EXPECT_FALSE(claimed(vadCache));
        EXPECT_FALSE(claimed(asrCache));
        withRunner(runner, [](Runner& r) { EXPECT_FALSE(Access::holdsAnything(r)); });
        // rfind with position 0 is a starts-with test: a folder carrying the prefix yields 0 and
        // fails, while other names yield npos.
        for (const auto& entry : std::filesystem::directory_iterator(temp.path()))
            EXPECT_EQ(entry.path().filename().string().rfind("orvek-dictation-audio-", 0), std::string::npos) << entry.path();
    }
    // The two verdicts are independent: a stop may close the audio properly and still fail
    // processing, or the reverse. An error of nullopt demands that none was reported.
    void expectResult(const StopResult& result, bool audio, bool processing, std::optional<std::string> error)
    {
        EXPECT_EQ(result.audioLifecycleSucceeded, audio);
        EXPECT_EQ(result.processingSucceeded, processing);
        EXPECT_EQ(result.processingError, error);
    }

    // Producer end of the stream the pump reads; blocks yielded here take the place of microphone
    // input.
    std::optional<Samples::Continuation> samples;
    // A second reference to the runner's spool, so that a test can append to it directly and still
    // ask for its folder after the runner has let go.
    std::shared_ptr<DictationCapturedAudioSpool> spool;
    std::shared_ptr<std::vector<std::string>> fatalFailures = std::make_shared<std::vector<std::string>>();
};

// The full path with transcription on: blocks yielded before the stop must all reach the final
// text, so the stop has to drain the spool and the recogniser before it returns.
TEST_F(DictationRunnerStopTest, ARunningStopDrainsThePipelineAndReturnsTheFinalText)
{
    writeSpeechModels();
    auto texts = std::make_shared<std::vector<std::string>>();
    auto runner = makeStopRunner([texts](Runner::Arguments& arguments) {
        arguments.onTranscription = [texts](std::string stable, std::string, std::optional<std::string>, bool, float,
                                        std::optional<double>, std::optional<double>, std::optional<double>) {
            texts->push_back(stable);
        };
    });
    startSession(runner, true);
    for (const char* word : { "alpha", "bravo", "charlie" })
        samples->yield(speechBlock(word));
    scheduler.advance(1s);
    auto result = stop(runner);
    EXPECT_EQ(result.text, "alpha bravo charlie");
    expectResult(result, true, true, std::nullopt);
    EXPECT_TRUE(fatalFailures->empty());
    // The microphone closes at the boundary, then the end cue plays after the hardware stop.
    EXPECT_EQ(captureService->capture->calls,
        (std::vector<std::string> { "failCloseInputPublicationForStop", "muteInputForStop", "sealSampleStreamForStop",
            "stopAndWaitForRoute", "stopped" }));
    EXPECT_LT(position("capture.stopped"), position("end_cue_immediate_attempt_begin"));
    // The count is in blocks, not single audio samples: three words were yielded as three blocks,
    // hence "3".
    EXPECT_EQ(runnerEvents("capture_spool_pump_finished").front().fields.at("sampleCount"), "3");
    auto complete = runnerEvents("capture_stop_transaction_complete");
    ASSERT_EQ(complete.size(), 1u);
    EXPECT_EQ(complete.front().level, "info");
    const std::vector<std::string> fields { "inputMuted", "sampleStreamSealed", "inputHardwareClosed", "endCueCompleted",
        "immediateOutputRestored", "cueOutputRestored", "routeSettled", "cuePlayedBeforeHardwareClose",
        "postRouteOutputRestored", "finalOutputRestored", "outputRestored", "completed", "route", "elapsedMs" };
    // The names are distinct, so an equal size together with one hit for each name proves the
    // event carries exactly these 14 fields. Adding a field to the event fails here until it is
    // listed.
    EXPECT_EQ(complete.front().fields.size(), fields.size());
    for (const auto& field : fields)
        EXPECT_EQ(complete.front().fields.count(field), 1u) << field;
    EXPECT_EQ(complete.front().fields.at("cuePlayedBeforeHardwareClose"), "false");
    EXPECT_EQ(complete.front().fields.at("route"), "unknown");
    withRunner(runner, [](Runner& r) {
        EXPECT_EQ(Access::captureStopResult(r), true);
        EXPECT_FALSE(Access::isStopping(r));
        EXPECT_FALSE(Access::processingReady(r));
        EXPECT_TRUE(Access::discardDeferredPipeline(r));
    });
    expectNothingLeft(runner);
}

// With transcription off there is no text to wait for, so processing depends on whether audio was
// lost. The drop fails processing only; the audio lifecycle still succeeds, because the microphone
// closed normally.
TEST_F(DictationRunnerStopTest, WithoutTranscriptionProcessingSucceedsUnlessABlockWasDroppedBeforeTheBoundary)
{
    for (bool dropped : { false, true }) {
        SCOPED_TRACE(dropped ? "a block dropped" : "nothing dropped");
        events->clear();
        fatalFailures->clear();
        // Assigned in both passes because the double is shared between them. The session's
        // baseline is 0, so a count of 1 shows up below as dropBaseline 0 and dropFinal 1.
        captureService->capture->observation.droppedBufferCount = dropped ? 1 : 0;
        auto runner = makeStopRunner([](Runner::Arguments& arguments) { arguments.transcriptionEnabled = false; });
        startSession(runner);
        samples->yield(speechBlock("alpha"));
        scheduler.advance(1s);
        auto result = stop(runner);
        EXPECT_EQ(result.text, "");
        if (dropped) {
            expectResult(result, true, false, lostAudio);
            auto loss = runnerEvents("capture_data_loss_detected");
            ASSERT_EQ(loss.size(), 1u);
            EXPECT_EQ(loss.front().fields.at("dropBaseline"), "0");
            EXPECT_EQ(loss.front().fields.at("dropFinal"), "1");
            // Comparing the whole list also proves that the owner hears of the loss once, not once
            // for each step that notices it.
            EXPECT_EQ(*fatalFailures, std::vector<std::string> { lostAudio });
        } else {
            expectResult(result, true, true, std::nullopt);
            EXPECT_TRUE(fatalFailures->empty());
        }
        expectNothingLeft(runner);
    }
}

// After the first stop there is no session and no capture left, so the second returns the stored
// text, reports the inactive recording as a processing error and plays no cue.
TEST_F(DictationRunnerStopTest, ASecondStopTakesTheInactivePath)
{
    auto runner = makeStopRunner([](Runner::Arguments& arguments) { arguments.transcriptionEnabled = false; });
    startSession(runner);
    // Transcription is off, so the text is planted; finding it again after two stops shows that
    // stopping, unlike cancelling, keeps it.
    withRunner(runner, [](Runner& r) { Access::latestText(r) = "kept text"; });
    expectResult(stop(runner), true, true, std::nullopt);
    // From here the log covers the second stop alone. The capture's call list is deliberately left
    // as it is: the five calls counted below are those of the first stop, and a second close would
    // raise the number.
    events->clear();
    auto second = stop(runner);
    EXPECT_EQ(second.text, "kept text");
    expectResult(second, true, false, inactiveProcessing);
    auto requested = runnerEvents("runner_stop_requested");
    ASSERT_EQ(requested.size(), 1u);
    EXPECT_EQ(requested.front().fields.at("isRunning"), "false");
    EXPECT_EQ(runnerEvents("capture_stop_transaction_begin").front().fields.at("capturePresent"), "false");
    EXPECT_EQ(count("end_cue_immediate_attempt_begin"), 0u);
    EXPECT_EQ(captureService->capture->calls.size(), 5u) << "the microphone is closed once";
    expectNothingLeft(runner);
}

// When the capture was already closed, the stop must still drain the pipeline but must not repeat
// the hardware stop or the cue. The earlier verdict is carried into the result: an unsettled route
// gives a failed audio lifecycle while "delta" is still transcribed.
TEST_F(DictationRunnerStopTest, AfterTheFacadesCaptureStopTheStopDrainsAndReportsTheCaptureVerdict)
{
    writeSpeechModels();
    for (bool settled : { true, false }) {
        SCOPED_TRACE(settled ? "route settled" : "route did not settle");
        events->clear();
        captureService->capture->calls.clear();
        captureService->capture->stopReport.routeDidSettle = settled;
        auto runner = makeStopRunner();
        EXPECT_EQ(stopCaptureAfterSpeech(runner), settled);
        withRunner(runner, [](Runner& r) { EXPECT_TRUE(Access::isRunning(r)) << "the capture stop leaves the session running"; });
        auto result = stop(runner);
        EXPECT_EQ(result.text, "delta");
        expectResult(result, settled, true, std::nullopt);
        // The later stop does begin a transaction of its own, which is why the last begin event is
        // read. It finds no capture, and the single completion event counted next comes from the
        // earlier capture stop.
        EXPECT_EQ(runnerEvents("capture_stop_transaction_begin").back().fields.at("capturePresent"), "false");
        EXPECT_EQ(count("capture_stop_transaction_complete"), 1u);
        EXPECT_EQ(count("end_surface_claimed"), 1u);
        EXPECT_EQ(std::count(captureService->capture->calls.begin(), captureService->capture->calls.end(), "stopped"), 1);
        expectNothingLeft(runner);
    }
}

TEST_F(DictationRunnerStopTest, OnASoundServerThePrimedEndCueCompletesAndTheAudioLifecycleSucceeds)
{
    // The capture stop primes the end cue (a silent play and a pause that flushes its drain), then
    // plays it: the real play's drain must end the cue, long before the 2.2 s deadline.
    writeSpeechModels();
    playCuesLikeASoundServer();
    auto runner = makeStopRunner();
    EXPECT_TRUE(stopCaptureAfterSpeech(runner));
    auto result = stop(runner);
    expectResult(result, true, true, std::nullopt);
    // Counted after both the capture stop and the stop, so one of each also shows that the second
    // step neither primes nor plays the cue again.
    EXPECT_EQ(count("end_cue_output_renderer_primed"), 1u);
    EXPECT_EQ(count("end_cue_immediate_attempt_begin"), 1u);
    EXPECT_EQ(count("end_cue_immediate_playback_verified"), 1u);
    expectNothingLeft(runner);
}

// The planted task only returns a failed outcome; nothing has written it to the runner. The stop
// therefore has to await the task to learn of the failure, then store it, return it and pass it to
// the owner a single time.
TEST_F(DictationRunnerStopTest, AnActivationFailureNobodyStoredBecomesTheProcessingErrorAndReachesTheOwnerOnce)
{
    auto runner = makeStopRunner();
    startSession(runner);
    withRunner(runner, [](Runner& r) {
        Access::pipelineActivationTask(r) = Task<Outcome>::detached(
            []() -> Awaitable<Outcome> { co_return Outcome(Outcome::Kind::failed, "recogniser refused the stream"); });
    });
    auto result = stop(runner);
    expectResult(result, true, false, "recogniser refused the stream");
    EXPECT_EQ(*fatalFailures, std::vector<std::string> { "recogniser refused the stream" });
    withRunner(runner, [](Runner& r) { EXPECT_EQ(Access::pipelineActivationError(r), "recogniser refused the stream"); });
    expectNothingLeft(runner);
}

// A failed mute or a refused seal must not leave the microphone open: the hardware is stopped
// anyway and the audio lifecycle is reported as failed. Processing still succeeds, since both
// blocks reached the spool and transcription is off.
TEST_F(DictationRunnerStopTest, AnUncleanBoundaryStillStopsTheHardwareAndReturnsIncomplete)
{
    struct Row {
        const char* name;
        bool muteThrows;
        bool sealRefused;
        bool endCue;
    };
    for (const auto& row : { Row { "mute throws", true, false, true }, Row { "seal refused", false, true, true },
             Row { "seal refused, no end cue", false, true, false } }) {
        SCOPED_TRACE(row.name);
        events->clear();
        captureService->capture->calls.clear();
        // Cleared first because the error would otherwise carry over from the "mute throws" row
        // into the rows where muting has to work.
        captureService->capture->muteError.reset();
        if (row.muteThrows)
            captureService->capture->muteError = AudioCaptureError::outputMuteVerificationFailed();
        captureService->capture->sealAnswer = !row.sealRefused;
        auto runner = makeStopRunner([&](Runner::Arguments& arguments) {
            arguments.transcriptionEnabled = false;
            if (!row.endCue)
                arguments.endCueURL.reset();
        });
        startSession(runner);
        samples->yield(speechBlock("echo"));
        samples->yield(speechBlock("echo"));
        scheduler.advance(1s);
        // The pump's wait ends because the hardware stop finishes the sample stream.
        auto result = stop(runner);
        expectResult(result, false, true, std::nullopt);
        EXPECT_EQ(runnerEvents("capture_spool_pump_finished").front().fields.at("sampleCount"), "2");
        EXPECT_EQ(count("microphone_stop_mute_failed"), row.muteThrows ? 1u : 0u);
        EXPECT_EQ(captureService->capture->calls.back(), "stopped");
        auto boundary = runnerEvents("surface_end_boundary_resolved");
        ASSERT_EQ(boundary.size(), 1u);
        EXPECT_EQ(boundary.front().level, "warning");
        EXPECT_EQ(boundary.front().fields.at("endCueWillBeAttempted"), row.endCue ? "true" : "false");
        EXPECT_EQ(count("end_cue_attempted_with_degraded_precondition"), row.endCue ? 1u : 0u);
        // Priming ends in one of two events, and which one is left open here. The sum requires
        // exactly one of them when there is a cue and neither when there is none.
        EXPECT_EQ(count("end_cue_output_renderer_primed") + count("end_cue_output_renderer_prime_degraded"), row.endCue ? 1u : 0u);
        EXPECT_EQ(count("end_surface_claimed"), 1u) << "the claimed end cue step runs without sound";
        auto complete = runnerEvents("capture_stop_transaction_complete");
        ASSERT_EQ(complete.size(), 1u);
        EXPECT_EQ(complete.front().level, "error");
        EXPECT_EQ(complete.front().fields.at("completed"), "false");
        // Each step reports its own outcome: with a refused seal the mute still reads "true"
        // although the transaction as a whole reads "false".
        EXPECT_EQ(complete.front().fields.at("inputMuted"), row.muteThrows ? "false" : "true");
        expectNothingLeft(runner);
    }
}

// The spool is limited to 64 bytes, so a single block of 4096 floats, 16384 bytes at four bytes
// each, cannot fit. The capture itself closes normally, which is why only processing fails.
TEST_F(DictationRunnerStopTest, ASpoolTerminalFailureBecomesTheProcessingErrorAndTheSpoolIsDiscarded)
{
    auto runner = makeStopRunner([](Runner::Arguments& arguments) { arguments.transcriptionEnabled = false; });
    startSession(runner, false, 64);
    // A block beyond the spool's quota stores its failure and ends the producer.
    auto large = speechBlock("foxtrot");
    // The block goes straight into the spool instead of through the sample stream, so the failure
    // is already stored before the stop begins.
    auto refused = Task<void>::spawn(platform::mainExecutor(), [spool = spool, large]() -> Awaitable<void> {
        auto append = [large](DictationCapturedAudioSpool& s) { return s.append(large); };
        co_await platform::enter(spool, append);
    });
    scheduler.runUntilIdle();
    ASSERT_TRUE(refused.isFinished());
    // Built from the same numbers as the refused append, so the expected text follows any change
    // to the error's wording.
    const std::string failure = DictationCapturedAudioSpoolError::quotaExceeded(64, 0, 4096 * sizeof(float)).what();
    auto result = stop(runner);
    expectResult(result, true, false, failure);
    auto terminal = runnerEvents("capture_spool_terminal_failure");
    ASSERT_EQ(terminal.size(), 1u);
    EXPECT_EQ(terminal.front().fields.at("error"), failure);
    EXPECT_EQ(*fatalFailures, std::vector<std::string> { failure });
    // The test still holds a reference to the spool, so its destructor cannot have removed the
    // folder; the stop must have discarded it explicitly.
    EXPECT_FALSE(std::filesystem::exists(spool->storageDirectoryURL()));
    expectNothingLeft(runner);
}

// A cancel during recording closes the microphone with the same five calls as a stop and claims
// the end surface once. On a runner that never started it touches neither, but the text is cleared
// in both cases and the owner receives no failure.
TEST_F(DictationRunnerStopTest, CancelClosesTheMicrophoneThenTearsDownAndClearsTheText)
{
    for (bool started : { false, true }) {
        SCOPED_TRACE(started ? "recording" : "never started");
        events->clear();
        captureService->capture->calls.clear();
        auto runner = makeStopRunner();
        if (started)
            startSession(runner);
        withRunner(runner, [](Runner& r) { Access::latestText(r) = "thrown away"; });
        auto task = spawnOnRunner<void>(runner, [](Runner& r) { return r.cancel(); });
        scheduler.advance(30s);
        ASSERT_TRUE(task.isFinished());
        task.result();
        EXPECT_EQ(count("capture_stop_transaction_complete"), started ? 1u : 0u);
        EXPECT_EQ(count("end_surface_claimed"), started ? 1u : 0u);
        EXPECT_EQ(captureService->capture->calls.size(), started ? 5u : 0u);
        EXPECT_TRUE(fatalFailures->empty());
        withRunner(runner, [](Runner& r) {
            EXPECT_EQ(Access::latestText(r), "");
            EXPECT_FALSE(Access::isStopping(r));
            EXPECT_FALSE(Access::isRunning(r));
            EXPECT_TRUE(Access::discardDeferredPipeline(r));
        });
        expectNothingLeft(runner);
    }
}

// The emergency close shuts the input quickly and leaves out the cue. It asks the service to close
// a pending start capture in both cases, even when the runner already holds one.
TEST_F(DictationRunnerStopTest, TheEmergencyCloseStopsTheMicrophoneWithoutAnEndCue)
{
    for (bool runnerHoldsCapture : { false, true }) {
        SCOPED_TRACE(runnerHoldsCapture ? "capture held by the runner" : "capture still pending in the service");
        events->clear();
        captureService->calls.clear();
        captureService->capture->calls.clear();
        auto runner = makeStopRunner();
        if (runnerHoldsCapture)
            startSession(runner);
        auto closed = spawnOnRunner<bool>(runner, [](Runner& r) { return r.closeInputForEmergencyOutputRestore(); });
        scheduler.advance(10s);
        ASSERT_TRUE(closed.isFinished());
        EXPECT_TRUE(closed.result());
        EXPECT_EQ(captureService->calls, std::vector<std::string> { "closePendingStartCaptureForEmergency" });
        EXPECT_EQ(count("end_surface_claimed"), 0u);
        EXPECT_EQ(count("end_cue_immediate_attempt_begin"), 0u);
        EXPECT_EQ(runnerEvents("emergency_input_close_complete").front().fields.at("captureClosed"), "true");
        withRunner(runner, [&](Runner& r) {
            // Closing a held capture this way records false as the stop verdict, although the call
            // itself returned true: the input is shut, but no full stop transaction succeeded.
            // With no capture held, no verdict is recorded.
            EXPECT_EQ(Access::captureStopResult(r), runnerHoldsCapture ? std::optional<bool>(false) : std::nullopt);
        });
        if (runnerHoldsCapture) {
            EXPECT_EQ(captureService->capture->calls.back(), "stopped");
            // The emergency close is not the end of the session, so a cancel finishes it before
            // the check that the runner holds nothing.
            auto task = spawnOnRunner<void>(runner, [](Runner& r) { return r.cancel(); });
            scheduler.advance(10s);
            ASSERT_TRUE(task.isFinished());
        }
        expectNothingLeft(runner);
    }
}

} // namespace
