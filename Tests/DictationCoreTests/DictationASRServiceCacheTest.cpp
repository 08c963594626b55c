/*
 * Runs the cache that lends one speech recogniser to one borrower at a time, on a virtual clock,
 * and checks who gets a lease and what stays loaded afterwards. The cache's factory builds fake
 * recognisers numbered in order of creation, which write their preparations and teardowns into a
 * shared journal, so an expected event list proves both the order and the number of loads. Fixture
 * helpers start borrowers and prewarms as tasks; a test then moves the scheduler, and only after
 * that reads a task's result. The state behind the cache is read through a snapshot taken on its
 * actor.
 */
#include "DictationCore/Speech/DictationASRServiceCache.h"

#include "ActorTestCalls.h"
#include "DictationCore/Speech/ASRServiceError.h"
#include "Platform/Async/AsyncStream.h"
#include "Platform/Async/Sleep.h"
#include "Platform/Async/TestScheduler.h"
#include "Platform/Core/CancellationError.h"
#include "TestSupport/ExpectError.h"

#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace orvek;
using namespace std::chrono_literals;
using platform::Awaitable;
using platform::Task;
using Lease = DictationASRServiceLease;
using CacheKey = DictationASRServiceCache::CacheKey;

namespace {

// What the test recognisers did, in order ("prepare parakeet#1", "teardown parakeet#1").
struct Journal {
    std::vector<std::string> events;
    // Read after the one-second sleep, so a test must leave it set until the preparation has
    // ended.
    bool failPrepare = false;
    // Supplies the number after "#". It counts across providers, so a whisper recogniser made
    // after a parakeet one is "whisper#2".
    int made = 0;
};

// A recogniser whose preparation takes one second of virtual time.
class TestRecognizer final : public ASRService {
public:
    TestRecognizer(std::string name, std::shared_ptr<Journal> journal)
        : m_name(std::move(name))
        , m_journal(std::move(journal))
    {
    }

    const std::string& providerName() const override { return m_name; }
    Awaitable<bool> isReady() override { co_return m_ready; }
    Awaitable<void> prepare() override
    {
        // A ready recogniser returns without a journal entry, so the journal counts real loads and
        // not calls.
        if (m_ready)
            co_return;
        // Written before the sleep, so a preparation that fails later still shows up in the
        // journal.
        m_journal->events.push_back("prepare " + m_name);
        co_await platform::sleep(platform::ClockKind::uptime, 1s);
        if (m_journal->failPrepare)
            throw ASRServiceError::modelLoadFailed("test");
        m_ready = true;
    }
    Awaitable<platform::AsyncStream<TranscriptionResult>> startStreaming(platform::AsyncStream<VADAudioChunk>, ASRStreamingOptions) override
    {
        throw ASRServiceError::notReady();
    }
    Awaitable<void> stopStreaming() override { co_return; }
    Awaitable<void> teardown() override
    {
        // Recorded even if the recogniser never became ready, which lets a test see the cleanup
        // after a failed preparation.
        m_journal->events.push_back("teardown " + m_name);
        m_ready = false;
        co_return;
    }
    // The recogniser lost its model (as after a teardown by someone else).
    void makeStale() { m_ready = false; }

private:
    std::string m_name;
    std::shared_ptr<Journal> m_journal;
    bool m_ready = false;
};

class DictationASRServiceCacheTest : public ::testing::Test {
protected:
    // Starts a borrower without moving time, so a test can release, cancel or start another one in
    // between. The task's result is the lease, or nullopt for a refused provider; a timeout,
    // failed load or cancellation is thrown from result().
    Task<std::optional<Lease>> startAcquire(std::string provider = "parakeet", std::optional<std::string> model = std::nullopt)
    {
        // The task holds its own reference to the cache and copies of the arguments, so it does
        // not depend on the fixture's members or on the caller's strings.
        return Task<std::optional<Lease>>::spawn(platform::mainExecutor(), [cache = cache, provider, model]() -> Awaitable<std::optional<Lease>> {
            auto call = [provider, model](DictationASRServiceCache& c) { return c.acquire(provider, model); };
            co_return co_await platform::enter(cache, call);
        });
    }
    // Acquires and lets the preparation (1 s) finish.
    std::optional<Lease> acquire(std::string provider = "parakeet", std::optional<std::string> model = std::nullopt)
    {
        auto task = startAcquire(provider, model);
        // Matches the sleep in TestRecognizer::prepare. With a recogniser already cached, the
        // second passes without a load.
        scheduler.advance(1s);
        return task.result();
    }
    Task<bool> startPrewarm(std::string provider = "parakeet")
    {
        return Task<bool>::spawn(platform::mainExecutor(), [cache = cache, provider]() -> Awaitable<bool> {
            auto call = [provider](DictationASRServiceCache& c) { return c.prewarm(provider, std::nullopt); };
            co_return co_await platform::enter(cache, call);
        });
    }
    void release(std::optional<Lease> lease)
    {
        orvek::testing::runActorMember<void>(scheduler, cache, [lease](DictationASRServiceCache& c) { return c.release(lease); });
    }
    // The three values are read in one visit to the actor, so they describe the same moment.
    struct Snapshot {
        bool claimed = false;
        bool pending = false;
        std::shared_ptr<ASRService> cached;
    };
    Snapshot snapshot()
    {
        Snapshot s;
        orvek::testing::runOnActor(scheduler, cache, [&](DictationASRServiceCache& c) {
            s = { c.isLeaseClaimed(), c.hasPendingLoad(), c.cachedService() };
        });
        return s;
    }

    platform::TestScheduler scheduler;
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    // Must stay below the journal: members are initialised in the order of declaration, and the
    // factory copies the journal pointer here.
    std::shared_ptr<DictationASRServiceCache> cache = std::make_shared<DictationASRServiceCache>(
        [journal = journal](const std::string& provider, const std::optional<std::string>&) -> std::shared_ptr<ASRService> {
            return std::make_shared<TestRecognizer>(provider + "#" + std::to_string(++journal->made), journal);
        });
};

} // namespace

TEST(DictationASRServiceCacheKeyTest, AcceptedProvidersAndModels)
{
    // A case without a description is one that make() must refuse. Provider names match in any
    // letter case but are not trimmed; whisper model names must match exactly, and parakeet
    // ignores the model.
    struct Case {
        const char* provider;
        std::optional<std::string> model;
        std::optional<std::string> description;
    };
    const Case cases[] = {
        { "parakeet", std::nullopt, "parakeet" },
        { "PaRaKeEt", "ggml-small-q8_0.bin", "parakeet" },
        { "whisper", std::nullopt, "whisper:ggml-small-q8_0.bin" },
        { "Whisper", "ggml-small-q5_1.bin", "whisper:ggml-small-q5_1.bin" },
        { "WHISPER", "ggml-large-v3-turbo-q5_0.bin", "whisper:ggml-large-v3-turbo-q5_0.bin" },
        { "whisper", "GGML-SMALL-Q8_0.BIN", std::nullopt },
        { "whisper", "ggml-tiny.bin", std::nullopt },
        { " parakeet", std::nullopt, std::nullopt },
        { "", std::nullopt, std::nullopt },
        { "siri", std::nullopt, std::nullopt },
    };
    for (const auto& c : cases) {
        auto key = CacheKey::make(c.provider, c.model);
        EXPECT_EQ(key ? std::optional(key->description()) : std::nullopt, c.description) << c.provider;
    }
    // Since parakeet drops the model, even an unknown one such as "x" gives the same key, so it
    // cannot cause a reload.
    EXPECT_EQ(CacheKey::make("parakeet", "x"), CacheKey::make("PARAKEET", std::nullopt));
}

TEST_F(DictationASRServiceCacheTest, SequentialBorrowersShareOnePreparedRecogniser)
{
    auto first = acquire();
    ASSERT_TRUE(first);
    release(first);
    auto second = acquire();
    ASSERT_TRUE(second);
    // The service is shared but each loan has its own id, which is how a late release of an old
    // lease can be told from the current one.
    EXPECT_NE(first->id, second->id);
    EXPECT_EQ(first->service, second->service);
    EXPECT_EQ(journal->events, (std::vector<std::string> { "prepare parakeet#1" }));
    // The second lease is still held here and only one second passes, so the refusal must come
    // without waiting for the holder.
    EXPECT_FALSE(acquire("siri")) << "an unknown provider gets no lease";
    EXPECT_TRUE(snapshot().claimed) << "and leaves the held lease alone";
}

TEST_F(DictationASRServiceCacheTest, AWaitingBorrowerProceedsAfterTheReleaseOrTimesOut)
{
    auto first = acquire();
    auto waiting = startAcquire();
    scheduler.advance(5s);
    EXPECT_FALSE(waiting.isFinished());
    release(first);
    scheduler.advance(10ms);
    ASSERT_TRUE(waiting.isFinished()) << "one poll after the release";
    EXPECT_EQ(waiting.result()->service, first->service);

    // Nobody gives the lease back: the borrower stops after 30 s instead of waiting for ever.
    auto stuck = startAcquire();
    // 29990 ms plus the 10 ms below make exactly 30 s, which pins the timeout to within one poll.
    scheduler.advance(29990ms);
    EXPECT_FALSE(stuck.isFinished());
    scheduler.advance(10ms);
    ASSERT_TRUE(stuck.isFinished());
    try {
        stuck.result();
        ADD_FAILURE() << "the wait did not time out";
    } catch (const ASRServiceError& error) {
        EXPECT_EQ(error.kind(), ASRServiceError::Kind::modelUnavailable);
        EXPECT_EQ(error.reason(), "the speech recogniser is still in use");
    }
    EXPECT_TRUE(snapshot().claimed) << "the holder keeps its lease";
}

TEST_F(DictationASRServiceCacheTest, PrewarmPreparesOnceAndDeclinesWhileLeased)
{
    auto prewarm = startPrewarm();
    auto borrower = startAcquire(); // joins the preparation in flight
    // One second serves both tasks. A load of the borrower's own would add a second "prepare"
    // entry.
    scheduler.advance(1s);
    EXPECT_TRUE(prewarm.result());
    auto lease = borrower.result();
    ASSERT_TRUE(lease);
    EXPECT_EQ(journal->events, (std::vector<std::string> { "prepare parakeet#1" }));

    auto declined = startPrewarm("whisper");
    scheduler.advance(1s);
    EXPECT_FALSE(declined.result());
    EXPECT_EQ(journal->made, 1) << "nothing loaded while leased";
    EXPECT_EQ(snapshot().cached, lease->service);

    auto rejected = startPrewarm("siri");
    scheduler.runUntilIdle();
    EXPECT_FALSE(rejected.result());
}

TEST_F(DictationASRServiceCacheTest, AnotherKeyOrAStaleRecogniserIsReplacedAfterItsTeardown)
{
    // The lease goes back before another key is asked for; otherwise the whisper borrower would
    // wait for it.
    release(acquire());
    release(acquire("whisper"));
    // The old recogniser is torn down before the new one prepares, so two models are not loaded
    // side by side.
    EXPECT_EQ(journal->events,
        (std::vector<std::string> { "prepare parakeet#1", "teardown parakeet#1", "prepare whisper#2" }));

    auto lease = acquire("whisper");
    // The cast holds because the fixture's factory builds nothing but TestRecognizer. The change
    // runs on the recogniser's own actor, like its other state.
    orvek::testing::runOnActor(scheduler, std::static_pointer_cast<TestRecognizer>(lease->service),
        [](TestRecognizer& r) { r.makeStale(); });
    release(lease);
    journal->events.clear();
    auto fresh = acquire("whisper");
    EXPECT_NE(fresh->service, lease->service);
    EXPECT_EQ(journal->events, (std::vector<std::string> { "teardown whisper#2", "prepare whisper#3" }));
}

TEST_F(DictationASRServiceCacheTest, AFailingPreparationLeavesNothingBehind)
{
    journal->failPrepare = true;
    auto task = startAcquire();
    scheduler.advance(1s);
    EXPECT_THROW_CASE(task.result(), ASRServiceError, kind(), ASRServiceError::Kind::modelLoadFailed);
    auto after = snapshot();
    EXPECT_FALSE(after.claimed);
    EXPECT_FALSE(after.pending);
    EXPECT_FALSE(after.cached);
    // The half-prepared recogniser is still torn down, although it never became ready.
    EXPECT_EQ(journal->events, (std::vector<std::string> { "prepare parakeet#1", "teardown parakeet#1" }));

    journal->failPrepare = false;
    EXPECT_TRUE(acquire()) << "the next acquire tries again";
}

TEST_F(DictationASRServiceCacheTest, CancellationStopsTheBorrowerButNotThePreparation)
{
    // While preparing: the preparation runs on and is cached; the claim goes back.
    auto preparing = startAcquire();
    // Brings the borrower into the preparation first, so that the cancel meets a load already
    // under way.
    scheduler.runUntilIdle();
    preparing.cancel();
    scheduler.advance(1s);
    EXPECT_THROW(preparing.result(), platform::CancellationError);
    auto after = snapshot();
    EXPECT_FALSE(after.claimed);
    ASSERT_TRUE(after.cached);

    // While waiting for a held lease: stops at once.
    auto held = acquire();
    EXPECT_EQ(held->service, after.cached) << "no second preparation";
    auto waiting = startAcquire();
    scheduler.advance(50ms);
    waiting.cancel();
    // The clock is not advanced after the cancel, so the waiter must wake from the cancellation
    // itself and not from its next poll.
    scheduler.runUntilIdle();
    ASSERT_TRUE(waiting.isFinished());
    EXPECT_THROW(waiting.result(), platform::CancellationError);
    EXPECT_TRUE(snapshot().claimed) << "the holder keeps its lease";
    EXPECT_EQ(journal->events, (std::vector<std::string> { "prepare parakeet#1" }));
}

TEST_F(DictationASRServiceCacheTest, ReleaseTwiceAndUnload)
{
    auto first = acquire();
    release(first);
    auto second = acquire();
    release(first); // stale: changes nothing
    EXPECT_TRUE(snapshot().claimed);
    // A held lease makes unloadIfIdle return false and keep the recogniser.
    EXPECT_FALSE(orvek::testing::runActorMember<bool>(scheduler, cache, [](DictationASRServiceCache& c) { return c.unloadIfIdle(); }));
    release(second);
    release(second);
    release(std::nullopt);
    EXPECT_EQ(snapshot().cached, second->service) << "the recogniser stays cached";
    EXPECT_EQ(journal->events, (std::vector<std::string> { "prepare parakeet#1" }));

    EXPECT_TRUE(orvek::testing::runActorMember<bool>(scheduler, cache, [](DictationASRServiceCache& c) { return c.unloadIfIdle(); }));
    EXPECT_FALSE(snapshot().cached);
    EXPECT_EQ(journal->events.back(), "teardown parakeet#1");
    // True means that nothing is loaded any more, not that this call unloaded something.
    EXPECT_TRUE(orvek::testing::runActorMember<bool>(scheduler, cache, [](DictationASRServiceCache& c) { return c.unloadIfIdle(); }))
        << "nothing cached";
}
