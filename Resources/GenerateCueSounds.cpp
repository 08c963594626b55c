// Writes the two dictation cue sounds into a folder: "dictation_start.caf" (a rising pair of
// tones) and "dictation_stop.caf" (a falling pair), each 120 ms of 48 kHz mono 32-bit float CAF
// with a peak near -3 dBFS and short fades so that neither clicks. Short, because a recording's
// start and stop each wait until their cue has been heard: the stop saves the session and copies
// its pointer prompt only after the end cue.
//
// Usage: GenerateCueSounds <folder>. Exits with 1 and a message on stderr when a file cannot be
// written.

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr int sampleRate = 48000;
constexpr double toneSeconds = 0.06; // two tones per cue
constexpr double fadeSeconds = 0.008;
const double peak = std::pow(10.0, -3.0 / 20.0);

std::vector<float> cue(double firstHertz, double secondHertz)
{
    const auto toneFrames = static_cast<std::size_t>(toneSeconds * sampleRate);
    const auto fadeFrames = static_cast<double>(fadeSeconds * sampleRate);
    std::vector<float> samples;
    for (double hertz : { firstHertz, secondHertz }) {
        for (std::size_t i = 0; i < toneFrames; ++i) {
            const double fromStart = static_cast<double>(i);
            const double fromEnd = static_cast<double>(toneFrames - 1 - i);
            const double envelope = std::min({ 1.0, fromStart / fadeFrames, fromEnd / fadeFrames });
            samples.push_back(static_cast<float>(
                peak * envelope * std::sin(2 * std::numbers::pi * hertz * fromStart / sampleRate)));
        }
    }
    return samples;
}

bool write(const std::filesystem::path& path, const std::vector<float>& samples)
{
    SF_INFO info {};
    info.samplerate = sampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_CAF | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), sf_strerror(nullptr));
        return false;
    }
    const auto frames = static_cast<sf_count_t>(samples.size());
    const bool complete = sf_writef_float(file, samples.data(), frames) == frames;
    if (!complete)
        std::fprintf(stderr, "%s: %s\n", path.c_str(), sf_strerror(file));
    sf_close(file);
    return complete;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 1;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        std::fprintf(stderr, "%s: %s\n", folder.c_str(), error.message().c_str());
        return 1;
    }
    const bool written = write(folder / "dictation_start.caf", cue(660, 880))
        && write(folder / "dictation_stop.caf", cue(880, 660));
    return written ? 0 : 1;
}
