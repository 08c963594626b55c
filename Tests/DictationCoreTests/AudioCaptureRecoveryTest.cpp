/*
 * Disturbs a capture that is recording and checks how it gets back to recording, or why it does
 * not. A configuration change from the engine leads to a rebuild with a new engine; a route
 * boundary that alters nothing first tries to revalidate the running input and falls back to a
 * rebuild if a change arrives meanwhile. A rebuild that fails ends both streams, whereas a stop
 * during it counts as a cancellation.
 */
#include "AudioCaptureTestSupport.h"

#include "Platform/AudioEngine/HostTime.h"

using namespace orvek;
using namespace orvek::testing;
using namespace std::chrono_literals;

namespace {

class AudioCaptureRecoveryTest : public AudioCaptureTestBase {
public:
    // A capture recording on the desk microphone, its streams collected, the route quiet.
    void startRecording()
    {
        makeCapture();
        collectSamples();
        collectFailures();
        run<AudioCaptureReadinessReport>([](AudioCapture& c) { return c.prepareMutedInput({}); });
        run<void>([](AudioCapture& c) { return c.prepareInputUnmuteBeforeStartCue(); });
        scheduler.advance(50ms);
        const auto now = platform::currentHostTime(*scheduler.clock());
        run<void>([now](AudioCapture& c) { return c.unmuteAndVerify(now); });
        ASSERT_EQ(capture->state(), State::recording);
        // Gives the route time to go quiet. Only the events are cleared; blocks already received
        // stay, so a test has to note received.size() before it disturbs the route.
        scheduler.advance(300ms);
        events.clear();
    }

    // Runs until the capture is recording again or has failed.
    void settle()
    {
        // Must come first: a posted change may not have been handled yet, and a capture still in
        // recording would end the loop at once.
        scheduler.runUntilIdle();
        // 3000 steps of 10 ms bound the wait at 30 simulated seconds.
        for (int i = 0; i < 3000 && capture->state() != State::recording && capture->state() != State::failed; ++i)
            scheduler.advance(10ms);
        scheduler.advance(100ms);
    }

    // Whether the capture passed through `failed` (the sample stream's end then stops it).
    bool failedOnce() const
    {
        // Exactly one is asked for, so a second transition to failed makes this false as well.
        return std::count_if(events.begin(), events.end(), [](const auto& e) {
            return e.event == "capture_state_transition" && e.fields.at("to") == "failed";
        }) == 1;
    }

    void harmlessBoundary()
    {
        // A copy of the present route with a higher sequence number: the number keeps it from
        // being dropped as old, and the unchanged devices make it harmless. The true argument
        // marks it as invalidating, which starts the recovery.
        auto snapshot = capture->routeMonitor()->snapshot();
        snapshot.sequence += 100;
        run<void>([snapshot](AudioCapture& c) { return c.handleRouteBoundary(snapshot, true); });
    }
};

} // namespace

TEST_F(AudioCaptureRecoveryTest, AConfigurationChangeWhileRecordingRebuildsAndTheRecordingGoesOnAfterAGap)
{
    startRecording();
    const auto before = received.size();
    const auto oldEngine = capture->audioEngine();
    postConfigurationChange(oldEngine);
    settle();
    EXPECT_EQ(capture->state(), State::recording);
    EXPECT_NE(capture->audioEngine(), oldEngine) << "rebuilt";
    EXPECT_EQ(eventCount("capture_existing_input_revalidated"), 0u) << "never revalidated";
    const auto* complete = lastEvent("capture_route_recovery_complete");
    ASSERT_NE(complete, nullptr);
    EXPECT_EQ(complete->fields.at("trigger"), "engine_configuration");
    EXPECT_EQ(complete->fields.at("generation"), "1");

    ASSERT_GT(received.size(), before + 1);
    // The blocks on either side of the recovery: a jump in source time, no silence put between.
    double largestStep = 0;
    // Block starts at 1.00, 1.02 and 1.30 s, for example, give steps of 0.02 and 0.28, and the
    // largest is kept. A recovery without a gap would leave only the ordinary step between blocks.
    for (std::size_t i = 1; i < received.size(); ++i)
        largestStep = std::max(largestStep, *received[i].sourceStartTime - *received[i - 1].sourceStartTime);
    EXPECT_GT(largestStep, 0.05);
    for (const auto& block : received)
        EXPECT_TRUE(std::any_of(block.planarSamples.begin(), block.planarSamples.end(), [](float s) { return s != 0; }))
            << "no substituted silence";
    EXPECT_TRUE(receivedFailures.empty());
}

TEST_F(AudioCaptureRecoveryTest, AHarmlessBoundaryRevalidatesWithoutRestartingTheUnit)
{
    startRecording();
    const auto engine = capture->audioEngine();
    // Compared after settle, because a restart of the same unit would not show in the engine
    // check.
    const auto starts = unitCalls(Model::Call::start);
    harmlessBoundary();
    settle();
    EXPECT_EQ(capture->state(), State::recording);
    EXPECT_EQ(capture->audioEngine(), engine);
    EXPECT_EQ(unitCalls(Model::Call::start), starts);
    ASSERT_LT(eventIndex("capture_existing_input_revalidated"), events.size());
    EXPECT_LT(eventIndex("capture_existing_input_revalidated"), eventIndex("capture_route_recovery_complete"));
    EXPECT_EQ(lastEvent("capture_route_recovery_complete")->fields.at("trigger"), "hal_route");
}

TEST_F(AudioCaptureRecoveryTest, AChangeDuringTheRevalidationFallsBackToARebuild)
{
    startRecording();
    const auto engine = capture->audioEngine();
    auto boundary = capture->routeMonitor()->snapshot();
    boundary.sequence += 100;
    // Spawned, not run, so that the test can act while the revalidation is still waiting.
    auto task = spawn<void>([boundary](AudioCapture& c) { return c.handleRouteBoundary(boundary, true); });
    scheduler.runUntilIdle();
    scheduler.advance(10ms); // the revalidation waits for a raw buffer
    postConfigurationChange(engine);
    settle();
    finish(task);
    EXPECT_EQ(eventCount("capture_existing_input_revalidation_fell_back_to_rebuild"), 1u);
    EXPECT_NE(capture->audioEngine(), engine);
    EXPECT_EQ(capture->state(), State::recording);
}

TEST_F(AudioCaptureRecoveryTest, AFailingRebuildFailsTheRecordingOnceAndEndsBothStreams)
{
    startRecording();
    // The running unit is left alone; it is the new one the rebuild needs that cannot be made.
    units->setComponentAvailable(false);
    postConfigurationChange(capture->audioEngine());
    settle();
    EXPECT_TRUE(failedOnce());
    EXPECT_EQ(capture->state(), State::stopped) << "the end of the sample stream stopped the capture";
    ASSERT_EQ(receivedFailures.size(), 1u);
    // 29 characters is the prefix with its final space; the cause after it is not checked.
    EXPECT_EQ(receivedFailures[0].message.substr(0, 29), "Audio route recovery failed: ");
    EXPECT_TRUE(failuresEnded);
    EXPECT_TRUE(samplesEnded);
    EXPECT_EQ(eventCount("capture_route_recovery_failed"), 1u);
    EXPECT_EQ(lastEvent("capture_route_recovery_failed")->level, "fault");
    EXPECT_TRUE(logged("[AudioCapture][[omitted]] configuration recovery failed: [omitted]"));
}

TEST_F(AudioCaptureRecoveryTest, AFinishedFailureStreamStillEndsInFailed)
{
    startRecording();
    failureCollector->cancel(); // the consumer of failures is gone
    scheduler.runUntilIdle();
    units->setComponentAvailable(false);
    postConfigurationChange(capture->audioEngine());
    settle();
    EXPECT_TRUE(failedOnce());
    EXPECT_TRUE(receivedFailures.empty());
    EXPECT_TRUE(samplesEnded);
}

TEST_F(AudioCaptureRecoveryTest, AStopDuringTheRebuildIsACancellationNotAFailure)
{
    startRecording();
    std::optional<platform::Task<AudioCaptureStopReport>> stopping;
    // Starts the stop while the rebuild waits for its first buffer, and only once.
    onEvent = [&](const RecordedAudioEvent& event) {
        if (event.event == "capture_state_transition" && event.fields.at("to") == "awaitingFirstMutedBuffer" && !stopping)
            stopping = spawn<AudioCaptureStopReport>([](AudioCapture& c) { return c.stopAndWaitForRoute(false); });
    };
    postConfigurationChange(capture->audioEngine());
    // settle would not do here: it waits for recording or failed, and this capture ends in
    // stopped. 1000 steps of 10 ms allow 10 simulated seconds.
    for (int i = 0; i < 1000 && capture->state() != State::stopped; ++i)
        scheduler.advance(10ms);
    onEvent = nullptr;
    EXPECT_EQ(capture->state(), State::stopped);
    ASSERT_NE(lastEvent("capture_route_recovery_cancelled"), nullptr);
    EXPECT_EQ(lastEvent("capture_route_recovery_cancelled")->fields.at("reason"), "normal_stop");
    EXPECT_EQ(eventCount("capture_route_recovery_failed"), 0u);
    EXPECT_TRUE(receivedFailures.empty());
}

TEST_F(AudioCaptureRecoveryTest, RecoveryOutsideRecordingDoesNothing)
{
    startRecording();
    // forceState emits no transition event, as the zero count at the end shows.
    Access::forceState(*capture, State::cueReady);
    harmlessBoundary();
    scheduler.advance(100ms);
    EXPECT_EQ(capture->state(), State::cueReady);
    EXPECT_EQ(eventCount("capture_route_recovery_complete"), 0u);
    EXPECT_EQ(eventCount("capture_state_transition"), 0u);
}
