/*
 * Runs the PulseAudio hardware layer against a real sound server and compares what it reports with
 * what the server itself says through its control command. Apart from the plain mapping test, each
 * test gets its own server and a connection to it from the fixture, then reads properties, changes
 * them or plays a stream. Answers that arrive on other threads are handed to the test through a
 * counting signal, which must be waited for before their results are read. The last test kills its
 * server to see how calls behave without one.
 */
#include "Platform/AudioHardware/AudioHardwarePulse.h"

#include "DictationCore/AudioOutput/AudioRouteMonitor.h"
#include "DictationCore/AudioOutput/SystemOutputHardwareAccess.h"
#include "Platform/Async/SerialQueue.h"
#include "Platform/AudioEngine/AudioFormat.h"
#include "Platform/AudioHardware/AudioOutputStream.h"
#include "Platform/AudioHardware/PulseConnection.h"
#include "Platform/Time/Clock.h"
#include "TestSupport/PulseServer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <pulse/def.h>
#include <string>
#include <vector>

using namespace orvek;
using namespace orvek::platform;
using namespace std::chrono_literals;

namespace {

AudioPropertyAddress global(FourCharCode selector)
{
    return { selector, AudioScope::global, audioElementMain };
}
AudioPropertyAddress scoped(FourCharCode selector, FourCharCode scope)
{
    return { selector, scope, audioElementMain };
}

// A flag set from another thread, waited for with a generous bound (never a timing assertion).
class Signal {
public:
    // The count changes under the mutex, so a waiter cannot miss it between testing its condition
    // and going to sleep. Notifying after the inner block lets the woken thread take the mutex at
    // once.
    void raise()
    {
        {
            std::lock_guard lock(m_mutex);
            ++m_count;
        }
        m_changed.notify_all();
    }
    // Compares the running total, which is never reset, so a raise that came before the wait
    // satisfies it immediately. Returns false once 30 seconds pass without enough raises.
    bool waitFor(int count = 1)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 30s, [&] { return m_count >= count; });
    }
    int count()
    {
        std::lock_guard lock(m_mutex);
        return m_count;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_count = 0;
};

// Members are destroyed in reverse order, so the fixture gives up its hardware reference while the
// server still exists. Keep the server declared first.
class AudioHardwarePulseTest : public ::testing::Test {
protected:
    void SetUp() override { hardware = AudioHardwarePulse::create(server.address()); }

    // Walks the device list and compares UIDs. A device whose name cannot be read is passed over
    // rather than ending the search, and no match gives an empty optional, which callers must test
    // before dereferencing.
    std::optional<AudioObjectID> deviceNamed(const std::string& uid)
    {
        auto devices = readObjectList(*hardware, audioSystemObject, global(AudioSelector::devices));
        EXPECT_TRUE(devices.succeeded());
        for (auto id : devices.value) {
            auto name = readString(*hardware, id, global(AudioSelector::deviceUID));
            if (name.succeeded() && name.value == uid)
                return id;
        }
        return std::nullopt;
    }

    // Expects exactly one stream in the given direction. Any other number gives 0xFFFFFFFF, which
    // cannot be mistaken for 0, the answer for a stream without a known terminal.
    std::uint32_t streamTerminal(AudioObjectID device, FourCharCode scope)
    {
        auto streams = readObjectList(*hardware, device, scoped(AudioSelector::streams, scope));
        EXPECT_TRUE(streams.succeeded());
        if (streams.value.size() != 1)
            return 0xFFFFFFFF;
        return readUInt32(*hardware, streams.value.front(), global(AudioSelector::terminalType)).value;
    }

    orvek::testing::PulseServer server;
    std::shared_ptr<AudioHardwarePulse> hardware;
};

} // namespace

// Needs no server, because both mappings are static functions of their arguments.
TEST(AudioHardwarePulseMappingTest, BusAndPortGiveTransportAndTerminal)
{
    struct TransportCase {
        std::optional<std::string_view> bus;
        FourCharCode transport;
    };
    // A bus outside the known ones, such as firewire, maps to the same transport as no bus at all.
    for (const auto& c : std::vector<TransportCase> { { "usb", fourCC("usb ") },
             { "bluetooth", fourCC("blue") }, { "pci", fourCC("bltn") }, { "platform", fourCC("bltn") },
             { "firewire", fourCC("virt") }, { std::nullopt, fourCC("virt") } })
        EXPECT_EQ(AudioHardwarePulse::transportTypeForBus(c.bus), c.transport) << c.bus.value_or("(none)");

    struct TerminalCase {
        std::uint32_t port;
        std::optional<std::string_view> formFactor;
        std::uint32_t terminal;
    };
    // With port type 0 the form factor decides; when that is unknown too, as with webcam, the
    // terminal is 0.
    for (const auto& c : std::vector<TerminalCase> {
             { PA_DEVICE_PORT_TYPE_HEADPHONES, std::nullopt, fourCC("hdph") },
             { PA_DEVICE_PORT_TYPE_HEADSET, "speaker", 0x0402 }, // the port wins over the form factor
             { PA_DEVICE_PORT_TYPE_SPEAKER, std::nullopt, fourCC("spkr") },
             { PA_DEVICE_PORT_TYPE_MIC, std::nullopt, fourCC("micr") },
             { 0, "headphone", fourCC("hdph") },
             { 0, "headset", 0x0402 },
             { 0, "microphone", fourCC("micr") },
             { 0, "webcam", 0 },
             { 0, std::nullopt, 0 },
         })
        EXPECT_EQ(AudioHardwarePulse::terminalTypeFor(c.port, c.formFactor), c.terminal) << c.port;
}

TEST_F(AudioHardwarePulseTest, ListsDevicesWithTheirTransportsAndTheRouteApprovesOnlyTheUsbMicrophone)
{
    auto speaker = deviceNamed("speaker");
    auto mic = deviceNamed("mic");
    ASSERT_TRUE(speaker && mic);
    EXPECT_FALSE(deviceNamed("speaker.monitor")) << "monitor sources are not devices";
    EXPECT_EQ(readUInt32(*hardware, *mic, global(AudioSelector::transportType)).value, fourCC("usb "));
    EXPECT_EQ(readUInt32(*hardware, *speaker, global(AudioSelector::transportType)).value, fourCC("virt"));
    EXPECT_EQ(readString(*hardware, *mic, global(AudioSelector::name)).value, "Microphone");
    EXPECT_EQ(readFloat64(*hardware, *mic, global(AudioSelector::nominalSampleRate)).value, 48000);
    EXPECT_EQ(readStreamConfiguration(
                  *hardware, *mic, scoped(AudioSelector::streamConfiguration, AudioScope::input))
                  .value,
        AudioStreamConfiguration { { 1 } });
    // The same microphone has no output channels: the requested scope, not the device alone,
    // decides the configuration.
    EXPECT_EQ(readStreamConfiguration(
                  *hardware, *mic, scoped(AudioSelector::streamConfiguration, AudioScope::output))
                  .value,
        AudioStreamConfiguration {});
    EXPECT_EQ(streamTerminal(*mic, AudioScope::input), fourCC("micr"));
    // 0 proves that the sink has one output stream whose terminal is unknown, since a missing
    // stream would have given 0xFFFFFFFF.
    EXPECT_EQ(streamTerminal(*speaker, AudioScope::output), 0u);
    EXPECT_EQ(
        readUInt32(*hardware, audioSystemObject, global(AudioSelector::defaultOutputDevice)).value, *speaker);

    // A second source reaches device-list listeners, on the queue they gave.
    auto queue = std::make_shared<SerialQueue>("pulse-test");
    Signal listChanged;
    // The listener refers to a local signal, so it is removed again further down. The queue is
    // captured to check that the call really arrives on it.
    auto listener
        = makeAudioPropertyListener([&listChanged, queue](const std::vector<AudioPropertyAddress>&) {
              EXPECT_TRUE(queue->isCurrent());
              listChanged.raise();
          });
    // Registered before the source is loaded, otherwise the change could pass unnoticed. Removal
    // below repeats the same address, queue and listener.
    ASSERT_EQ(
        hardware->addPropertyListener(audioSystemObject, global(AudioSelector::devices), queue, listener), 0);
    ASSERT_FALSE(server.control({ "load-module", "module-null-source", "source_name=quiet" }).empty());
    EXPECT_TRUE(listChanged.waitFor());
    // Looked up only after the notification, so this also shows that the list read at that point
    // already contains the new source.
    auto quiet = deviceNamed("quiet");
    ASSERT_TRUE(quiet);
    EXPECT_EQ(readUInt32(*hardware, *quiet, global(AudioSelector::transportType)).value, fourCC("virt"));
    EXPECT_EQ(
        hardware->removePropertyListener(audioSystemObject, global(AudioSelector::devices), queue, listener),
        0);

    // The default input is settable; the route approves the USB microphone and refuses the
    // virtual source.
    auto monitor = AudioRouteMonitor::create(hardware, SystemClock::shared());
    // The default is switched and a fresh snapshot taken for each device. Approval means that
    // there is no rejection reason, hence the negation.
    for (auto [device, approved] : { std::pair { *mic, true }, std::pair { *quiet, false } }) {
        ASSERT_EQ(
            hardware->setPropertyData(audioSystemObject, global(AudioSelector::defaultInputDevice), device),
            0);
        EXPECT_EQ(readUInt32(*hardware, audioSystemObject, global(AudioSelector::defaultInputDevice)).value,
            device);
        auto route = monitor->snapshot();
        ASSERT_TRUE(route.defaultInputDevice);
        EXPECT_EQ(!route.defaultInputDevice->microphoneSourceRejectionReason(), approved) << device;
    }
}

TEST_F(AudioHardwarePulseTest, VolumeAndMuteAreWrittenAndProvenOnTheSink)
{
    SystemOutputHardwareAccess access(
        hardware, hardware->serviceResolver(), SystemOutputHardwareAccess::threadSleep());
    // The identity is taken once and passed to the later calls, so they all address the same sink.
    auto identity = access.queryDefaultOutputDeviceIdentity();
    EXPECT_EQ(identity.deviceUID, "speaker");
    EXPECT_TRUE(access.isOutputPropertySettable(identity.deviceID, AudioSelector::virtualMainVolume, "test"));
    EXPECT_TRUE(access.isOutputPropertySettable(identity.deviceID, AudioSelector::mute, "test"));

    access.setVirtualMainVolumeAndVerify(identity, 0.3f, 2, 1ms);
    EXPECT_NEAR(access.getVirtualMainVolume(identity), 0.3f, 0.01f);
    // Seen from outside: every channel at 30 %.
    auto volume = server.control({ "get-sink-volume", "speaker" });
    EXPECT_NE(volume.find("30%"), std::string::npos) << volume;
    // Finding 30% alone would not reveal a second channel still at full volume, so 100% must be
    // absent as well.
    EXPECT_EQ(volume.find("100%"), std::string::npos) << volume;

    access.setOutputMuteAndVerify(identity, true, 2, 1ms);
    EXPECT_TRUE(access.getOutputMute(identity));
    EXPECT_NE(server.control({ "get-sink-mute", "speaker" }).find("yes"), std::string::npos);
    // A change made elsewhere is what the next read sees: reads are never cached.
    ASSERT_FALSE(server.control({ "set-sink-mute", "speaker", "0" }).empty());
    ASSERT_FALSE(server.control({ "set-sink-volume", "speaker", "50%" }).empty());
    EXPECT_FALSE(access.getOutputMute(identity));
    EXPECT_NEAR(access.getVirtualMainVolume(identity), 0.5f, 0.01f);
}

TEST_F(AudioHardwarePulseTest, ACuePlayedIntoTheSinkDrainsAndReachesItsMonitor)
{
    auto format
        = AudioFormat::make(AudioCommonFormat::pcmFormatFloat32, 48000, 1, AudioChannelLayout::interleaved);
    ASSERT_TRUE(format);
    auto opened = hardware->openDefaultOutputStream(*format);
    ASSERT_TRUE(opened.succeeded());
    auto stream = opened.value;
    // The order matters: the stream is started, the recorder attached, the tone written, and only
    // then is the stream uncorked, so the recorder is already there when the sound begins.
    ASSERT_EQ(stream->start(), 0);

    auto recording = server.folder() / "monitor.raw";
    // Rate, channel count and sample format match the stream's, so the recorded values can be
    // compared directly with the written ones.
    pid_t recorder = server.start({ "parec", "--device=speaker.monitor", "--format=float32le", "--channels=1",
                                      "--rate=48000", "--raw", "--latency-msec=10" },
        recording);
    // The tone must not start before the recorder listens: wait until the server lists it.
    bool listening = false;
    // Output longer than one character counts as a listing. The loop has no sleep of its own; each
    // attempt lasts as long as its control call, and 500 attempts bound it.
    for (int attempt = 0; attempt < 500 && !listening; ++attempt)
        listening = server.control({ "list", "short", "source-outputs" }).size() > 1;
    ASSERT_TRUE(listening);

    // A quarter of a second is 12000 samples, in which 440 Hz makes 110 whole cycles, so the tone
    // starts and ends near zero.
    std::vector<float> tone(48000 / 4);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 440 * static_cast<double>(i) / 48000));
    ASSERT_EQ(stream->write(tone), 0);
    ASSERT_EQ(stream->uncork(), 0);
    Signal drained;
    // Starts as the opposite of the expected answer, so the check passes only if the callback has
    // set it. The callback stores the answer before raising the signal, which makes it readable
    // after the wait.
    auto result = AudioOutputDrainResult::failed;
    ASSERT_EQ(stream->drain([&](AudioOutputDrainResult answer) {
        result = answer;
        drained.raise();
    }),
        0);
    ASSERT_TRUE(drained.waitFor());
    EXPECT_EQ(result, AudioOutputDrainResult::drained);
    auto played = stream->playedFrames();
    ASSERT_TRUE(played.succeeded());
    // Nine tenths of 12000 is 10800 frames, which leaves room for a position that lags slightly
    // behind the end.
    EXPECT_GE(played.value, tone.size() * 9 / 10);
    stream->close();
    // A closed stream refuses further samples with a status instead of accepting them.
    EXPECT_EQ(stream->write(tone), AudioHardwareStatus::badObject);

    // The monitor heard the tone: its loudest sample is the tone's peak.
    orvek::testing::PulseServer::stopProcess(recorder);
    // Opened only after the recorder has been stopped, so the file no longer grows while it is
    // read.
    std::ifstream file(recording, std::ios::binary);
    std::vector<float> heard;
    float sample = 0;
    // An incomplete sample at the end fails the read and is dropped.
    while (file.read(reinterpret_cast<char*>(&sample), sizeof sample))
        heard.push_back(sample);
    float peak = 0;
    for (float s : heard)
        peak = std::max(peak, std::abs(s));
    // An empty recording leaves the peak at 0 and fails here, because at least 0.45 is required.
    EXPECT_NEAR(peak, 0.5f, 0.05f) << heard.size() << " samples recorded";
}

TEST_F(AudioHardwarePulseTest, AServerThatDiesAnswersEveryCallWithoutWaiting)
{
    // The id is fetched while the server is alive, since it is needed for a read after the kill,
    // when devices can no longer be listed.
    auto speaker = deviceNamed("speaker");
    ASSERT_TRUE(speaker);
    auto format
        = AudioFormat::make(AudioCommonFormat::pcmFormatFloat32, 48000, 1, AudioChannelLayout::interleaved);
    auto stream = hardware->openDefaultOutputStream(*format).value;
    ASSERT_EQ(stream->start(), 0);
    // Five seconds, or 240000 samples, keep the stream busy well beyond the kill, so the drain is
    // still pending when the server goes.
    std::vector<float> silence(48000 * 5);
    ASSERT_EQ(stream->write(silence), 0);
    ASSERT_EQ(stream->uncork(), 0);
    Signal drained;
    // Again preset to the opposite of what is expected, so an untouched value fails.
    auto result = AudioOutputDrainResult::drained;
    ASSERT_EQ(stream->drain([&](AudioOutputDrainResult answer) {
        result = answer;
        drained.raise();
    }),
        0);

    server.kill();
    // The pending drain fails instead of hanging.
    ASSERT_TRUE(drained.waitFor());
    EXPECT_EQ(result, AudioOutputDrainResult::failed);
    // Property reads, the device list and stream writes must all report the same status, for
    // objects obtained before the server died.
    EXPECT_EQ(readUInt32(*hardware, *speaker, scoped(AudioSelector::mute, AudioScope::output)).status,
        AudioHardwareStatus::badObject);
    EXPECT_EQ(readObjectList(*hardware, audioSystemObject, global(AudioSelector::devices)).status,
        AudioHardwareStatus::badObject);
    EXPECT_EQ(stream->write(silence), AudioHardwareStatus::badObject);
    EXPECT_NE(hardware->failureDescription().find(server.address()), std::string::npos)
        << hardware->failureDescription();

    // A new connection names the server it could not reach.
    try {
        // Creation reports an unreachable server by throwing. Returning normally is recorded as a
        // failure, and an exception of another type escapes the handler and fails the test too.
        auto again = AudioHardwarePulse::create(server.address());
        ADD_FAILURE() << "connected to a dead server";
    } catch (const PulseConnectionError& error) {
        EXPECT_NE(std::string(error.what()).find(server.address()), std::string::npos) << error.what();
    }
}
