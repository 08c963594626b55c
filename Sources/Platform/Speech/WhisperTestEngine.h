#pragma once

// A deterministic Whisper engine for tests, driven by its audio.
//
// A model file loads when its content is exactly fixtureText (tests write it under the accepted
// model names); any other file, or none, fails to load. The decode hears words rendered as tones
// (Platform/Speech/RenderedSpeech, which survive level normalisation): each heard word becomes the text " word" with one text
// token (probability 0.9, DTW time at the word's end); a decode with a one-character segment limit
// and word splitting gives one segment per word, a single-segment decode one segment, any other
// decode one segment per phrase (words less than a second apart). Every segment starts with a
// special token, has no-speech probability 0.1 and times in hundredths of a second. Language
// detection says "de" when most heard words are rendered in the second language, else "en", with
// languageProbability; no heard word fails the detection.
//
// On request (by the zero-based index of a decode over the engine's life): a failure code, no
// segments at all; a word limit for decodes with or without timestamps (as a decoder that stops
// early); words whose tokens have probability 0.1 (the speech filter rejects them); every word
// ending in "é" split over two tokens, or ending inside that character. onCall runs at every call
// that touches a context or a state (tests check the inference gate there).
//
// The control block is shared by the engine and its contexts; any thread.

#include "Platform/Speech/WhisperEngine.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orvek::platform {

class WhisperTestEngine final : public WhisperEngine {
public:
    static constexpr const char* fixtureText = "orvek whisper test model";
    static constexpr int eot = 50257;

    enum class Multibyte { none, split, truncated };

    struct Control {
        std::mutex mutex;
        // The parameters of every successful load.
        std::vector<WhisperContextParams> loads;
        std::int64_t contextsAlive = 0;
        std::int64_t statesAlive = 0;
        bool failState = false;
        bool logSilenced = false;
        std::set<int> failingDecodes;
        int failureCode = -6;
        std::set<int> emptyDecodes;
        std::optional<std::size_t> wordLimitWithTimestamps;
        std::optional<std::size_t> wordLimitWithoutTimestamps;
        std::set<std::string> doubtfulWords;
        Multibyte multibyte = Multibyte::none;
        float languageProbability = 0.95f;
        std::int64_t languageDetections = 0;
        // One entry per decode, in order.
        std::vector<WhisperFullParams> decodes;
        std::vector<std::int64_t> decodedLengths;
        std::function<void()> onCall;
    };

    WhisperTestEngine();

    [[nodiscard]] const std::shared_ptr<Control>& control() const { return m_control; }

    void silenceLog() override;
    WhisperContextParams contextDefaultParams() override;
    WhisperContextHandle initFromFile(const std::filesystem::path& model, const WhisperContextParams& params) override;
    WhisperStateHandle initState(WhisperContextHandle context) override;
    void freeState(WhisperStateHandle state) override;
    void free(WhisperContextHandle context) override;
    int pcmToMel(WhisperContextHandle context, WhisperStateHandle state, const std::vector<float>& samples, int threads) override;
    int langMaxId() override;
    int langAutoDetect(WhisperContextHandle context, WhisperStateHandle state, int offsetMs, int threads,
        std::vector<float>& probabilities) override;
    std::optional<std::string> langString(int id) override;
    WhisperFullParams fullDefaultParams() override;
    int full(WhisperContextHandle context, WhisperStateHandle state, const WhisperFullParams& params,
        const std::vector<float>& samples) override;
    int segmentCount(WhisperStateHandle state) override;
    int tokenCount(WhisperStateHandle state, int segment) override;
    std::optional<std::string> segmentText(WhisperStateHandle state, int segment) override;
    std::int64_t segmentT0(WhisperStateHandle state, int segment) override;
    std::int64_t segmentT1(WhisperStateHandle state, int segment) override;
    float segmentNoSpeechProbability(WhisperStateHandle state, int segment) override;
    WhisperTokenData tokenData(WhisperStateHandle state, int segment, int token) override;
    int tokenEot(WhisperContextHandle context) override;
    std::optional<std::vector<std::uint8_t>> tokenBytes(WhisperContextHandle context, int token) override;

private:
    void called();

    std::shared_ptr<Control> m_control;
};

} // namespace orvek::platform
