/*
 * Exercises a simulated audio input unit that delivers microphone slices in virtual time and can
 * be told to fail, lag, block or lose its device. The unit model sits on a hardware model and both
 * use the scheduler's clock, so advancing the scheduler makes slices fall due. Each one calls the
 * input callback, which pulls the samples by calling render on the same unit, and a recorder keeps
 * the result for the tests to compare. A unit is configured first, then initialised, then started,
 * and the tests check that calls out of that order are refused.
 */
#include <gtest/gtest.h>

#include "Platform/Async/TestScheduler.h"
#include "Platform/AudioEngine/AudioPCMBuffer.h"
#include "Platform/AudioHardware/AudioInputUnitModel.h"

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

using namespace orvek::platform;
using namespace std::chrono_literals;

namespace {

using UnitModel = AudioInputUnitModel;

// Records what the input callback of a unit receives, rendering each slice into its own buffer.
struct BufferRecorder {
    struct Slice {
        std::uint32_t frames = 0;
        // Empty when the time stamp does not mark its host time as valid, which is different from
        // a host time of 0.
        std::optional<std::uint64_t> hostTime;
        OSStatus renderStatus = 0;
        std::vector<float> channel0;
        // Stays empty for a mono format.
        std::vector<float> channel1;
    };

    // The callback uses both the unit and the buffer, so they have to be set before the unit
    // starts. The unit in turn holds a plain pointer to this recorder, which must therefore stay
    // where it is while slices can arrive.
    std::shared_ptr<AudioInputUnit> unit;
    std::unique_ptr<AudioPCMBuffer> buffer;
    std::vector<Slice> slices;

    // Runs on the unit's audio thread. The buffer list passed in is ignored: the samples are
    // fetched by calling render with the flags, time stamp and bus received here.
    static OSStatus callback(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* timeStamp,
        std::uint32_t bus, std::uint32_t frames, AudioBufferList*)
    {
        auto& self = *static_cast<BufferRecorder*>(refCon);
        Slice slice;
        slice.frames = frames;
        if (timeStamp->flags & AudioTimeStampFlag::hostTimeValid)
            slice.hostTime = timeStamp->hostTime;
        // Set before the buffer list is taken, so that render is handed a list for this slice's
        // length. The length must stay within the capacity the buffer was created with.
        self.buffer->setFrameLength(frames);
        slice.renderStatus = self.unit->render(flags, *timeStamp, bus, frames, self.buffer->mutableAudioBufferList());
        const float* const* data = self.buffer->floatChannelData();
        // Interleaved stereo has a stride of 2, so frame 3 is found at data[0][6] and data[0][7].
        // Without interleaving the second channel has an array of its own, data[1].
        const std::uint32_t stride = self.buffer->stride();
        const bool interleaved = self.buffer->format().isInterleaved();
        // Runs whatever render returned, so a failed slice is recorded too. Its samples mean
        // nothing unless the render status is 0.
        for (std::uint32_t j = 0; j < frames; ++j) {
            slice.channel0.push_back(data[0][j * stride]);
            if (self.buffer->format().channelCount() > 1)
                slice.channel1.push_back(interleaved ? data[0][j * stride + 1] : data[1][j]);
        }
        self.slices.push_back(std::move(slice));
        // Passing the status on is what lets the model count a failed render as a failed callback.
        return slice.renderStatus;
    }
};

class AudioInputUnitModelTest : public ::testing::Test {
protected:
    // Prepares two mono devices that differ only in their uid. The first is the default input, so
    // new units start out bound to it, and the second serves as the other device to switch to or
    // change.
    void SetUp() override
    {
        hardware = std::make_shared<AudioHardwareModel>(scheduler.clock());
        AudioHardwareModel::DeviceSetup mic;
        mic.uid = "mic";
        mic.inputStreams = { { 1, fourCC("mic ") } };
        device = hardware->addDevice(mic);
        mic.uid = "other";
        other = hardware->addDevice(mic);
        hardware->setDefaultInputDevice(device);
        units = std::make_shared<UnitModel>(hardware, scheduler.clock());
        UnitModel::DeviceSetup setup;
        // The first list belongs to channel 0 and the second to channel 1, which a mono device
        // does not use. Seven values do not divide a slice of 480 frames evenly, so consecutive
        // slices begin at different values and a repeated or skipped slice would show.
        setup.signal = UnitModel::Signal::samples({ { 1, 2, 3, 4, 5, 6, 7 }, { -1 } });
        units->configureDevice(device, setup);
    }

    // Every call creates a further instance, which counts in the live instances and in the call
    // log.
    std::shared_ptr<AudioInputUnit> makeUnit()
    {
        const auto component = units->findComponent(hardwareInputOutputUnitDescription);
        EXPECT_TRUE(component);
        std::shared_ptr<AudioInputUnit> unit;
        EXPECT_EQ(units->newInstance(*component, unit), 0);
        return unit;
    }

    // A started unit on `device` whose slices go to `recorder`, with a client format equal to the
    // hardware format.
    void startRecording(BufferRecorder& recorder)
    {
        // A failed ASSERT below ends only this helper, and the calling test goes on.
        recorder.unit = makeUnit();
        auto& unit = *recorder.unit;
        // Element 1 is the microphone side and element 0 the output side: input is enabled and
        // output disabled, which makes the unit record only.
        ASSERT_EQ(unit.setProperty(AudioUnitPropertyID::enableIO, AudioUnitScope::input, 1, 1u), 0);
        ASSERT_EQ(unit.setProperty(AudioUnitPropertyID::enableIO, AudioUnitScope::output, 0, 0u), 0);
        // On element 1 the input scope holds the format of the hardware and the output scope the
        // format the client receives. Copying one to the other means render has nothing to
        // convert.
        const auto hardwareFormat = readUnitStreamFormat(unit, AudioUnitScope::input, 1);
        ASSERT_EQ(hardwareFormat.status, 0);
        ASSERT_EQ(unit.setProperty(AudioUnitPropertyID::streamFormat, AudioUnitScope::output, 1, hardwareFormat.value), 0);
        // The capacity is in frames and leaves ample room for the slices used here, 480 by default
        // and 256 in the stereo test.
        recorder.buffer = AudioPCMBuffer::create(AudioFormat(hardwareFormat.value), 4096);
        ASSERT_EQ(unit.setProperty(AudioUnitPropertyID::setInputCallback, AudioUnitScope::global, 0,
                      AudioInputCallbackRecord { &BufferRecorder::callback, &recorder }),
            0);
        // Comes after the properties, because a unit refuses such changes once initialised, and
        // before start, which an uninitialised unit refuses.
        ASSERT_EQ(unit.initialize(), 0);
        ASSERT_EQ(unit.start(), 0);
    }

    // Nanoseconds on the uptime clock, the same scale as the host times in the slices.
    std::uint64_t now() const { return static_cast<std::uint64_t>(scheduler.clock()->now(ClockKind::uptime).count()); }

    // Declared before the two models that use its clock, so the fixture lets go of them before the
    // scheduler is destroyed.
    TestScheduler scheduler;
    std::shared_ptr<AudioHardwareModel> hardware;
    std::shared_ptr<UnitModel> units;
    AudioObjectID device = 0;
    AudioObjectID other = 0;
};

// A propertyID of 0 stands for any property, so calls for a property numbered 0 cannot be counted
// on their own.
std::size_t countCalls(const std::vector<UnitModel::LoggedCall>& calls, UnitModel::Call call, std::uint32_t propertyID = 0)
{
    std::size_t n = 0;
    for (const auto& c : calls)
        n += c.call == call && (propertyID == 0 || c.propertyID == propertyID);
    return n;
}

} // namespace

TEST_F(AudioInputUnitModelTest, StartedUnitDeliversOneSlicePerPeriodOfVirtualTimeWithHostTimes)
{
    BufferRecorder recorder;
    startRecording(recorder);
    // No virtual time passes inside startRecording, so this is also the moment the unit was
    // started.
    const auto start = now();
    scheduler.advance(9ms);
    EXPECT_TRUE(recorder.slices.empty()) << "the first slice is due one period after start";
    scheduler.advance(1ms);
    ASSERT_EQ(recorder.slices.size(), 1u);
    scheduler.advance(20ms);
    // Slices fall due 10, 20 and 30 ms after the start.
    ASSERT_EQ(recorder.slices.size(), 3u);

    for (std::size_t i = 0; i < 3; ++i) {
        const auto& slice = recorder.slices[i];
        EXPECT_EQ(slice.frames, 480u);
        EXPECT_EQ(slice.renderStatus, 0);
        // The stamp is the time the slice began, not when it was delivered: slice 0 arrives at 10
        // ms but carries the start time, and slice 2 arrives at 30 ms with the start plus 20 ms.
        EXPECT_EQ(slice.hostTime, start + i * 10'000'000) << "host time of the slice's first frame";
    }
    // The sample signal runs on across slices: frame 480 is 480 % 7 = 4 into the loop.
    EXPECT_EQ(recorder.slices[0].channel0[0], 1.0f);
    // Index 4, counted from 0, in the list 1 to 7 holds 5.
    EXPECT_EQ(recorder.slices[1].channel0[0], 5.0f);
    EXPECT_EQ(units->slicesDelivered(), 3u);

    ASSERT_EQ(recorder.unit->stop(), 0);
    // Long enough for five more slices if the stop had not taken effect.
    scheduler.advance(50ms);
    EXPECT_EQ(recorder.slices.size(), 3u);
}

TEST_F(AudioInputUnitModelTest, InterleavedStereoHardwareRendersBothChannelsFrameByFrame)
{
    // Takes the place of the setup from SetUp. It has to be configured before startRecording,
    // which reads the hardware format and creates the buffer from it.
    UnitModel::DeviceSetup setup;
    setup.channels = 2;
    setup.layout = AudioChannelLayout::interleaved;
    setup.sliceFrames = 256;
    setup.sampleRate = 44'100;
    // A different constant per channel, so swapped or mixed channels would show in every frame.
    setup.signal = UnitModel::Signal::samples({ { 0.5f }, { -0.25f } });
    units->configureDevice(device, setup);
    BufferRecorder recorder;
    startRecording(recorder);
    ASSERT_TRUE(recorder.buffer->format().isInterleaved());
    scheduler.advance(6ms); // 256 / 44.1 kHz = 5.8 ms
    // The second slice would be due at about 11.6 ms, so 6 ms yields exactly one.
    ASSERT_EQ(recorder.slices.size(), 1u);
    EXPECT_EQ(recorder.slices[0].frames, 256u);
    EXPECT_EQ(recorder.slices[0].channel0, std::vector<float>(256, 0.5f));
    EXPECT_EQ(recorder.slices[0].channel1, std::vector<float>(256, -0.25f));
}

TEST_F(AudioInputUnitModelTest, HostTimesCanBeTurnedOffAndRenderWorksOnlyInsideTheCallback)
{
    UnitModel::DeviceSetup setup;
    setup.hostTimes = false;
    units->configureDevice(device, setup);
    BufferRecorder recorder;
    startRecording(recorder);
    scheduler.advance(10ms);
    ASSERT_EQ(recorder.slices.size(), 1u);
    EXPECT_FALSE(recorder.slices[0].hostTime);

    AudioTimeStamp stamp;
    // The unit is initialised and still running, so being outside the callback is the only thing
    // left for it to refuse.
    EXPECT_EQ(recorder.unit->render(nullptr, stamp, 1, 480, recorder.buffer->mutableAudioBufferList()),
        AudioUnitStatus::cannotDoInCurrentContext);
}

TEST_F(AudioInputUnitModelTest, FormatListenerFiresOnlyForAnInjectedChange)
{
    struct Heard {
        int count = 0;
        std::uint32_t scope = 0;
    } heard;
    // Captures nothing and reaches its counter through the refCon pointer, like the input
    // callback.
    auto listener = [](void* refCon, AudioInputUnit&, std::uint32_t, std::uint32_t scope, std::uint32_t) {
        auto& h = *static_cast<Heard*>(refCon);
        ++h.count;
        h.scope = scope;
    };
    BufferRecorder recorder;
    recorder.unit = makeUnit();
    ASSERT_EQ(recorder.unit->addPropertyListener(AudioUnitPropertyID::streamFormat, listener, &heard), 0);
    // Binds the unit explicitly to the device it already had by default, to show that even this
    // does not count as a format change.
    ASSERT_EQ(recorder.unit->setProperty(AudioUnitPropertyID::currentDevice, 0, 0, device), 0);
    ASSERT_EQ(recorder.unit->initialize(), 0);
    ASSERT_EQ(recorder.unit->start(), 0);
    scheduler.advance(30ms);
    EXPECT_EQ(heard.count, 0) << "binding, initialising and starting are not format changes";

    units->changeHardwareFormat(other, 44'100, 1, AudioChannelLayout::deinterleaved);
    EXPECT_EQ(heard.count, 0) << "another device's change";
    units->changeHardwareFormat(device, 44'100, 2, AudioChannelLayout::deinterleaved);
    EXPECT_EQ(heard.count, 1);
    EXPECT_EQ(heard.scope, AudioUnitScope::input);
    // The hardware side now reads as the new format, so a listener can fetch it from the unit
    // after being called.
    const AudioFormat changed(readUnitStreamFormat(*recorder.unit, AudioUnitScope::input, 1).value);
    EXPECT_EQ(changed.sampleRate(), 44'100);
    EXPECT_EQ(changed.channelCount(), 2u);

    // The listener and its refCon are given again exactly as registered, to name the registration
    // that is to go.
    ASSERT_EQ(recorder.unit->removePropertyListener(AudioUnitPropertyID::streamFormat, listener, &heard), 0);
    units->changeHardwareFormat(device, 48'000, 1, AudioChannelLayout::deinterleaved);
    EXPECT_EQ(heard.count, 1);
}

// After a unit is bound to another device, reading the device back can show the new one at once,
// after a delay, or never. Clients that check the binding have to cope with all three.
TEST_F(AudioInputUnitModelTest, CurrentDeviceReadBackStartsAtTheDefaultAndCanLagOrStick)
{
    auto read = [](AudioInputUnit& unit) {
        return readUnitUInt32(unit, AudioUnitPropertyID::currentDevice, AudioUnitScope::global, 0).value;
    };
    auto immediate = makeUnit();
    EXPECT_EQ(read(*immediate), device);
    ASSERT_EQ(immediate->setProperty(AudioUnitPropertyID::currentDevice, 0, 0, other), 0);
    EXPECT_EQ(read(*immediate), other);

    units->setCurrentDeviceReadbackLag(300ms);
    auto lagging = makeUnit();
    ASSERT_EQ(lagging->setProperty(AudioUnitPropertyID::currentDevice, 0, 0, other), 0);
    // One millisecond short of the lag still gives the old device; at exactly 300 ms the new one
    // appears.
    scheduler.advance(299ms);
    EXPECT_EQ(read(*lagging), device);
    scheduler.advance(1ms);
    EXPECT_EQ(read(*lagging), other);

    // No lag value means that the read-back never catches up, however long the wait.
    units->setCurrentDeviceReadbackLag(std::nullopt);
    auto stuck = makeUnit();
    ASSERT_EQ(stuck->setProperty(AudioUnitPropertyID::currentDevice, 0, 0, other), 0);
    scheduler.advance(10s);
    EXPECT_EQ(read(*stuck), device);

    // Scripted reads come first, then the model's own answer again.
    units->scriptReads(AudioUnitPropertyID::currentDevice, AudioUnitScope::global, { { 0, 99u }, { -1, 0u } });
    // The script is set on the model and names no unit. This read takes 99, the next one the
    // failure, and the third finds the script empty and gets the real device.
    EXPECT_EQ(read(*immediate), 99u);
    // Calls the reading function directly because the local helper returns only the value and
    // would hide the status.
    EXPECT_EQ(readUnitUInt32(*immediate, AudioUnitPropertyID::currentDevice, 0, 0).status, -1);
    EXPECT_EQ(read(*immediate), other);
}

TEST_F(AudioInputUnitModelTest, InjectedFaultsAnswerTheirStatuses)
{
    // The fields are call, property, scope, status and number of uses; empty braces leave a field
    // open. Each rule has its own status, so a result shows which rule answered.
    units->injectStatus({ UnitModel::Call::setProperty, AudioUnitPropertyID::enableIO, AudioUnitScope::output, -7, 1 });
    units->injectStatus({ UnitModel::Call::start, {}, {}, -8, 1 });
    units->injectStatus({ UnitModel::Call::render, {}, {}, -9, 1 });
    BufferRecorder recorder;
    recorder.unit = makeUnit();
    // The rule names the output scope, so this input call neither fails nor uses up its single
    // use.
    EXPECT_EQ(recorder.unit->setProperty(AudioUnitPropertyID::enableIO, AudioUnitScope::input, 1, 1u), 0);
    EXPECT_EQ(recorder.unit->setProperty(AudioUnitPropertyID::enableIO, AudioUnitScope::output, 0, 0u), -7);
    EXPECT_EQ(recorder.unit->setProperty(AudioUnitPropertyID::enableIO, AudioUnitScope::output, 0, 0u), 0) << "once";
    EXPECT_EQ(recorder.unit->start(), -8);
    // The injected failure is spent, so now the unit's real state answers: it was never
    // initialised.
    EXPECT_EQ(recorder.unit->start(), AudioUnitStatus::uninitialized);

    // The render rule is still unused, since the first unit never ran, and so it hits the first
    // slice of this one.
    BufferRecorder rendering;
    startRecording(rendering);
    scheduler.advance(20ms);
    ASSERT_EQ(rendering.slices.size(), 2u);
    EXPECT_EQ(rendering.slices[0].renderStatus, -9);
    EXPECT_EQ(rendering.slices[1].renderStatus, 0);
    EXPECT_EQ(units->failedCallbacks(), 1u);

    // A client format of another encoding, and properties set once initialised, are refused.
    const auto int16 = AudioFormat::make(AudioCommonFormat::pcmFormatInt16, 48'000, 1, AudioChannelLayout::deinterleaved);
    auto fresh = makeUnit();
    EXPECT_EQ(fresh->setProperty(AudioUnitPropertyID::streamFormat, AudioUnitScope::output, 1, int16->streamDescription()),
        AudioUnitStatus::formatNotSupported);
    EXPECT_EQ(fresh->initialize(), 0);
    // The refusal is due to the unit being initialised a line earlier; the same unit would still
    // have taken properties before that.
    EXPECT_EQ(fresh->setProperty(AudioUnitPropertyID::maximumFramesPerSlice, 0, 0, 512u), AudioUnitStatus::initialized);

    // Stop and dispose failures leave the unit as it was.
    units->injectStatus({ UnitModel::Call::stop, {}, {}, -10, 1 });
    units->injectStatus({ UnitModel::Call::dispose, {}, {}, -11, 1 });
    EXPECT_EQ(rendering.unit->stop(), -10);
    // Time for one more slice, which makes three after the two above.
    scheduler.advance(10ms);
    EXPECT_EQ(rendering.slices.size(), 3u) << "a failed stop keeps the unit running";
    EXPECT_EQ(rendering.unit->dispose(), -11);
    // The three are the first unit, the rendering one and the fresh one; a failed dispose removes
    // none of them.
    EXPECT_EQ(units->liveInstances(), 3u);
    EXPECT_EQ(rendering.unit->dispose(), 0);
    EXPECT_EQ(units->liveInstances(), 2u);
    scheduler.advance(10ms);
    EXPECT_EQ(rendering.slices.size(), 3u) << "a disposed unit delivers nothing";
}

TEST_F(AudioInputUnitModelTest, MissingComponentAndEmptyInstance)
{
    units->setComponentAvailable(false);
    EXPECT_FALSE(units->findComponent(hardwareInputOutputUnitDescription));
    units->setComponentAvailable(true);
    // The component is available again, so it is the different description that finds nothing.
    EXPECT_FALSE(units->findComponent({ fourCC("aumu"), fourCC("ahal"), fourCC("appl"), 0, 0 }));

    units->setNewInstanceLeavesNoUnit(true);
    std::shared_ptr<AudioInputUnit> unit;
    // Success without a unit: a caller has to check the pointer as well as the status. Such a call
    // does not count as a created instance either.
    EXPECT_EQ(units->newInstance(*units->findComponent(hardwareInputOutputUnitDescription), unit), 0);
    EXPECT_FALSE(unit);
    EXPECT_EQ(units->instancesCreated(), 0u);
}

TEST_F(AudioInputUnitModelTest, BlockedCallbackHoldsTheAudioThreadAndLaterSlicesAreLost)
{
    BufferRecorder recorder;
    startRecording(recorder);
    // Set before the first slice falls due, so that the very first callback is the one held.
    units->blockCallbacks();
    scheduler.advance(10ms);
    // The scheduler has returned although the callback is stuck, because callbacks run on a
    // separate audio thread.
    EXPECT_TRUE(units->isCallbackBlocked());
    EXPECT_TRUE(recorder.slices.empty());
    scheduler.advance(30ms); // three slices fall due while the thread is held
    EXPECT_EQ(recorder.unit->stop(), 0) << "stop does not wait for the blocked callback";
    // Has to come before the dispose, which waits for the callback and would otherwise never
    // return.
    units->releaseCallbacks();
    // The released callback finishes on the audio thread; disposing waits for it.
    EXPECT_EQ(recorder.unit->dispose(), 0);
    EXPECT_FALSE(units->isCallbackBlocked());
    // Only the held slice was recorded; the three that fell due meanwhile are not made up later.
    // The slices are read after the dispose, when the audio thread no longer writes to them.
    EXPECT_EQ(recorder.slices.size(), 1u);
}

TEST_F(AudioInputUnitModelTest, DeadDeviceStopsDeliveringAndReadsAnEmptyFormat)
{
    BufferRecorder recorder;
    startRecording(recorder);
    scheduler.advance(10ms);
    units->killDevice(device);
    // Three more slices would have been due in this time, but the count stays at the one delivered
    // before.
    scheduler.advance(30ms);
    EXPECT_EQ(recorder.slices.size(), 1u);
    const AudioFormat format(readUnitStreamFormat(*recorder.unit, AudioUnitScope::input, 1).value);
    EXPECT_EQ(format.sampleRate(), 0);
    EXPECT_EQ(format.channelCount(), 0u);
    // The unit model passes the loss on to the hardware model, so clients watching either side see
    // the same dead device.
    const auto alive = hardware->property(device, { AudioSelector::isAlive, AudioScope::global, 0 });
    ASSERT_TRUE(alive);
    EXPECT_EQ(std::get<std::uint32_t>(*alive), 0u);
}

TEST_F(AudioInputUnitModelTest, CallLogNamesEveryControlCall)
{
    auto unit = makeUnit();
    ASSERT_EQ(unit->setProperty(AudioUnitPropertyID::currentDevice, 0, 0, other), 0);
    // Device number 0 is refused, but the call is logged all the same, with the status it
    // returned.
    EXPECT_EQ(unit->setProperty(AudioUnitPropertyID::currentDevice, 0, 0, 0u), AudioUnitStatus::paramError);
    const auto calls = units->calls();
    EXPECT_EQ(countCalls(calls, UnitModel::Call::setProperty, AudioUnitPropertyID::currentDevice), 2u);
    EXPECT_EQ(countCalls(calls, UnitModel::Call::newInstance), 1u);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().status, AudioUnitStatus::paramError);
    // The log numbers units from 1, and this test creates just one.
    EXPECT_EQ(calls.back().unit, 1u);
}
