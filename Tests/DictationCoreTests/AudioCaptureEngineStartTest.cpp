/*
 * Tests the start of the capture engine against scripted audio units, model hardware and a
 * scheduler whose time the tests advance. A start checks the default input against the approval
 * policy, binds the unit to it and waits until the unit reports that device, waits for a steady
 * input format, installs the tap, starts the engine and reads the device back once more. Most
 * tests disturb one of these steps and check the error and the state left behind. Scripted reads
 * are used up in order, so the scripts depend on how often each step reads.
 */
#include "AudioCaptureTestSupport.h"

#include "TestSupport/ExpectError.h"

using namespace orvek;
using namespace orvek::testing;
using namespace std::chrono_literals;
using platform::AudioUnitPropertyID::currentDevice;
using platform::AudioUnitScope::global;

namespace {

class AudioCaptureEngineStartTest : public AudioCaptureTestBase {
public:
    // Starts the engine and returns the error it threw (none on success).
    std::optional<AudioCaptureError> startError()
    {
        auto task = spawn<void>([](AudioCapture& c) { return Access::startCurrentEngine(c); });
        // The task must be driven to its end before result is called, which rethrows what the
        // start threw. Only AudioCaptureError is caught; another exception escapes and fails the
        // test.
        finish(task);
        try {
            task.result();
        } catch (const AudioCaptureError& error) {
            return error;
        }
        return std::nullopt;
    }

    static Model::ScriptedRead device(platform::AudioObjectID id) { return { 0, std::uint32_t { id } }; }
    static Model::ScriptedRead format(double rate)
    {
        // Mono, which is where the channel count of 1 in the alternating-format test comes from.
        return { 0, platform::AudioFormat::standard(rate, 1)->streamDescription() };
    }
    std::string id(platform::AudioObjectID device) const { return std::to_string(device); }
};

} // namespace

TEST_F(AudioCaptureEngineStartTest, AStartLocksTheDefaultInputAndAlignsTheTapWithTheHardware)
{
    makeCapture();
    EXPECT_FALSE(startError().has_value());
    EXPECT_TRUE(capture->audioEngine()->running().load());
    // The lock is kept as the device's UID rather than its object ID.
    EXPECT_EQ(Access::boundInputUID(*capture), "mic-uid");
    ASSERT_TRUE(Access::processedFormat(*capture).has_value());
    EXPECT_EQ(*Access::processedFormat(*capture), *platform::AudioFormat::standard(48'000, 1));
    EXPECT_TRUE(Access::tapInstalled(*capture));
    // Bit 0 of the gate word is the mute bit; the mask ignores whatever the other bits hold.
    EXPECT_EQ(gateWord() & 1, 1u) << "started muted";
    for (const char* event : { "capture_input_format_wait_begin", "capture_input_format_ready",
             "capture_input_tap_installed", "capture_engine_started" })
        EXPECT_EQ(eventCount(event), 1u) << event;
    EXPECT_EQ(eventCount("capture_input_binding_pending"), 0u) << "the unit reported the device at once";
    EXPECT_NO_THROW(Access::validateBoundInputSource(*capture));

    // The lock holds for the capture's life: another default input is refused.
    hardware->setDefaultInputDevice(usbMicrophone);
    EXPECT_THROW_CASE(Access::validateBoundInputSource(*capture), AudioCaptureError, text(),
        "active input USB Mic UID=usb-mic-uid does not match locked microphone UID mic-uid");
}

TEST_F(AudioCaptureEngineStartTest, ABindingReadBackThatLagsWithinTheWindowPasses)
{
    makeCapture();
    // The binding's own read, then 15 polls that still see the old device (300 ms).
    units->scriptReads(currentDevice, global, std::vector<Model::ScriptedRead>(16, device(usbMicrophone)));
    EXPECT_FALSE(startError().has_value());
    // Pending is reported once for the whole wait, not once for each poll.
    EXPECT_EQ(eventCount("capture_input_binding_pending"), 1u);
    EXPECT_EQ(eventCount("capture_input_binding_settled"), 1u);
}

TEST_F(AudioCaptureEngineStartTest, ABindingReadBackBeyondTheWindowOrAMovedDefaultFails)
{
    makeCapture();
    // The final argument makes the script repeat, so the unit never reports the requested device
    // and the wait runs to its deadline.
    units->scriptReads(currentDevice, global, { device(usbMicrophone) }, true);
    auto error = startError();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), AudioCaptureError::Kind::inputDeviceBindingFailed);
    // The message gives the requested device, the last one read, the time waited and the current
    // default. The default has not moved here, so it equals the requested device.
    EXPECT_EQ(error->text(), "requested physical microphone Desk Mic#" + id(microphone)
            + ", capture input reported device #" + id(usbMicrophone) + " after 1000ms; current default #"
            + id(microphone));
    EXPECT_EQ(eventCount("capture_input_binding_failed"), 1u);

    // A default input that moves during the wait fails at the next poll, before the deadline.
    units->clearScripts();
    makeCapture();
    units->scriptReads(currentDevice, global, { device(usbMicrophone) }, true);
    // Spawned by hand rather than through startError, because the default input has to move while
    // the start is suspended between polls.
    auto task = spawn<void>([](AudioCapture& c) { return Access::startCurrentEngine(c); });
    scheduler.runUntilIdle();
    scheduler.advance(90ms); // polls at 0, 20 ... 80 ms
    // Changed at 90 ms, so the poll at 100 ms is the first to see it; that is the time in the
    // message below.
    hardware->setDefaultInputDevice(usbMicrophone);
    finish(task);
    EXPECT_THROW_CASE(task.result(), AudioCaptureError, text(),
        "requested physical microphone Desk Mic#" + id(microphone) + ", capture input reported device #"
            + id(usbMicrophone) + " after 100ms; current default #" + id(usbMicrophone));
}

TEST_F(AudioCaptureEngineStartTest, AnAlternatingFormatFailsAfterTheTimeoutWithTheLastValuesRead)
{
    makeCapture();
    // The two rates alternate without end, so no two reads in a row agree and the format never
    // counts as settled.
    units->scriptReads(platform::AudioUnitPropertyID::streamFormat, platform::AudioUnitScope::input,
        { format(44'100), format(48'000) }, true);
    auto error = startError();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), AudioCaptureError::Kind::inputFormatUnavailable);
    // Reads every 20 ms for 4 s: 200 reads, the last one the second of the pair.
    EXPECT_EQ(error->sampleRate(), 48'000.0);
    EXPECT_EQ(error->channelCount(), 1u);
    EXPECT_EQ(eventCount("capture_input_format_wait_timeout"), 1u);
    EXPECT_FALSE(capture->audioEngine()->running().load());
}

TEST_F(AudioCaptureEngineStartTest, ATapRequestLargerThanAPoolSlotFailsBeforeTheUnitGetsAClientFormat)
{
    Model::DeviceSetup setup;
    // The tap request grows with the sample rate, so a rate this high asks for more frames than
    // one preallocated slot holds.
    setup.sampleRate = 1'400'000;
    units->configureDevice(microphone, setup);
    makeCapture();
    auto error = startError();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), AudioCaptureError::Kind::inputFormatUnavailable);
    EXPECT_EQ(error->sampleRate(), 1'400'000.0);
    EXPECT_EQ(error->channelCount(), 1u);
    // The size check has to come before the stream format is written, so the recorded calls must
    // contain no such write at all.
    for (const auto& call : units->calls())
        EXPECT_FALSE(call.call == Model::Call::setProperty && call.propertyID == platform::AudioUnitPropertyID::streamFormat)
            << "no client format was written";
    EXPECT_TRUE(logged("[AudioCapture][[omitted]] physical-input tap request exceeds preallocated mono pool "
                       "frames=[omitted] sourceChannels=[omitted]"));
}

TEST_F(AudioCaptureEngineStartTest, AUnitThatReportsAnotherDeviceAfterTheStartIsCleanedUp)
{
    makeCapture();
    // The binding's read, the binding wait, then the read-back after the start.
    units->scriptReads(currentDevice, global, { device(microphone), device(microphone), device(usbMicrophone) });
    auto error = startError();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), AudioCaptureError::Kind::inputDeviceBindingDrifted);
    EXPECT_EQ(error->text(),
        "capture input changed after start: expected #" + id(microphone) + ", reported #" + id(usbMicrophone));
    // The failure comes after the engine was running, so the start has to undo its own work: stop
    // the engine, close the producer side, remove the tap and forget the format.
    EXPECT_FALSE(capture->audioEngine()->running().load());
    EXPECT_FALSE(Access::handoff(*capture).producerEnabled.load());
    EXPECT_FALSE(Access::tapInstalled(*capture));
    EXPECT_FALSE(Access::processedFormat(*capture).has_value());
    EXPECT_EQ(Access::boundInputUID(*capture), "mic-uid") << "the lock is never rolled back";
}

TEST_F(AudioCaptureEngineStartTest, ADefaultInputTheApprovalPolicyRejectsIsRefused)
{
    // The stream claims a microphone terminal, yet the virtual device is still refused, so the
    // terminal type alone does not win approval.
    const auto loopback = hardware->addDevice({ .uid = "loop-uid",
        .name = "Loopback",
        .transportType = platform::fourCC("virt"),
        .inputStreams = { { .channels = 2, .terminalType = platform::fourCC("micr") } } });
    hardware->setDefaultInputDevice(loopback);
    makeCapture();
    auto error = startError();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), AudioCaptureError::Kind::inputSourceRejected);
    const std::string prefix = "starting input graph: Loopback#" + id(loopback) + " UID=loop-uid transport=";
    // Only the beginning is compared; the policy details after "transport=" are not pinned. A
    // shorter text makes substr return less and the comparison fail, without throwing.
    EXPECT_EQ(error->text().substr(0, prefix.size()), prefix);
    // The refusal comes before an audio unit is created and before the UID is locked, so a
    // rejected device leaves no lock behind, unlike the drifted binding above.
    EXPECT_EQ(units->instancesCreated(), 0u);
    EXPECT_FALSE(Access::boundInputUID(*capture).has_value());
}
