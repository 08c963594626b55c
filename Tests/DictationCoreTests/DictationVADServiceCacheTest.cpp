/*
 * Checks how one voice-activity service is lent to one borrower at a time: waiting, timeout,
 * cancellation, reuse, replacement and recovery after a failed load. The helpers start work that
 * enters the cache actor, and nothing is observed until the test drives the scheduler, so each
 * check follows a runUntilIdle or advance step. Services built by the cache share the fixture's
 * engine, which makes its load count the evidence for whether a service was reused or rebuilt. A
 * test that expects loading to succeed has to write the model file first.
 */
#include "DictationCore/Speech/DictationVADServiceCache.h"

#include "ActorTestCalls.h"
#include "DictationCore/Speech/VADServiceError.h"
#include "Platform/Async/AsyncStream.h"
#include "Platform/Async/TestScheduler.h"
#include "Platform/Core/CancellationError.h"
#include "Platform/Speech/VoiceActivityTestEngine.h"
#include "SupportCore/OrvekApplicationSupport.h"
#include "TestSupport/ExpectError.h"
#include "TestSupport/TemporaryDirectory.h"

#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

using namespace orvek;
using namespace std::chrono_literals;
using platform::Awaitable;
using platform::Task;
using VADLease = DictationVADServiceLease;

namespace {

class DictationVADServiceCacheTest : public ::testing::Test {
protected:
    // Points model lookup at this test's own temporary folder, which holds no model until
    // writeModel runs.
    void SetUp() override { OrvekApplicationSupport::configureModels(temp.path() / "Models"); }

    void writeModel()
    {
        auto folder = temp.path() / "Models" / VADService::modelFolderName;
        std::filesystem::create_directories(folder);
        // The temporary stream closes at the end of this statement, so the file is complete before
        // any load starts.
        std::ofstream(folder / platform::VoiceActivityTestEngine::modelFileName) << "weights";
    }
    // Returns a task that may still be waiting; the caller drives the scheduler before reading its
    // result.
    Task<VADLease> startAcquire()
    {
        return Task<VADLease>::spawn(platform::mainExecutor(), [cache = cache]() -> Awaitable<VADLease> {
            co_return co_await platform::enter(cache, [](DictationVADServiceCache& c) { return c.acquire(); });
        });
    }
    // For a free lease only. While another borrower holds it, the task would still be waiting when
    // its result is read; use startAcquire and advance the clock instead.
    VADLease acquire()
    {
        auto task = startAcquire();
        scheduler.runUntilIdle();
        return task.result();
    }
    bool prewarm()
    {
        return orvek::testing::runActorMember<bool>(scheduler, cache, [](DictationVADServiceCache& c) { return c.prewarm(); });
    }
    void release(std::optional<VADLease> lease)
    {
        orvek::testing::runActorMember<void>(scheduler, cache, [lease](DictationVADServiceCache& c) { return c.release(lease); });
    }
    bool claimed()
    {
        bool result = false;
        orvek::testing::runOnActor(scheduler, cache, [&](DictationVADServiceCache& c) { result = c.isLeaseClaimed(); });
        return result;
    }

    platform::TestScheduler scheduler;
    orvek::testing::TemporaryDirectory temp;
    std::shared_ptr<platform::VoiceActivityTestEngine> engine = std::make_shared<platform::VoiceActivityTestEngine>();
    // The factory captures engine, so engine must stay declared above cache. Each call makes a new
    // service on the same engine, so loads add up across replacements.
    std::shared_ptr<DictationVADServiceCache> cache = std::make_shared<DictationVADServiceCache>(
        [engine = engine] { return std::make_shared<VADService>(VADServiceConfig::default_(), engine); });
};

} // namespace

TEST_F(DictationVADServiceCacheTest, BorrowersShareOneServiceOneAtATime)
{
    writeModel();
    auto first = acquire();
    auto waiting = startAcquire();
    scheduler.advance(1s);
    EXPECT_FALSE(waiting.isFinished());
    EXPECT_FALSE(prewarm()) << "declined while leased";
    release(first);
    scheduler.advance(10ms);
    ASSERT_TRUE(waiting.isFinished());
    auto second = waiting.result();
    // The id belongs to the loan, not the service: two loans differ in id yet share one service
    // and one load.
    EXPECT_NE(first.id, second.id);
    EXPECT_EQ(first.service, second.service);
    EXPECT_EQ(engine->loads(), 1);

    // Nobody gives the lease back: the borrower stops after 30 s.
    auto stuck = startAcquire();
    // The second lease is still held here. 29,990 ms leaves the borrower waiting and 10 ms more
    // makes exactly 30 s, which pins the limit from both sides.
    scheduler.advance(29990ms);
    EXPECT_FALSE(stuck.isFinished());
    scheduler.advance(10ms);
    ASSERT_TRUE(stuck.isFinished());
    try {
        stuck.result();
        ADD_FAILURE() << "the wait did not time out";
    } catch (const VADServiceError& error) {
        EXPECT_EQ(error.kind(), VADServiceError::Kind::modelUnavailable);
        EXPECT_STREQ(error.what(), VADServiceError::modelUnavailable("the voice-activity detector is still in use").what());
    }

    // Cancelled while waiting: stops at once; the holder keeps its lease.
    auto cancelled = startAcquire();
    // Lets the borrower get into its wait, so the cancellation hits a waiting task and not one
    // that has yet to start.
    scheduler.advance(20ms);
    cancelled.cancel();
    scheduler.runUntilIdle();
    EXPECT_THROW(cancelled.result(), platform::CancellationError);
    EXPECT_TRUE(claimed());
    release(second);
    // Returning the same lease twice must be harmless.
    release(second);
    EXPECT_FALSE(claimed());
}

TEST_F(DictationVADServiceCacheTest, PrewarmThenAcquireLoadsOnce)
{
    writeModel();
    // Not driven yet: the scheduler run inside acquire() below carries both requests, so they have
    // to share a single load.
    auto prewarming = Task<bool>::spawn(platform::mainExecutor(), [cache = cache]() -> Awaitable<bool> {
        co_return co_await platform::enter(cache, [](DictationVADServiceCache& c) { return c.prewarm(); });
    });
    auto lease = acquire();
    EXPECT_TRUE(prewarming.result());
    EXPECT_EQ(engine->loads(), 1);
    release(lease);
    EXPECT_EQ(acquire().service, lease.service) << "a ready service is reused";
    EXPECT_EQ(engine->loads(), 1);
}

TEST_F(DictationVADServiceCacheTest, AServiceStillStreamingIsReplacedNotTornDown)
{
    writeModel();
    auto lease = acquire();
    // The holder leaves a run going (its block stream never ends) and gives the lease back.
    auto [blocks, continuation] = platform::AsyncStream<CapturedAudioSamples>::makeStream();
    auto input = std::make_shared<platform::AsyncStream<CapturedAudioSamples>>(std::move(blocks));
    auto run = Task<void>::spawn(platform::mainExecutor(), [service = lease.service, input]() -> Awaitable<void> {
        // The stream is moved out through the shared pointer, so this callable can be used only
        // once.
        auto start = [input](VADService& s) { return s.filteredStream(std::move(*input), 0, false); };
        co_await platform::enter(service, start);
    });
    scheduler.runUntilIdle();
    // Returns because the task covers only starting the run; the run itself stays open until
    // continuation.finish().
    run.result();
    release(lease);

    // A teardown would wait for the run for ever; the replacement comes at once.
    auto fresh = acquire();
    EXPECT_NE(fresh.service, lease.service);
    // One load for the busy service plus one for its replacement.
    EXPECT_EQ(engine->loads(), 2);
    continuation.finish();
    scheduler.runUntilIdle();
}

TEST_F(DictationVADServiceCacheTest, AFailingPreparationLeavesTheLeaseFree)
{
    auto task = startAcquire();
    scheduler.runUntilIdle();
    EXPECT_THROW_CASE(task.result(), VADServiceError, kind(), VADServiceError::Kind::modelUnavailable);
    EXPECT_FALSE(claimed());
    EXPECT_FALSE(prewarm());
    // Starts as true so the check fails if the lambda never runs. Neither a load nor a service may
    // remain, or the retry below could pick up the failed attempt.
    bool pending = true;
    orvek::testing::runOnActor(scheduler, cache, [&](DictationVADServiceCache& c) { pending = c.hasPendingLoad() || c.cachedService(); });
    EXPECT_FALSE(pending);

    writeModel();
    EXPECT_TRUE(acquire().service) << "the next acquire tries again";
}
