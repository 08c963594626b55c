/*
 * Takes a capture from its muted start through the unmute, and covers the refusals, retries and
 * stops on that path. An attempt asks the caller's callback, opens the gate and waits for a
 * delivered unmuted buffer; a failed attempt is reported, and the next one rebuilds the graph, up
 * to three attempts. The tests interfere at chosen points through the callback or the event hook,
 * both of which run inside the unmute. Whether an earlier readiness token was reused is read from
 * the route proof events.
 */
#include "AudioCaptureTestSupport.h"

#include "Platform/AudioEngine/HostTime.h"
#include "TestSupport/ExpectError.h"

using namespace orvek;
using namespace orvek::testing;
using namespace std::chrono_literals;

namespace {

class AudioCaptureUnmuteTest : public AudioCaptureTestBase {
public:
    // A capture at cueReady with the token of its muted start, the route quiet.
    void prepareCapture(AudioCaptureConfiguration configuration = AudioCaptureConfiguration::standard())
    {
        makeCapture(configuration);
        collectSamples();
        run<AudioCaptureReadinessReport>([](AudioCapture& c) { return c.prepareMutedInput({}); });
        // Outlasts the route's quiet period, so a later wait for a stable route answers at once.
        // Buffers also arrive meanwhile, which makes the raw count move past the token's.
        scheduler.advance(300ms);
    }

    platform::Task<void> unmute()
    {
        // Returns the task unfinished, so a test can set up more before driving it with finish().
        return spawn<void>([](AudioCapture& c) { return c.unmuteAndVerify(std::nullopt); });
    }
};

} // namespace

TEST_F(AudioCaptureUnmuteTest, ACallerThatAlwaysRefusesFailsTheCaptureAfterEveryAttempt)
{
    prepareCapture();
    // The capture's callback looks this hook up at each call, so it can be set after the capture
    // was made.
    onBeforeUnmute = []() -> platform::Awaitable<bool> { co_return false; };
    auto task = unmute();
    finish(task);
    try {
        task.result();
        ADD_FAILURE() << "expected inputUnmuteVerificationFailed";
    } catch (const AudioCaptureError& error) {
        EXPECT_EQ(error.kind(), AudioCaptureError::Kind::inputUnmuteVerificationFailed);
        EXPECT_EQ(error.attempts(), 3);
    }
    EXPECT_EQ(capture->state(), State::failed);
    EXPECT_EQ(unmuteCallbackCount, 3);
    EXPECT_EQ(eventCount("microphone_unmute_attempt_error"), 3u);
    // One unit comes from the muted start, which attempt 1 uses, and one from each rebuild: 1 + 2
    // = 3.
    EXPECT_EQ(units->instancesCreated(), 3u) << "attempts 2 and 3 rebuilt the graph";
    EXPECT_EQ(gateWord() & 1, 1u);
    EXPECT_TRUE(received.empty());
}

TEST_F(AudioCaptureUnmuteTest, ARouteEventWhileTheCallbackRunsFailsThatAttemptAndTheNextRebuilds)
{
    prepareCapture();
    // Holding the first engine keeps its address from being reused, so the later comparison really
    // tells two engines apart.
    const auto firstEngine = capture->audioEngine();
    onBeforeUnmute = [this]() -> platform::Awaitable<bool> {
        // The counter is raised before this hook runs, so 1 means the first attempt; the second is
        // left undisturbed and can succeed.
        if (unmuteCallbackCount == 1)
            capture->routeMonitor()->markTransitionBoundary("test");
        co_return true;
    };
    auto task = unmute();
    finish(task);
    EXPECT_NO_THROW(task.result());
    EXPECT_EQ(capture->state(), State::recording);
    EXPECT_EQ(unmuteCallbackCount, 2);
    EXPECT_NE(capture->audioEngine(), firstEngine);
    ASSERT_EQ(eventCount("microphone_unmute_attempt_error"), 1u);
    // Compares only the 37 characters of the fixed prefix; the rest of the message is left open.
    EXPECT_EQ(lastEvent("microphone_unmute_attempt_error")->fields.at("error").substr(0, 37),
        "Audio hardware route did not settle: ");
    EXPECT_EQ(lastEvent("microphone_unmute_buffer_verified")->fields.at("attempt"), "2");
}

TEST_F(AudioCaptureUnmuteTest, AGateResetBetweenTheGuardAndTheOpeningRefusesTheOpening)
{
    prepareCapture();
    // The report of the move to unmutingInput comes between the guard and the exchange: a reset
    // there stands for one from the route monitor's queue.
    bool reset = false;
    // Sampled when the failure is reported, because the successful second attempt enables the
    // producer again before the test could look.
    std::optional<bool> producerAtFailure;
    onEvent = [&](const RecordedAudioEvent& event) {
        // The flag limits the reset to the first attempt; the retry passes through the same
        // transition and would be refused as well.
        if (event.event == "capture_state_transition" && event.fields.at("to") == "unmutingInput" && !reset) {
            reset = true;
            capture->tapControl().resetForFreshGraph(true);
        }
        if (event.event == "microphone_unmute_attempt_error" && !producerAtFailure)
            producerAtFailure = Access::handoff(*capture).producerEnabled.load();
    };
    auto task = unmute();
    finish(task);
    // The hook refers to locals of this test, so it must be gone before they are.
    onEvent = nullptr;
    EXPECT_NO_THROW(task.result()) << "the next attempt rebuilds and opens";
    EXPECT_TRUE(reset);
    ASSERT_EQ(eventCount("microphone_unmute_attempt_error"), 1u);
    EXPECT_EQ(events[eventIndex("microphone_unmute_attempt_error")].fields.at("error"),
        "The active output route could not be muted before microphone recovery.");
    EXPECT_EQ(producerAtFailure, false) << "the refused opening disabled the producer";
    EXPECT_EQ(capture->state(), State::recording);
}

TEST_F(AudioCaptureUnmuteTest, NoNewBufferSinceTheTokenRunsTheRouteProofAgain)
{
    prepareCapture();
    // Takes a fresh token, and the clock is not advanced before the unmute starts, so the raw
    // count still equals the token's.
    run<void>([](AudioCapture& c) { return c.prepareInputUnmuteBeforeStartCue(); });
    // The hardware stalled during the cue: the unmute follows without a new buffer since the token.
    auto task = unmute();
    finish(task);
    EXPECT_NO_THROW(task.result());
    EXPECT_EQ(lastEvent("input_unmute_route_proof")->fields.at("reusedPreCueReadiness"), "false");
    EXPECT_EQ(capture->state(), State::recording);
}

TEST_F(AudioCaptureUnmuteTest, AStopDuringTheDeliveryWaitClosesTheGateAndCancels)
{
    prepareCapture();
    // Declared outside the callback so that the stop's task outlives the callback that starts it.
    std::optional<platform::Task<void>> mute;
    onBeforeUnmute = [this, &mute]() -> platform::Awaitable<bool> {
        // Runs just before the opening; the stop mute then lands in the delivery wait.
        mute = spawn<void>([](AudioCapture& c) { return c.muteInputForStop(); });
        co_return true;
    };
    auto task = unmute();
    finish(task);
    // A stop during the unmute gives "cancelled", while one that came before it gives "refused",
    // as the next test shows.
    EXPECT_THROW_CASE(task.result(), AudioCaptureError, text(), "Input unmute cancelled because stop has begun");
    EXPECT_EQ(gateWord() & 1, 1u);
    EXPECT_FALSE(Access::handoff(*capture).producerEnabled.load());
}

TEST_F(AudioCaptureUnmuteTest, AStopBeforeTheUnmuteRefusesItAndAnUnsupportedStateIsNamed)
{
    prepareCapture();
    Access::setStopIntent(*capture);
    auto refused = unmute();
    finish(refused);
    EXPECT_THROW_CASE(refused.result(), AudioCaptureError, text(), "Input unmute refused because stop has begun");
    // The stop is checked before any transition, so the refused capture stays where it was.
    EXPECT_EQ(capture->state(), State::cueReady);

    // A new capture is needed, because the stop intent stays set on the old one and would refuse
    // the unmute first.
    prepareCapture();
    Access::forceState(*capture, State::mutingInput);
    auto wrong = unmute();
    finish(wrong);
    EXPECT_THROW_CASE(wrong.result(), AudioCaptureError, text(), "Input unmute requested while capture is mutingInput");
}

TEST_F(AudioCaptureUnmuteTest, InputWithoutHostTimesSetsNoBoundaryAndNeverReusesTheToken)
{
    Model::DeviceSetup setup;
    setup.hostTimes = false;
    setup.signal = Model::Signal::samples({ { 0.5f } });
    units->configureDevice(microphone, setup);
    prepareCapture();
    // A nonzero leftover, so that the zero expected below shows the unmute cleared the boundary
    // and did not merely leave it alone.
    capture->tapControl().publicationBoundaryHostTime.store(7);
    run<void>([](AudioCapture& c) { return c.prepareInputUnmuteBeforeStartCue(); });
    EXPECT_EQ(lastEvent("precue_input_route_proof")->fields.at("reusedInitialReadiness"), "false");
    // New buffers arrive here, so a stalled count cannot be the reason why the token is not
    // reused.
    scheduler.advance(100ms);
    const auto now = platform::currentHostTime(*scheduler.clock());
    // A real start time is passed, yet without host times on the input the boundary still ends at
    // 0.
    run<void>([now](AudioCapture& c) { return c.unmuteAndVerify(now); });
    EXPECT_EQ(capture->tapControl().publicationBoundaryHostTime.load(), 0u);
    EXPECT_EQ(lastEvent("input_unmute_route_proof")->fields.at("reusedPreCueReadiness"), "false");
    EXPECT_EQ(capture->state(), State::recording);
}
