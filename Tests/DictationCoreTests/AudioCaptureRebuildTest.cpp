/*
 * Replaces the muted graph under a capture and proves its route again, by calling
 * rebuildMutedGraph and ensureMutedRouteReady directly. startMutedGraph puts the capture straight
 * into the wanted state. Two marks matter: the configuration change generation, which counts
 * changes, and routeRequiresRevalidation, which stays set until a proof succeeds with no change
 * during it.
 */
#include "AudioCaptureTestSupport.h"

#include "TestSupport/ExpectError.h"

using namespace orvek;
using namespace orvek::testing;
using namespace std::chrono_literals;

namespace {

class AudioCaptureRebuildTest : public AudioCaptureTestBase { };

} // namespace

TEST_F(AudioCaptureRebuildTest, ARebuildGivesANewEngineANewGateGenerationAndCueReady)
{
    startMutedGraph(State::recovering);
    // Listens for engine changes; without it the check that the generation stays 0 would prove
    // nothing.
    startConfigurationChangeTask();
    auto oldEngine = capture->audioEngine();
    // The low bit is the closed flag and the rest is the generation: a word of 7 is generation 3,
    // closed.
    const auto oldGeneration = gateWord() / 2;
    run<void>([](AudioCapture& c) { return Access::rebuildMutedGraph(c); });
    EXPECT_EQ(capture->state(), State::cueReady);
    EXPECT_NE(capture->audioEngine(), oldEngine);
    EXPECT_TRUE(capture->audioEngine()->running().load());
    EXPECT_EQ(oldEngine->unit(), nullptr) << "the old engine was reset";
    EXPECT_GT(gateWord() / 2, oldGeneration);
    EXPECT_EQ(gateWord() & 1, 1u);
    EXPECT_TRUE(Access::latestRoute(*capture).has_value());
    EXPECT_FALSE(Access::routeRequiresRevalidation(*capture));
    EXPECT_EQ(Access::configurationChangeGeneration(*capture), 0u) << "the rebuild posted no configuration change";
    EXPECT_TRUE(received.empty()) << "a muted rebuild publishes nothing";

    // After a stop has begun a rebuild refuses at once and replaces nothing.
    Access::forceState(*capture, State::recovering);
    Access::setStopIntent(*capture);
    // Taken again, because the first rebuild replaced the engine.
    auto engine = capture->audioEngine();
    auto refused = spawn<void>([](AudioCapture& c) { return Access::rebuildMutedGraph(c); });
    finish(refused);
    EXPECT_THROW_CASE(refused.result(), AudioCaptureError, text(), "Configuration recovery cancelled by stop");
    EXPECT_EQ(capture->audioEngine(), engine);
}

TEST_F(AudioCaptureRebuildTest, AProofWhileTheEngineIsStoppedRebuildsFirst)
{
    startMutedGraph(State::cueReady);
    auto oldEngine = capture->audioEngine();
    // A stopped engine delivers no new buffer to prove the route with, so the proof has to
    // rebuild, and the capture passes through recovering on the way.
    oldEngine->stop();
    run<void>([](AudioCapture& c) { return Access::ensureMutedRouteReady(c); });
    EXPECT_EQ(capture->state(), State::cueReady);
    EXPECT_NE(capture->audioEngine(), oldEngine);
    EXPECT_EQ(eventCount("capture_state_transition"), 5u) << "recovering, then the rebuild back to cueReady";
}

TEST_F(AudioCaptureRebuildTest, AChangeDuringTheFirstPassForcesASecondAndASecondFailureThrowsTheRoute)
{
    startMutedGraph(State::cueReady);
    startConfigurationChangeTask();
    auto proof = spawn<void>([](AudioCapture& c) { return Access::ensureMutedRouteReady(c); });
    // Each pass proves a stable route at once, then waits one poll (20 ms) for a new raw buffer.
    scheduler.runUntilIdle();
    // Counted from here, the first poll falls at 20 ms. The change at 10 ms spoils that pass;
    // after 20 ms more the clock stands at 30 ms, inside the second pass, whose poll is due at 40
    // ms.
    scheduler.advance(10ms);
    postConfigurationChange(capture->audioEngine()); // during the first pass
    scheduler.advance(20ms);
    ASSERT_FALSE(proof.isFinished());
    postConfigurationChange(capture->audioEngine()); // during the second
    finish(proof);
    // Caught by hand because both the kind and the whole message are checked.
    try {
        proof.result();
        ADD_FAILURE() << "expected routeDidNotSettle";
    } catch (const AudioCaptureError& error) {
        EXPECT_EQ(error.kind(), AudioCaptureError::Kind::routeDidNotSettle);
        EXPECT_EQ(std::string(error.what()),
            "Audio hardware route did not settle: The active route is not usable ("
                + capture->routeMonitor()->snapshot().summary() + ").");
    }
    EXPECT_TRUE(Access::routeRequiresRevalidation(*capture));
    EXPECT_TRUE(logged("[AudioCapture][[omitted]] route validation invalidated attempt=[omitted] generation=[omitted] "
                       "currentGeneration=[omitted] engineRunning=[omitted] currentInput=[omitted] route=[omitted]"));

    // One change only: the second pass proves the route.
    startMutedGraph(State::cueReady);
    startConfigurationChangeTask();
    auto second = spawn<void>([](AudioCapture& c) { return Access::ensureMutedRouteReady(c); });
    scheduler.runUntilIdle();
    scheduler.advance(10ms);
    postConfigurationChange(capture->audioEngine());
    // The only change came at 10 ms, so the second pass runs undisturbed and clears the mark.
    finish(second);
    EXPECT_NO_THROW(second.result());
    EXPECT_FALSE(Access::routeRequiresRevalidation(*capture));
    EXPECT_EQ(capture->state(), State::cueReady);
}

TEST_F(AudioCaptureRebuildTest, AProofOutsideCueReadyIsRefused)
{
    // The capture's state at the time of the call is named in the message.
    startMutedGraph(State::recording);
    auto proof = spawn<void>([](AudioCapture& c) { return Access::ensureMutedRouteReady(c); });
    finish(proof);
    EXPECT_THROW_CASE(proof.result(), AudioCaptureError, text(), "Route validation requested while capture is recording");
}
