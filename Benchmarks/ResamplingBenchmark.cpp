// Resampling 48 kHz mono microphone blocks to 16 kHz, as detection and the narration file do.
// Target: at least 50 times faster than real time: the median speed of ten rounds of a tenth of the
// audio each, printed with its spread. `--smoke` converts one second only.

#include "BenchSupport.h"
#include "DictationCore/Speech/StreamingAudioResampler.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <vector>

using namespace orvek;

int main(int argc, char** argv)
{
    const bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
    const double seconds = smoke ? 1 : 600;
    const std::uint32_t blockFrames = 4800; // 100 ms blocks of the capture
    auto format = *platform::AudioFormat::standard(48000, 1);
    auto block = platform::AudioPCMBuffer::create(format, blockFrames);
    block->setFrameLength(blockFrames);
    for (std::uint32_t i = 0; i < blockFrames; ++i)
        block->floatChannelData()[0][i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 220 * i / 48000.0));

    StreamingAudioResampler resampler;
    constexpr int rounds = 10;
    const auto blocks = static_cast<std::size_t>(seconds * 10) / rounds; // per round
    std::size_t produced = 0;
    double elapsed = 0;
    std::vector<double> factors;
    for (int round = 0; round < rounds; ++round) {
        auto start = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < blocks; ++i)
            produced += resampler.resampleBuffer(*block).size();
        double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        elapsed += spent;
        factors.push_back(static_cast<double>(blocks) / 10 / spent);
    }

    std::printf("resampled %.0f s of 48 kHz mono audio in %.3f s (%zu samples at 16 kHz)\n", seconds, elapsed, produced);
    orvek::bench::Report report;
    report.atLeast("speed (times real time)", factors, "x", 50);
    return report.finish();
}
