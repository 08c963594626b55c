/*
 * Switches the input device of a capture that is already recording and checks what is left behind.
 * The fixture brings a capture to recording on simulated hardware, then passes switchInputDevice a
 * closure that asks a CoreAudioService to write the system default. A refusal, a dead device or a
 * stop is injected on the way. The outcome is read from the answer, the default device and the
 * emitted events, so events and hardware writes are cleared once recording has begun.
 */
#include "AudioCaptureTestSupport.h"

#include "DictationCore/AudioOutput/CoreAudioService.h"
#include "Platform/AudioEngine/HostTime.h"
#include "TestSupport/TemporaryDirectory.h"

#include <set>

using namespace orvek;
using namespace orvek::testing;
using namespace std::chrono_literals;

namespace {

class AudioCaptureInputSwitchTest : public AudioCaptureTestBase {
public:
    void SetUp() override
    {
        AudioCaptureTestBase::SetUp();
        // The closure in setSystemDefault ends in a write to this property, so it has to be
        // settable before a switch is tried. Object 1 is Core Audio's system object.
        hardware->setSettable(1, { platform::AudioSelector::defaultInputDevice, platform::AudioScope::global, 0 }, true);
        // The service shares the scheduler's clock, and its sleep moves that clock forward by the
        // asked time instead of blocking, so its waits cost no real time.
        auto clock = scheduler.clock();
        service = CoreAudioService::create(folder / "journal.json",
            { hardware, hardware->serviceResolver(), clock, { clock, [clock](std::chrono::microseconds d) { clock->advance(d); } } });
    }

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
        // A failed ASSERT returns from this helper only; the test body goes on, with the events
        // and writes not cleared.
        ASSERT_EQ(capture->state(), State::recording);
        scheduler.advance(300ms);
        events.clear();
        hardware->clearWrites();
    }

    // The caller's closure: the core audio service sets the default input; refusals answer false.
    AudioCapture::SetSystemDefault setSystemDefault()
    {
        return [this](std::string uid) -> platform::Awaitable<bool> {
            // Recorded before the refusal check, so setDefaultCalls holds refused requests too. A
            // refusal returns before the service is entered and therefore writes nothing to the
            // hardware.
            setDefaultCalls.push_back(uid);
            if (refuseUIDs.count(uid))
                co_return false;
            bool succeeded = true;
            // An exception from the service becomes the answer false, the same as a refusal.
            try {
                co_await platform::enter(*service, service->setDefaultInputDevice(uid));
            } catch (...) {
                succeeded = false;
            }
            co_return succeeded;
        };
    }

    platform::Task<bool> switchTo(std::string uid)
    {
        auto closure = setSystemDefault();
        return spawn<bool>([uid, closure](AudioCapture& c) { return c.switchInputDevice(uid, closure); });
    }

    std::optional<std::uint32_t> systemDefault() const
    {
        auto value = hardware->property(1, { platform::AudioSelector::defaultInputDevice, platform::AudioScope::global, 0 });
        return value ? std::optional(std::get<std::uint32_t>(*value)) : std::nullopt;
    }

    std::size_t defaultInputWrites() const
    {
        std::size_t n = 0;
        for (const auto& write : hardware->writes())
            n += write.address.selector == platform::AudioSelector::defaultInputDevice;
        return n;
    }

    TemporaryDirectory folder;
    std::shared_ptr<CoreAudioService> service;
    std::vector<std::string> setDefaultCalls;
    std::set<std::string> refuseUIDs;
};

} // namespace

TEST_F(AudioCaptureInputSwitchTest, EachOutcomeAnswersAndLeavesTheSystemDefaultAsExpected)
{
    struct Case {
        const char* name;
        void (*arrange)(AudioCaptureInputSwitchTest&);
        std::string uid;
        bool answer;
        bool usbIsDefault;
        State state;
        // nullptr means that the case may emit no event at all.
        const char* event;
        // Growth over the generation read just before the switch: a completed switch adds 1, a
        // switch that is rolled back adds 2.
        std::uint64_t generationGrowth;
    };
    const Case cases[] = {
        { "switched", [](AudioCaptureInputSwitchTest&) {}, "usb-mic-uid", true, true, State::recording,
            "capture_input_device_switch_complete", 1 },
        { "already bound", [](AudioCaptureInputSwitchTest&) {}, "mic-uid", true, false, State::recording, nullptr, 0 },
        { "empty uid", [](AudioCaptureInputSwitchTest&) {}, "", false, false, State::recording, nullptr, 0 },
        { "rejected, restored",
            [](AudioCaptureInputSwitchTest& t) { t.refuseUIDs.insert("usb-mic-uid"); }, "usb-mic-uid", false, false,
            State::recording, "capture_input_device_switch_rejected", 0 },
        { "failed, rolled back", [](AudioCaptureInputSwitchTest& t) { t.units->killDevice(t.usbMicrophone); },
            "usb-mic-uid", false, false, State::recording, "capture_input_device_switch_rolled_back", 2 },
    };
    // The end of the loop restores only the default device, not a killed one, so rows that need
    // the USB microphone belong above the rollback row.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        refuseUIDs.clear();
        setDefaultCalls.clear();
        startRecording();
        c.arrange(*this);
        const auto generation = Access::configurationChangeGeneration(*capture);
        auto task = switchTo(c.uid);
        finish(task);
        EXPECT_EQ(task.result(), c.answer);
        EXPECT_EQ(systemDefault(), c.usbIsDefault ? usbMicrophone : microphone);
        EXPECT_EQ(capture->state(), c.state);
        EXPECT_EQ(Access::boundInputUID(*capture), c.usbIsDefault ? "usb-mic-uid" : "mic-uid");
        if (c.event) {
            EXPECT_EQ(eventCount(c.event), 1u);
        } else {
            EXPECT_TRUE(events.empty()) << "no effect";
        }
        EXPECT_EQ(Access::configurationChangeGeneration(*capture) - generation, c.generationGrowth);
        EXPECT_TRUE(receivedFailures.empty());
        // Restore the hardware for the next case.
        hardware->setDefaultInputDevice(microphone);
    }
    // startRecording cleared the events of earlier cases, so this looks at the last row only: a
    // rolled back switch also reports the failure.
    EXPECT_EQ(eventIndex("capture_input_device_switch_failed") < events.size(), true);
}

TEST_F(AudioCaptureInputSwitchTest, ARejectedDefaultIsReportedAfterTheRestore)
{
    startRecording();
    refuseUIDs.insert("usb-mic-uid");
    auto task = switchTo("usb-mic-uid");
    finish(task);
    EXPECT_FALSE(task.result());
    ASSERT_LT(eventIndex("capture_input_device_switch_rejected"), events.size());
    // The restored input must have delivered a verified buffer before the rejection is announced,
    // so the event speaks of a capture that already works again.
    EXPECT_LT(eventIndex("microphone_unmute_buffer_verified"), eventIndex("capture_input_device_switch_rejected"));
    EXPECT_EQ(defaultInputWrites(), 0u);
}

TEST_F(AudioCaptureInputSwitchTest, AStopDuringTheSwitchEndsItWithoutRollbackOrFatalFailure)
{
    for (const char* during : { "awaitingFirstMutedBuffer", "verifyingUnmutedInput" }) {
        SCOPED_TRACE(during);
        startRecording();
        std::optional<platform::Task<void>> mute;
        // Stops the capture from inside the event that announces the chosen state, which hits the
        // switch midway. The check on mute keeps it to one stop per pass.
        onEvent = [&](const RecordedAudioEvent& event) {
            if (event.event == "capture_state_transition" && event.fields.at("to") == during && !mute)
                mute = spawn<void>([](AudioCapture& c) { return c.muteInputForStop(); });
        };
        auto task = switchTo("usb-mic-uid");
        finish(task);
        // The hook refers to locals of this pass, so it must not stay set after the pass ends.
        onEvent = nullptr;
        EXPECT_FALSE(task.result());
        // A rollback would have asked for "mic-uid" last.
        EXPECT_EQ(setDefaultCalls.back(), "usb-mic-uid") << "no rollback call";
        EXPECT_EQ(defaultInputWrites(), 1u) << "only the user's choice was written";
        EXPECT_EQ(systemDefault(), usbMicrophone);
        EXPECT_EQ(eventCount("capture_input_device_switch_failed"), 0u);
        EXPECT_EQ(eventCount("capture_input_device_switch_rolled_back"), 0u);
        EXPECT_TRUE(receivedFailures.empty());
        EXPECT_FALSE(samplesEnded) << "the streams are left to the stop";
        EXPECT_NE(capture->state(), State::failed);
        setDefaultCalls.clear();
        hardware->setDefaultInputDevice(microphone);
    }
}
