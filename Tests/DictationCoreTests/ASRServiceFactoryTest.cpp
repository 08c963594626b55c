#include "DictationCore/Speech/ASRServiceFactory.h"

#include "ActorTestCalls.h"
#include "DictationCore/Speech/ASRServiceError.h"
#include "DictationCore/Speech/ParakeetService.h"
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
    const Case cases[] = {
        { "parakeet", std::nullopt, true },
        { "PARAKEET", "anything.bin", true },
        { "ParaKeet", "ggml-small-q8_0.bin", true },
        { " parakeet", std::nullopt, false },
        { "parakeet ", std::nullopt, false },
        { "", std::nullopt, false },
        { "siri", std::nullopt, false },
    };
    for (const auto& c : cases) {
        auto service = ASRServiceFactory::create(c.provider, c.model);
        auto* parakeet = dynamic_cast<ParakeetService*>(service.get());
        EXPECT_EQ(parakeet != nullptr, c.parakeet) << c.provider;
        if (parakeet) {
            EXPECT_EQ(parakeet->providerName(), "ParakeetService");
            EXPECT_EQ(parakeet->config(), ParakeetServiceConfig::default_());
            EXPECT_EQ(parakeet->config().modelVersion, platform::TransducerModelVersion::v3);
            EXPECT_EQ(parakeet->config().stepSizeSamples, 32000);
            EXPECT_EQ(parakeet->config().maxAccumulatorSamples, 160000);
            EXPECT_EQ(parakeet->config().minSamplesForInference, 16000);
        }
    }
}

TEST(ASRServiceFactoryTest, AFreshRecogniserIsIdle)
{
    platform::TestScheduler scheduler;
    auto service = ASRServiceFactory::create("parakeet", std::nullopt);
    ASSERT_TRUE(service);
    EXPECT_FALSE(orvek::testing::runActorMember<bool>(scheduler, service, [](ASRService& s) { return s.isReady(); }));
    auto [stream, continuation] = platform::AsyncStream<VADAudioChunk>::makeStream();
    EXPECT_THROW_CASE(orvek::testing::startPass(scheduler, service, std::move(stream)), ASRServiceError, kind(),
        ASRServiceError::Kind::notReady);
}
