/*
 * Puts a runner with an attached scripted capture through its teardown, its fatal-failure observer
 * and its deferred activation, then checks the order of the recorded events and what the runner
 * and caches still hold. The cases set the runner's fields and tasks directly through Access
 * instead of running the start sequence. Work moves when the scheduler is run or advanced, so a
 * test lands in the middle of an operation by advancing part of its time. Owner callbacks write
 * into vectors shared with the fixture, and capture calls and runner events go into one list,
 * which makes their relative order comparable.
 */
#include "DictationCore/Runner/DictationRunner.h"

#include "DictationCore/Capture/DictationCapturedAudioSpoolError.h"
#include "DictationRunnerTestSupport.h"

#include <algorithm>
#include <gtest/gtest.h>

using namespace orvek;
using namespace std::chrono_literals;
using orvek::testing::runActorMember;
using platform::Awaitable;
using platform::CancellationError;
using platform::Task;

namespace {

using Outcome = DictationRunner::PipelineActivationOutcome;

class DictationRunnerTeardownTest : public orvek::testing::DictationRunnerFixture {
public:
    // The callbacks capture the shared vectors by copy and not the fixture, so they hold on to
    // their storage themselves. attachCapture then leaves a capture, a finished pump task and an
    // empty spool on the runner, because these tests never go through the start that would supply
    // them.
    std::shared_ptr<Runner> makeSessionRunner()
    {
        auto runner = makeRunner([this](Runner::Arguments& arguments) {
            arguments.endCueURL = writeCue("dictation_stop.caf");
            arguments.onFatalAudioFailure = [failures = fatalFailures](std::string message) { failures->push_back(message); };
            arguments.onTranscription = [texts = transcriptions](std::string stable, std::string, std::optional<std::string>,
                                            bool, float, std::optional<double>, std::optional<double>, std::optional<double>) {
                texts->push_back(stable);
            };
            arguments.onTimedTranscription = [texts = timedTranscriptions](std::string text, std::vector<TranscriptionSegment>) {
                texts->push_back(text);
            };
        });
        attachCapture(runner);
        return runner;
    }
    // Spawning does not run anything; the ten virtual seconds do, and they exceed the longest
    // scripted hardware stop used here, 500 ms. The fatal assertion returns from this helper, not
    // from the calling test, so a test continues after a teardown that did not finish.
    void tearDown(const std::shared_ptr<Runner>& runner, bool cancelFailureObserver = true)
    {
        auto task = spawnOnRunner<void>(runner, [cancelFailureObserver](Runner& r) {
            return Access::tearDownPipeline(r, cancelFailureObserver);
        });
        scheduler.advance(10s);
        ASSERT_TRUE(task.isFinished());
        // Reading the result rethrows an error the teardown ended with, which would otherwise go
        // unnoticed.
        task.result();
    }
    // After every case: no cache holds a claim and the runner holds nothing.
    void expectNothingHeld(const std::shared_ptr<Runner>& runner)
    {
        // Cleanup can outlive the teardown that handed it over, as with an abandoned preparation,
        // so time is advanced once more before the claims are read.
        scheduler.advance(10s);
        EXPECT_FALSE(claimed(vadCache));
        EXPECT_FALSE(claimed(asrCache));
        withRunner(runner, [](Runner& r) { EXPECT_FALSE(Access::holdsAnything(r)); });
    }
    // Gives the index of the first event with this name. A name that was not recorded gives the
    // size of the list, so it counts as later than every recorded one; comparing against
    // runnerEventNames().size() is how a test checks that the event happened at all.
    std::size_t position(const std::string& name) const
    {
        auto names = runnerEventNames();
        return static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
    }
    Task<Runner::PreparedPipelineServices> prepare()
    {
        // Passes on the caches the fixture holds at this moment, so a test that replaces vadCache
        // or asrCache must do so before calling.
        return Access::makePipelinePreparationTask(vadCache, asrCache, "parakeet");
    }
    // Copies the handle before advancing, because the runner may drop or replace its own while the
    // activation runs. With two commits it is the later one that is read here. A value-returning
    // function cannot use ASSERT, hence the EXPECT.
    Outcome activationOutcome(const std::shared_ptr<Runner>& runner)
    {
        std::optional<Task<Outcome>> task;
        withRunner(runner, [&](Runner& r) { task = Access::pipelineActivationTask(r); });
        scheduler.advance(10s);
        EXPECT_TRUE(task && task->isFinished());
        return task->result();
    }

    std::shared_ptr<std::vector<std::string>> fatalFailures = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<std::vector<std::string>> transcriptions = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<std::vector<std::string>> timedTranscriptions = std::make_shared<std::vector<std::string>>();
};

// MARK: Teardown

TEST_F(DictationRunnerTeardownTest, AStartThatFailedAfterItsCueWasAcceptedPlaysTheEndCueAfterTheHardwareStop)
{
    auto runner = makeSessionRunner();
    // Separates the call to the hardware stop from its completion by 300 ms. An end cue that began
    // right after the call would therefore be recorded before capture.stopped, and the ordering
    // check below would fail.
    captureService->capture->stopDuration = 300ms;
    // Acceptance of the start cue is what entitles this teardown to an end cue; the next test
    // leaves it out in its first row and gets none.
    withRunner(runner, [](Runner& r) { Access::startCueSchedulingAcceptance(r)->markAccepted(); });
    tearDown(runner);
    auto claimed = runnerEvents("end_surface_claimed");
    ASSERT_EQ(claimed.size(), 1u);
    EXPECT_EQ(claimed.front().fields.at("context"), "failed start teardown");
    EXPECT_LT(position("capture.muteInputForStop"), position("capture.sealSampleStreamForStop"));
    EXPECT_LT(position("capture.stopped"), position("end_cue_immediate_attempt_begin"));
    // A presence check: an event that never happened would have a position equal to the list's
    // size.
    EXPECT_LT(position("end_cue_immediate_playback_verified"), runnerEventNames().size());
    withRunner(runner, [](Runner& r) { EXPECT_EQ(Access::captureStopResult(r), true); });
    expectNothingHeld(runner);
}

// Each row removes one condition of the end cue: the first has no accepted start cue, the second
// has one but the end surface is already claimed. In both, the stop result stays without a value,
// whereas the teardown that plays the cue leaves it true. No duplicate-suppressed event is
// expected either, so the claim is not even attempted.
TEST_F(DictationRunnerTeardownTest, NoEndCueBeforeAcceptanceOrAfterTheSurfaceWasClaimed)
{
    struct Row {
        const char* name;
        bool accepted;
        bool alreadyClaimed;
    };
    for (const auto& row : { Row { "not accepted", false, false }, Row { "already claimed", true, true } }) {
        SCOPED_TRACE(row.name);
        // The event list belongs to the fixture and outlives the row's runner, so it is emptied
        // before the next runner is made.
        events->clear();
        auto runner = makeSessionRunner();
        withRunner(runner, [&](Runner& r) {
            if (row.accepted)
                Access::startCueSchedulingAcceptance(r)->markAccepted();
            Access::endSurfacePresentationWasClaimed(r) = row.alreadyClaimed;
        });
        tearDown(runner);
        EXPECT_TRUE(runnerEvents("end_cue_immediate_attempt_begin").empty());
        EXPECT_TRUE(runnerEvents("end_surface_claimed").empty());
        EXPECT_TRUE(runnerEvents("end_surface_duplicate_suppressed").empty());
        withRunner(runner, [](Runner& r) { EXPECT_FALSE(Access::captureStopResult(r).has_value()); });
        expectNothingHeld(runner);
    }
}

TEST_F(DictationRunnerTeardownTest, AnInputMuteThatThrowsClosesTheHardwareInLine)
{
    auto runner = makeSessionRunner();
    auto error = AudioCaptureError::outputMuteVerificationFailed();
    captureService->capture->muteError = error;
    tearDown(runner);
    auto failed = runnerEvents("pipeline_teardown_input_gate_failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed.front().level, "error");
    EXPECT_EQ(failed.front().fields.at("error"), error.what());
    // The scripted capture records a call before it throws, which is why the failed mute is in the
    // list. The seal is missing because the teardown goes from the failed mute straight to the
    // hardware stop.
    EXPECT_EQ(captureService->capture->calls,
        (std::vector<std::string> { "muteInputForStop", "stopAndWaitForRoute", "stopped" }));
    expectNothingHeld(runner);
}

TEST_F(DictationRunnerTeardownTest, AnUnsealedStreamIsAlsoClosedInLineAndASecondTeardownIsHarmless)
{
    auto runner = makeSessionRunner();
    // A refused seal leaves the sample stream unfinished, yet the hardware stop must still follow.
    // Compared with a throwing mute, the one difference in the call list is that the seal was
    // tried.
    captureService->capture->sealAnswer = false;
    tearDown(runner);
    EXPECT_EQ(captureService->capture->calls,
        (std::vector<std::string> { "muteInputForStop", "sealSampleStreamForStop", "stopAndWaitForRoute", "stopped" }));
    tearDown(runner);
    // The list covers both teardowns, so a size that stays at four means the second one made no
    // call on the capture.
    EXPECT_EQ(captureService->capture->calls.size(), 4u);
    expectNothingHeld(runner);
}

TEST_F(DictationRunnerTeardownTest, AnAbandonedPreparationIsHandedToTheCleanupWithoutBeingAwaited)
{
    writeSpeechModels();
    struct Row {
        const char* name;
        bool leasesArrived;
        const char* event;
    };
    for (const auto& row : { Row { "leases produced", true, "pipeline_preparation_abandoned_leases_released" },
             Row { "cancelled while waiting", false, "pipeline_preparation_abandoned_cleanup_finished" } }) {
        SCOPED_TRACE(row.name);
        events->clear();
        // The caches are not remade between the rows. The acquire below completes in the second
        // row because the first ended with both caches unclaimed, which expectNothingHeld checks.
        auto runner = makeSessionRunner();
        // Someone else holds the voice-activity lease, so the preparation waits.
        auto other = runActorMember<DictationVADServiceLease>(scheduler, vadCache, [](auto& c) { return c.acquire(); });
        auto preparation = prepare();
        // Releasing the other holder's lease and advancing lets the preparation finish with both
        // leases before the teardown begins. Without this the preparation is still waiting when
        // the teardown cancels it, and the cleanup reports the cancellation as its result.
        if (row.leasesArrived) {
            runActorMember<void>(scheduler, vadCache, [other](auto& c) { return c.release(other); });
            scheduler.advance(1s);
        }
        withRunner(runner, [&](Runner& r) { Access::pipelinePreparationTask(r) = preparation; });
        auto teardown = spawnOnRunner<void>(runner, [](Runner& r) { return Access::tearDownPipeline(r, true); });
        // Runs what is ready without advancing the clock by a chosen amount; the cleanup event is
        // looked for only after the further second below.
        scheduler.runUntilIdle();
        EXPECT_TRUE(teardown.isFinished()) << "the teardown does not wait for the preparation";
        scheduler.advance(1s);
        auto cleanup = runnerEvents(row.event);
        ASSERT_EQ(cleanup.size(), 1u);
        EXPECT_EQ(cleanup.front().fields.count("elapsedMs"), 0u);
        if (!row.leasesArrived) {
            EXPECT_EQ(cleanup.front().fields.at("result"), CancellationError().what());
            // The other holder's claim is the test's own and has to go before the caches are
            // checked, or the voice-activity cache would still count as claimed.
            runActorMember<void>(scheduler, vadCache, [other](auto& c) { return c.release(other); });
        }
        expectNothingHeld(runner);
    }
}

TEST_F(DictationRunnerTeardownTest, TheFatalHandlersTeardownLeavesTheFailureObserverAlone)
{
    auto runner = makeSessionRunner();
    auto [stream, continuation] = platform::AsyncStream<AudioCaptureFatalFailure>::makeStream(
        platform::AsyncStreamBuffering::unbounded());
    auto shared = std::make_shared<platform::AsyncStream<AudioCaptureFatalFailure>>(std::move(stream));
    // The observer takes the stream by value, so this body moves it out of the shared object and
    // can run only once.
    withRunner(runner, [&](Runner& r) { Access::startCaptureFailureObserver(r, std::move(*shared)); });
    // With false the observer's handle stays on the runner and is not cancelled. The teardown with
    // true further down is what lets holdsAnything answer false, since the observer's task is
    // among the fields it looks at.
    tearDown(runner, false);
    withRunner(runner, [](Runner& r) {
        ASSERT_TRUE(Access::captureFailureTask(r).has_value());
        EXPECT_FALSE(Access::captureFailureTask(r)->isCancelled());
    });
    tearDown(runner, true);
    expectNothingHeld(runner);
    // Finished only after the check, so that the observer cannot have gone away merely because its
    // stream ended.
    continuation.finish();
}

// MARK: Observers

TEST_F(DictationRunnerTeardownTest, TwoFatalFailuresOnTheStreamTearDownOnce)
{
    auto runner = makeSessionRunner();
    // attachCapture does not set this flag; it is raised here so that finding it false at the end
    // shows the fatal path lowered it.
    withRunner(runner, [](Runner& r) { Access::isRunning(r) = true; });
    auto [stream, continuation] = platform::AsyncStream<AudioCaptureFatalFailure>::makeStream(
        platform::AsyncStreamBuffering::unbounded());
    auto shared = std::make_shared<platform::AsyncStream<AudioCaptureFatalFailure>>(std::move(stream));
    withRunner(runner, [&](Runner& r) { Access::startCaptureFailureObserver(r, std::move(*shared)); });
    continuation.yield(AudioCaptureFatalFailure { "device vanished" });
    // The stream's buffer is unbounded, so this second failure is not lost for lack of room. That
    // the owner hears of one message and the input is muted once comes from the handling of the
    // first failure.
    continuation.yield(AudioCaptureFatalFailure { "second failure" });
    scheduler.advance(10s);
    EXPECT_EQ(*fatalFailures, (std::vector<std::string> { "device vanished" }));
    EXPECT_EQ(runnerEvents("capture.muteInputForStop").size(), 1u);
    withRunner(runner, [](Runner& r) {
        EXPECT_FALSE(Access::isRunning(r));
        EXPECT_TRUE(Access::fatalAudioFailureOccurred(r));
        // The stop result is optional, and an empty one does not equal false, so this demands a
        // recorded failure. EXPECT_FALSE on the optional itself would ask a different question.
        EXPECT_EQ(Access::captureStopResult(r), false);
    });
    expectNothingHeld(runner);
}

TEST_F(DictationRunnerTeardownTest, AStopJoiningDuringAFatalTeardownResumesAfterTheOwnerWasTold)
{
    auto runner = makeSessionRunner();
    captureService->capture->stopDuration = 500ms;
    auto [stream, continuation] = platform::AsyncStream<AudioCaptureFatalFailure>::makeStream(
        platform::AsyncStreamBuffering::unbounded());
    auto shared = std::make_shared<platform::AsyncStream<AudioCaptureFatalFailure>>(std::move(stream));
    withRunner(runner, [&](Runner& r) { Access::startCaptureFailureObserver(r, std::move(*shared)); });
    continuation.yield(AudioCaptureFatalFailure { "device vanished" });
    // The stop lasts 500 ms, so at 100 ms the teardown is inside it with 400 ms left, and the
    // owner has not been told yet. The join below therefore starts while the fatal teardown is
    // under way.
    scheduler.advance(100ms);
    ASSERT_TRUE(fatalFailures->empty()) << "the teardown is still waiting for the hardware stop";
    auto joined = std::make_shared<std::size_t>(0);
    // The number of failures is read in the same task right after the join returns. Zero would
    // mean that the join resumed before the owner's callback ran; looking at the vector after the
    // advance could not tell the two orders apart.
    auto join = Task<void>::spawn(platform::mainExecutor(), [runner, joined, failures = fatalFailures]() -> Awaitable<void> {
        co_await platform::enter(runner, [](Runner& r) { return Access::cancelFailureObserverAndJoinFatalTeardown(r); });
        *joined = failures->size();
    });
    scheduler.advance(10s);
    ASSERT_TRUE(join.isFinished());
    EXPECT_EQ(*joined, 1u) << "the join returns only after onFatalAudioFailure";
    expectNothingHeld(runner);
}

TEST_F(DictationRunnerTeardownTest, SpeechFromTheVoiceActivityServiceAtNineSecondsKeepsTheTimerSilent)
{
    writeSpeechModels();
    auto runner = makeSessionRunner();
    // Replaces the finished pump and the empty spool of attachCapture with a live pump, so that
    // blocks yielded later reach the runner.
    auto samples = pumpCapturedAudio(runner);
    withRunner(runner, [&](Runner& r) {
        Access::commitWithActivation(r, prepare());
        Access::startMicSilenceTimer(r);
    });
    scheduler.advance(9s);
    // The models must be in place before the speech arrives, one second ahead of the timer's
    // ten-second limit.
    withRunner(runner, [](Runner& r) { ASSERT_TRUE(Access::processingReady(r)); });
    // Quiet by their own level, so only the voice-activity service can call them speech.
    for (const char* word : { "alpha", "bravo", "charlie", "delta" })
        samples.yield(orvek::testing::speechBlock(word, 0.0f));
    // Takes the time to 20 s, well past the limit at 10 s. The four blocks hold 4 x 4096 = 16384
    // frames, just over one second at 16 kHz.
    scheduler.advance(11s);
    EXPECT_EQ(*noSpeechCount, 0);
    withRunner(runner, [](Runner& r) {
        EXPECT_TRUE(Access::hasDetectedSpeech(r));
        EXPECT_FALSE(Access::silenceTask(r).has_value());
    });
    tearDown(runner);
    expectNothingHeld(runner);
}

// MARK: Deferred activation

TEST_F(DictationRunnerTeardownTest, AStopBeforeTheLeasesArriveCancelsTheActivation)
{
    writeSpeechModels();
    auto runner = makeSessionRunner();
    auto other = runActorMember<DictationVADServiceLease>(scheduler, vadCache, [](auto& c) { return c.acquire(); });
    withRunner(runner, [&](Runner& r) { Access::commitWithActivation(r, prepare()); });
    scheduler.advance(1s);
    std::optional<Task<Outcome>> activation;
    // The handle is copied before the teardown, after which the runner must hold none, so that the
    // outcome can still be read.
    withRunner(runner, [&](Runner& r) { activation = Access::pipelineActivationTask(r); });
    tearDown(runner);
    scheduler.advance(1s);
    ASSERT_TRUE(activation->isFinished());
    EXPECT_EQ(activation->result().kind, Outcome::Kind::cancelled);
    // An activation ended by a stop counts as cancelled: it has its own event, leaves no failure
    // event and does not reach the owner.
    EXPECT_EQ(runnerEvents("deferred_pipeline_prepare_cancelled").size(), 1u);
    EXPECT_TRUE(runnerEvents("deferred_pipeline_failed").empty());
    EXPECT_TRUE(fatalFailures->empty());
    runActorMember<void>(scheduler, vadCache, [other](auto& c) { return c.release(other); });
    expectNothingHeld(runner);
}

TEST_F(DictationRunnerTeardownTest, LeasesThatArriveForADiscardedActivationAreGivenBack)
{
    writeSpeechModels();
    auto runner = makeSessionRunner();
    auto preparation = prepare();
    scheduler.advance(1s);
    // The preparation already owns both leases here, so the activation has something to give back.
    ASSERT_TRUE(preparation.isFinished());
    // The order matters: commitWithActivation sets the discard flag to false, so it has to be
    // raised afterwards. Both happen in one visit to the runner, before the detached activation
    // gets its turn on it.
    withRunner(runner, [&](Runner& r) {
        Access::commitWithActivation(r, preparation);
        Access::discardDeferredPipeline(r) = true;
    });
    EXPECT_EQ(activationOutcome(runner).kind, Outcome::Kind::cancelled);
    EXPECT_EQ(runnerEvents("deferred_pipeline_install_cancelled").size(), 1u);
    // Checked before the teardown, so it is the activation and not the teardown that returned the
    // leases.
    EXPECT_FALSE(claimed(vadCache));
    EXPECT_FALSE(claimed(asrCache));
    tearDown(runner);
    expectNothingHeld(runner);
}

TEST_F(DictationRunnerTeardownTest, ALeaseFailureWhileRecordingEndsTheSessionAndDuringAStopIsOnlyRecorded)
{
    // Without the voice-activity model that half of the preparation fails while the recogniser's
    // can succeed, so a lease that was obtained has to be given back as well.
    writeSpeechModels(false, true);
    for (bool stopping : { false, true }) {
        SCOPED_TRACE(stopping ? "during a stop" : "while recording");
        events->clear();
        fatalFailures->clear();
        vadCache = makeVADCache();
        asrCache = makeASRCache();
        auto runner = makeSessionRunner();
        std::optional<Task<Outcome>> activation;
        // The commit, the copy of the handle and the stopping flag share one visit, so the
        // activation finds the flag already set when it fails.
        withRunner(runner, [&](Runner& r) {
            Access::commitWithActivation(r, prepare());
            activation = Access::pipelineActivationTask(r);
            Access::isStopping(r) = stopping;
        });
        scheduler.advance(10s);
        ASSERT_TRUE(activation->isFinished());
        auto outcome = activation->result();
        ASSERT_EQ(outcome.kind, Outcome::Kind::failed);
        // rfind with position 0 tests for a prefix; the text after it is the service's own error.
        EXPECT_EQ(outcome.failure.rfind("Dictation processing failed at model_prepare: ", 0), 0u) << outcome.failure;
        auto failed = runnerEvents("deferred_pipeline_failed");
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_EQ(failed.front().fields.at("stage"), "model_prepare");
        EXPECT_EQ(failed.front().fields.at("stopAlreadyRequested"), stopping ? "true" : "false");
        scheduler.advance(10s);
        withRunner(runner, [&](Runner& r) {
            EXPECT_EQ(Access::pipelineActivationError(r), outcome.failure);
            EXPECT_EQ(Access::fatalAudioFailureOccurred(r), !stopping);
        });
        // During a stop nothing has torn the runner down yet, so the test does it. While
        // recording, the fatal path has already done so, and expectNothingHeld is called without a
        // teardown of its own.
        if (stopping) {
            EXPECT_TRUE(fatalFailures->empty());
            tearDown(runner);
        } else {
            EXPECT_EQ(*fatalFailures, (std::vector<std::string> { outcome.failure }));
        }
        expectNothingHeld(runner);
    }
}

TEST_F(DictationRunnerTeardownTest, ASpoolWithAConsumerAlreadyAttachedFailsAtTheReplayAttach)
{
    writeSpeechModels();
    auto runner = makeSessionRunner();
    std::shared_ptr<DictationCapturedAudioSpool> spool;
    withRunner(runner, [&](Runner& r) {
        spool = Access::capturedAudioSpool(r);
        // Makes the expected failure one that is only recorded, so no fatal teardown interferes
        // and the explicit one at the end does the work.
        Access::isStopping(r) = true;
    });
    auto consumer = std::make_shared<std::optional<platform::AsyncStream<CapturedAudioSamples>>>();
    auto attach = Task<void>::spawn(platform::mainExecutor(), [spool, consumer]() -> Awaitable<void> {
        // Takes the spool's one place for a consumer and keeps the stream in a shared object, so
        // it is still there when the activation asks for its own.
        consumer->emplace(co_await platform::enter(spool, [](DictationCapturedAudioSpool& s) { return s.replayStream(); }));
    });
    scheduler.runUntilIdle();
    attach.result();
    withRunner(runner, [&](Runner& r) { Access::commitWithActivation(r, prepare()); });
    auto outcome = activationOutcome(runner);
    ASSERT_EQ(outcome.kind, Outcome::Kind::failed);
    EXPECT_EQ(outcome.failure, std::string("Dictation processing failed at spool_replay_attach: ")
            + DictationCapturedAudioSpoolError::consumerAlreadyAttached().what());
    tearDown(runner);
    expectNothingHeld(runner);
}

TEST_F(DictationRunnerTeardownTest, OfTwoActivationGenerationsOnlyTheNewerInstalls)
{
    writeSpeechModels();
    auto runner = makeSessionRunner();
    std::optional<Task<Outcome>> older;
    // The second commit raises the generation and overwrites both handles, so the older activation
    // must be copied in between. Both preparations use the same two caches; the newer one can
    // become ready only if the older does not keep the leases.
    withRunner(runner, [&](Runner& r) {
        Access::commitWithActivation(r, prepare());
        older = Access::pipelineActivationTask(r);
        Access::commitWithActivation(r, prepare());
    });
    auto newer = activationOutcome(runner);
    ASSERT_TRUE(older->isFinished());
    EXPECT_EQ(older->result().kind, Outcome::Kind::cancelled);
    EXPECT_EQ(newer.kind, Outcome::Kind::ready);
    EXPECT_EQ(runnerEvents("deferred_pipeline_ready").size(), 1u);
    // No audio was fed in, so the spool had nothing waiting.
    EXPECT_EQ(runnerEvents("deferred_pipeline_ready").front().fields.at("queuedSampleCount"), "0");
    withRunner(runner, [](Runner& r) {
        EXPECT_TRUE(Access::processingReady(r));
        EXPECT_TRUE(Access::vadLease(r).has_value());
        EXPECT_TRUE(Access::transcriptionTask(r).has_value());
    });
    tearDown(runner);
    expectNothingHeld(runner);
}

TEST_F(DictationRunnerTeardownTest, ModelsThreeSecondsLateStillRecogniseTheSpeechSpooledBeforeThem)
{
    writeSpeechModels();
    auto runner = makeSessionRunner();
    auto samples = pumpCapturedAudio(runner);
    // Someone else holds the voice-activity lease for the first three seconds.
    auto other = runActorMember<DictationVADServiceLease>(scheduler, vadCache, [](auto& c) { return c.acquire(); });
    withRunner(runner, [&](Runner& r) { Access::commitWithActivation(r, prepare()); });
    // Three blocks over three seconds go into the spool while the activation waits for the lease.
    for (const char* word : { "alpha", "bravo", "charlie" }) {
        samples.yield(orvek::testing::speechBlock(word));
        scheduler.advance(1s);
    }
    ASSERT_TRUE(runnerEvents("deferred_pipeline_ready").empty());
    runActorMember<void>(scheduler, vadCache, [other](auto& c) { return c.release(other); });
    scheduler.advance(1s);
    auto ready = runnerEvents("deferred_pipeline_ready");
    ASSERT_EQ(ready.size(), 1u);
    // The count is in blocks and not in frames: three blocks of 4096 floats give 12288 values, or
    // 49152 bytes with a four-byte float.
    EXPECT_EQ(ready.front().fields.at("queuedSampleCount"), "3");
    EXPECT_EQ(ready.front().fields.at("queuedByteCount"), std::to_string(3 * 4096 * sizeof(float)));
    auto stop = spawnOnRunner<DictationRunnerStopResult>(runner, [](Runner& r) { return r.stop(); });
    scheduler.advance(30s);
    ASSERT_TRUE(stop.isFinished());
    ASSERT_FALSE(transcriptions->empty());
    // A check of the prefix, because the first text may already hold more than the first word. The
    // full sentence is expected from the stop's result.
    EXPECT_EQ(transcriptions->front().rfind("alpha", 0), 0u) << transcriptions->front();
    EXPECT_EQ(stop.result().text, "alpha bravo charlie");
    expectNothingHeld(runner);
}

TEST_F(DictationRunnerTeardownTest, WhileDiscardingOnlyTimedResultsReachTheOwner)
{
    auto runner = makeSessionRunner();
    for (bool discarding : { false, true }) {
        SCOPED_TRACE(discarding ? "discarding" : "not discarding");
        transcriptions->clear();
        timedTranscriptions->clear();
        withRunner(runner, [&](Runner& r) { Access::discardDeferredPipeline(r) = discarding; });
        auto [stream, continuation] = platform::AsyncStream<TranscriptionResult>::makeStream(
            platform::AsyncStreamBuffering::unbounded());
        auto results = std::make_shared<platform::AsyncStream<TranscriptionResult>>(std::move(stream));
        TranscriptionResult result;
        result.text = "hello world";
        continuation.yield(result);
        // The result and the end of the stream are queued before the consumer exists, so the
        // consumer can run to its end without a further signal.
        continuation.finish();
        auto consumer = Task<void>::detached([runner, results, timed = timedTranscriptions]() -> Awaitable<void> {
            Runner::OnTimedTranscription onTimed = [timed](std::string text, std::vector<TranscriptionSegment>) {
                timed->push_back(text);
            };
            // Timed results go to the callable passed here, plain ones to the runner's own
            // onTranscription. The discard flag silences just the second route, and the latest
            // text is kept either way.
            co_await Access::consumeResults(runner, results, onTimed, {});
        });
        scheduler.runUntilIdle();
        ASSERT_TRUE(consumer.isFinished());
        EXPECT_EQ(*timedTranscriptions, (std::vector<std::string> { "hello world" }));
        EXPECT_EQ(transcriptions->size(), discarding ? 0u : 1u);
        withRunner(runner, [&](Runner& r) { EXPECT_EQ(Access::latestText(r), "hello world"); });
    }
    tearDown(runner);
}

TEST_F(DictationRunnerTeardownTest, ARecognitionFailureEndsTheConsumerAndGoesToTheOwnerOnly)
{
    auto runner = makeSessionRunner();
    auto [stream, continuation] = platform::AsyncStream<TranscriptionResult>::makeStream(
        platform::AsyncStreamBuffering::unbounded());
    auto results = std::make_shared<platform::AsyncStream<TranscriptionResult>>(std::move(stream));
    TranscriptionResult failed;
    failed.failure = "recogniser failed";
    TranscriptionResult later;
    later.text = "never delivered";
    continuation.yield(failed);
    // Queued behind the failure on a stream that stays open until the end of the test. The
    // consumer can thus finish only because the failure ended its loop, and this text must not
    // come out.
    continuation.yield(later);
    auto consumer = Task<void>::detached([runner, results, failures = fatalFailures]() -> Awaitable<void> {
        Runner::OnFatalAudioFailure onFatal = [failures](std::string text) { failures->push_back(text); };
        co_await Access::consumeResults(runner, results, {}, onFatal);
    });
    scheduler.runUntilIdle();
    ASSERT_TRUE(consumer.isFinished());
    EXPECT_EQ(*fatalFailures, (std::vector<std::string> { "recogniser failed" }));
    EXPECT_TRUE(transcriptions->empty());
    // Unlike a lease failure, which is stored as the activation's error, a recogniser failure is
    // passed to the owner and leaves that field empty.
    withRunner(runner, [](Runner& r) { EXPECT_FALSE(Access::pipelineActivationError(r).has_value()); });
    tearDown(runner);
    continuation.finish();
}

} // namespace
