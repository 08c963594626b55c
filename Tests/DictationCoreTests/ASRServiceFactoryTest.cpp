/*
 * Checks which recogniser ASRServiceFactory builds for a provider and model name, and the
 * configuration it starts with. The first two tests are tables that tell the built class by
 * dynamic_cast. The last one drives a new service through the actor helpers and shows that it
 * refuses a pass until it has been prepared.
 */
#include "DictationCore/Speech/ASRServiceFactory.h"

#include "ActorTestCalls.h"
#include "DictationCore/Speech/ASRServiceError.h"
#include "DictationCore/Speech/ParakeetService.h"
#include "DictationCore/Speech/WhisperService.h"
#include "Platform/Async/AsyncStream.h"
#include "Platform/Async/TestScheduler.h"
#include "TestSupport/ExpectError.h"
#include "TransducerTestSupport.h"

#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>

using namespace orvek;

TEST(ASRServiceFactoryTest, ProviderNames)
{
    struct Case {
        const char* provider;
        std::optional<std::string> model;
        bool parakeet;
    };
    // Letter case in the provider name does not matter, but spaces are not trimmed. The model name
    // has no influence on this provider, even when it belongs to the other one.
    const Case cases[] = {
        { "parakeet", std::nullopt, true },
        { "PARAKEET", "anything.bin", true },
        { "ParaKeet", "ggml-small-q8_0.bin", true },
        { " parakeet", std::nullopt, false },
        { "parakeet ", std::nullopt, false },
        { "", std::nullopt, false },
        { "siri", std::nullopt, false },
        { "whisper", std::nullopt, false },
    };
    for (const auto& c : cases) {
        auto service = ASRServiceFactory::create(c.provider, c.model);
        // The cast gives null both when nothing was built and when another class was built, so the
        // "whisper" row and the unknown names share one expectation.
        auto* parakeet = dynamic_cast<ParakeetService*>(service.get());
        EXPECT_EQ(parakeet != nullptr, c.parakeet) << c.provider;
        if (parakeet) {
            EXPECT_EQ(parakeet->providerName(), "ParakeetService");
            EXPECT_EQ(parakeet->config(), ParakeetServiceConfig::default_());
            EXPECT_EQ(parakeet->config().modelVersion, platform::TransducerModelVersion::v3);
            // At 16 kHz this is a step every 2 s, at most 10 s held, and at least 1 s before
            // inference.
            EXPECT_EQ(parakeet->config().stepSizeSamples, 32000);
            EXPECT_EQ(parakeet->config().maxAccumulatorSamples, 160000);
            EXPECT_EQ(parakeet->config().minSamplesForInference, 16000);
        }
    }
}

TEST(ASRServiceFactoryTest, WhisperModels)
{
    struct Case {
        const char* provider;
        std::optional<std::string> model;
        std::optional<std::string> modelName; // absent: nothing built
        bool dtw;
    };
    // Without a model the small q8_0 one is chosen. Unlike provider names, model names must match
    // exactly in case, and an unlisted model builds nothing. DTW alignment is on for both small
    // models and off for the large one.
    const Case cases[] = {
        { "WHISPER", std::nullopt, "ggml-small-q8_0.bin", true },
        { "Whisper", "ggml-small-q5_1.bin", "ggml-small-q5_1.bin", true },
        { "whisper", "ggml-large-v3-turbo-q5_0.bin", "ggml-large-v3-turbo-q5_0.bin", false },
        { "whisper", "GGML-SMALL-Q8_0.BIN", std::nullopt, false },
        { "whisper", "ggml-tiny.bin", std::nullopt, false },
    };
    for (const auto& c : cases) {
        auto service = ASRServiceFactory::create(c.provider, c.model);
        auto* whisper = dynamic_cast<WhisperService*>(service.get());
        // This has to be an ASSERT: it guarantees that modelName holds a value wherever whisper is
        // not null, which the dereference below relies on.
        ASSERT_EQ(whisper != nullptr, c.modelName.has_value()) << c.model.value_or("none");
        if (!whisper)
            continue;
        const auto& config = whisper->config();
        EXPECT_EQ(whisper->providerName(), "Whisper");
        EXPECT_EQ(config.modelName, *c.modelName);
        EXPECT_EQ(config.useDTWAlignment, c.dtw);
        EXPECT_FALSE(config.onDecodedWindow);
        EXPECT_FALSE(config.language);
        EXPECT_EQ(config.threadCount, 4);
        EXPECT_EQ(config.strategy, WhisperProcessingStrategy::growingAccumulator);
        // At 16 kHz: batches of 2 s, a step of 8 s, at most 24 s held, and 2 s each for the final
        // overlap and the minimum.
        EXPECT_EQ(config.batchSizeSamples, 32000);
        EXPECT_EQ(config.stepSizeSamples, 128000);
        EXPECT_EQ(config.maxAccumulatorSamples, 384000);
        EXPECT_EQ(config.finalTailOverlapSamples, 32000);
        EXPECT_EQ(config.minSamplesForInference, 32000);
    }
}

TEST(ASRServiceFactoryTest, AFreshRecogniserIsIdle)
{
    platform::TestScheduler scheduler;
    auto service = ASRServiceFactory::create("parakeet", std::nullopt);
    ASSERT_TRUE(service);
    EXPECT_FALSE(orvek::testing::runActorMember<bool>(scheduler, service, [](ASRService& s) { return s.isReady(); }));
    // Nothing is ever sent on this stream and it is not finished, so the pass has to be refused up
    // front and not after waiting for audio.
    auto [stream, continuation] = platform::AsyncStream<VADAudioChunk>::makeStream();
    EXPECT_THROW_CASE(orvek::testing::startPass(scheduler, service, std::move(stream)), ASRServiceError, kind(),
        ASRServiceError::Kind::notReady);
}
