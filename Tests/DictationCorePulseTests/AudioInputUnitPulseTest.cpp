/*
 * Records up to three seconds of synthesized speech through an input unit on a private sound
 * server and compares what arrives with what was fed. A feeder thread writes the samples into the
 * microphone's fifo, the unit calls Collector::callback, which pulls each slice with render and
 * appends it under a mutex, and the test thread sleeps in waitUntil until the collected state is
 * sufficient. The same unit then has its stream moved to a second source and loses its server,
 * both noticed through the stream format listener. The unit holds the collector as a raw pointer,
 * so the collector must outlive the callbacks.
 */
#include "Platform/AudioHardware/AudioInputUnitPulse.h"

#include "Platform/AudioEngine/AudioPCMBuffer.h"
#include "Platform/AudioHardware/AudioHardwarePulse.h"
#include "TestSupport/PulseServer.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace orvek;
using namespace orvek::platform;
using namespace std::chrono_literals;

namespace {

// What the input callback received: every sample in order, and whether host times kept growing.
struct Collector {
    // Has to be set before the unit starts, because callback renders through it, and does so
    // without holding the mutex.
    std::shared_ptr<AudioInputUnit> unit;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<float> samples;
    std::uint64_t lastHostTime = 0;
    bool hostTimesIncrease = true;
    bool hostTimesValid = true;
    int formatChanges = 0;

    static OSStatus callback(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* stamp,
        std::uint32_t bus, std::uint32_t frames, AudioBufferList*)
    {
        auto& self = *static_cast<Collector*>(refCon);
        // The buffer list passed to the callback is ignored; the samples are pulled into this
        // slice instead. It holds one float per frame, so 480 frames make a single-channel buffer
        // of 1920 bytes.
        std::vector<float> slice(frames);
        AudioBuffer buffer { 1, frames * 4, slice.data() };
        AudioBufferList list { std::span<AudioBuffer>(&buffer, 1) };
        auto status = self.unit->render(flags, *stamp, bus, frames, list);
        // Taken only after render, so the pull itself runs without the lock and only the shared
        // fields are guarded.
        std::lock_guard lock(self.mutex);
        if (status == 0)
            self.samples.insert(self.samples.end(), slice.begin(), slice.end());
        self.hostTimesValid = self.hostTimesValid && (stamp->flags & AudioTimeStampFlag::hostTimeValid);
        // The comparison is strict, so a repeated time counts as a failure, and the flag stays
        // false once it fell. lastHostTime starts at 0, so the first stamp must already be above
        // 0.
        self.hostTimesIncrease = self.hostTimesIncrease && stamp->hostTime > self.lastHostTime;
        self.lastHostTime = stamp->hostTime;
        self.changed.notify_all();
        return status;
    }

    // Counts calls without looking at what changed; the test tells events apart by comparing the
    // count before and after.
    static void formatChanged(void* refCon, AudioInputUnit&, std::uint32_t, std::uint32_t, std::uint32_t)
    {
        auto& self = *static_cast<Collector*>(refCon);
        std::lock_guard lock(self.mutex);
        ++self.formatChanges;
        self.changed.notify_all();
    }

    // Bounded wait for a condition on the collected state (never a timing assertion).
    template <typename Predicate> bool waitUntil(Predicate predicate)
    {
        // The predicate runs with the mutex held: it may read the fields directly but must not
        // lock again. False means that the 60 s passed without it becoming true.
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 60s, [&] { return predicate(*this); });
    }
};

// Speech from espeak-ng, converted by sox to the pipe source's 48 kHz mono float.
std::vector<float> speech(const orvek::testing::PulseServer& server)
{
    auto wav = server.folder() / "speech.wav";
    auto raw = server.folder() / "speech.raw";
    EXPECT_FALSE(server
                     .run({ "espeak-ng", "-w", wav.string(),
                         "Recording the narration of a walkthrough, one sentence at a time." })
                     .empty());
    EXPECT_FALSE(server
                     .run({ "sox", wav.string(), "-r", "48000", "-c", "1", "-e", "floating-point", "-b", "32",
                         "-t", "raw", raw.string() })
                     .empty());
    // The raw file has no header, so every four bytes are one sample; a short read at the end
    // stops the loop.
    std::ifstream file(raw, std::ios::binary);
    std::vector<float> samples;
    float sample = 0;
    while (file.read(reinterpret_cast<char*>(&sample), sizeof sample))
        samples.push_back(sample);
    // Cuts to 144000 samples at most; shorter speech keeps its length.
    samples.resize(std::min<std::size_t>(samples.size(), 3 * 48000));
    return samples;
}

// Pearson correlation of the first n samples, so n must not exceed either size. Removing the means
// and dividing by both spreads makes a constant offset or gain irrelevant. An all-zero recording
// gives 0/0, a NaN, which fails the caller's greater-than check.
double correlation(const std::vector<float>& a, const std::vector<float>& b, std::size_t n)
{
    double ma = 0, mb = 0;
    for (std::size_t i = 0; i < n; ++i) {
        ma += a[i];
        mb += b[i];
    }
    ma /= static_cast<double>(n);
    mb /= static_cast<double>(n);
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < n; ++i) {
        ab += (a[i] - ma) * (b[i] - mb);
        aa += (a[i] - ma) * (a[i] - ma);
        bb += (b[i] - mb) * (b[i] - mb);
    }
    return ab / std::sqrt(aa * bb);
}

// Reads the device list anew on each call, so a source loaded in the meantime can be found; no
// match gives nullopt.
std::optional<AudioObjectID> deviceNamed(AudioHardwarePulse& hardware, const std::string& uid)
{
    auto devices
        = readObjectList(hardware, audioSystemObject, { AudioSelector::devices, AudioScope::global, 0 });
    for (auto id : devices.value) {
        if (readString(hardware, id, { AudioSelector::deviceUID, AudioScope::global, 0 }).value == uid)
            return id;
    }
    return std::nullopt;
}

} // namespace

TEST(AudioInputUnitPulseTest, SpeechFedToTheMicrophoneArrivesUnchangedWithGrowingHostTimes)
{
    orvek::testing::PulseServer server;
    auto hardware = AudioHardwarePulse::create(server.address());
    auto mic = deviceNamed(*hardware, "mic");
    ASSERT_TRUE(mic);
    auto fed = speech(server);
    ASSERT_GT(fed.size(), 48000u);

    AudioInputUnitSystemPulse system(hardware);
    auto component = system.findComponent(hardwareInputOutputUnitDescription);
    ASSERT_TRUE(component);
    std::shared_ptr<AudioInputUnit> unit;
    ASSERT_EQ(system.newInstance(*component, unit), 0);
    Collector collector;
    collector.unit = unit;
    // The unit is made to capture only, input element on and output element off, and is then bound
    // to the microphone, all before initialize.
    ASSERT_EQ(
        unit->setProperty(AudioUnitPropertyID::enableIO, AudioUnitScope::input, audioUnitInputElement, 1u),
        0);
    ASSERT_EQ(
        unit->setProperty(AudioUnitPropertyID::enableIO, AudioUnitScope::output, audioUnitOutputElement, 0u),
        0);
    ASSERT_EQ(unit->setProperty(AudioUnitPropertyID::currentDevice, AudioUnitScope::global, 0, *mic), 0);
    auto hardwareFormat = readUnitStreamFormat(*unit, AudioUnitScope::input, audioUnitInputElement);
    ASSERT_TRUE(hardwareFormat.succeeded());
    EXPECT_EQ(hardwareFormat.value.sampleRate, 48000);
    EXPECT_EQ(hardwareFormat.value.channelsPerFrame, 1u);
    // The client side of the input element gets the very format its device side reported, checked
    // above to be mono, which is what the collector's slices are laid out for.
    ASSERT_EQ(unit->setProperty(AudioUnitPropertyID::streamFormat, AudioUnitScope::output,
                  audioUnitInputElement, hardwareFormat.value),
        0);
    ASSERT_EQ(unit->setProperty(AudioUnitPropertyID::setInputCallback, AudioUnitScope::global, 0,
                  AudioInputCallbackRecord { &Collector::callback, &collector }),
        0);
    ASSERT_EQ(
        unit->addPropertyListener(AudioUnitPropertyID::streamFormat, &Collector::formatChanged, &collector),
        0);
    ASSERT_EQ(unit->initialize(), 0);
    ASSERT_EQ(unit->start(), 0);
    EXPECT_EQ(
        readUnitUInt32(*unit, AudioUnitPropertyID::currentDevice, AudioUnitScope::global, 0).value, *mic);

    // The pipe source has no clock: the feeder writes in real time, 10 ms at a time.
    std::thread feeder([&fed, fifo = server.micFifo()] {
        // Opening a fifo for writing blocks until it has a reader, one reason this runs on its own
        // thread.
        int descriptor = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        if (descriptor < 0)
            return;
        // Each deadline is computed from the previous deadline, not from the current time, so slow
        // writes do not add up to drift. 480 samples at 48 kHz are 10 ms, so three seconds take
        // 300 writes.
        auto next = std::chrono::steady_clock::now();
        for (std::size_t offset = 0; offset < fed.size(); offset += 480) {
            std::size_t count = std::min<std::size_t>(480, fed.size() - offset);
            [[maybe_unused]] auto written = ::write(descriptor, fed.data() + offset, count * sizeof(float));
            next += 10ms;
            std::this_thread::sleep_until(next);
        }
        ::close(descriptor);
    });
    bool complete = collector.waitUntil([&fed](Collector& c) { return c.samples.size() >= fed.size(); });
    // Joined before the assertion, because ASSERT_TRUE returns from the test on failure and
    // destroying a joinable thread would terminate the process.
    feeder.join();
    ASSERT_TRUE(complete) << collector.samples.size() << " of " << fed.size() << " samples arrived";
    {
        // The unit is still running, so the callback may be appending while these fields are read.
        std::lock_guard lock(collector.mutex);
        EXPECT_TRUE(collector.hostTimesValid);
        EXPECT_TRUE(collector.hostTimesIncrease);
        // Both signals are compared from index 0, so a delay or a lost slice lowers the result as
        // much as distorted samples would.
        EXPECT_GT(correlation(fed, collector.samples, fed.size()), 0.99);
    }

    // The server moves the stream to another source: the format listeners hear of it and the
    // binding reads back the source the stream is really on.
    ASSERT_FALSE(server.control({ "load-module", "module-null-source", "source_name=quiet" }).empty());
    auto quiet = deviceNamed(*hardware, "quiet");
    ASSERT_TRUE(quiet);
    auto outputs = server.control({ "list", "short", "source-outputs" });
    // The index is the text before the first tab, that of the first stream listed, which is taken
    // to be this unit's.
    auto streamIndex = outputs.substr(0, outputs.find('\t'));
    ASSERT_FALSE(server.control({ "move-source-output", streamIndex, "quiet" }).empty());
    EXPECT_TRUE(collector.waitUntil([](Collector& c) { return c.formatChanges >= 1; }));
    EXPECT_EQ(
        readUnitUInt32(*unit, AudioUnitPropertyID::currentDevice, AudioUnitScope::global, 0).value, *quiet);

    // The server dies during the recording: the listeners hear of it, nothing hangs.
    int before = collector.formatChanges;
    server.kill();
    EXPECT_TRUE(collector.waitUntil([before](Collector& c) { return c.formatChanges > before; }));
    // Both calls must still report success although the server they would talk to is gone.
    EXPECT_EQ(unit->stop(), 0);
    EXPECT_EQ(unit->dispose(), 0);
}
