/*
 * Tests the voice activity detector in two parts. The first two tests call its static functions
 * directly: thresholds derived from the configurations, then a run of probabilities fed to
 * segment(), which takes the stream state and returns the next one. The last test goes through the
 * engine: load a model from a folder, make a detector with it, then process chunks in a coroutine
 * that the test scheduler runs. In both paths the caller holds the state and must store the
 * returned one before the next frame.
 */
#include "Platform/Speech/VoiceActivityDetector.h"
#include "Platform/Speech/VoiceActivityTestEngine.h"

#include "Platform/Async/Executors.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TestScheduler.h"
#include "TestSupport/TemporaryDirectory.h"

#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

using namespace orvek;
using platform::VADDetectorConfig;
using platform::VADSegmentationConfig;
using platform::VADStreamEvent;
using platform::VoiceActivityDetector;

// The defaults give 0.5 and 0.35, a margin of 0.15. An explicit offset turns the rule round: the
// onset is placed above it, and 0.9 + 0.15 = 1.05 is held at 1.0.
TEST(VoiceActivityDetectorTest, ThresholdsFollowTheMarginOrTheExplicitOffset)
{
    VADDetectorConfig config;
    VADSegmentationConfig defaults;
    EXPECT_FLOAT_EQ(VoiceActivityDetector::onsetThreshold(config, defaults), 0.5f);
    EXPECT_FLOAT_EQ(VoiceActivityDetector::offsetThreshold(config, defaults), 0.35f);

    VADSegmentationConfig explicitOffset;
    explicitOffset.offsetThreshold = 0.9f;
    EXPECT_FLOAT_EQ(VoiceActivityDetector::onsetThreshold(config, explicitOffset), 1.0f);
    EXPECT_FLOAT_EQ(VoiceActivityDetector::offsetThreshold(config, explicitOffset), 0.9f);

    // 0.1 less the margin would be negative, so the offset stops at a floor of 0.01.
    VADDetectorConfig low;
    low.threshold = 0.1f;
    EXPECT_FLOAT_EQ(VoiceActivityDetector::offsetThreshold(low, defaults), 0.01f);
}

// With frames of 4096 samples, the first quiet frame only marks the pending end; three more make 3
// x 4096 = 12,288 samples and close the segment.
TEST(VoiceActivityDetectorTest, SpeechEndsAtTheFourthQuietFrame)
{
    struct Step {
        float probability;
        std::optional<VADStreamEvent::Kind> event;
        bool triggered;
    };
    const Step steps[] = {
        { 0.2f, std::nullopt, false },
        { 0.45f, std::nullopt, false }, // between the thresholds: nothing
        { 0.5f, VADStreamEvent::Kind::speechStart, true },
        { 0.9f, std::nullopt, true },
        { 0.1f, std::nullopt, true }, // pending end set
        { 0.1f, std::nullopt, true },
        { 0.6f, std::nullopt, true }, // speech again: pending end cleared
        { 0.1f, std::nullopt, true },
        { 0.4f, std::nullopt, true }, // between the thresholds: the silence goes on counting
        { 0.1f, std::nullopt, true },
        { 0.1f, VADStreamEvent::Kind::speechEnd, false }, // 12,288 samples after the pending end
        { 0.1f, std::nullopt, false },
        { 0.7f, VADStreamEvent::Kind::speechStart, true },
    };
    platform::VADStreamState state;
    int index = 0;
    for (const auto& step : steps) {
        auto result = VoiceActivityDetector::segment(state, step.probability, 4096, {}, {});
        EXPECT_EQ(result.event ? std::optional(result.event->kind) : std::nullopt, step.event) << "frame " << index;
        EXPECT_EQ(result.state.triggered, step.triggered) << "frame " << index;
        EXPECT_EQ(result.probability, step.probability);
        state = result.state;
        ++index;
    }
    // Quiet frames count as well as speech: 13 steps make 53,248 samples.
    EXPECT_EQ(state.processedSamples, 4096 * index);
}

TEST(VoiceActivityDetectorTest, TestEngineLoadsOnlyAReadableModelFolder)
{
    orvek::testing::TemporaryDirectory temp;
    platform::VoiceActivityTestEngine engine;
    auto folder = temp.path() / "model.mlmodelc";
    EXPECT_THROW(static_cast<void>(engine.loadModel(folder, platform::MLComputeUnits::cpuOnly)),
        platform::VoiceActivityModelLoadError)
        << "missing";
    std::filesystem::create_directory(folder);
    EXPECT_THROW(static_cast<void>(engine.loadModel(folder, platform::MLComputeUnits::cpuOnly)),
        platform::VoiceActivityModelLoadError)
        << "no model file";
    // The temporary stream is destroyed at the end of this statement, which closes the file before
    // loadModel() looks for it.
    std::ofstream(folder / platform::VoiceActivityTestEngine::modelFileName) << "weights";
    auto model = engine.loadModel(folder, platform::MLComputeUnits::cpuOnly);
    ASSERT_TRUE(model);
    EXPECT_EQ(engine.loads(), 1);

    // The probability is the level; an injected failure throws for that frame only.
    platform::TestScheduler scheduler;
    auto detector = engine.makeDetector({}, model);
    // Frames count from zero, so the second chunk is the one that fails.
    engine.failFrame(1);
    auto task = platform::Task<std::vector<int>>::spawn(platform::mainExecutor(),
        [detector]() -> platform::Awaitable<std::vector<int>> {
            std::vector<int> outcomes; // 1 speech start, 0 nothing, -1 failure
            auto state = detector->makeStreamState();
            for (int i = 0; i < 3; ++i) {
                try {
                    auto result = co_await detector->processStreamingChunk(std::vector<float>(4096, 0.8f), state, {});
                    // Skipped when the call throws, so the third chunk goes on from the first
                    // one's state: speech is already triggered, 0.8 starts nothing new and the
                    // outcome is 0.
                    state = result.state;
                    outcomes.push_back(result.event ? 1 : 0);
                } catch (const std::runtime_error&) {
                    outcomes.push_back(-1);
                }
            }
            co_return outcomes;
        });
    scheduler.runUntilIdle();
    EXPECT_EQ(task.result(), (std::vector<int> { 1, -1, 0 }));
    EXPECT_FLOAT_EQ(platform::VoiceActivityTestEngine::probabilityOf(std::vector<float>(4096, -0.3f)), 0.3f);
}
