#pragma once

// What the transducer recogniser tests share: a models folder in a temporary directory, the test
// engine with a model cache of its own that loads through it, and speech rendered for the engine
// (one word per 4096-sample chunk: 3000 samples of the word's level, then silence).

#include "ASRShared/SharedParakeetModelCache.h"
#include "ActorTestCalls.h"
#include "DictationCore/Speech/ParakeetService.h"
#include "DictationCore/Speech/VADAudioChunk.h"
#include "Platform/Async/AsyncStream.h"
#include "Platform/Speech/TransducerTestEngine.h"
#include "SupportCore/OrvekApplicationSupport.h"
#include "TestSupport/TemporaryDirectory.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace orvek::testing {

inline constexpr std::int64_t chunkSamples = 4096;
inline constexpr std::int64_t wordSamples = 3000;

// The word the engine hears in chunk `index` (the vocabulary without its articles, cycled).
inline std::string chunkWord(std::size_t index)
{
    const auto& words = platform::TransducerTestEngine::vocabulary();
    return words[index % (words.size() - 2)];
}

// The words of chunks first..last (inclusive), each with a space in front.
inline std::string chunkWords(std::size_t first, std::size_t last)
{
    std::string text;
    for (auto index = first; index <= last; ++index)
        text += (text.empty() ? "" : " ") + chunkWord(index);
    return text;
}

// One chunk carrying the word of `index`.
inline VADAudioChunk wordChunk(std::size_t index, std::chrono::nanoseconds captureInstant = {})
{
    VADAudioChunk chunk;
    chunk.samples = platform::TransducerTestEngine::renderWord(chunkWord(index), wordSamples);
    chunk.samples.resize(static_cast<std::size_t>(chunkSamples), 0.0f);
    chunk.captureInstant = captureInstant;
    chunk.vadDurationMs = 1;
    return chunk;
}

// Starts a pass of `service` over `chunks` under the scheduler and returns its result stream
// (rethrowing what startStreaming threw).
inline platform::AsyncStream<TranscriptionResult> startPass(platform::TestScheduler& scheduler,
    std::shared_ptr<ASRService> service, platform::AsyncStream<VADAudioChunk> chunks)
{
    auto input = std::make_shared<platform::AsyncStream<VADAudioChunk>>(std::move(chunks));
    auto output = std::make_shared<std::optional<platform::AsyncStream<TranscriptionResult>>>();
    auto task = platform::Task<void>::spawn(platform::mainExecutor(), [service, input, output]() -> platform::Awaitable<void> {
        auto start = [input](ASRService& s) { return s.startStreaming(std::move(*input), {}); };
        output->emplace(co_await platform::enter(service, start));
    });
    scheduler.runUntilIdle();
    task.result();
    return std::move(**output);
}

struct TransducerFixture {
    TemporaryDirectory temp;
    std::shared_ptr<platform::TransducerTestEngine> engine = std::make_shared<platform::TransducerTestEngine>();
    std::shared_ptr<SharedParakeetModelCache> modelCache = std::make_shared<SharedParakeetModelCache>(
        [engine = engine](std::filesystem::path folder, platform::TransducerModelVersion version) {
            return engine->loadModels(std::move(folder), version);
        });

    TransducerFixture() { OrvekApplicationSupport::configureModels(temp.path() / "Models"); }

    [[nodiscard]] std::filesystem::path modelFolder() const
    {
        return temp.path() / "Models" / ParakeetService::modelFolderName;
    }
    // The folder with the test engine's fixture; `withFile` false leaves the folder empty.
    void writeModel(bool withFile = true) const
    {
        std::filesystem::create_directories(modelFolder());
        if (withFile)
            std::ofstream(modelFolder() / platform::TransducerTestEngine::modelFileName) << "weights";
    }
    // Leases of the model folder the cache has handed out and not taken back.
    [[nodiscard]] std::int64_t leasesHeld(platform::TestScheduler& scheduler) const
    {
        std::int64_t count = -1;
        auto key = SharedParakeetModelCache::key(modelFolder(), platform::TransducerModelVersion::v3);
        runOnActor(scheduler, modelCache->cache(), [&](auto& cache) { count = cache.retainedReferenceCount(key); });
        return count;
    }
};

} // namespace orvek::testing
