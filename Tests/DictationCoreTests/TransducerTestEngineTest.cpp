/*
 * Checks the test engine that stands in for speech recognition in two ways. The first test feeds
 * rendered audio straight to the static recogniser and compares text, tokens and times. The others
 * go through the asynchronous path, where loaded models initialise a manager and the manager then
 * transcribes. That work is spawned as tasks on the main executor, so a test has to run the
 * scheduler until idle before it reads a result.
 */
#include "Platform/Speech/TransducerTestEngine.h"

#include "Platform/Async/Asio.h"
#include "Platform/Async/Executors.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TestScheduler.h"
#include "TestSupport/ExpectError.h"
#include "TestSupport/TemporaryDirectory.h"

#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using namespace orvek;
using platform::Awaitable;
using platform::Task;
using platform::TransducerEngineError;
using platform::TransducerResult;
using platform::TransducerTestEngine;

namespace {

std::vector<float> concat(std::initializer_list<std::vector<float>> parts)
{
    std::vector<float> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

std::vector<float> silence(std::int64_t samples)
{
    return std::vector<float>(static_cast<std::size_t>(samples), 0.0f);
}

class TransducerTestEngineTest : public ::testing::Test {
protected:
    // Writes the model file first, because loading fails without it. Loading and initialising
    // share one task, and reading its result makes a failure surface here and not in a later
    // transcription.
    std::shared_ptr<platform::TransducerManager> readyManager()
    {
        std::filesystem::create_directories(temp.path() / "m");
        std::ofstream(temp.path() / "m" / TransducerTestEngine::modelFileName) << "weights";
        auto manager = engine->makeManager();
        auto task = Task<void>::spawn(platform::mainExecutor(), [engine = engine, manager, folder = temp.path() / "m"]() -> Awaitable<void> {
            auto models = co_await engine->loadModels(folder, platform::TransducerModelVersion::v3);
            co_await manager->initialize(models);
        });
        scheduler.runUntilIdle();
        task.result();
        return manager;
    }

    // Blocks in appearance only: the task is spawned, the scheduler runs it to completion, and the
    // result is returned or its exception rethrown, which the fault tests rely on.
    TransducerResult transcribe(const std::shared_ptr<platform::TransducerManager>& manager, std::vector<float> samples)
    {
        auto task = Task<TransducerResult>::spawn(platform::mainExecutor(), [manager, samples]() -> Awaitable<TransducerResult> {
            co_return co_await manager->transcribe(samples, platform::TransducerAudioSource::microphone);
        });
        scheduler.runUntilIdle();
        return task.result();
    }

    platform::TestScheduler scheduler;
    orvek::testing::TemporaryDirectory temp;
    std::shared_ptr<TransducerTestEngine> engine = std::make_shared<TransducerTestEngine>();
};

} // namespace

// At 16 kHz, 10 ms is 160 samples, so the 159-sample "the" falls one short and leaves no token.
TEST_F(TransducerTestEngineTest, HearsRenderedWordsAsTokens)
{
    auto audio = concat({ silence(1600), TransducerTestEngine::renderWord("november", 4800), silence(100),
        TransducerTestEngine::renderWord("the", 159), silence(1600), TransducerTestEngine::renderWord("two", 3200),
        silence(8000) });
    auto result = TransducerTestEngine::recognise(audio);
    EXPECT_EQ(result.text, " november two") << "a run shorter than 10 ms is no word";
    ASSERT_TRUE(result.tokenTimings);
    std::vector<std::string> tokens;
    for (const auto& token : *result.tokenTimings)
        tokens.push_back(token.token);
    // The leading space belongs to the first token of a word, so joining the tokens gives the text
    // back. "november" is cut into pieces of three letters with a shorter last one.
    EXPECT_EQ(tokens, (std::vector<std::string> { " nov", "emb", "er", " two" }));
    EXPECT_DOUBLE_EQ(result.tokenTimings->at(0).startTime, 0.1);
    // 1600 samples of silence put the word at 0.1 s, and its 4800 samples end at 6400 / 16000 =
    // 0.4 s.
    EXPECT_DOUBLE_EQ(result.tokenTimings->at(2).endTime, 0.4);
    EXPECT_FLOAT_EQ(result.tokenTimings->at(3).confidence, TransducerTestEngine::tokenConfidence);
    EXPECT_THROW(static_cast<void>(TransducerTestEngine::levelOf("hello")), std::invalid_argument);
}

TEST_F(TransducerTestEngineTest, FaultsByCallAndTooLittleAudio)
{
    auto manager = readyManager();
    // Calls are numbered from 0, so the first transcription throws, the second returns blank text
    // and the third is normal.
    engine->failCall(0);
    engine->blankCall(1);
    auto second = concat({ TransducerTestEngine::renderWord("alpha", 16000) });
    EXPECT_THROW_CASE(transcribe(manager, second), TransducerEngineError, kind(), TransducerEngineError::Kind::transcriptionFailed);
    EXPECT_EQ(transcribe(manager, second).text, " \n");
    EXPECT_EQ(transcribe(manager, second).text, " alpha");
    EXPECT_THROW_CASE(transcribe(manager, silence(15999)), TransducerEngineError, kind(), TransducerEngineError::Kind::invalidAudioData);
    // Failed calls are recorded too, including the one refused for being a sample short of 16000.
    EXPECT_EQ(engine->transcribedLengths(), (std::vector<std::int64_t> { 16000, 16000, 16000, 15999 }));
}

TEST_F(TransducerTestEngineTest, LoadNeedsTheFixtureAndTranscriptionNeedsInitialisation)
{
    auto load = Task<std::shared_ptr<const platform::TransducerModelSet>>::spawn(platform::mainExecutor(),
        [engine = engine, folder = temp.path()]() { return engine->loadModels(folder, platform::TransducerModelVersion::v3); });
    scheduler.runUntilIdle();
    EXPECT_THROW_CASE(load.result(), TransducerEngineError, kind(), TransducerEngineError::Kind::modelLoadFailed);

    // This manager never gets models. A full 16000 samples rule out the too-little-audio error.
    auto manager = engine->makeManager();
    EXPECT_THROW_CASE(transcribe(manager, silence(16000)), TransducerEngineError, kind(), TransducerEngineError::Kind::notInitialized);
}
