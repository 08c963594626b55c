/*
 * Exercises the pump that moves captured audio blocks from a stream into a spool while the runner
 * measures them. A test builds a runner with recording callbacks, attaches a fresh stream and
 * spool, yields blocks and then lets the scheduler run. Results are read from the callback lists,
 * the runner's logged events, its internal state through Access, and the spool itself. The cases
 * cover calibration, speech detection, the owner's callback, failures, cancellation and a runner
 * that goes away early.
 */
#include "DictationCore/Runner/DictationRunner.h"

#include "DictationCore/Capture/DictationCapturedAudioSpoolError.h"
#include "DictationRunnerTestSupport.h"
#include "TestSupport/ExpectError.h"

#include <gtest/gtest.h>

using namespace orvek;
using namespace std::chrono_literals;
using orvek::testing::runActorMember;
using platform::Awaitable;
using platform::Task;

namespace {

using Samples = platform::AsyncStream<CapturedAudioSamples>;
using SpoolError = DictationCapturedAudioSpoolError;

// Builds a mono block. The level is written both into normalizedRMS and into every sample, so the
// tests can choose the measured loudness directly.
CapturedAudioSamples pumpBlock(float level, std::int64_t frames = 16)
{
    CapturedAudioSamples samples;
    samples.sampleRate = 16000;
    samples.channelCount = 1;
    samples.frameCount = frames;
    samples.normalizedRMS = level;
    samples.planarSamples.assign(static_cast<std::size_t>(frames), level);
    return samples;
}

// Size of a default pumpBlock(): 16 mono frames of one float each, which is 64 bytes with a
// four-byte float.
constexpr std::uint64_t blockBytes = 16 * sizeof(float);

// Wraps the plain count in an Awaitable so that spooled() can read it through an actor call.
Awaitable<std::size_t> recordCount(DictationCapturedAudioSpool& spool)
{
    co_return spool.recordCount();
}

// Adds the pump's inputs and recorded outputs to the runner fixture. The stream continuation and
// the spool always belong to the latest attachPump() call.
class DictationRunnerCapturePumpTest : public orvek::testing::DictationRunnerFixture {
public:
    struct Rms {
        float level;
        float threshold;
    };

    std::shared_ptr<Runner> makePumpRunner(Runner::OnCapturedAudio onCapturedAudio = {})
    {
        return makeRunner([this, onCapturedAudio](Runner::Arguments& arguments) {
            // The callbacks capture the shared lists, not the fixture. When no owner callback is
            // given, blocks are spooled and measured as they arrive.
            arguments.onRms = [calls = rmsCalls](float level, float threshold) { calls->push_back({ level, threshold }); };
            arguments.onCapturedAudio = onCapturedAudio;
            arguments.onFatalAudioFailure = [failures = fatalFailures](std::string message) { failures->push_back(message); };
        });
    }
    // A fresh sample stream and spool with the pump attached, as the start attaches it.
    void attachPump(const std::shared_ptr<Runner>& runner, std::uint64_t maximumBytes = Runner::spoolMaximumBytes)
    {
        // Unbounded, so a test can yield a whole burst before the pump has run and still have
        // every block counted.
        auto [stream, continuation] = Samples::makeStream(platform::AsyncStreamBuffering::unbounded());
        samples.emplace(continuation);
        spool = DictationCapturedAudioSpool::create("trace", maximumBytes, temp.path());
        auto shared = std::make_shared<Samples>(std::move(stream));
        // The pump gets the stream for itself, while the spool is shared so that tests can replay
        // it, append to it or inspect its file.
        withRunner(runner, [&](Runner& r) { Access::startCaptureSpoolPump(r, std::move(*shared), spool); });
    }
    Task<void> pumpTask(const std::shared_ptr<Runner>& runner)
    {
        Task<void> task;
        // Dereferences the stored task, so a pump must have been attached first. The returned
        // handle stays usable after the runner is gone.
        withRunner(runner, [&](Runner& r) { task = *Access::capturePumpTask(r); });
        return task;
    }
    std::size_t spooled() { return runActorMember<std::size_t>(scheduler, spool, [](auto& s) { return recordCount(s); }); }
    // A further append fails once the pump closed the producer side: producerAlreadyFinished, or
    // the failure the spool stored first.
    void expectProducerFinished(SpoolError::Kind expected = SpoolError::Kind::producerAlreadyFinished)
    {
        // The append itself is the probe: it has to throw, and the kind of error tells why the
        // spool no longer accepts blocks.
        auto late = pumpBlock(0);
        EXPECT_THROW_CASE(runActorMember<void>(scheduler, spool, [late](auto& s) { return s.append(late); }), SpoolError,
            kind(), expected);
    }

    std::optional<Samples::Continuation> samples;
    std::shared_ptr<DictationCapturedAudioSpool> spool;
    std::shared_ptr<std::vector<Rms>> rmsCalls = std::make_shared<std::vector<Rms>>();
    std::shared_ptr<std::vector<std::string>> fatalFailures = std::make_shared<std::vector<std::string>>();
};

TEST_F(DictationRunnerCapturePumpTest, TheThresholdIsCalibratedOnceFromTheFirstThirtyBlocks)
{
    struct Row {
        const char* name;
        int count;
        float level;
        float threshold;
    };
    // The expected values match the measured level plus 0.1, capped at 0.35: 0 gives 0.1, 0.15
    // gives 0.25, and 0.3 would give 0.4 but is cut to 0.35. With 29 blocks there is no
    // calibration and the starting value of 0.35 stays.
    for (const auto& row : { Row { "fewer than 30 blocks", 29, 0.0f, 0.35f }, Row { "30 quiet blocks", 30, 0.0f, 0.1f },
             Row { "30 blocks at 0.15", 30, 0.15f, 0.25f }, Row { "30 blocks at 0.3: capped", 30, 0.3f, 0.35f } }) {
        SCOPED_TRACE(row.name);
        rmsCalls->clear();
        auto runner = makePumpRunner();
        attachPump(runner);
        for (int i = 0; i < row.count; ++i)
            samples->yield(pumpBlock(row.level));
        // A loud block after the calibration changes nothing.
        if (row.count == 30)
            samples->yield(pumpBlock(0.9f));
        samples->finish();
        scheduler.runUntilIdle();
        ASSERT_TRUE(pumpTask(runner).isFinished());
        withRunner(runner, [&](Runner& r) { EXPECT_NEAR(Access::speakingThreshold(r), row.threshold, 1e-6f); });
        // The rows with 30 blocks add the loud one, which makes 31 callbacks. The short row has
        // 29.
        ASSERT_EQ(rmsCalls->size(), static_cast<std::size_t>(row.count == 30 ? 31 : row.count));
        for (std::size_t i = 0; i < rmsCalls->size(); ++i) {
            SCOPED_TRACE(i);
            // Index 29 is the thirtieth block. Its callback already carries the new threshold, so
            // calibration has to happen before that block is reported.
            EXPECT_NEAR((*rmsCalls)[i].threshold, i < 29 ? 0.35f : row.threshold, 1e-6f);
        }
        auto finished = runnerEvents("capture_spool_pump_finished");
        ASSERT_EQ(finished.size(), 1u);
        EXPECT_EQ(finished.front().level, "info");
        // The field counts blocks, not single audio samples: 31 blocks give "31", and 31 times 64
        // makes a byteCount of 1984.
        EXPECT_EQ(finished.front().fields.at("sampleCount"), std::to_string(rmsCalls->size()));
        EXPECT_EQ(finished.front().fields.at("byteCount"), std::to_string(rmsCalls->size() * blockBytes));
        EXPECT_EQ(finished.front().fields.at("terminalFailure"), "none");
        expectProducerFinished();
        // The next row again expects exactly one finished event, so the events of this one have to
        // go.
        events->clear();
    }
}

TEST_F(DictationRunnerCapturePumpTest, TheFirstBlockAboveTheSpeechLevelCancelsTheNoSpeechTimerBeforeOrAfterTheCommit)
{
    // Speech can be heard before the start is committed as well as after it, and the timer has to
    // be cancelled in both cases.
    for (bool committed : { false, true }) {
        SCOPED_TRACE(committed ? "committed" : "not committed yet");
        *noSpeechCount = 0;
        auto runner = makePumpRunner();
        withRunner(runner, [&](Runner& r) {
            Access::isRunning(r) = committed;
            Access::startMicSilenceTimer(r);
        });
        attachPump(runner);
        // Sits exactly on the limit. The comparison is strict, so the timer must survive this
        // block, while 0.0201 below is enough to end it.
        samples->yield(pumpBlock(0.02f));
        scheduler.advance(1s);
        withRunner(runner, [](Runner& r) {
            EXPECT_FALSE(Access::hasDetectedSpeech(r)) << "exactly 0.02 is not speech";
            EXPECT_TRUE(Access::silenceTask(r).has_value());
        });
        samples->yield(pumpBlock(0.0201f));
        scheduler.advance(1s);
        withRunner(runner, [](Runner& r) {
            EXPECT_TRUE(Access::hasDetectedSpeech(r));
            EXPECT_FALSE(Access::silenceTask(r).has_value());
        });
        // Checks the count over a long stretch of time as well, since an empty silenceTask alone
        // would not show that the timer's work was stopped.
        scheduler.advance(20s);
        EXPECT_EQ(*noSpeechCount, 0);
        samples->finish();
        scheduler.runUntilIdle();
        EXPECT_TRUE(pumpTask(runner).isFinished());
    }
}

TEST_F(DictationRunnerCapturePumpTest, TheOwnerSeesEachBlockFirstAndItsAnswerIsSpooledAndMeasured)
{
    auto seen = std::make_shared<std::vector<float>>();
    // The answer differs from the input in level and in length, 8 frames instead of 16, so the
    // checks below can tell which of the two blocks was used.
    auto runner = makePumpRunner([seen](CapturedAudioSamples samples) -> Awaitable<CapturedAudioSamples> {
        seen->push_back(samples.normalizedRMS);
        co_return pumpBlock(samples.normalizedRMS + 0.5f, 8);
    });
    attachPump(runner);
    samples->yield(pumpBlock(0.1f));
    samples->yield(pumpBlock(0.2f));
    samples->finish();
    scheduler.runUntilIdle();
    EXPECT_EQ(*seen, (std::vector<float> { 0.1f, 0.2f }));
    ASSERT_EQ(rmsCalls->size(), 2u);
    // The owner saw 0.1 and answered with 0.6, and the answer is what gets measured.
    EXPECT_FLOAT_EQ((*rmsCalls)[0].level, 0.6f);
    EXPECT_FLOAT_EQ((*rmsCalls)[1].level, 0.7f);
    // Two answers of 8 floats make 64 bytes. The blocks as captured would have made 128.
    EXPECT_EQ(runnerEvents("capture_spool_pump_finished").front().fields.at("byteCount"), std::to_string(2 * 8 * sizeof(float)));
}

TEST_F(DictationRunnerCapturePumpTest, AFailingBlockFinishesTheProducerAndIsReportedWithItsText)
{
    struct Row {
        const char* name;
        bool ownerThrows;
        std::string error;
    };
    // The quota is four blocks, 256 bytes, all in use when a fifth block of 64 bytes arrives. The
    // expected text comes from the same factory, so its wording is not repeated here.
    const auto quota = SpoolError::quotaExceeded(4 * blockBytes, 4 * blockBytes, blockBytes);
    for (const auto& row : { Row { "owner callback throws", true, "owner refused block 5" },
             Row { "spool full", false, quota.what() } }) {
        SCOPED_TRACE(row.name);
        events->clear();
        auto count = std::make_shared<int>(0);
        Runner::OnCapturedAudio owner;
        if (row.ownerThrows)
            owner = [count](CapturedAudioSamples samples) -> Awaitable<CapturedAudioSamples> {
                // The first four blocks pass through unchanged and the fifth call throws, so both
                // rows fail at the same block.
                if (++*count == 5)
                    throw std::runtime_error("owner refused block 5");
                co_return samples;
            };
        auto runner = makePumpRunner(owner);
        // Only the second row gets the small spool. In the first, the owner's exception must be
        // the only cause of failure.
        attachPump(runner, row.ownerThrows ? Runner::spoolMaximumBytes : 4 * blockBytes);
        // The sixth block is there to show that nothing more is spooled after the failure: the
        // count stays at four.
        for (int i = 0; i < 6; ++i)
            samples->yield(pumpBlock(0.01f));
        scheduler.runUntilIdle();
        ASSERT_TRUE(pumpTask(runner).isFinished());
        EXPECT_EQ(spooled(), 4u);
        // The spool stores its own quota error and repeats it on later appends. An exception from
        // the owner is unknown to the spool, so there a late append only learns that the producer
        // has finished.
        expectProducerFinished(row.ownerThrows ? SpoolError::Kind::producerAlreadyFinished : SpoolError::Kind::quotaExceeded);
        auto failed = runnerEvents("capture_spool_failed");
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_EQ(failed.front().level, "fault");
        EXPECT_EQ(failed.front().fields.at("error"), row.error);
        // A failed pump logs the failure in place of the finished event, not in addition to it.
        EXPECT_TRUE(runnerEvents("capture_spool_pump_finished").empty());
        withRunner(runner, [&](Runner& r) {
            EXPECT_EQ(Access::pipelineActivationError(r), row.error);
            EXPECT_TRUE(Access::captureDataLossDetected(r));
        });
        EXPECT_TRUE(fatalFailures->empty()) << "before the commit the failure is only recorded";
    }
}

TEST_F(DictationRunnerCapturePumpTest, AFailureWhileRecordingEndsTheSessionAndWhileDiscardingIsIgnored)
{
    for (bool discarding : { false, true }) {
        SCOPED_TRACE(discarding ? "discarding" : "recording");
        events->clear();
        fatalFailures->clear();
        auto runner = makePumpRunner([](CapturedAudioSamples) -> Awaitable<CapturedAudioSamples> {
            throw std::runtime_error("owner failed");
            // Unreachable, but needed to make the lambda a coroutine that throws when it runs.
            co_return pumpBlock(0);
        });
        withRunner(runner, [&](Runner& r) {
            // Marks the session as committed, which is what turns a pump failure into a fatal one.
            Access::isRunning(r) = true;
            Access::discardDeferredPipeline(r) = discarding;
        });
        attachPump(runner);
        samples->yield(pumpBlock(0.01f));
        // Leaves time for the teardown that follows the failure, not just for the pump.
        scheduler.advance(10s);
        EXPECT_EQ(runnerEvents("capture_spool_failed").size(), discarding ? 0u : 1u);
        withRunner(runner, [&](Runner& r) {
            EXPECT_EQ(Access::captureDataLossDetected(r), !discarding);
            // While discarding, the failure changes nothing and the runner stays running.
            // Otherwise the teardown has cleared the flag.
            EXPECT_EQ(Access::isRunning(r), discarding);
            EXPECT_EQ(Access::fatalAudioFailureOccurred(r), !discarding);
            if (!discarding) {
                EXPECT_FALSE(Access::holdsAnything(r)) << "the fatal teardown ran";
            }
        });
        EXPECT_EQ(*fatalFailures, discarding ? std::vector<std::string> {} : std::vector<std::string> { "owner failed" });
    }
}

TEST_F(DictationRunnerCapturePumpTest, ACancelledPumpLeavesTheProducerFinishedSoTheReplayEnds)
{
    auto runner = makePumpRunner();
    attachPump(runner);
    auto replayed = std::make_shared<std::size_t>(0);
    // Reads the spool while it is still being written. The loop can only end once the producer
    // side is finished.
    auto replay = Task<void>::spawn(platform::mainExecutor(), [spool = spool, replayed]() -> Awaitable<void> {
        auto stream = co_await platform::enter(spool, [](DictationCapturedAudioSpool& s) { return s.replayStream(); });
        while (co_await stream.next())
            ++*replayed;
    });
    for (int i = 0; i < 3; ++i)
        samples->yield(pumpBlock(0.01f));
    scheduler.runUntilIdle();
    // All three blocks are in, yet the replay is still waiting for more, so its end below must
    // come from the cancelled pump.
    ASSERT_FALSE(replay.isFinished());
    // The sample stream is never finished in this test, which leaves the cancellation as the only
    // way for the pump to end.
    pumpTask(runner).cancel();
    scheduler.runUntilIdle();
    EXPECT_TRUE(pumpTask(runner).isFinished());
    ASSERT_TRUE(replay.isFinished());
    EXPECT_EQ(*replayed, 3u);
    // The cancelled wait counts as the end of the stream.
    ASSERT_EQ(runnerEvents("capture_spool_pump_finished").size(), 1u);
    EXPECT_EQ(runnerEvents("capture_spool_pump_finished").front().fields.at("sampleCount"), "3");
    EXPECT_TRUE(runnerEvents("capture_spool_failed").empty());
}

TEST_F(DictationRunnerCapturePumpTest, AfterTheRunnerIsReleasedTheCurrentBlockIsSpooledWithoutCallingTheRunner)
{
    auto owner = std::make_shared<int>(0);
    auto runner = makePumpRunner([owner](CapturedAudioSamples samples) -> Awaitable<CapturedAudioSamples> {
        ++*owner;
        // Keeps the block inside the owner's callback long enough for the runner to be released in
        // the meantime.
        co_await platform::sleep(platform::ClockKind::continuous, 1s);
        co_return samples;
    });
    attachPump(runner);
    // Has to be fetched now, because reading it needs the runner that is released below.
    auto pump = pumpTask(runner);
    samples->yield(pumpBlock(0.5f));
    scheduler.advance(100ms);
    ASSERT_EQ(*owner, 1) << "the owner holds the block";
    runner.reset();
    // Arrives after the release and must not be taken up. Only the block the owner was already
    // holding ends in the spool, hence the count of one.
    samples->yield(pumpBlock(0.5f));
    // Covers what is left of the owner's one-second sleep.
    scheduler.advance(2s);
    ASSERT_TRUE(pump.isFinished());
    EXPECT_EQ(spooled(), 1u);
    expectProducerFinished();
    EXPECT_EQ(*owner, 1);
    // The level callback and the finished event both go through the runner, so neither may appear
    // once it is gone, even though the block was stored.
    EXPECT_TRUE(rmsCalls->empty());
    EXPECT_TRUE(runnerEvents("capture_spool_pump_finished").empty());
}

TEST_F(DictationRunnerCapturePumpTest, AFailureTheSpoolStoredOnItsOwnIsReportedWhenTheStreamEnds)
{
    auto runner = makePumpRunner();
    attachPump(runner);
    samples->yield(pumpBlock(0.01f));
    // The block has to be in the file before the file is cut to zero bytes.
    scheduler.runUntilIdle();
    // The replay finds the file shorter than its index says.
    std::filesystem::resize_file(spool->storageFileURL(), 0);
    // Reading the missing block makes the spool record a failure that the pump had no part in. The
    // task's own result is not looked at, since the test is about what the pump reports.
    auto replay = Task<void>::spawn(platform::mainExecutor(), [spool = spool]() -> Awaitable<void> {
        auto stream = co_await platform::enter(spool, [](DictationCapturedAudioSpool& s) { return s.replayStream(); });
        while (co_await stream.next()) {
        }
    });
    scheduler.runUntilIdle();
    ASSERT_TRUE(replay.isFinished());
    // Every append succeeded, so the pump learns of the stored failure only when it closes up at
    // the end of the stream.
    samples->finish();
    scheduler.runUntilIdle();
    auto finished = runnerEvents("capture_spool_pump_finished");
    ASSERT_EQ(finished.size(), 1u);
    // The pump did reach the end, so it logs the finished event, but at the fault level and with
    // the failure named.
    EXPECT_EQ(finished.front().level, "fault");
    const auto failure = finished.front().fields.at("terminalFailure");
    EXPECT_NE(failure, "none");
    auto failed = runnerEvents("capture_spool_failed");
    ASSERT_EQ(failed.size(), 1u);
    // Both events must carry the same text. The wording is not pinned down, only that it is not
    // "none".
    EXPECT_EQ(failed.front().fields.at("error"), failure);
}

} // namespace
