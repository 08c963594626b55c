/*
 * Checks the outer behaviour of one capture attempt on modelled hardware: its idle start, refused
 * and accepted state changes, loss of the input route, the end of its sample stream and the token
 * kept for a later unmute. Each test builds its own capture and starts the engine, route monitor
 * or collector only where it needs them. Work on the capture runs as tasks on virtual time, so
 * nothing moves until the scheduler is run or advanced.
 */
#include "AudioCaptureTestSupport.h"

#include "TestSupport/ExpectError.h"

using namespace orvek;
using namespace orvek::testing;
using namespace std::chrono_literals;

namespace {

class AudioCaptureTest : public AudioCaptureTestBase { };

} // namespace

TEST_F(AudioCaptureTest, ANewAttemptIsIdleWithItsGateClosedAndNothingStarted)
{
    makeCapture();
    EXPECT_EQ(capture->state(), State::idle);
    // The gate word keeps the generation above a low muted bit: 0 * 2 + 1 = 1. Later checks split
    // it with / 2 and & 1.
    EXPECT_EQ(gateWord(), 1u) << "generation 0, muted";
    EXPECT_EQ(capture->tapControl().gainBits.load(), 0u);
    EXPECT_FALSE(Access::handoff(*capture).producerEnabled.load());
    EXPECT_FALSE(capture->audioEngine()->running().load());
    EXPECT_EQ(capture->audioEngine()->unit(), nullptr);
    EXPECT_FALSE(capture->stopIntentRequested());
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(units->instancesCreated(), 0u);
}

TEST_F(AudioCaptureTest, ARefusedTransitionThrowsTheMachinesTextReportsNothingAndKeepsTheState)
{
    makeCapture();
    auto task = spawn<void>([](AudioCapture& c) -> platform::Awaitable<void> {
        Access::transition(c, AudioCaptureLifecycleState::recording);
        co_return;
    });
    scheduler.runUntilIdle();
    // The task holds the exception and rethrows it at each result() call, so one call can check
    // the kind and the next the text.
    EXPECT_THROW_CASE(task.result(), AudioCaptureError, kind(), AudioCaptureError::Kind::invalidState);
    try {
        task.result();
    } catch (const AudioCaptureError& error) {
        EXPECT_STREQ(error.what(), "Invalid audio capture transition: idle -> recording");
    }
    EXPECT_EQ(capture->state(), State::idle);
    EXPECT_EQ(eventCount("capture_state_transition"), 0u);

    run<void>([](AudioCapture& c) -> platform::Awaitable<void> {
        Access::transition(c, AudioCaptureLifecycleState::configuring);
        co_return;
    });
    // The refused move reported nothing, so this single event belongs to the accepted one.
    ASSERT_EQ(eventCount("capture_state_transition"), 1u);
    const auto& fields = lastEvent("capture_state_transition")->fields;
    EXPECT_EQ(fields.at("from"), "idle");
    EXPECT_EQ(fields.at("to"), "configuring");
    EXPECT_EQ(fields.at("configurationGeneration"), "0");
}

TEST_F(AudioCaptureTest, AnInvalidatedInputClosesTheGateAtOnceWhileTheActorIsSuspendedElsewhere)
{
    makeCapture();
    collectSamples();
    startEngine();
    capture->routeMonitor()->start();
    // Open the gate as the unmute proof would, and let a few blocks through.
    Access::handoff(*capture).resumeProducing();
    // openGate takes the word the caller last saw and refuses if the gate has changed since.
    ASSERT_TRUE(capture->tapControl().openGate(gateWord()));
    scheduler.advance(50ms);
    ASSERT_FALSE(received.empty());

    // The actor is busy in a long wait when the input route is lost.
    auto waiting = spawn<bool>([](AudioCapture& c) { return Access::waitForRawBuffer(c, ~std::uint64_t { 0 }, 10s); });
    // No sequence can pass the largest 64-bit value, so the wait stays pending for its full 10 s
    // unless cancelled.
    scheduler.advance(20ms);
    const auto openWord = gateWord();
    switchDefaultInput(usbMicrophone);
    EXPECT_EQ(gateWord() & 1, 1u) << "closed by the monitor's queue before the actor ran";
    // Closing also moves the generation on, so a word read before the loss can no longer open the
    // gate.
    EXPECT_GT(gateWord() / 2, openWord / 2);
    EXPECT_FALSE(Access::handoff(*capture).producerEnabled.load());
    EXPECT_FALSE(waiting.isFinished());

    // Counted after the closing; the next 100 ms would otherwise bring ten slices of 10 ms.
    const auto delivered = received.size();
    const auto forwarded = capture->tapControl().forwardedSequence.load();
    scheduler.advance(100ms);
    EXPECT_EQ(received.size(), delivered) << "nothing published after the invalidation";
    EXPECT_EQ(capture->tapControl().forwardedSequence.load(), forwarded);
    EXPECT_EQ(capture->tapControl().lastDeliveredFullyUnmutedGeneration.load(), 0u);
    ASSERT_FALSE(boundaries.empty());
    EXPECT_TRUE(boundaries.back().invalidated);
    // Ends the 10 s wait now, because its task holds a reference to the capture.
    waiting.cancel();
    finish(waiting);
}

TEST_F(AudioCaptureTest, TheConsumerEndingTheStreamStopsTheCaptureOnceWithARouteWait)
{
    makeCapture();
    collectSamples();
    startEngine();
    capture->routeMonitor()->start();
    collector->cancel();
    scheduler.runUntilIdle();
    // Stopping takes virtual time for the route wait; 100 steps of 50 ms bound it at 5 s.
    for (int i = 0; i < 100 && capture->state() != State::stopped; ++i)
        scheduler.advance(50ms);
    EXPECT_EQ(capture->state(), State::stopped);
    EXPECT_EQ(eventCount("stop_route_settle_wait_begin"), 1u);
    EXPECT_EQ(unitCalls(Model::Call::dispose), 1u);
}

TEST_F(AudioCaptureTest, AReleasedCaptureIgnoresTheEndOfItsStream)
{
    makeCapture();
    std::weak_ptr<AudioCapture> watch = capture;
    capture.reset();
    // Expiry proves that neither the stream nor its callbacks keep the capture alive.
    EXPECT_TRUE(watch.expired());
    samples.reset(); // the consumer goes away after the capture
    scheduler.runUntilIdle();
    EXPECT_EQ(eventCount("capture_state_transition"), 0u);
}

TEST_F(AudioCaptureTest, ThePreparedUnmuteTokenRecordsEngineGenerationsRouteAndRawCount)
{
    makeCapture();
    startEngine();
    scheduler.advance(30ms);
    run<void>([](AudioCapture& c) -> platform::Awaitable<void> {
        Access::rememberPreparedInputUnmute(c);
        co_return;
    });
    const auto& token = Access::preparedInputUnmute(*capture);
    ASSERT_TRUE(token.has_value());
    EXPECT_EQ(token->engineIdentity.lock(), capture->audioEngine());
    EXPECT_EQ(token->configurationGeneration, 0u);
    EXPECT_EQ(token->routeSequence, capture->routeMonitor()->snapshot().sequence);
    EXPECT_EQ(token->gateGeneration, gateWord() / 2);
    // The task ended without moving the clock, so no slice came between taking the token and this
    // comparison.
    EXPECT_EQ(token->rawSequence, capture->tapControl().rawSequence.load());
    EXPECT_GT(token->rawSequence, 0u);
}
