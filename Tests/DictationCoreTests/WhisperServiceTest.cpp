/*
 * Drives the whole service through streaming passes over one-second chunks and checks when it
 * decodes, how much audio each decode gets and how the texts join. A test prepares a service, pass
 * feeds it a finished stream and collects the partial and final results, and the engine's list of
 * decoded lengths shows the windows used. Other tests cover the accumulator alone, failed
 * preparation, teardown and a context borrowed from a provider. A service must be prepared before
 * a pass, and a pass must be stopped before the next one starts on the same service.
 */
#include "DictationCore/Speech/WhisperService.h"

#include "ActorTestCalls.h"
#include "DictationCore/Speech/ASRServiceError.h"
#include "DictationCore/Speech/SharedWhisperContextProvider.h"
#include "DictationCore/Speech/WhisperAccumulator.h"
#include "Platform/Async/AsyncStream.h"
#include "Platform/Async/Enter.h"
#include "Platform/Async/TestScheduler.h"
#include "Platform/Json/JsonCoding.h"
#include "Platform/Json/JsonError.h"
#include "TestSupport/ExpectError.h"
#include "TransducerTestSupport.h"
#include "WhisperTestSupport.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using namespace orvek;
using orvek::testing::secondChunk;
using orvek::testing::spokenSeconds;
using orvek::testing::whisperWords;
using platform::Awaitable;
using platform::Task;

namespace {

class WhisperServiceTest : public ::testing::Test {
protected:
    // The provider is set globally, outside the fixture, so it is cleared after each test;
    // otherwise a later test could borrow a context instead of loading its own.
    void TearDown() override { setSharedWhisperContextProvider({}); }

    std::shared_ptr<WhisperService> makeService(WhisperServiceConfig config = orvek::testing::WhisperFixture::config(false))
    {
        return std::make_shared<WhisperService>(std::move(config), fixture.engine, fixture.loadQueue);
    }
    void prepare(const std::shared_ptr<WhisperService>& service)
    {
        orvek::testing::runActorMember<void>(scheduler, service, [](WhisperService& s) { return s.prepare(); });
    }
    std::shared_ptr<WhisperService> preparedService(WhisperServiceConfig config = orvek::testing::WhisperFixture::config(false))
    {
        // The model file must exist before prepare looks for it, and its name is read here before
        // config is moved into the service.
        fixture.writeModel(config.modelName);
        auto service = makeService(std::move(config));
        prepare(service);
        return service;
    }
    bool isReady(const std::shared_ptr<WhisperService>& service)
    {
        return orvek::testing::runActorMember<bool>(scheduler, service, [](WhisperService& s) { return s.isReady(); });
    }

    // One pass over `chunks` (the stream already ended), read to its end, then stopped.
    std::vector<TranscriptionResult> pass(const std::shared_ptr<WhisperService>& service, std::vector<VADAudioChunk> chunks,
        ASRStreamingOptions options = {})
    {
        // All chunks are queued and the stream is finished before the service reads it, so
        // runUntilIdle can take the pass to its end without further input.
        auto [stream, continuation] = platform::AsyncStream<VADAudioChunk>::makeStream();
        for (auto& chunk : chunks)
            continuation.yield(std::move(chunk));
        continuation.finish();
        // Shared ownership lets the lambdas be copied although the stream is moved out of them. It
        // can be moved out only once, so start is good for a single call.
        auto input = std::make_shared<platform::AsyncStream<VADAudioChunk>>(std::move(stream));
        auto task = Task<std::vector<TranscriptionResult>>::spawn(platform::mainExecutor(),
            [service, input, options]() -> Awaitable<std::vector<TranscriptionResult>> {
                auto start = [input, options](WhisperService& s) { return s.startStreaming(std::move(*input), options); };
                auto results = co_await platform::enter(service, start);
                std::vector<TranscriptionResult> received;
                while (auto result = co_await results.next())
                    received.push_back(std::move(*result));
                // Stopping after the last result returns the service to ready, so a test can run
                // several passes on one service.
                co_await platform::enter(service, [](WhisperService& s) { return s.stopStreaming(); });
                co_return received;
            });
        scheduler.runUntilIdle();
        // The scheduler has run until idle, so the task has finished and its result can be taken.
        return task.result();
    }

    // Gives the window length in samples of the decodes since the fixture was made. The list grows
    // over several passes, so a test compares it whole or looks only at the end.
    std::vector<std::int64_t> decodedLengths() const
    {
        std::lock_guard lock(fixture.engine->control()->mutex);
        return fixture.engine->control()->decodedLengths;
    }

    platform::TestScheduler scheduler;
    orvek::testing::WhisperFixture fixture;
};

std::vector<std::string> whisperTexts(const std::vector<TranscriptionResult>& results)
{
    std::vector<std::string> all;
    for (const auto& result : results)
        all.push_back(result.text);
    return all;
}

} // namespace

TEST_F(WhisperServiceTest, PartialsAfterTheStandardOrTheFastFirstStep)
{
    auto service = preparedService();
    // Standard: the first decode at 8 s; the final decodes the 2 new seconds behind 2 s of overlap
    // and merges them into the last result.
    auto results = pass(service, spokenSeconds(10));
    // 8 s are 8 * 16000 = 128000 samples, and the final takes 2 + 2 = 4 s, 64000 samples.
    EXPECT_EQ(decodedLengths(), (std::vector<std::int64_t> { 128000, 64000 }));
    EXPECT_EQ(whisperTexts(results), (std::vector<std::string> { whisperWords(0, 7), whisperWords(0, 9) }));
    EXPECT_FALSE(results[0].isFinal);
    EXPECT_TRUE(results[1].isFinal);
    EXPECT_EQ(results[0].rawProviderText, whisperWords(0, 7));
    // The sum over the eight chunks decoded so far, each adding 1.
    EXPECT_DOUBLE_EQ(results[0].vadDurationMs.value_or(-1), 8);
    // The tail window covers words 6 to 9, but words 6 and 7 lie in the overlap and must not
    // appear twice: 8 + 2 = 10 segments.
    EXPECT_EQ(results[1].segments.size(), 10u) << "the tail's segments merged behind the last result's";

    // Fast first result: every 2 s.
    auto fast = pass(service, spokenSeconds(5), { ASRStreamingOptions::Latency::fastFirstResult });
    // The first two lengths belong to the pass before. This pass decodes at 2 s and at 4 s, and
    // its final takes the fifth second behind 2 s of overlap, 48000 samples.
    EXPECT_EQ(decodedLengths(), (std::vector<std::int64_t> { 128000, 64000, 32000, 64000, 48000 }));
    EXPECT_EQ(whisperTexts(fast), (std::vector<std::string> { whisperWords(0, 1), whisperWords(0, 3), whisperWords(0, 4) }));

    // Less than the minimum: one final from the zero-padded accumulator; nothing: no result.
    auto shortPass = pass(service, spokenSeconds(1));
    // One second is 16000 samples and is padded to the minimum of 32000.
    EXPECT_EQ(decodedLengths().back(), 32000);
    EXPECT_EQ(whisperTexts(shortPass), (std::vector<std::string> { whisperWords(0, 0) }));
    EXPECT_TRUE(pass(service, {}).empty());
}

TEST_F(WhisperServiceTest, FixedBatchesAreDecodedOnceEach)
{
    auto config = orvek::testing::WhisperFixture::config(false);
    config.strategy = WhisperProcessingStrategy::fixedBatch;
    auto service = preparedService(config);
    // Batches of 2 s each give their own text; the last second is the padded final.
    auto results = pass(service, spokenSeconds(5));
    // Equal lengths show that batches neither grow nor overlap: 2 s, 2 s, and 1 s padded to 2 s.
    EXPECT_EQ(decodedLengths(), (std::vector<std::int64_t> { 32000, 32000, 32000 }));
    EXPECT_EQ(whisperTexts(results), (std::vector<std::string> { whisperWords(0, 1), whisperWords(2, 3), whisperWords(4, 4) }));
    EXPECT_DOUBLE_EQ(results[1].vadDurationMs.value_or(-1), 2) << "the batch's own detector time";
    EXPECT_FALSE(results[1].isFinal);
    EXPECT_TRUE(results[2].isFinal);
}

TEST_F(WhisperServiceTest, PauseCommitJustAtAndJustOverOneSecond)
{
    auto service = preparedService();
    // Chunk 1 starts exactly 1.0 s after chunk 0 ends: no commit; chunk 2 starts 1.01 s after
    // chunk 1 ends: the accumulator is committed before it.
    auto results = pass(service, { secondChunk(0, 0.0), secondChunk(1, 2.0), secondChunk(2, 4.01) });
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].text, whisperWords(0, 1));
    EXPECT_FALSE(results[0].isFinal);
    EXPECT_FALSE(results[0].asrDurationMs) << "a pause commit carries no durations";
    // The final carries the committed words in front of its own, so a reader can replace the
    // earlier text with it.
    EXPECT_EQ(results[1].text, whisperWords(0, 2));
    EXPECT_TRUE(results[1].isFinal);
    EXPECT_DOUBLE_EQ(results[1].segments.back().startTime, 4.01) << "segments on the capture timeline";
    // The first window holds two chunks of 16000 samples; the 1 s gap between them adds none. The
    // second is the lone last chunk, padded.
    EXPECT_EQ(decodedLengths(), (std::vector<std::int64_t> { 32000, 32000 }));
}

TEST_F(WhisperServiceTest, LengthCommitJustAtAndJustOverTheMaximum)
{
    auto service = preparedService();
    // 24 s fill the accumulator exactly: no commit, and the last decode is already final.
    auto exact = pass(service, spokenSeconds(24));
    // Each partial decodes the whole accumulator again, so the windows grow by 8 s: 8, 16 and 24
    // s.
    EXPECT_EQ(decodedLengths(), (std::vector<std::int64_t> { 128000, 256000, 384000 }));
    EXPECT_EQ(exact.back().text, whisperWords(0, 23));
    // No audio came after the decode at 24 s, so the final repeats that result without a decode
    // and reports no time spent.
    EXPECT_DOUBLE_EQ(exact.back().asrDurationMs.value_or(-1), 0) << "the final from the last result";

    // The 25th second would go beyond it: the decoded 24 s are committed first.
    auto over = pass(service, spokenSeconds(25));
    // The first three lengths are from the pass before. After the commit the accumulator holds
    // only the 25th second, which is padded to 32000 for the final.
    EXPECT_EQ(decodedLengths(), (std::vector<std::int64_t> { 128000, 256000, 384000, 128000, 256000, 384000, 32000 }));
    EXPECT_EQ(over.back().text, whisperWords(0, 24));
    // The 24 committed segments are kept and the final adds one.
    EXPECT_EQ(over.back().segments.size(), 25u);
}

TEST_F(WhisperServiceTest, ALengthCommitKeepsAudioWhoseDecodeGaveNothing)
{
    WhisperAccumulator accumulator;
    accumulator.samples.assign(300000, 0.0f);
    accumulator.timeline.spans = { { 300000, 0.0 } };
    TranscriptionResult decoded;
    decoded.text = "alpha";
    // recordDecode notes how many samples the accumulator holds at that moment. Shrinking the
    // buffer makes "alpha" stand for the first 128000 samples, and it is then grown back to
    // 300000. The timeline is left alone because it must still describe all 300000 when the commit
    // cuts it.
    accumulator.samples.resize(128000);
    accumulator.recordDecode(decoded);
    accumulator.samples.resize(300000);
    accumulator.recordDecode(std::nullopt); // a later decode that gave nothing
    accumulator.commitForLength(false, 32000);
    EXPECT_EQ(accumulator.committedText, "alpha");
    // 172000 samples stay. Dropping all 300000 would lose speech that no committed text covers.
    EXPECT_EQ(accumulator.length(), 300000 - 128000) << "only the audio of the committed text leaves";
    // The timeline is cut by the same amount as the samples, or later times would be wrong.
    EXPECT_EQ(accumulator.timeline.spans.at(0).count, 300000 - 128000);
    // What is left counts as not yet decoded.
    EXPECT_EQ(accumulator.samplesAtLastInference, 0);

    // Without a last result the samples of the last decode leave.
    accumulator.recordDecode(std::nullopt);
    // This time the empty decode covered all 172000 remaining samples and no earlier text limits
    // the cut, so nothing is left.
    accumulator.commitForLength(false, 32000);
    EXPECT_EQ(accumulator.length(), 0);
}

TEST_F(WhisperServiceTest, AFailureEndsThePassWithoutAFinal)
{
    auto service = preparedService();
    // Decode 0 is the partial at 8 s. Its failure result is the last one of the pass, and the
    // remaining 2 s are not decoded.
    fixture.engine->control()->failingDecodes = { 0 };
    auto results = pass(service, spokenSeconds(10));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].failure, "Local speech inference failed (code -6). Audio was retained for retry.");
    EXPECT_EQ(decodedLengths().size(), 1u);
    EXPECT_TRUE(isReady(service)) << "stopped and ready again";
}

TEST_F(WhisperServiceTest, TheFinalTailIsRescuedOnlyWhenTheWholeWindowEndsLater)
{
    // When the tail decode of the final hears nothing, the service decodes once more over the
    // whole window. That result is taken only if its speech ends later than the last result's,
    // which the cases steer by making the last two seconds silent or not.
    struct Case {
        const char* name;
        bool silentEnd;
        std::string text;
        bool rejected;
    };
    // In the first case the rescue reaches word 9, past word 7 of the last result. In the second
    // only silence follows word 7, so the last result stays and the empty tail marks it as
    // rejected speech.
    const Case cases[] = {
        { "the rescue hears the tail's words", false, whisperWords(0, 9), false },
        { "the rescue ends no later: the empty tail merges", true, whisperWords(0, 7), true },
    };
    for (const auto& c : cases) {
        auto service = preparedService();
        auto chunks = spokenSeconds(10);
        if (c.silentEnd)
            chunks[8] = secondChunk(8, 8.0, true), chunks[9] = secondChunk(9, 9.0, true);
        // Decode 0 at 8 s; decode 1 is the tail, which hears nothing; decode 2 the rescue.
        const auto first = static_cast<int>(decodedLengths().size());
        // Only the tail decode is forced empty; the rescue behind it hears whatever the audio
        // holds.
        fixture.engine->control()->emptyDecodes = { first + 1 };
        auto results = pass(service, std::move(chunks));
        EXPECT_EQ(decodedLengths().size() - static_cast<std::size_t>(first), 3u) << c.name;
        ASSERT_FALSE(results.empty());
        EXPECT_EQ(results.back().text, c.text) << c.name;
        EXPECT_EQ(results.back().hasRejectedSpeech, c.rejected) << c.name;
    }
}

TEST_F(WhisperServiceTest, PreparationFailuresAndLifecycle)
{
    auto service = makeService(orvek::testing::WhisperFixture::config(true));
    EXPECT_EQ(service->providerName(), "Whisper");
    struct Case {
        const char* name;
        void (*setUp)(orvek::testing::WhisperFixture&);
        ASRServiceError::Kind kind;
        std::string reasonPrefix;
    };
    // The order matters because the cases share one service and one model path. The missing file
    // must come first, then a file the engine rejects, then a usable model whose state cannot be
    // made.
    const Case cases[] = {
        { "missing file", [](orvek::testing::WhisperFixture&) {}, ASRServiceError::Kind::modelUnavailable,
            "Whisper model file not found at: " },
        { "unrecognised file", [](orvek::testing::WhisperFixture& f) { f.writeModel("ggml-small-q8_0.bin", "not a model"); },
            ASRServiceError::Kind::modelLoadFailed, "whisper_init_from_file_with_params returned nil for: " },
        { "no inference state",
            [](orvek::testing::WhisperFixture& f) {
                f.writeModel();
                f.engine->control()->failState = true;
            },
            ASRServiceError::Kind::modelLoadFailed, "whisper_init_state returned nil for: " },
    };
    for (const auto& c : cases) {
        c.setUp(fixture);
        try {
            prepare(service);
            ADD_FAILURE() << c.name;
        } catch (const ASRServiceError& error) {
            EXPECT_EQ(error.kind(), c.kind) << c.name;
            EXPECT_EQ(error.reason(), c.reasonPrefix + fixture.modelPath().string()) << c.name;
        }
        EXPECT_FALSE(isReady(service)) << c.name;
        // In the last case the context had already loaded when the state failed, so it has to be
        // freed before the error is thrown.
        EXPECT_EQ(fixture.count(&platform::WhisperTestEngine::Control::contextsAlive), 0) << c.name << ": nothing kept";
    }

    fixture.engine->control()->failState = false;
    // The service stays usable after failed preparations: the model file from the last case is
    // still there and only the state failure is lifted.
    prepare(service);
    EXPECT_TRUE(isReady(service)) << "a later prepare tries again";
    const auto loads = fixture.engine->control()->loads.size();
    const auto params = fixture.engine->control()->loads.back();
    EXPECT_TRUE(params.dtwTokenTimestamps);
    // whisper.cpp turns token timestamps by DTW off when flash attention is on, so the two must
    // not be asked for together.
    EXPECT_FALSE(params.flashAttention);
    EXPECT_EQ(params.dtwAlignmentHeadsPreset, 8);
    // 128 * 1024 * 1024.
    EXPECT_EQ(params.dtwMemorySize, 134217728u);
    EXPECT_TRUE(fixture.engine->control()->logSilenced);
    prepare(service);
    EXPECT_EQ(fixture.engine->control()->loads.size(), loads) << "prepare when ready loads nothing";

    auto [stream, continuation] = platform::AsyncStream<VADAudioChunk>::makeStream();
    // The first stream is left open, so the service is still streaming when the second pass asks
    // to start and is refused.
    auto results = orvek::testing::startPass(scheduler, service, std::move(stream));
    auto [second, secondContinuation] = platform::AsyncStream<VADAudioChunk>::makeStream();
    EXPECT_THROW_CASE(orvek::testing::startPass(scheduler, service, std::move(second)), ASRServiceError, kind(),
        ASRServiceError::Kind::notReady);
    continuation.finish();
    // Teardown during a pass must end it and free both the state and the context.
    orvek::testing::runActorMember<void>(scheduler, service, [](WhisperService& s) { return s.teardown(); });
    EXPECT_FALSE(isReady(service));
    EXPECT_EQ(fixture.count(&platform::WhisperTestEngine::Control::statesAlive), 0);
    EXPECT_EQ(fixture.count(&platform::WhisperTestEngine::Control::contextsAlive), 0);
}

TEST_F(WhisperServiceTest, ASharedContextProvider)
{
    fixture.writeModel();
    // The test loads and owns this context; it counts as the single load checked further down.
    auto context = fixture.engine->initFromFile(fixture.modelPath(), {});
    // The provider and the leases keep these beyond this statement, so they are shared pointers.
    // The test flips lendNothing after the provider has been installed.
    auto released = std::make_shared<int>(0);
    auto lendNothing = std::make_shared<bool>(true);
    setSharedWhisperContextProvider([context, released, lendNothing](std::optional<std::string>) -> Awaitable<std::shared_ptr<SharedWhisperContextLease>> {
        if (*lendNothing)
            co_return nullptr;
        co_return std::make_shared<SharedWhisperContextLease>(context, [released] { ++*released; });
    });

    auto service = makeService();
    // A provider that lends nothing makes prepare fail; the service does not fall back to loading
    // a model itself.
    EXPECT_THROW_CASE(prepare(service), ASRServiceError, reason(), "The shared Whisper context is temporarily unavailable");

    *lendNothing = false;
    fixture.engine->control()->failState = true;
    EXPECT_THROW_CASE(prepare(service), ASRServiceError, reason(), "whisper_init_state returned nil for the shared Whisper context");
    // The lease was granted before the state failed, so the error path must return it just as
    // teardown does.
    EXPECT_EQ(*released, 1) << "the lease goes back";

    fixture.engine->control()->failState = false;
    prepare(service);
    EXPECT_EQ(fixture.engine->control()->loads.size(), 1u) << "no load of its own";
    orvek::testing::runActorMember<void>(scheduler, service, [](WhisperService& s) { return s.teardown(); });
    // One return from the failed prepare and one from this teardown.
    EXPECT_EQ(*released, 2);
    EXPECT_EQ(fixture.count(&platform::WhisperTestEngine::Control::contextsAlive), 1) << "a borrowed context is never freed";
    // The test made the context, so it frees it, and only after the service has let go of it.
    fixture.engine->free(context);
}

TEST(WhisperDecodedWindowTest, JSONKeysAllRequired)
{
    WhisperDecodedWindow window { 1.5, 3.25, " a b", "a", true };
    auto json = toJSON(window);
    EXPECT_EQ(json, platform::Json::parse(R"({"start":1.5,"end":3.25,"raw":" a b","accepted":"a","rejected":true})"));
    EXPECT_EQ(platform::decodeJson<WhisperDecodedWindow>(json), window);
    // A missing flag must fail the decode and not quietly become false, which would hide rejected
    // speech.
    json.erase("rejected");
    EXPECT_THROW_CASE(platform::decodeJson<WhisperDecodedWindow>(json), platform::JsonError, kind, platform::JsonError::Kind::keyNotFound);
}
