#pragma once

// Words rendered as signal levels, for the deterministic test engines of the recognisers.
//
// Every word of the vocabulary has its own level (0.01 steps); a run of at least 10 ms of samples
// at that level is heard as the word, and a run at the negative level as the same word spoken in
// the engines' second language (German, "de"; positive levels are English, "en"). Silence (0) and
// runs shorter than 10 ms (edges between levels, resampling ripple) say nothing.
//
// Tones keep their word under any gain (for engines that see level-normalised audio): a word is a
// square wave whose half-period in samples is its vocabulary position (1 for the first word), at
// least 10 ms long and set apart by silence; it starts negative in the second language. Pure;
// any thread.

#include <cstdint>
#include <string>
#include <vector>

namespace orvek::platform::RenderedSpeech {

struct HeardWord {
    std::string text;
    // Sample positions: first sample and one past the last.
    std::int64_t start = 0;
    std::int64_t end = 0;
    // Rendered at the negative level.
    bool secondLanguage = false;
};

[[nodiscard]] const std::vector<std::string>& vocabulary();
// The word's level; throws std::invalid_argument for a word outside the vocabulary.
[[nodiscard]] float levelOf(const std::string& word);
// `samples` samples of the word (negated in the second language).
[[nodiscard]] std::vector<float> render(const std::string& word, std::int64_t samples, bool secondLanguage = false);
[[nodiscard]] std::vector<HeardWord> hear(const std::vector<float>& samples);

// `samples` samples of the word as a tone of the given amplitude.
[[nodiscard]] std::vector<float> renderTone(const std::string& word, std::int64_t samples, bool secondLanguage = false, float amplitude = 0.3f);
[[nodiscard]] std::vector<HeardWord> hearTones(const std::vector<float>& samples);

} // namespace orvek::platform::RenderedSpeech
