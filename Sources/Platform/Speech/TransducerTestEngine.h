#pragma once

// A deterministic transducer engine for tests, driven by its audio.
//
// Tests render words as signals (Platform/Speech/RenderedSpeech): every word of vocabulary() has
// its own level (levelOf), and a run of samples at that level, at least 10 ms long, is heard as
// that word; silence (0) and runs shorter than 10 ms separate words and say nothing. The result's text is the words in order, each
// with a space in front ("␣alpha␣bravo"); each word comes as tokens of at most three letters, the
// first with the leading space (" nov", "emb", "er"), the word's time shared equally among them,
// every token with the confidence tokenConfidence; times are seconds from the first sample.
//
// Faults, by the zero-based index of a transcription call over the engine's life: a call may be
// made to throw TransducerEngineError(transcriptionFailed) or to return white space only. Audio of
// fewer than minimumSamples samples throws invalidAudioData; a file is read through
// readRecognitionAudio (its errors pass unchanged) and then heard the same way.
//
// The model folder must be a directory holding a readable file named modelFileName (tests write
// it); anything else fails the load with modelLoadFailed. A manager's initialisation can be made
// to fail. The control block is shared by the engine and every manager it makes; any thread.

#include "Platform/Speech/TransducerEngine.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace orvek::platform {

class TransducerTestEngine final : public TransducerEngine {
public:
    static constexpr const char* modelFileName = "transducer-test-model.bin";
    // One second at 16 kHz.
    static constexpr std::int64_t minimumSamples = 16000;
    static constexpr float tokenConfidence = 0.9f;

    struct Control {
        std::mutex mutex;
        std::int64_t loads = 0;
        std::int64_t managersMade = 0;
        std::int64_t transcriptions = 0;
        std::int64_t cleanups = 0;
        std::set<std::int64_t> failingCalls;
        std::set<std::int64_t> blankCalls;
        bool failInitialization = false;
        // The sample counts of the transcriptions of samples, in call order.
        std::vector<std::int64_t> transcribedLengths;
        // Runs inside every transcription (tests move virtual time here to give it a duration).
        std::function<void()> duringTranscription;
    };

    TransducerTestEngine();

    Awaitable<std::shared_ptr<const TransducerModelSet>> loadModels(
        std::filesystem::path folder, TransducerModelVersion version) override;
    [[nodiscard]] std::shared_ptr<TransducerManager> makeManager() override;

    void failCall(std::int64_t index);
    void blankCall(std::int64_t index);
    void failInitialization(bool fail);
    void setDuringTranscription(std::function<void()> action);
    [[nodiscard]] std::int64_t loads() const;
    [[nodiscard]] std::int64_t managersMade() const;
    [[nodiscard]] std::int64_t transcriptions() const;
    [[nodiscard]] std::int64_t cleanups() const;
    [[nodiscard]] std::vector<std::int64_t> transcribedLengths() const;

    [[nodiscard]] static const std::vector<std::string>& vocabulary();
    // The level of a word of the vocabulary; throws std::invalid_argument for any other word.
    [[nodiscard]] static float levelOf(const std::string& word);
    // `samples` samples of the word's level.
    [[nodiscard]] static std::vector<float> renderWord(const std::string& word, std::int64_t samples);
    // What the engine hears in 16 kHz samples (no fault injection, no length check).
    [[nodiscard]] static TransducerResult recognise(const std::vector<float>& samples);

private:
    std::shared_ptr<Control> m_control;
};

} // namespace orvek::platform
