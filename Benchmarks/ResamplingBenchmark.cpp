// Resampling 48 kHz mono microphone blocks to 16 kHz, as detection and the narration file do.
// Target: at least 50 times faster than real time. `--smoke` converts one second only.

#include "DictationCore/Speech/StreamingAudioResampler.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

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
    const auto blocks = static_cast<std::size_t>(seconds * 10);
    std::size_t produced = 0;
    auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < blocks; ++i)
        produced += resampler.resampleBuffer(*block).size();
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    double factor = seconds / elapsed;
    std::printf("resampled %.0f s of 48 kHz mono audio in %.3f s (%zu samples at 16 kHz)\n", seconds, elapsed, produced);
    std::printf("speed: %.1f x real time (target: at least 50 x)\n", factor);
    std::printf("%s\n", factor >= 50 ? "PASS" : "FAIL");
    return factor >= 50 ? 0 : 1;
}
