/*
 * Codes vocabulary words as synthetic samples and reads them back without a speech model. One pair
 * of functions uses a constant level, the other the half period of a square wave; both derive it
 * from the word's position in the vocabulary, counted from one. The sign, for tones that of the
 * first half period, marks the second language. Hearing splits the samples into runs, drops the
 * short ones and returns each word with its half-open sample range.
 */
#include "Platform/Speech/RenderedSpeech.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace orvek::platform::RenderedSpeech {

namespace {

constexpr float levelStep = 0.01f;
// 10 ms at 16 kHz: shorter runs are edges between levels, not words.
constexpr std::int64_t minimumWordSamples = 160;

} // namespace

const std::vector<std::string>& vocabulary()
{
    // The order is the code: inserting or moving a word changes the level and half period of those
    // after it, and samples rendered earlier would be heard as other words. "the" and "The" are
    // separate entries, 37 and 38.
    static const std::vector<std::string> words {
        "alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel", "india", "juliett",
        "kilo", "lima", "mike", "november", "oscar", "papa", "quebec", "romeo", "sierra", "tango",
        "uniform", "victor", "whiskey", "xray", "yankee", "zulu", "zero", "one", "two", "three",
        "four", "five", "six", "seven", "eight", "nine", "the", "The",
    };
    return words;
}

float levelOf(const std::string& word)
{
    const auto& words = vocabulary();
    auto found = std::find(words.begin(), words.end(), word);
    if (found == words.end())
        throw std::invalid_argument("not a word of the rendered vocabulary: " + word);
    // "charlie", at index 2, gives 0.03. Counting from one keeps level zero free for silence.
    return levelStep * static_cast<float>(found - words.begin() + 1);
}

std::vector<float> render(const std::string& word, std::int64_t samples, bool secondLanguage)
{
    const float level = levelOf(word) * (secondLanguage ? -1.0f : 1.0f);
    return std::vector<float>(static_cast<std::size_t>(std::max<std::int64_t>(samples, 0)), level);
}

std::vector<HeardWord> hear(const std::vector<float>& samples)
{
    const auto& words = vocabulary();
    // The signed vocabulary index at a sample: 0 for silence or a level outside the vocabulary.
    auto wordAt = [&](std::size_t index) -> long {
        // Rounding tolerates an error of just under half a step: 0.033 still reads as step 3,
        // "charlie", while 0.004 reads as silence.
        const long step = std::lround(samples[index] / levelStep);
        return std::labs(step) <= static_cast<long>(words.size()) ? step : 0;
    };
    std::vector<HeardWord> heard;
    std::size_t index = 0;
    while (index < samples.size()) {
        const long word = wordAt(index);
        std::size_t end = index + 1;
        while (end < samples.size() && wordAt(end) == word)
            ++end;
        if (word != 0 && static_cast<std::int64_t>(end - index) >= minimumWordSamples) {
            heard.push_back({ words[static_cast<std::size_t>(std::labs(word) - 1)], static_cast<std::int64_t>(index),
                static_cast<std::int64_t>(end), word < 0 });
        }
        // Short, silent and unknown runs are stepped over whole, so the scan moves on by at least
        // one sample each time.
        index = end;
    }
    return heard;
}

std::vector<float> renderTone(const std::string& word, std::int64_t samples, bool secondLanguage, float amplitude)
{
    const auto& words = vocabulary();
    auto found = std::find(words.begin(), words.end(), word);
    if (found == words.end())
        throw std::invalid_argument("not a word of the rendered vocabulary: " + word);
    const auto halfPeriod = static_cast<std::int64_t>(found - words.begin() + 1);
    std::vector<float> tone(static_cast<std::size_t>(std::max<std::int64_t>(samples, 0)));
    for (std::size_t index = 0; index < tone.size(); ++index) {
        // For "bravo" the half period is 2: samples 0 and 1 are positive, 2 and 3 negative. The
        // second language flips this, starting negative.
        const bool negative = ((static_cast<std::int64_t>(index) / halfPeriod) % 2 == 0) == secondLanguage;
        tone[index] = negative ? -amplitude : amplitude;
    }
    return tone;
}

std::vector<HeardWord> hearTones(const std::vector<float>& samples)
{
    const auto& words = vocabulary();
    // Silence is what separates tones: two words rendered back to back form one run and are heard
    // as the first word alone. The amplitude is otherwise free, as long as it reaches this
    // threshold.
    auto silent = [&](std::size_t index) { return std::fabs(samples[index]) < 1e-6f; };
    std::vector<HeardWord> heard;
    std::size_t index = 0;
    while (index < samples.size()) {
        if (silent(index)) {
            ++index;
            continue;
        }
        std::size_t end = index;
        while (end < samples.size() && !silent(end))
            ++end;
        const bool negative = samples[index] < 0;
        std::size_t halfPeriod = 0;
        // Only the first half period is measured, so a run must start at the beginning of its
        // tone; one that lost its first samples would read as an earlier word.
        while (index + halfPeriod < end && (samples[index + halfPeriod] < 0) == negative)
            ++halfPeriod;
        if (static_cast<std::int64_t>(end - index) >= minimumWordSamples && halfPeriod >= 1 && halfPeriod <= words.size())
            heard.push_back({ words[halfPeriod - 1], static_cast<std::int64_t>(index), static_cast<std::int64_t>(end), negative });
        index = end;
    }
    return heard;
}

} // namespace orvek::platform::RenderedSpeech
