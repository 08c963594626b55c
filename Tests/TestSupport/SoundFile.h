#pragma once

// Writes small sound files with libsndfile, for tests of the code that decodes and plays them.
// The test executable links sndfile itself.

#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvek::testing {

// A sine tone of `amplitude` (0...1) on every channel, interleaved.
inline std::vector<float> sineTone(double seconds, int sampleRate, int channels, float amplitude, double hertz = 440)
{
    auto frames = static_cast<std::size_t>(std::llround(seconds * sampleRate));
    std::vector<float> samples(frames * static_cast<std::size_t>(channels));
    for (std::size_t frame = 0; frame < frames; ++frame) {
        auto value = amplitude
            * static_cast<float>(std::sin(2 * std::numbers::pi * hertz * static_cast<double>(frame) / sampleRate));
        for (int channel = 0; channel < channels; ++channel)
            samples[frame * static_cast<std::size_t>(channels) + static_cast<std::size_t>(channel)] = value;
    }
    return samples;
}

// Writes interleaved samples as a file of `format` (for example SF_FORMAT_CAF | SF_FORMAT_FLOAT).
inline void writeSoundFile(const std::filesystem::path& path, const std::vector<float>& samples, int sampleRate,
    int channels, int format)
{
    SF_INFO info {};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file)
        throw std::runtime_error(std::string("sf_open: ") + sf_strerror(nullptr));
    auto frames = static_cast<sf_count_t>(samples.size() / static_cast<std::size_t>(channels));
    auto written = sf_writef_float(file, samples.data(), frames);
    sf_close(file);
    if (written != frames)
        throw std::runtime_error("sf_writef_float wrote " + std::to_string(written) + " frames");
}

inline std::vector<std::uint8_t> readBytes(const std::filesystem::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>() };
}

} // namespace orvek::testing
