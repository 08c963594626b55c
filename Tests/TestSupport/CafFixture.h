#pragma once

// Writes small CAF narration files for tests with libsndfile (the narration recorder's format):
// a sine tone of `seconds` length, 16-bit PCM, one channel. Link libsndfile to use it.

#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace orvek::testing {

inline void writeCafTone(const std::filesystem::path& path, double seconds, int sampleRate = 48000)
{
    SF_INFO info {};
    info.samplerate = sampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_CAF | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file)
        throw std::runtime_error("sf_open failed");
    const auto count = std::size_t(std::llround(seconds * sampleRate));
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = 0.3f * float(std::sin(2 * std::numbers::pi * 440.0 * double(i) / sampleRate));
    sf_write_float(file, samples.data(), sf_count_t(count));
    sf_close(file);
}

} // namespace orvek::testing
