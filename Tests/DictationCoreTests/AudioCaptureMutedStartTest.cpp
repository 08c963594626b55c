/*
 * Takes a capture from idle through a muted start, the unmute at the end of the start cue,
 * recording and the stop, and then breaks the muted start in several ways. The order is
 * prepareMutedInput, prepareInputUnmuteBeforeStartCue, unmuteAndVerify, and for the stop
 * muteInputForStop, sealSampleStreamForStop, stopAndWaitForRoute. The tests advance simulated time
 * themselves, so they can place the cue's end or a stop at an exact moment.
 */
#include "AudioCaptureTestSupport.h"

#include "Platform/AudioEngine/HostTime.h"
#include "Platform/Async/Sleep.h"
#include "TestSupport/ExpectError.h"

using namespace orvek;
using namespace orvek::testing;
using namespace std::chrono_literals;

namespace {

class AudioCaptureMutedStartTest : public AudioCaptureTestBase {
public:
    platform::Task<AudioCaptureReadinessReport> prepare(AudioCapture::BeforeInitialRouteSettle callback = {})
    {
        return spawn<AudioCaptureReadinessReport>(
            [callback](AudioCapture& c) { return c.prepareMutedInput(callback); });
    }
};

} // namespace

TEST_F(AudioCaptureMutedStartTest, OneAttemptRunsFromIdleToRecordingAndThroughTheStop)
{
    // The microphone hears +0.5 until the start cue ends and -0.5 afterwards, so a published
    // sample tells which side of the boundary it was captured on.
    units->setSignal(microphone, Model::Signal::samples({ { 0.5f } }));
    makeCapture();
    collectSamples();
    int callbackRuns = 0;
    auto ready = prepare([&callbackRuns]() -> platform::Awaitable<void> {
        ++callbackRuns;
        co_return;
    });
    finish(ready);
    const auto report = ready.result();
    EXPECT_EQ(callbackRuns, 1);
    EXPECT_EQ(capture->state(), State::cueReady);
    EXPECT_EQ(report.sessionID, "SESSION");
    EXPECT_EQ(report.attempt, 1);
    EXPECT_EQ(report.inputSampleRate, 48'000.0);
    EXPECT_EQ(report.inputChannelCount, 1u);
    EXPECT_FALSE(report.voiceProcessingEnabled);
    EXPECT_EQ(report.route.defaultInputDeviceID(), microphone);
    const auto* readyEvent = lastEvent("capture_prepare_muted_input_ready");
    ASSERT_NE(readyEvent, nullptr);
    EXPECT_EQ(readyEvent->fields.at("firstBufferMs"), std::to_string(report.firstBufferLatencyMilliseconds));
    EXPECT_EQ(readyEvent->fields.at("inputSampleRate"), "48000");
    EXPECT_TRUE(received.empty()) << "nothing is published while muted";

    run<void>([](AudioCapture& c) { return c.prepareInputUnmuteBeforeStartCue(); });
    // Nothing has changed the route since prepareMutedInput, so its proof is reused here, and the
    // unmute below reuses this one in turn.
    EXPECT_EQ(lastEvent("precue_input_route_proof")->fields.at("reusedInitialReadiness"), "true");
    scheduler.advance(200ms); // the start cue plays
    // Time does not advance between this reading and the change of signal, so the cue's end and
    // the step from +0.5 to -0.5 fall on the same instant.
    const auto cueEnd = platform::currentHostTime(*scheduler.clock());
    units->setSignal(microphone, Model::Signal::samples({ { -0.5f } }));
    run<void>([cueEnd](AudioCapture& c) { return c.unmuteAndVerify(cueEnd); });
    EXPECT_EQ(capture->state(), State::recording);
    EXPECT_EQ(lastEvent("input_unmute_route_proof")->fields.at("reusedPreCueReadiness"), "true");
    EXPECT_EQ(unmuteCallbackCount, 1);
    scheduler.advance(100ms);

    ASSERT_FALSE(received.empty());
    // Checked in two ways: the block must start at or after the cue's end, and no sample may be
    // positive. One sample of +0.5 fails, while -0.5 and silence pass.
    for (const auto& block : received) {
        ASSERT_TRUE(block.sourceStartTime.has_value());
        EXPECT_GE(*block.sourceStartTime, platform::secondsForHostTime(cueEnd));
        for (float sample : block.planarSamples)
            EXPECT_LE(sample, 0.0f) << "a sample from before the cue's end was published";
    }

    run<void>([](AudioCapture& c) { return c.muteInputForStop(); });
    EXPECT_EQ(capture->state(), State::mutingInput);
    // run wants an awaitable, while sealSampleStreamForStop is a plain call that answers a bool,
    // so a small coroutine wraps it.
    EXPECT_TRUE(run<bool>([](AudioCapture& c) -> platform::Awaitable<bool> { co_return c.sealSampleStreamForStop(); }));
    scheduler.runUntilIdle();
    EXPECT_TRUE(samplesEnded);
    const auto stopped = run<AudioCaptureStopReport>([](AudioCapture& c) { return c.stopAndWaitForRoute(true); });
    EXPECT_EQ(capture->state(), State::stopped);
    EXPECT_TRUE(stopped.routeDidSettle);
    EXPECT_TRUE(stopped.inputHardwareClosed);
}

TEST_F(AudioCaptureMutedStartTest, TheFirstBufferTimeoutStartsAfterTheCallerReturns)
{
    makeCapture();
    // If the timeout were counted from before the callback, this start would throw
    // firstInputBufferTimedOut. The reported latency does include the callback, hence at least
    // 3000 ms.
    auto ready = prepare([]() -> platform::Awaitable<void> {
        co_await platform::sleep(platform::ClockKind::continuous, 3s); // longer than firstBufferTimeout
    });
    finish(ready);
    EXPECT_EQ(ready.result().attempt, 1);
    EXPECT_GE(ready.result().firstBufferLatencyMilliseconds, 3000);
}

TEST_F(AudioCaptureMutedStartTest, AStopMuteDuringTheCallerCallbackCancelsTheStart)
{
    makeCapture();
    std::optional<platform::Task<void>> mute;
    auto ready = prepare([this, &mute]() -> platform::Awaitable<void> {
        // The mute throws in this state, yet the start is still cancelled by it. The 50 ms sleep
        // gives the mute task time to run before the callback returns.
        mute = spawn<void>([](AudioCapture& c) { return c.muteInputForStop(); });
        co_await platform::sleep(platform::ClockKind::continuous, 50ms);
    });
    finish(ready);
    EXPECT_THROW_CASE(ready.result(), AudioCaptureError, text(), "Configuration recovery cancelled by stop");
    EXPECT_EQ(capture->state(), State::startingMutedIO);
    ASSERT_TRUE(mute.has_value());
    EXPECT_THROW_CASE(mute->result(), AudioCaptureError, text(), "Input mute requested while capture is startingMutedIO");
}

TEST_F(AudioCaptureMutedStartTest, EachFailureOfTheMutedStartLeavesTheGateClosed)
{
    struct Case {
        const char* name;
        void (*arrange)(AudioCaptureMutedStartTest&);
        AudioCaptureError::Kind kind;
        // Not every failure ends in failed: with no hardware unit the error leaves the capture in
        // startingMutedIO.
        State state;
    };
    const Case cases[] = {
        { "monitor cannot listen",
            [](AudioCaptureMutedStartTest& t) {
                t.hardware->injectStatus({ .call = platform::AudioHardwareModel::Call::addPropertyListener, .status = -1 });
            },
            AudioCaptureError::Kind::routeDidNotSettle, State::failed },
        { "no hardware unit",
            [](AudioCaptureMutedStartTest& t) { t.units->setComponentAvailable(false); },
            AudioCaptureError::Kind::inputDeviceBindingFailed, State::startingMutedIO },
        { "no buffer arrives",
            [](AudioCaptureMutedStartTest& t) {
                t.units->injectStatus({ .call = Model::Call::render, .status = -1 });
            },
            AudioCaptureError::Kind::firstInputBufferTimedOut, State::failed },
        { "route never usable",
            [](AudioCaptureMutedStartTest& t) { t.hardware->setDefaultOutputDevice(0); },
            AudioCaptureError::Kind::routeDidNotSettle, State::failed },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // These four lines undo every kind of fault the rows inject, so a row with a new kind of
        // fault needs its own reset here.
        hardware->clearInjections();
        units->clearInjections();
        units->setComponentAvailable(true);
        hardware->setDefaultOutputDevice(speakers);
        makeCapture();
        c.arrange(*this);
        auto ready = prepare();
        finish(ready);
        EXPECT_THROW_CASE(ready.result(), AudioCaptureError, kind(), c.kind);
        EXPECT_EQ(capture->state(), c.state);
        // Bit 0 of the gate word is set while the gate is closed; the bits above it carry the
        // generation.
        EXPECT_EQ(gateWord() & 1, 1u) << "the gate stays closed";
    }
    // The first and the last row end in the same kind and state, so these events tell them apart.
    // Events are kept across the loop, which makes each count a total over all four rows.
    EXPECT_EQ(eventCount("route_settle_wait_failed"), 1u);
    EXPECT_EQ(eventCount("route_monitor_start_failed"), 1u);
}
