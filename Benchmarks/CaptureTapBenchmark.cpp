// The cost of the audio thread's callback path per 480-frame buffer (10 ms at 48 kHz): gate,
// gained copy of channel 0, level, packet and wake-up, with the drain queue emptying the ring on
// the worker pool as in a capture. Target: under 50 microseconds per buffer, far below the period:
// the median of the mean costs of ten rounds of buffers, printed with its spread.
// `--smoke` processes 2,000 buffers instead of 200,000.

#include "BenchSupport.h"
#include "DictationCore/Capture/CaptureTapHandoff.h"
#include "Platform/AudioEngine/AudioPCMBuffer.h"
#include "Platform/Time/Clock.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <vector>

using namespace orvek;
using namespace orvek::platform;

int main(int argc, char** argv)
{
    const bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
    const std::size_t buffers = smoke ? 2'000 : 200'000;
    constexpr std::uint32_t frames = 480;

    auto buffer = AudioPCMBuffer::create(*AudioFormat::standard(48'000, 1), frames);
    buffer->setFrameLength(frames);
    for (std::uint32_t i = 0; i < frames; ++i)
        buffer->floatChannelData()[0][i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 440 * i / 48'000.0));

    auto [stream, continuation] = AsyncStream<CapturedAudioSamples>::makeStream();
    auto clock = SystemClock::shared();
    auto control = std::make_shared<CaptureTapControl>(0.012, std::make_shared<CaptureSamplePool>(32, 131'072), clock);
    auto handoff = CaptureTapHandoff::create(control, continuation, std::make_shared<CaptureTapPacketRing>(16), clock);
    handoff->resumeProducing();
    control->transitionGate(false);

    std::vector<double> costs;
    costs.reserve(buffers);
    for (std::size_t i = 0; i < buffers; ++i) {
        const auto start = std::chrono::steady_clock::now();
        handoff->processTapBuffer(*buffer, std::nullopt);
        costs.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    handoff->finish();

    // The mean cost of each of ten rounds of buffers.
    constexpr std::size_t rounds = 10;
    std::vector<double> means;
    for (std::size_t round = 0; round < rounds; ++round) {
        double total = 0;
        const std::size_t first = round * costs.size() / rounds;
        const std::size_t last = (round + 1) * costs.size() / rounds;
        for (std::size_t i = first; i < last; ++i)
            total += costs[i];
        means.push_back(total / static_cast<double>(last - first));
    }
    std::sort(costs.begin(), costs.end());
    const double p99 = costs[costs.size() * 99 / 100];
    std::printf("callback path for %u frames: median %.2f us, p99 %.2f us over %zu buffers\n", frames,
        costs[costs.size() / 2], p99, costs.size());
    std::printf("dropped %llu of %zu (the drain ran on the worker pool meanwhile)\n",
        static_cast<unsigned long long>(control->droppedBufferCount.load()), buffers);
    orvek::bench::Report report;
    report.atMost("mean per buffer (period 10,000 us)", means, "us", 50);
    return report.finish();
}
