// The PulseAudio back end's two hot paths, against a private server:
//   - a volume write followed by its read-back (what every proven output write costs);
//   - one 10 ms capture buffer from the server to the input callback (the written fifo to the
//     callback that would push it into the sample stream).
// Prints the median and the 95th percentile of each; PASS when both 95th percentiles stay within
// 20 ms, a small part of the 100 ms read-back delays and of the capture's 20 ms polling.
// --smoke runs a few rounds only.

#include "Platform/AudioHardware/AudioHardwarePulse.h"
#include "Platform/AudioHardware/AudioInputUnitPulse.h"
#include "TestSupport/PulseServer.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>
#include <vector>

using namespace orvek::platform;
using Clock = std::chrono::steady_clock;

namespace {

// Both values are in milliseconds.
struct Figures {
    double median = 0;
    double p95 = 0;
};

// Takes the list by value, so the sort leaves the caller's rounds in their order. Each figure is a
// measured value, with no interpolation, because the cast rounds the position down: with 200
// values the 95th percentile is at 0.95 * 199 = 189.05, so index 189, and with the 10 of a smoke
// run at 8.55, so index 8, the second largest.
Figures summarise(std::vector<double> milliseconds)
{
    std::sort(milliseconds.begin(), milliseconds.end());
    auto at = [&](double q) {
        return milliseconds[static_cast<std::size_t>(q * static_cast<double>(milliseconds.size() - 1))];
    };
    return { at(0.5), at(0.95) };
}

// Shared by the input callback and the capture loop in main. The frame count is a running total
// that is never reset, and both sides touch it only under the mutex.
struct Arrivals {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t frames = 0;

    // Static, so that it fits a plain function pointer; the Arrivals object comes back through
    // refCon. It counts the frames and leaves the samples unread.
    static OSStatus callback(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*, std::uint32_t,
        std::uint32_t frames, AudioBufferList*)
    {
        auto& self = *static_cast<Arrivals*>(refCon);
        {
            // The inner scope releases the mutex before the notify, so the woken loop does not
            // have to wait for it again.
            std::lock_guard lock(self.mutex);
            self.frames += frames;
        }
        self.changed.notify_all();
        return 0;
    }
};

} // namespace

int main(int argc, char** argv)
{
    const bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
    const int rounds = smoke ? 10 : 200;
    orvek::testing::PulseServer server;
    auto hardware = AudioHardwarePulse::create(server.address());
    auto resolver = hardware->serviceResolver();
    auto set = resolver->resolveSetPropertyData();
    auto get = resolver->resolveGetPropertyData();
    AudioObjectID speaker = readUInt32(
        *hardware, audioSystemObject, { AudioSelector::defaultOutputDevice, AudioScope::global, 0 })
                                .value;
    const AudioPropertyAddress volume { AudioSelector::virtualMainVolume, AudioScope::output, 0 };

    std::vector<double> roundTrips;
    for (int i = 0; i < rounds; ++i) {
        auto start = Clock::now();
        // The value alternates between 0.75 and 0.25, so each write after the first asks for a
        // real change of volume.
        auto written = set(speaker, volume, AudioPropertyValue { (i % 2) ? 0.25f : 0.75f });
        auto read = get(speaker, volume, 4);
        roundTrips.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        // Only the status of the two calls is checked; the volume read back is not compared with
        // the one written.
        if (written != 0 || !read.succeeded()) {
            std::printf("volume write failed\nFAIL\n");
            return 1;
        }
    }

    AudioInputUnitSystemPulse system(hardware);
    std::shared_ptr<AudioInputUnit> unit;
    if (system.newInstance(*system.findComponent(hardwareInputOutputUnitDescription), unit) != 0) {
        std::printf("no input unit\nFAIL\n");
        return 1;
    }
    Arrivals arrivals;
    AudioObjectID mic = readUInt32(
        *hardware, audioSystemObject, { AudioSelector::defaultInputDevice, AudioScope::global, 0 })
                            .value;
    auto devices
        = readObjectList(*hardware, audioSystemObject, { AudioSelector::devices, AudioScope::global, 0 })
              .value;
    // The default input device stays the choice unless a device has the UID "mic".
    for (auto id : devices) {
        if (readString(*hardware, id, { AudioSelector::deviceUID, AudioScope::global, 0 }).value == "mic")
            mic = id;
    }
    // Device and callback are set before the unit starts, so the first buffers are already
    // counted.
    static_cast<void>(unit->setProperty(AudioUnitPropertyID::currentDevice, AudioUnitScope::global, 0, mic));
    static_cast<void>(unit->setProperty(AudioUnitPropertyID::setInputCallback, AudioUnitScope::global, 0,
        AudioInputCallbackRecord { &Arrivals::callback, &arrivals }));
    if (unit->initialize() != 0 || unit->start() != 0) {
        std::printf("input unit did not start\nFAIL\n");
        return 1;
    }
    int fifo = ::open(server.micFifo().c_str(), O_WRONLY | O_CLOEXEC);
    // 480 mono samples are 10 ms at 48 kHz.
    std::vector<float> buffer(480, 0.1f);
    std::vector<double> captures;
    for (int i = 0; i < rounds; ++i) {
        std::size_t before = 0;
        {
            // The total is taken before the write, so frames that arrive before the wait begins
            // still count. With 960 frames before, the round ends at 1440 or more, even if they
            // come in several callbacks.
            std::lock_guard lock(arrivals.mutex);
            before = arrivals.frames;
        }
        auto start = Clock::now();
        if (::write(fifo, buffer.data(), buffer.size() * sizeof(float)) < 0)
            break;
        std::unique_lock lock(arrivals.mutex);
        if (!arrivals.changed.wait_for(
                lock, std::chrono::seconds(5), [&] { return arrivals.frames >= before + buffer.size(); })) {
            std::printf("capture buffer did not arrive\nFAIL\n");
            return 1;
        }
        captures.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    ::close(fifo);
    // Stopped while arrivals still exists, since the callback works through a bare pointer to it.
    static_cast<void>(unit->stop());
    static_cast<void>(unit->dispose());

    auto volumeFigures = summarise(roundTrips);
    auto captureFigures = summarise(captures);
    std::printf("volume write + read-back     median %7.3f ms  p95 %7.3f ms  (%d rounds)\n",
        volumeFigures.median, volumeFigures.p95, rounds);
    std::printf("10 ms buffer server->callback median %7.3f ms  p95 %7.3f ms  (%zu rounds)\n",
        captureFigures.median, captureFigures.p95, captures.size());
    // The count matters too: a failed write leaves the loop early, and good times from fewer
    // rounds must not pass.
    bool passed = volumeFigures.p95 <= 20 && captureFigures.p95 <= 20
        && captures.size() == static_cast<std::size_t>(rounds);
    std::printf("%s\n", passed ? "PASS" : "FAIL");
    return passed ? 0 : 1;
}
