// The narration comparison of the end-to-end tests on recordings made from the spoken script: it
// holds for the script as the capture clock stores it, and refuses half a second of speech missing,
// repeated or silenced.

#include "DictationCoreSpeechTests/SpokenSentence.h"
#include "DictationCoreNarrationTests/LiveNarration.h"
#include "NarrationComparison.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <functional>

using namespace orvek::testing;

namespace {

using Samples = std::vector<float>;

// The script through the microphone's rate and back: up to 48 kHz by linear interpolation, as
// the feed does, and down again by the mean of each three samples.
Samples throughTheMicrophone(const Samples& spoken)
{
    Samples result(spoken.size());
    for (std::size_t i = 0; i + 1 < spoken.size(); ++i) {
        const float a = spoken[i], b = spoken[i + 1];
        result[i] = (a + (a + (b - a) / 3) + (a + 2 * (b - a) / 3)) / 3;
    }
    return result;
}

// The start of the loudest half second in the middle third of `samples`.
std::size_t loudestMiddleStretch(const Samples& samples)
{
    constexpr std::size_t half = 8000;
    std::size_t best = samples.size() / 3;
    double bestEnergy = -1;
    for (std::size_t start = samples.size() / 3; start + half < 2 * samples.size() / 3; start += 400) {
        double energy = 0;
        for (std::size_t i = start; i < start + half; ++i)
            energy += double(samples[i]) * samples[i];
        if (energy > bestEnergy) {
            bestEnergy = energy;
            best = start;
        }
    }
    return best;
}

} // namespace

TEST(NarrationComparisonTest, HoldsForTheCaptureClocksSilencesAndRefusesSpeechMissingRepeatedOrSilenced)
{
    TemporaryDirectory folder;
    const Samples spoken = speak(narrationScript(), folder.path()).samples;
    const std::size_t middle = loudestMiddleStretch(spoken);
    constexpr std::size_t half = 8000;
    // The file as the capture clock keeps it: silence before the feed began, 40 ms of silence where
    // the microphone delivered late, silence after the script.
    const auto stored = [&](const Samples& heard) {
        Samples file(4800, 0.0f);
        const auto heardHere = throughTheMicrophone(heard);
        const std::size_t late = heardHere.size() / 4;
        file.insert(file.end(), heardHere.begin(), heardHere.begin() + static_cast<std::ptrdiff_t>(late));
        file.insert(file.end(), 640, 0.0f);
        file.insert(file.end(), heardHere.begin() + static_cast<std::ptrdiff_t>(late), heardHere.end());
        file.insert(file.end(), 32000, 0.0f);
        return file;
    };
    // The feed ran 40 ms late.
    constexpr std::ptrdiff_t lateness = 640;

    struct Case {
        const char* name;
        std::function<Samples()> recording;
        bool holds;
    };
    const Case cases[] = {
        { "as spoken", [&] { return stored(spoken); }, true },
        { "a click before the first word",
            [&] {
                auto file = stored(spoken);
                for (std::size_t i = 1600; i < 1680; ++i)
                    file[i] = 0.8f;
                return file;
            },
            true },
        { "half a second cut out of the middle",
            [&] {
                Samples heard(spoken.begin(), spoken.begin() + static_cast<std::ptrdiff_t>(middle));
                heard.insert(heard.end(), spoken.begin() + static_cast<std::ptrdiff_t>(middle + half), spoken.end());
                return stored(heard);
            },
            false },
        { "half a second repeated in the middle",
            [&] {
                Samples heard(spoken.begin(), spoken.begin() + static_cast<std::ptrdiff_t>(middle + half));
                heard.insert(heard.end(), spoken.begin() + static_cast<std::ptrdiff_t>(middle), spoken.end());
                return stored(heard);
            },
            false },
        { "half a second silenced in the middle",
            [&] {
                Samples heard = spoken;
                std::fill_n(heard.begin() + static_cast<std::ptrdiff_t>(middle), half, 0.0f);
                return stored(heard);
            },
            false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto match = matchNarration(spoken, c.recording(), lateness);
        EXPECT_EQ(match.holds(), c.holds) << match.failed << " of " << match.windows << " windows failed, "
                                          << match.failedPairs << " side by side:\n"
                                          << match.track;
    }
}
