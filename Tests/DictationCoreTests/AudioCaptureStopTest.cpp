/*
 * Covers the ways a capture is shut down: the full stop with its report, the mute before it,
 * sealing the sample stream and closing the publication gate. The fixture brings up the engine and
 * the route monitor directly instead of going through a start, so the lifecycle state is still
 * idle, and tests that depend on a state force it. Calls on the capture run as tasks that advance
 * with the virtual scheduler, which lets two stops overlap or a callback outlast the drain.
 */
#include "AudioCaptureTestSupport.h"

#include "TestSupport/ExpectError.h"

using namespace orvek;
using namespace orvek::testing;
using namespace std::chrono_literals;

namespace {

class AudioCaptureStopTest : public AudioCaptureTestBase {
public:
    // Each call builds a new capture, so a test can use it twice to begin again with a running
    // engine.
    void startRunningCapture()
    {
        makeCapture();
        collectSamples();
        startEngine();
        capture->routeMonitor()->start();
    }

    // Only spawns the stop; the caller decides when to finish it, which is what makes overlapping
    // stops possible.
    platform::Task<AudioCaptureStopReport> stop(bool waitForRoute)
    {
        return spawn<AudioCaptureStopReport>([waitForRoute](AudioCapture& c) { return c.stopAndWaitForRoute(waitForRoute); });
    }

    platform::Task<void> mute()
    {
        return spawn<void>([](AudioCapture& c) { return c.muteInputForStop(); });
    }

    // True means the stream is sealed afterwards, including when an earlier stop had sealed it
    // already.
    bool seal()
    {
        return run<bool>([](AudioCapture& c) -> platform::Awaitable<bool> { co_return c.sealSampleStreamForStop(); });
    }
};

} // namespace

// The first stop does the work and later callers share its report, whatever they ask for
// themselves.
TEST_F(AudioCaptureStopTest, TwoStopsInterleavedOrInSequenceTouchTheHardwareAndTheMonitorOnce)
{
    startRunningCapture();
    const auto sequenceBefore = capture->routeMonitor()->snapshot().sequence;
    auto first = stop(true);
    // Brings the first stop as far as its wait for the route, so that the second arrives in the
    // middle of it.
    scheduler.runUntilIdle();
    ASSERT_EQ(capture->state(), State::stopping);
    ASSERT_FALSE(first.isFinished()) << "the first stop waits for the route";
    // Asks not to wait for the route, yet its report says the route settled, because it joins the
    // stop already under way.
    auto second = stop(false);
    finish(first);
    finish(second);
    EXPECT_EQ(capture->state(), State::stopped);
    EXPECT_EQ(first.result(), second.result()) << "both callers get the one report";
    EXPECT_TRUE(first.result().routeDidSettle);
    EXPECT_TRUE(first.result().inputHardwareClosed);
    auto third = stop(true);
    finish(third);
    EXPECT_EQ(third.result(), first.result());

    // These counts cover all three stops together.
    EXPECT_EQ(unitCalls(Model::Call::stop), 1u);
    EXPECT_EQ(unitCalls(Model::Call::dispose), 1u);
    EXPECT_EQ(eventCount("stop_route_boundary_callbacks_drained"), 1u);
    EXPECT_EQ(eventCount("stop_route_settle_wait_begin"), 1u);
    EXPECT_EQ(capture->routeMonitor()->snapshot().sequence, sequenceBefore + 1) << "one boundary mark";
    EXPECT_TRUE(hardware->listeners().empty()) << "the monitor stopped";
    EXPECT_TRUE(samplesEnded);
}

TEST_F(AudioCaptureStopTest, ACallbackThatOutlivesTheDrainWaitLeavesTheEngineQuarantined)
{
    startRunningCapture();
    auto& handoff = Access::handoff(*capture);
    // Raising the counter by hand imitates a callback that never returns, so the drain wait has to
    // run out. It is lowered again below, which allows the quarantined engine to be released.
    handoff.producerInFlight.fetch_add(1); // a callback still inside the tap
    auto stopping = stop(false);
    finish(stopping);
    const auto report = stopping.result();
    EXPECT_FALSE(report.inputHardwareClosed);
    EXPECT_NE(capture->audioEngine()->unit(), nullptr) << "not disposed under a running callback";
    EXPECT_EQ(handoff.quarantinedEngineCount(), 1u);
    EXPECT_TRUE(logged("[AudioCapture][[omitted]] tap callback drain timed out during stop; complete engine graph "
                       "quarantined"));

    handoff.producerInFlight.fetch_sub(1);
    scheduler.advance(20ms);
    EXPECT_EQ(handoff.quarantinedEngineCount(), 0u) << "released on the drain queue once nothing is in flight";
}

TEST_F(AudioCaptureStopTest, WithoutARouteWaitTheReportCarriesTheRouteAtStopTime)
{
    startRunningCapture();
    auto quick = stop(false);
    finish(quick);
    const auto report = quick.result();
    EXPECT_FALSE(report.routeDidSettle);
    ASSERT_TRUE(report.route.has_value());
    EXPECT_EQ(report.route->defaultInputDeviceID(), microphone);
    EXPECT_EQ(eventCount("stop_route_settle_skipped_for_immediate_recovery"), 1u);

    // A route that never settles keeps the last proven route (none yet) and says so.
    startRunningCapture();
    // Without a default output device the route cannot settle, so the stop gives up waiting and
    // reports no route.
    hardware->setDefaultOutputDevice(0);
    auto slow = stop(true);
    finish(slow);
    EXPECT_FALSE(slow.result().routeDidSettle);
    EXPECT_FALSE(slow.result().route.has_value());
    EXPECT_EQ(eventCount("stop_route_settle_failed"), 1u);
}

// The states fall into three groups: cueReady and recording are muted and verified, states already
// past the mute stay as they are, and the rest are rejected with an error.
TEST_F(AudioCaptureStopTest, TheStopMuteActsByStateGroup)
{
    struct Case {
        State state;
        std::optional<State> after; // absent: invalidState
        const char* event;
    };
    const Case cases[] = {
        { State::cueReady, State::mutingInput, "microphone_stop_mute_readback_verified" },
        { State::recording, State::mutingInput, "microphone_stop_mute_readback_verified" },
        { State::mutingInput, State::mutingInput, nullptr },
        { State::playingEndCue, State::playingEndCue, nullptr },
        { State::stopping, State::stopping, nullptr },
        { State::unmutingInput, std::nullopt, nullptr },
        { State::recovering, std::nullopt, nullptr },
        { State::idle, std::nullopt, nullptr },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(toString(c.state)));
        events.clear();
        makeCapture();
        startEngine();
        // Gate and producer are opened first; otherwise finding them closed after the mute would
        // prove nothing.
        ASSERT_TRUE(capture->tapControl().openGate(gateWord()));
        Access::handoff(*capture).resumeProducing();
        scheduler.advance(30ms);
        // Sets the state without walking through the transitions that normally lead to it.
        Access::forceState(*capture, c.state);
        auto task = mute();
        finish(task);
        // These checks hold for the rejected states too: the input is closed off before the state
        // is judged, so a mute that throws still lets no more audio through.
        EXPECT_TRUE(capture->stopIntentRequested());
        EXPECT_EQ(gateWord() & 1, 1u);
        EXPECT_FALSE(Access::handoff(*capture).producerEnabled.load());
        EXPECT_EQ(eventCount("microphone_stop_fail_close_applied"), 1u);
        if (c.after) {
            EXPECT_NO_THROW(task.result());
            EXPECT_EQ(capture->state(), *c.after);
        } else {
            EXPECT_THROW_CASE(task.result(), AudioCaptureError, text(),
                "Input mute requested while capture is " + std::string(toString(c.state)));
            EXPECT_EQ(capture->state(), c.state);
        }
        if (c.event) {
            EXPECT_EQ(eventCount(c.event), 1u);
        }
    }

    // Recording on a unit that already stopped: the hardware is closed.
    events.clear();
    makeCapture();
    startEngine();
    // With the unit stopped there is no running input to read the mute back from, so the closed
    // hardware is accepted as proof instead.
    capture->audioEngine()->stop();
    Access::forceState(*capture, State::recording);
    auto task = mute();
    finish(task);
    EXPECT_NO_THROW(task.result());
    EXPECT_EQ(eventCount("microphone_stop_hardware_closed_verified"), 1u);
}

// Sealing an open path would end the stream while samples still arrive, so it is refused and the
// stream stays usable for a later attempt.
TEST_F(AudioCaptureStopTest, SealingIsRefusedWhileTheGateIsOpenAndTheUnitRuns)
{
    startRunningCapture();
    ASSERT_TRUE(capture->tapControl().openGate(gateWord()));
    scheduler.advance(50ms);
    ASSERT_FALSE(received.empty());
    EXPECT_FALSE(seal());
    EXPECT_EQ(lastEvent("capture_sample_stream_seal_refused")->fields.at("reason"), "input_path_still_open");
    EXPECT_TRUE(Access::hasContinuation(*capture));
    EXPECT_FALSE(samplesEnded);

    // The fixture leaves the state at idle, from which the mute would be rejected.
    Access::forceState(*capture, State::recording);
    auto muting = mute();
    finish(muting);
    EXPECT_TRUE(seal());
    EXPECT_EQ(lastEvent("capture_sample_stream_sealed")->level, "info");
    // The consumer learns of the end only when its own task gets to run.
    scheduler.runUntilIdle();
    EXPECT_TRUE(samplesEnded);
    EXPECT_NE(capture->state(), State::stopping) << "sealing does not start the consumer-side stop";
    EXPECT_NE(capture->state(), State::stopped);

    auto stopping = stop(false);
    finish(stopping);
    // Sealing again after the stop is harmless: it reports success and logs that it was skipped.
    EXPECT_TRUE(seal());
    EXPECT_EQ(lastEvent("capture_sample_stream_seal_skipped")->fields.at("reason"), "already_sealed");
}

TEST_F(AudioCaptureStopTest, FailClosingPublicationTouchesOnlyTheGateAndTheProducer)
{
    startRunningCapture();
    ASSERT_TRUE(capture->tapControl().openGate(gateWord()));
    const auto open = gateWord();
    capture->failCloseInputPublicationForStop();
    // The low bit marks a closed gate and the bits above it hold the generation. An open word of 4
    // becomes 7: generation 2 moves to 3 and the low bit is set.
    EXPECT_EQ(gateWord(), open + 3) << "closed in the next generation";
    capture->failCloseInputPublicationForStop();
    EXPECT_EQ(gateWord(), open + 3) << "an already closed gate is left alone";
    EXPECT_FALSE(Access::handoff(*capture).producerEnabled.load());
    // Unlike the stop mute, this call records no stop intent and does not move the state.
    EXPECT_FALSE(capture->stopIntentRequested());
    EXPECT_EQ(capture->state(), State::idle);
}
