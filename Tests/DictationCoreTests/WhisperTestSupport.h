#pragma once

// What the Whisper recogniser tests share: a models folder with the test engine's fixture under a
// model name, the engine, a model-load queue on the test scheduler, and speech rendered for the
// engine as tones (one word per one-second chunk: half a second of the word, then silence).

#include "DictationCore/Speech/VADAudioChunk.h"
#include "DictationCore/Speech/WhisperService.h"
#include "Platform/Async/Executors.h"
#include "Platform/Async/SerialQueue.h"
#include "Platform/Speech/RenderedSpeech.h"
#include "Platform/Speech/WhisperTestEngine.h"
#include "SupportCore/OrvekApplicationSupport.h"
#include "TestSupport/TemporaryDirectory.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace orvek::testing {

inline constexpr std::int64_t secondSamples = 16000;

// The word of chunk `index` (the vocabulary without its articles, cycled).
inline std::string whisperWord(std::size_t index)
{
    const auto& words = platform::RenderedSpeech::vocabulary();
    return words[index % (words.size() - 2)];
}

inline std::string whisperWords(std::size_t first, std::size_t last)
{
    std::string text;
    for (auto index = first; index <= last; ++index)
        text += (text.empty() ? "" : " ") + whisperWord(index);
    return text;
}

// A one-second chunk starting at `sourceStart` with the word of `index` (silence when `silent`).
inline VADAudioChunk secondChunk(std::size_t index, double sourceStart, bool silent = false, bool secondLanguage = false)
{
    VADAudioChunk chunk;
    chunk.samples = silent ? std::vector<float>(secondSamples / 2, 0.0f)
                           : platform::RenderedSpeech::renderTone(whisperWord(index), secondSamples / 2, secondLanguage);
    chunk.samples.resize(static_cast<std::size_t>(secondSamples), 0.0f);
    chunk.sourceStartTime = sourceStart;
    chunk.vadDurationMs = 1;
    return chunk;
}

// `count` contiguous chunks from source time 0.
inline std::vector<VADAudioChunk> spokenSeconds(std::size_t count)
{
    std::vector<VADAudioChunk> chunks;
    for (std::size_t index = 0; index < count; ++index)
        chunks.push_back(secondChunk(index, static_cast<double>(index)));
    return chunks;
}

struct WhisperFixture {
    TemporaryDirectory temp;
    std::shared_ptr<platform::WhisperTestEngine> engine = std::make_shared<platform::WhisperTestEngine>();
    std::shared_ptr<platform::SerialQueue> loadQueue
        = std::make_shared<platform::SerialQueue>("test.whisper-model-load", platform::workerExecutor());

    WhisperFixture() { OrvekApplicationSupport::configureModels(temp.path() / "Models"); }

    [[nodiscard]] std::filesystem::path modelPath(const std::string& name = "ggml-small-q8_0.bin") const
    {
        return temp.path() / "Models" / name;
    }
    void writeModel(const std::string& name = "ggml-small-q8_0.bin", const std::string& content = platform::WhisperTestEngine::fixtureText) const
    {
        std::filesystem::create_directories(temp.path() / "Models");
        std::ofstream(modelPath(name)) << content;
    }
    // The factory's configuration for a small model, with token alignment as asked.
    [[nodiscard]] static WhisperServiceConfig config(bool useDTWAlignment)
    {
        WhisperServiceConfig config;
        config.useDTWAlignment = useDTWAlignment;
        return config;
    }
    [[nodiscard]] std::int64_t count(std::int64_t platform::WhisperTestEngine::Control::*field) const
    {
        std::lock_guard lock(engine->control()->mutex);
        return (*engine->control()).*field;
    }
};

} // namespace orvek::testing
