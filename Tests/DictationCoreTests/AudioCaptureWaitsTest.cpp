/*
 * Tests the capture's three timed waits: for a raw buffer, for a delivered fully unmuted buffer
 * and for a muted gate. They compare the tap's shared counters and gate state with a deadline, and
 * also end on a stopped engine or on cancellation. The first two fail at the deadline, whereas the
 * mute wait then answers with the gate's condition at that moment. A slow microphone keeps buffers
 * out of the way where a test needs to control what ends the wait.
 */
#include "AudioCaptureTestSupport.h"

#include <bit>

using namespace orvek;
using namespace orvek::testing;
using namespace std::chrono_literals;

namespace {

class AudioCaptureWaitsTest : public AudioCaptureTestBase {
public:
    // A microphone that delivers one slice per second, so a test decides when buffers come.
    void startSlowEngine()
    {
        Model::DeviceSetup setup;
        // At 48 kHz, 48,000 frames last one second. The units' limit is raised to the same size,
        // and both are set before the engine starts.
        setup.sliceFrames = 48'000;
        units->configureDevice(microphone, setup);
        units->setMaximumFramesPerSlice(48'000);
        makeCapture();
        startEngine();
    }

    platform::Task<bool> rawWait(std::uint64_t after, std::chrono::nanoseconds timeout)
    {
        return spawn<bool>([after, timeout](AudioCapture& c) { return Access::waitForRawBuffer(c, after, timeout); });
    }

    std::uint64_t raw() const { return capture->tapControl().rawSequence.load(); }
    // The event must already have been recorded. The reference points into the recorded list, so
    // use it before more events are added or the list is cleared.
    const std::string& rawWaitField(const std::string& event, const std::string& field) const
    {
        return lastEvent(event)->fields.at(field);
    }
};

} // namespace

TEST_F(AudioCaptureWaitsTest, RawBufferWaitSucceedsOnTheNextBufferAndTimesOutAtItsDeadline)
{
    startSlowEngine();
    // The first slice of the slow unit comes one second after its start.
    auto early = rawWait(raw(), 900ms);
    scheduler.runUntilIdle();
    // 880 ms leaves the wait open and 20 ms more reaches its 900 ms deadline, still 100 ms before
    // the first slice.
    scheduler.advance(880ms);
    EXPECT_FALSE(early.isFinished());
    scheduler.advance(20ms);
    ASSERT_TRUE(early.isFinished()) << "the poll at the deadline ends the wait";
    EXPECT_FALSE(early.result());
    EXPECT_EQ(rawWaitField("capture_raw_buffer_wait_failed", "reason"), "timeout");
    EXPECT_EQ(lastEvent("capture_raw_buffer_wait_failed")->level, "error");
    // No slice has come yet, so the report can tell a silent device from callbacks that were
    // turned away.
    EXPECT_EQ(rawWaitField("capture_raw_buffer_wait_failed", "callbackInvokedDuringWait"), "false");

    // The clock stands at 900 ms, so the first slice falls well inside these 2 s.
    auto later = rawWait(raw(), 2s);
    finish(later);
    EXPECT_TRUE(later.result());
}

TEST_F(AudioCaptureWaitsTest, ABufferThatArrivesWithTheDeadlineDoesNotCount)
{
    startSlowEngine();
    const auto before = raw();
    // The wait's deadline and the first slice fall on the same instant: the deadline is tested
    // before the counter.
    auto wait = rawWait(before, 1s);
    finish(wait);
    EXPECT_FALSE(wait.result());
    EXPECT_GT(raw(), before);
    // The report reads the counter when the wait ends, so it includes the slice that came too late
    // to count.
    EXPECT_EQ(rawWaitField("capture_raw_buffer_wait_failed", "rawSequenceAfter"), std::to_string(raw()));
}

TEST_F(AudioCaptureWaitsTest, RawBufferWaitEndsEarlyOnAStoppedEngineAStopIntentOrCancellation)
{
    struct Case {
        const char* name;
        // A plain function pointer takes only lambdas without captures, so the fixture and the
        // task are passed in.
        void (*interrupt)(AudioCaptureWaitsTest&, platform::Task<bool>&);
        const char* event;
        const char* level;
        const char* reason;
    };
    const Case cases[] = {
        { "engine stopped", [](AudioCaptureWaitsTest& t, platform::Task<bool>&) { t.capture->audioEngine()->stop(); },
            "capture_raw_buffer_wait_failed", "error", "engine_stopped" },
        { "stop intent at the timeout",
            [](AudioCaptureWaitsTest& t, platform::Task<bool>&) { Access::setStopIntent(*t.capture); },
            "capture_raw_buffer_wait_interrupted", "info", "timeout" },
        { "cancelled", [](AudioCaptureWaitsTest&, platform::Task<bool>& task) { task.cancel(); },
            "capture_raw_buffer_wait_interrupted", "info", "wait_cancelled" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Two cases expect the same event name; without clearing, the second could pass on the
        // report of the first.
        events.clear();
        // Each case gets a new capture, since a stopped engine or a stop intent would carry over.
        // The first slice is a second away, so no buffer can end the 200 ms wait.
        startSlowEngine();
        auto wait = rawWait(raw(), 200ms);
        scheduler.runUntilIdle();
        scheduler.advance(40ms);
        c.interrupt(*this, wait);
        finish(wait);
        // A stop intent alone does not shorten the wait: it still runs to its timeout, and only
        // the event and level change.
        EXPECT_FALSE(wait.result());
        ASSERT_NE(lastEvent(c.event), nullptr);
        EXPECT_EQ(lastEvent(c.event)->level, c.level);
        EXPECT_EQ(rawWaitField(c.event, "reason"), c.reason);
        EXPECT_EQ(rawWaitField(c.event, "engineRunning"), capture->audioEngine()->running().load() ? "true" : "false");
    }
}

TEST_F(AudioCaptureWaitsTest, AZeroTimeoutFailsAtOnceEvenWithABufferAlreadyThere)
{
    makeCapture();
    startEngine();
    scheduler.advance(30ms);
    ASSERT_GT(raw(), 0u);
    // The count is already above 0, but the deadline is tested first, so a zero timeout fails even
    // here.
    auto raw0 = rawWait(0, 0ns);
    auto delivered = spawn<bool>([](AudioCapture& c) { return Access::waitForDeliveredFullyUnmutedBuffer(c, 0, 0, 0ns); });
    auto mute = spawn<bool>([](AudioCapture& c) { return Access::waitForGateToMute(c, 0ns); });
    scheduler.runUntilIdle();
    ASSERT_TRUE(raw0.isFinished() && delivered.isFinished() && mute.isFinished());
    EXPECT_FALSE(raw0.result());
    EXPECT_EQ(rawWaitField("capture_raw_buffer_wait_failed", "reason"), "timeout");
    EXPECT_FALSE(delivered.result());
    EXPECT_TRUE(mute.result()) << "the gate is closed and silent right now";
}

TEST_F(AudioCaptureWaitsTest, CallbacksRejectedBeforeTheRawCountAreReported)
{
    makeCapture();
    startEngine();
    // Callbacks still arrive every 10 ms but are turned away before they are counted, so the raw
    // sequence stands still and the wait times out.
    Access::handoff(*capture).producerEnabled.store(false);
    auto wait = rawWait(raw(), 100ms);
    finish(wait);
    EXPECT_FALSE(wait.result());
    EXPECT_EQ(rawWaitField("capture_raw_buffer_wait_failed", "callbackInvokedDuringWait"), "true");
    EXPECT_EQ(rawWaitField("capture_raw_buffer_wait_failed", "callbackRejectedBeforeRawValidation"), "true");
}

TEST_F(AudioCaptureWaitsTest, DeliveryWaitCountsOnlyAFullyUnmutedBlockOfTheOpenedGeneration)
{
    makeCapture();
    collectSamples();
    startEngine();
    auto& control = capture->tapControl();
    // Read before the gate opens, so that the first block let through already counts as newer.
    const auto forwarded = control.forwardedSequence.load();
    ASSERT_TRUE(control.openGate(gateWord()));
    const auto opened = gateWord() / 2;

    auto older = spawn<bool>([forwarded, opened](AudioCapture& c) {
        // Asks for the generation after the open one. Blocks are delivered meanwhile, but none
        // carries that number, so this wait runs out after 200 ms.
        return Access::waitForDeliveredFullyUnmutedBuffer(c, forwarded, opened + 1, 200ms);
    });
    auto current = spawn<bool>([forwarded, opened](AudioCapture& c) {
        return Access::waitForDeliveredFullyUnmutedBuffer(c, forwarded, opened, 1s);
    });
    finish(current);
    EXPECT_TRUE(current.result());
    EXPECT_EQ(control.lastDeliveredFullyUnmutedGeneration.load(), opened);
    finish(older);
    EXPECT_FALSE(older.result()) << "a delivery of another generation does not count";

    // A newer generation keeps the wait going until its own delivery.
    control.transitionGate(true);
    ASSERT_TRUE(control.openGate(gateWord()));
    const auto reopened = gateWord() / 2;
    const auto forwardedNow = control.forwardedSequence.load();
    auto next = spawn<bool>([forwardedNow, reopened](AudioCapture& c) {
        return Access::waitForDeliveredFullyUnmutedBuffer(c, forwardedNow, reopened, 1s);
    });
    finish(next);
    EXPECT_TRUE(next.result());

    capture->audioEngine()->stop();
    // No count can pass this start value, so only the stopped engine can end the wait without the
    // clock moving.
    auto stopped = spawn<bool>([](AudioCapture& c) { return Access::waitForDeliveredFullyUnmutedBuffer(c, ~0ull, 0, 1s); });
    scheduler.runUntilIdle();
    ASSERT_TRUE(stopped.isFinished());
    EXPECT_FALSE(stopped.result());
}

TEST_F(AudioCaptureWaitsTest, GateMuteWaitNeedsAClosedGateAndASilentAppliedGain)
{
    // With the first slice a second away, the audio callback does not overwrite the gains this
    // test stores by hand.
    startSlowEngine();
    auto& control = capture->tapControl();
    // Closed, but the audio thread last applied half gain: not muted until the deadline.
    control.gainBits.store(std::bit_cast<std::uint32_t>(0.5f));
    auto loud = spawn<bool>([](AudioCapture& c) { return Access::waitForGateToMute(c, 160ms); });
    finish(loud);
    EXPECT_FALSE(loud.result());

    auto cancelled = spawn<bool>([](AudioCapture& c) { return Access::waitForGateToMute(c, 1s); });
    scheduler.runUntilIdle();
    cancelled.cancel();
    finish(cancelled);
    // The gain is still one half, so the check made on cancellation answers false.
    EXPECT_FALSE(cancelled.result()) << "cancelled: the check of the moment";

    control.gainBits.store(0);
    auto silent = spawn<bool>([](AudioCapture& c) { return Access::waitForGateToMute(c, 160ms); });
    scheduler.runUntilIdle();
    // Finishes without the clock moving, since a closed gate with zero gain meets the condition at
    // the first check.
    ASSERT_TRUE(silent.isFinished());
    EXPECT_TRUE(silent.result());

    // Made loud again, so the success below can come only from the stopped engine and not from a
    // silent gain.
    control.gainBits.store(std::bit_cast<std::uint32_t>(0.5f));
    capture->audioEngine()->stop();
    auto stopped = spawn<bool>([](AudioCapture& c) { return Access::waitForGateToMute(c, 160ms); });
    scheduler.runUntilIdle();
    ASSERT_TRUE(stopped.isFinished());
    EXPECT_TRUE(stopped.result()) << "a stopped unit delivers no sound";
}
