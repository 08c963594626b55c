/*
 * Exercises, against a scripted audio hardware model, how long the end of a cue takes to leave the
 * device and how a change of output is noticed. The first tests edit device properties and read
 * back the drain estimate and the route token. The monitor tests fire property changes and compare
 * its generation, which goes up when a queued callback runs, so a test has to drain the queue or
 * run the scheduler before it expects a new value. The rest cover the observer that keeps a
 * playback's first result and the ban on draining from the callback queue itself.
 */
#include "DictationCore/Runner/DictationCuePhysicalOutput.h"
#include "DictationCore/Runner/DictationCuePhysicalOutputBoundaryMonitor.h"
#include "DictationCore/Runner/DictationCuePlaybackObserver.h"

#include "CuePlaybackTestSupport.h"

#include "Platform/Async/SerialQueue.h"

#include <filesystem>

using namespace orvek;
using namespace orvek::platform;
using namespace std::chrono_literals;

namespace {

AudioPropertyAddress at(FourCharCode selector, FourCharCode scope = AudioScope::global)
{
    return { selector, scope, audioElementMain };
}

class DictationCuePhysicalOutputTest : public orvek::testing::CuePlaybackFixture {
protected:
    DictationCuePhysicalOutputDrainReport drainReport()
    {
        return DictationCuePhysicalOutput::physicalOutputDrainReport(*model);
    }
};

} // namespace

TEST_F(DictationCuePhysicalOutputTest, DrainEstimates)
{
    struct Case {
        const char* name;
        std::function<void(AudioHardwareModel&, AudioObjectID)> setUp;
        std::int64_t milliseconds;
        // True where the default output or its latency cannot be read. The case with a rate of 0
        // also ends at 250 ms but keeps this false, so the delay alone does not tell the two
        // apart.
        bool usedFallback;
        std::optional<std::uint32_t> bufferFrameSize;
    };
    auto setFrames = [](AudioHardwareModel& model, AudioObjectID device, FourCharCode selector, FourCharCode scope,
                         std::uint32_t frames) { model.setProperty(device, at(selector, scope), frames); };
    // The frames are added up, turned into milliseconds, given 10 ms more and rounded up: 1216
    // frames at 48 kHz are 25.3 ms, so 35.3 becomes 36. With a buffer of 300 frames instead of 512
    // the sum is 1004, or 20.9 + 10, giving 31; with a maximum of 1000 it is 1704, or 35.5 + 10,
    // giving 46.
    const Case cases[] = {
        // 512 + 64 + 128 + 512 frames at 48 kHz, plus 10 ms.
        { "every value", [](auto&, auto) {}, 36, false, 512u },
        { "small values round up to 20 ms",
            [](AudioHardwareModel& model, AudioObjectID device) {
                // What is left is 16 frames, a third of a millisecond; with the 10 ms that makes
                // 10.3, which the lower bound lifts to 20.
                model.setProperty(device, at(AudioSelector::latency, AudioScope::output), std::uint32_t { 16 });
                model.removeProperty(device, at(AudioSelector::safetyOffset, AudioScope::output));
                model.removeProperty(device, at(AudioSelector::bufferFrameSize, AudioScope::output));
                model.removeProperty(model.streams(device, AudioScope::output)[0], at(AudioSelector::latency));
            },
            20, false, std::nullopt },
        { "huge values are capped at 2000 ms",
            [&](AudioHardwareModel& model, AudioObjectID device) {
                setFrames(model, device, AudioSelector::latency, AudioScope::output, 200000);
            },
            2000, false, 512u },
        { "no default output",
            [](AudioHardwareModel& model, AudioObjectID) { model.setDefaultOutputDevice(audioObjectUnknown); }, 250,
            true, std::nullopt },
        { "no latency", [](AudioHardwareModel& model, AudioObjectID device) {
              model.removeProperty(device, at(AudioSelector::latency, AudioScope::output));
          },
            250, true, 512u },
        { "a rate of 0 is known but unusable",
            [](AudioHardwareModel& model, AudioObjectID device) {
                model.removeProperty(device, at(AudioSelector::actualSampleRate));
                model.setProperty(device, at(AudioSelector::nominalSampleRate), 0.0);
            },
            250, false, 512u },
        { "the global buffer size when the output one is missing",
            [&](AudioHardwareModel& model, AudioObjectID device) {
                model.removeProperty(device, at(AudioSelector::bufferFrameSize, AudioScope::output));
                setFrames(model, device, AudioSelector::bufferFrameSize, AudioScope::global, 300);
            },
            31, false, 300u },
        { "a larger variable maximum",
            [&](AudioHardwareModel& model, AudioObjectID device) {
                setFrames(model, device, AudioSelector::usesVariableBufferFrameSizes, AudioScope::global, 1000);
            },
            46, false, 1000u },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a device of its own, which becomes the default output, so properties
        // removed for one case cannot leak into the next. It also replaces the unknown default
        // that one case leaves behind.
        auto device = addSpeakers(std::string("spk-") + c.name);
        c.setUp(*model, device);
        auto report = drainReport();
        EXPECT_EQ(report.milliseconds, c.milliseconds);
        EXPECT_EQ(report.usedFallback, c.usedFallback);
        EXPECT_EQ(report.bufferFrameSize, c.bufferFrameSize);
    }
}

TEST_F(DictationCuePhysicalOutputTest, TheRouteTokenNeedsADeviceAUidAndARate)
{
    auto token = DictationCuePhysicalOutput::currentPhysicalOutputRouteToken(*model);
    ASSERT_TRUE(token);
    EXPECT_EQ(*token, (DictationCuePhysicalOutputRouteToken { speakers, "spk", 48000 }));

    model->removeProperty(speakers, at(AudioSelector::actualSampleRate));
    model->setProperty(speakers, at(AudioSelector::nominalSampleRate), 44100.0);
    EXPECT_EQ(DictationCuePhysicalOutput::currentPhysicalOutputRouteToken(*model)->sampleRate, 44100.0)
        << "the nominal rate when the actual one cannot be read";

    model->setProperty(speakers, at(AudioSelector::deviceUID), AudioStringValue { "" });
    EXPECT_FALSE(DictationCuePhysicalOutput::currentPhysicalOutputRouteToken(*model)) << "an empty UID";
}

TEST_F(DictationCuePhysicalOutputTest, MonitorCoversEachOutputDeviceOnceAndRetriesAFailedCoverage)
{
    auto monitor = DictationCuePhysicalOutputBoundaryMonitor::create(model);
    // The speakers have no 'vfsz' and no global 'fsiz': five of the seven are listened to.
    EXPECT_TRUE(monitor->start());
    // The first successful start counts as generation 1; a monitor whose start failed stays at 0.
    EXPECT_EQ(monitor->generation(), 1u);
    EXPECT_EQ(model->listenerCount(audioSystemObject, at(AudioSelector::devices)), 1u);
    EXPECT_EQ(model->listenerCount(audioSystemObject, at(AudioSelector::defaultOutputDevice)), 1u);
    std::size_t onSpeakers = 0;
    for (const auto& registration : model->listeners()) {
        if (registration.object == speakers) {
            ++onSpeakers;
            EXPECT_EQ(registration.queue->label(), "com.mivoscorp.orvek.dictation.cue-output-boundary");
        }
    }
    EXPECT_EQ(onSpeakers, 5u);
    // The total of 7 below is two system listeners plus five on the speakers, not the seven device
    // descriptors.
    EXPECT_TRUE(monitor->start());
    EXPECT_EQ(model->listeners().size(), 7u) << "nothing registered twice";

    // A device with none of the seven is not covered, and is tried again on the next start.
    auto bare = model->addDevice({ .uid = "bare" });
    for (const auto& descriptor : DictationCuePhysicalOutputBoundaryPolicy::sameDeviceListenerDescriptors)
        model->removeProperty(bare, at(descriptor.selector, descriptor.scope));
    model->setDefaultOutputDevice(bare);
    EXPECT_FALSE(monitor->start());
    // One readable property out of the seven is enough to count the device as covered.
    model->setProperty(bare, at(AudioSelector::isAlive), std::uint32_t { 1 });
    EXPECT_TRUE(monitor->start());
    EXPECT_EQ(model->listenerCount(bare, at(AudioSelector::isAlive)), 1u);

    monitor.reset();
    EXPECT_TRUE(model->listeners().empty()) << "a released monitor removes every listener";
}

TEST_F(DictationCuePhysicalOutputTest, SwitchingTheDefaultOutputRaisesTheGenerationAndCoversTheNewDevice)
{
    auto monitor = DictationCuePhysicalOutputBoundaryMonitor::create(model);
    ASSERT_TRUE(monitor->start());
    auto other = addSpeakers("other");
    model->fireChange(audioSystemObject, { at(AudioSelector::defaultOutputDevice) });
    EXPECT_EQ(monitor->generation(), 1u) << "the callback is still queued";
    EXPECT_EQ(monitor->generationAfterDrainingCallbacks(), 2u);

    // The callback raises the count but registers nothing; the new device is covered by the next
    // start().
    EXPECT_EQ(model->listenerCount(other, at(AudioSelector::nominalSampleRate)), 0u);
    EXPECT_TRUE(monitor->start());
    EXPECT_EQ(model->listenerCount(other, at(AudioSelector::nominalSampleRate)), 1u);
    model->fireChange(other, { at(AudioSelector::nominalSampleRate) });
    scheduler.runUntilIdle();
    // 1 for the start, 2 for the new default, 3 for the rate change: the second start() added
    // nothing.
    EXPECT_EQ(monitor->generation(), 3u);
}

TEST_F(DictationCuePhysicalOutputTest, AMonitorWhoseSystemListenersFailStaysUnstarted)
{
    auto monitor = DictationCuePhysicalOutputBoundaryMonitor::create(model);
    // A single refusal, aimed at the default output's listener: by then the device list's listener
    // is in place and has to be taken back. With .times = 1 the retry below meets no error.
    model->injectStatus({ .call = AudioHardwareModel::Call::addPropertyListener,
        .selector = AudioSelector::defaultOutputDevice,
        .times = 1 });
    EXPECT_FALSE(monitor->start());
    EXPECT_EQ(monitor->generation(), 0u);
    EXPECT_TRUE(model->listeners().empty()) << "the device list's listener was removed again";
    EXPECT_TRUE(monitor->start());
    EXPECT_EQ(monitor->generation(), 1u);
}

TEST(DictationCuePlaybackObserverTest, TheFirstResultWins)
{
    DictationCuePlaybackObserver observer;
    ScriptedAudioPlayer player({}, SystemClock::shared());
    // There are three states: empty until a callback arrives, then true for a successful finish,
    // or false for a failed one or a decode error.
    EXPECT_EQ(observer.storedResult(), std::nullopt);
    observer.audioPlayerDidFinishPlaying(player, true);
    observer.audioPlayerDidFinishPlaying(player, false);
    observer.audioPlayerDecodeErrorDidOccur(player, "late");
    EXPECT_EQ(observer.storedResult(), true);

    // The other way round: a decode error is final even without a message, so a success reported
    // after it is ignored.
    DictationCuePlaybackObserver failed;
    failed.audioPlayerDecodeErrorDidOccur(player, std::nullopt);
    failed.audioPlayerDidFinishPlaying(player, true);
    EXPECT_EQ(failed.storedResult(), false);
}

TEST_F(DictationCuePhysicalOutputTest, DrainingFromTheCallbackQueueItselfIsABug)
{
    // In this style the child runs the test binary anew instead of going on from a fork, so it
    // does not start with a copy of a process whose other threads are gone. It builds its own
    // fixture, and with it its own folder.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto monitor = DictationCuePhysicalOutputBoundaryMonitor::create(model);
    // The statement runs in a child process that dies without running destructors: it removes
    // the fixture's temporary folder first, so the child leaves nothing behind.
    EXPECT_DEBUG_DEATH(
        {
            std::filesystem::remove_all(folder.path());
            monitor->callbackQueue()->sync([&] { (void)monitor->generationAfterDrainingCallbacks(); });
        },
        "callback queue");
}
