/*
 * Tests the streaming side of ParakeetService: preparing the model, turning speech chunks into
 * partial and final results, and giving everything back at teardown. The main path is pass, which
 * queues the chunks, starts a stream, reads the results to their end and then stops. The fake
 * engine records the length of each transcription and can be told to fail or blank a call by its
 * index, counted from 0. Comparing these lengths with the returned texts shows which chunks were
 * in the window. A full chunk holds 4096 samples, or 0.256 s at 16 kHz.
 */
#include "DictationCore/Speech/ParakeetService.h"

#include "ActorTestCalls.h"
#include "DictationCore/Speech/ASRServiceError.h"
#include "Platform/Async/AsyncStream.h"
#include "Platform/Async/Enter.h"
#include "Platform/Async/TestScheduler.h"
#include "TestSupport/ExpectError.h"
#include "TransducerTestSupport.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using namespace orvek;
using namespace std::chrono_literals;
using orvek::testing::chunkWords;
using orvek::testing::wordChunk;
using platform::Awaitable;
using platform::Task;

namespace {

using ChunkStream = std::shared_ptr<platform::AsyncStream<VADAudioChunk>>;

class ParakeetServiceTest : public ::testing::Test {
protected:
    // The service comes back unprepared. It uses the fixture's engine and cache, so the counters
    // and leases add up over all services of one test.
    std::shared_ptr<ParakeetService> makeService()
    {
        return std::make_shared<ParakeetService>(ParakeetServiceConfig::default_(), fixture.engine, fixture.modelCache);
    }

    void prepare(const std::shared_ptr<ParakeetService>& service)
    {
        orvek::testing::runActorMember<void>(scheduler, service, [](ParakeetService& s) { return s.prepare(); });
    }

    // Writes the model first, since prepare throws without it.
    std::shared_ptr<ParakeetService> preparedService()
    {
        fixture.writeModel();
        auto service = makeService();
        prepare(service);
        return service;
    }

    bool isReady(const std::shared_ptr<ParakeetService>& service)
    {
        return orvek::testing::runActorMember<bool>(scheduler, service, [](ParakeetService& s) { return s.isReady(); });
    }

    // One pass over `chunks` (the stream already ended), read to its end, then stopped.
    std::vector<TranscriptionResult> pass(const std::shared_ptr<ParakeetService>& service, std::vector<VADAudioChunk> chunks)
    {
        // The whole input is queued and closed before the service starts, so no result depends on
        // when a chunk arrives.
        auto [stream, continuation] = platform::AsyncStream<VADAudioChunk>::makeStream();
        for (auto& chunk : chunks)
            continuation.yield(std::move(chunk));
        continuation.finish();
        auto input = std::make_shared<platform::AsyncStream<VADAudioChunk>>(std::move(stream));
        auto task = Task<std::vector<TranscriptionResult>>::spawn(platform::mainExecutor(),
            [service, input]() -> Awaitable<std::vector<TranscriptionResult>> {
                // The stream is moved out through the shared pointer because a direct capture
                // would be const in this non-mutable lambda. Once moved it is gone, so the task
                // can start only one pass.
                auto start = [input](ParakeetService& s) { return s.startStreaming(std::move(*input), {}); };
                auto results = co_await platform::enter(service, start);
                std::vector<TranscriptionResult> received;
                // An empty value marks the end of the results. Stopping comes after it, so the
                // stop cannot cut off the final result.
                while (auto result = co_await results.next())
                    received.push_back(std::move(*result));
                co_await platform::enter(service, [](ParakeetService& s) { return s.stopStreaming(); });
                co_return received;
            });
        scheduler.runUntilIdle();
        return task.result();
    }

    // Chunks carrying the words of 0..count-1, all captured one second before now.
    std::vector<VADAudioChunk> speech(std::size_t count)
    {
        std::vector<VADAudioChunk> chunks;
        // One capture time for all chunks makes the pipeline duration easy to predict: one second
        // plus whatever the test adds to the clock.
        const auto captured = scheduler.clock()->now(platform::ClockKind::continuous) - 1s;
        for (std::size_t index = 0; index < count; ++index)
            chunks.push_back(wordChunk(index, captured));
        return chunks;
    }

    platform::TestScheduler scheduler;
    orvek::testing::TransducerFixture fixture;
};

std::vector<std::string> texts(const std::vector<TranscriptionResult>& results)
{
    std::vector<std::string> all;
    for (const auto& result : results)
        all.push_back(result.text);
    return all;
}

} // namespace

TEST_F(ParakeetServiceTest, PartialsFollowTheWindowStepsAndACommitJoinsTheCommittedText)
{
    auto service = preparedService();
    // Each transcription takes 50 ms on the test clock, so the durations below can be checked
    // exactly.
    fixture.engine->setDuringTranscription([this] { scheduler.clock()->advance(50ms); });
    auto results = pass(service, speech(40));

    // Transcriptions at 8, 16, 24 and 32 chunks; the 40th chunk (163840 samples) commits the text
    // of the 32-chunk window and keeps its last 8 chunks, which are transcribed at once and again
    // for the final result.
    EXPECT_EQ(fixture.engine->transcribedLengths(), (std::vector<std::int64_t> { 32768, 65536, 98304, 131072, 32768, 32768 }));
    // The committed text is put in front of the new window's words. The fifth and sixth results
    // therefore still read from chunk 0, although the window now holds only chunks 32 to 39.
    EXPECT_EQ(texts(results),
        (std::vector<std::string> { chunkWords(0, 7), chunkWords(0, 15), chunkWords(0, 23), chunkWords(0, 31),
            chunkWords(0, 39), chunkWords(0, 39) }));
    for (std::size_t index = 0; index < results.size(); ++index) {
        EXPECT_EQ(results[index].isFinal, index + 1 == results.size()) << index;
        EXPECT_FALSE(results[index].failure);
        EXPECT_FALSE(results[index].hasRejectedSpeech);
        EXPECT_FALSE(results[index].rawProviderText);
        EXPECT_DOUBLE_EQ(results[index].asrDurationMs.value_or(-1), 50) << index;
    }
    // Detector time since the last commit; the committing chunk adds none.
    EXPECT_DOUBLE_EQ(results[0].vadDurationMs.value_or(-1), 8);
    // One chunk stands for 1 ms of detector time, so the 32-chunk window gives 32.
    EXPECT_DOUBLE_EQ(results[3].vadDurationMs.value_or(-1), 32);
    // This result follows directly on the commit, which set the sum back to 0.
    EXPECT_DOUBLE_EQ(results[4].vadDurationMs.value_or(-1), 0);
    // 1000 ms since the capture plus the 50 ms of the first transcription.
    EXPECT_DOUBLE_EQ(results[0].pipelineDurationMs.value_or(-1), 1050);

    // Segments are the window's tokens, in seconds from the window's first sample.
    ASSERT_GE(results[0].segments.size(), 2u);
    EXPECT_EQ(results[0].segments[0].text, " alp");
    EXPECT_EQ(results[0].segments[1].text, "ha");
    // The word ends at sample 3000 of its chunk, which is 0.1875 s at 16 kHz.
    EXPECT_DOUBLE_EQ(results[0].segments[1].endTime, 3000.0 / 16000);
    EXPECT_EQ(results[4].segments.at(0).text, " " + orvek::testing::chunkWord(32).substr(0, 3))
        << "the new window starts at chunk 32";
    // Times restart with the window: the token is at 0, not at 32 * 0.256 = 8.192 s from the start
    // of the pass.
    EXPECT_DOUBLE_EQ(results[4].segments.at(0).startTime, 0);
}

TEST_F(ParakeetServiceTest, SegmentTimesLieOnTheCaptureTimelineOfTheChunks)
{
    // Speech chunks of 0.256 s captured every 0.5 s from 500 s on: the pauses between them are not
    // in the window, so token times are mapped chunk by chunk, also after a commit.
    auto service = preparedService();
    auto chunks = speech(40);
    // Chunk 32 is captured at 500 + 0.5 * 32 = 516 s and chunk 39 at 519.5 s, the two values
    // expected after the commit.
    for (std::size_t index = 0; index < chunks.size(); ++index)
        chunks[index].sourceStartTime = 500.0 + 0.5 * static_cast<double>(index);
    auto results = pass(service, chunks);
    ASSERT_EQ(results.size(), 6u);

    const auto& first = results[0].segments;
    ASSERT_GE(first.size(), 3u);
    EXPECT_DOUBLE_EQ(first[0].startTime, 500.0);
    EXPECT_DOUBLE_EQ(first[1].endTime, 500.0 + 3000.0 / 16000) << "the word's end in the first chunk";
    // Inside the window this word starts at 0.256 s. Adding that to the first chunk's time would
    // give 500.256 and lose the pause.
    EXPECT_DOUBLE_EQ(first[2].startTime, 500.5) << "the second chunk's word, after the pause";
    for (const auto& result : results) {
        for (std::size_t index = 1; index < result.segments.size(); ++index)
            EXPECT_LE(result.segments[index - 1].startTime, result.segments[index].startTime);
    }
    EXPECT_DOUBLE_EQ(results[4].segments.at(0).startTime, 516.0) << "the committed window restarts at chunk 32";
    EXPECT_DOUBLE_EQ(results[5].segments.back().endTime, 519.5 + 3000.0 / 16000) << "the final result's last word";
}

TEST_F(ParakeetServiceTest, ShortOrEmptyPasses)
{
    auto service = preparedService();
    EXPECT_TRUE(pass(service, {}).empty()) << "no chunk, no result";
    EXPECT_EQ(fixture.engine->transcriptions(), 0);

    // Half a second of speech: no partial, one final transcribed padded to one second.
    auto halfSecond = wordChunk(0);
    // Cuts the chunk to 8000 samples. The word ends at sample 3000, so it stays whole.
    halfSecond.samples.resize(8000);
    auto results = pass(service, { halfSecond });
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].isFinal);
    EXPECT_EQ(results[0].text, "alpha");
    EXPECT_EQ(fixture.engine->transcribedLengths(), (std::vector<std::int64_t> { 16000 }));
}

TEST_F(ParakeetServiceTest, ABlankTranscriptionYieldsNothingAndTheNextStillNeedsAStep)
{
    auto service = preparedService();
    // Call 0 covers the first 8 chunks. Its blank text gives no result but still uses up the step,
    // so the next partial would need chunk 16. The input ends at 12 chunks, and the final call
    // takes all of them: 12 * 4096 = 49152 samples.
    fixture.engine->blankCall(0);
    auto results = pass(service, speech(12));
    EXPECT_EQ(fixture.engine->transcribedLengths(), (std::vector<std::int64_t> { 32768, 49152 }));
    EXPECT_EQ(texts(results), (std::vector<std::string> { chunkWords(0, 11) }));
    EXPECT_TRUE(results.back().isFinal);
}

TEST_F(ParakeetServiceTest, ATranscriptionFailingJustBeforeACommitKeepsItsAudio)
{
    auto service = preparedService();
    fixture.engine->failCall(3); // the 32-chunk window
    auto results = pass(service, speech(40));

    // The commit takes the 24-chunk text and drops only the 24 chunks it covered: the words of
    // chunks 24..31 reach the next result instead of vanishing.
    EXPECT_EQ(fixture.engine->transcribedLengths(), (std::vector<std::int64_t> { 32768, 65536, 98304, 131072, 65536, 65536 }));
    // Five results and not six, as the failed call yields none. After the commit 40 - 24 = 16
    // chunks remain, or 65536 samples, and both later transcriptions cover them.
    EXPECT_EQ(texts(results),
        (std::vector<std::string> { chunkWords(0, 7), chunkWords(0, 15), chunkWords(0, 23), chunkWords(0, 39), chunkWords(0, 39) }));
}

TEST_F(ParakeetServiceTest, AFinalFailureAfterACommitGivesTheCommittedTextOnly)
{
    auto service = preparedService();
    fixture.engine->failCall(5); // the final transcription
    auto results = pass(service, speech(40));
    // Six results still arrive: the failed final call is answered with a result built from the
    // committed text, not with an error.
    ASSERT_EQ(results.size(), 6u);
    const auto& final = results.back();
    EXPECT_TRUE(final.isFinal);
    // The partial before this one already reached chunk 39, but only chunks 0 to 31 were
    // committed, and the final text rests on those alone.
    EXPECT_EQ(final.text, chunkWords(0, 31));
    // No transcription stands behind this result, so it gets fixed values: confidence 1, no
    // segments and an ASR duration of 0. The pipeline duration is still set.
    EXPECT_FLOAT_EQ(final.confidence, 1.0f);
    EXPECT_TRUE(final.segments.empty());
    EXPECT_DOUBLE_EQ(final.asrDurationMs.value_or(-1), 0);
    EXPECT_TRUE(final.pipelineDurationMs);
}

TEST_F(ParakeetServiceTest, PrepareFailuresLeaveTheServiceIdleAndHoldNothing)
{
    auto service = makeService();
    // Caught by hand because both the kind and the reason are checked. ADD_FAILURE is reached only
    // when prepare does not throw.
    try {
        prepare(service);
        ADD_FAILURE() << "prepare without a model folder";
    } catch (const ASRServiceError& error) {
        EXPECT_EQ(error.kind(), ASRServiceError::Kind::modelUnavailable);
        EXPECT_EQ(error.reason(), "Parakeet model directory not found at: " + fixture.modelFolder().string());
    }
    EXPECT_FALSE(isReady(service));

    // With false the model file is left out, so the failure now comes from loading and no longer
    // from the missing directory. The engine's message is appended to the service's own prefix.
    fixture.writeModel(false);
    try {
        prepare(service);
        ADD_FAILURE() << "prepare without the model file";
    } catch (const ASRServiceError& error) {
        EXPECT_EQ(error.kind(), ASRServiceError::Kind::modelLoadFailed);
        EXPECT_EQ(error.reason(), "Parakeet model load failed: The test model file is missing.");
    }

    fixture.writeModel();
    fixture.engine->failInitialization(true);
    EXPECT_THROW_CASE(prepare(service), ASRServiceError, kind(), ASRServiceError::Kind::modelLoadFailed);
    EXPECT_EQ(fixture.leasesHeld(scheduler), 0) << "the lease goes back when the manager cannot start";
    EXPECT_FALSE(isReady(service));

    fixture.engine->failInitialization(false);
    prepare(service);
    EXPECT_TRUE(isReady(service)) << "a later prepare tries again";
    // After three failed attempts the same service holds exactly one lease, so none of them left
    // one behind.
    EXPECT_EQ(fixture.leasesHeld(scheduler), 1);
}

TEST_F(ParakeetServiceTest, StartOutsideReadyAndTeardown)
{
    auto service = makeService();
    EXPECT_EQ(service->providerName(), "ParakeetService");
    // Offers a fresh stream and expects a refusal. It is used before prepare and again while
    // another pass is running, and both cases give the same kind of error.
    auto startRefused = [this](const std::shared_ptr<ParakeetService>& s) {
        auto [stream, continuation] = platform::AsyncStream<VADAudioChunk>::makeStream();
        EXPECT_THROW_CASE(orvek::testing::startPass(scheduler, s, std::move(stream)), ASRServiceError, kind(),
            ASRServiceError::Kind::notReady);
    };
    startRefused(service);
    // Stopping a service that was never prepared must not throw.
    orvek::testing::runActorMember<void>(scheduler, service, [](ParakeetService& s) { return s.stopStreaming(); });

    fixture.writeModel();
    prepare(service);
    // A pass is running (its chunk stream stays open): a second start is refused.
    auto [stream, continuation] = platform::AsyncStream<VADAudioChunk>::makeStream();
    auto results = orvek::testing::startPass(scheduler, service, std::move(stream));
    startRefused(service);
    // A service with a running pass still reports ready, so isReady alone does not tell whether a
    // start will be accepted.
    EXPECT_TRUE(isReady(service));

    // The pass gets a chunk and the end of its input, but nobody reads its results. Teardown has
    // to complete all the same and give back the manager and the lease.
    continuation.yield(wordChunk(0));
    continuation.finish();
    orvek::testing::runActorMember<void>(scheduler, service, [](ParakeetService& s) { return s.teardown(); });
    EXPECT_FALSE(isReady(service));
    EXPECT_EQ(fixture.engine->cleanups(), 1);
    EXPECT_EQ(fixture.leasesHeld(scheduler), 0);
    // Starts as true, so the callback has to run and clear it.
    bool hasLease = true;
    orvek::testing::runOnActor(scheduler, service, [&](ParakeetService& s) { hasLease = s.modelLease().has_value(); });
    EXPECT_FALSE(hasLease);
}
