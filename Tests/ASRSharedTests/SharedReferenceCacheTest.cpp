/*
 * Tests a reference-counted cache whose loads are finished by hand. An acquire runs as a task that
 * enters the cache with a loader; the loader parks a continuation, and the task stays unfinished
 * until the test resolves or fails it and runs the scheduler again. The order is therefore: start
 * the acquires, run until idle, complete the load, run until idle, read the results. The loader's
 * call count tells a cached value from a new load.
 */
#include "ASRShared/SharedReferenceCache.h"

#include "Platform/Async/Continuation.h"
#include "Platform/Async/Enter.h"
#include "Platform/Async/Executors.h"
#include "Platform/Async/TestScheduler.h"

#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace orvek;
using platform::Awaitable;
using platform::Task;

namespace {

using Cache = SharedReferenceCache<std::string, std::shared_ptr<int>>;

// A loader the test completes by hand: each call parks until resolve() or fail().
struct ControlledLoader {
    // Counts loads started, not acquires: a waiter that joins a running load leaves it unchanged.
    int calls = 0;
    std::vector<platform::Continuation<std::shared_ptr<int>>> waiting;

    Cache::Loader loader()
    {
        // Captures this object by pointer, so it must outlive the loads made with the returned
        // loader.
        return [this]() -> Awaitable<std::shared_ptr<int>> {
            ++calls;
            auto park = [this](platform::Continuation<std::shared_ptr<int>> c) { waiting.push_back(c); };
            co_return co_await platform::withContinuation<std::shared_ptr<int>>(park);
        };
    }
    void resolve(int value)
    {
        // Takes the whole list before resuming, so no continuation is resumed twice and one parked
        // during the loop waits for the next call.
        for (auto& c : std::exchange(waiting, {}))
            c.resume(std::make_shared<int>(value));
    }
    void fail()
    {
        for (auto& c : std::exchange(waiting, {}))
            c.resumeThrowing(std::runtime_error("model folder unreadable"));
    }
};

class SharedReferenceCacheTest : public ::testing::Test {
protected:
    // Only starts the task and leaves the scheduler to the caller, unlike release(), so that a
    // test can overlap several acquires.
    Task<Cache::Lease> acquire(const std::string& key)
    {
        auto cache = m_cache;
        auto load = loader.loader();
        return Task<Cache::Lease>::spawn(platform::mainExecutor(), [cache, key, load]() -> Awaitable<Cache::Lease> {
            auto call = [key, load](Cache& c) { return c.acquire(key, load); };
            co_return co_await platform::enter(cache, call);
        });
    }

    void release(const Cache::Lease& lease)
    {
        auto cache = m_cache;
        auto task = Task<void>::spawn(platform::mainExecutor(), [cache, lease]() -> Awaitable<void> {
            auto call = [lease](Cache& c) { return c.release(lease); };
            co_await platform::enter(cache, call);
        });
        scheduler.runUntilIdle();
        task.result();
    }

    // Acquires "model" while nothing holds it: a new load, the loader's `expectedCalls`-th call,
    // resolved with `value`.
    Cache::Lease loadFresh(int value, int expectedCalls)
    {
        auto task = acquire("model");
        scheduler.runUntilIdle();
        EXPECT_EQ(loader.calls, expectedCalls);
        loader.resolve(value);
        scheduler.runUntilIdle();
        auto lease = task.result();
        EXPECT_EQ(*lease.value, value);
        return lease;
    }

    std::int64_t count(const std::string& key)
    {
        // Stays -1 if the task never runs.
        std::int64_t result = -1;
        auto cache = m_cache;
        // Reads the cache directly instead of through enter(), so the task must run on the cache's
        // own executor. It also expects that no load is running, so call count() only after the
        // load has been completed.
        auto task = Task<void>::spawn(cache->executor(), [cache, key, &result]() -> Awaitable<void> {
            result = cache->retainedReferenceCount(key);
            EXPECT_EQ(cache->isLoading(key), false) << "no load should be left running";
            co_return;
        });
        scheduler.runUntilIdle();
        return result;
    }

    // Declared first and so destroyed last, after the cache and the loader.
    platform::TestScheduler scheduler;
    ControlledLoader loader;
    std::shared_ptr<Cache> m_cache = std::make_shared<Cache>();
};

} // namespace

TEST_F(SharedReferenceCacheTest, ConcurrentAcquiresShareOneLoad)
{
    auto first = acquire("model");
    scheduler.runUntilIdle();
    auto second = acquire("model");
    scheduler.runUntilIdle();
    EXPECT_EQ(loader.calls, 1);
    EXPECT_FALSE(first.isFinished());
    loader.resolve(7);
    scheduler.runUntilIdle();
    auto a = first.result();
    auto b = second.result();
    EXPECT_EQ(a.value, b.value);
    // Leases of one value need ids of their own, or a release could not tell which holder is
    // leaving.
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(count("model"), 2);

    // A cached key: no load, one more lease.
    auto third = acquire("model");
    scheduler.runUntilIdle();
    EXPECT_EQ(loader.calls, 1);
    EXPECT_EQ(third.result().value, a.value);
    EXPECT_EQ(count("model"), 3);

    // Releasing twice counts once; a lease of another key or an unknown one changes nothing.
    release(a);
    release(a);
    EXPECT_EQ(count("model"), 2);
    auto mismatched = b;
    // The copy keeps b's id but names another key. The cache forgets that id without lowering the
    // count for "model", which is why the count ends at 1 after all three leases were handed back.
    mismatched.key = "other";
    release(mismatched);
    EXPECT_EQ(count("model"), 2) << "the mismatched release forgets the lease and changes no count";
    release(b);
    EXPECT_EQ(count("model"), 2) << "b was forgotten by the mismatched release";
    release(third.result());
    EXPECT_EQ(count("model"), 1);
}

TEST_F(SharedReferenceCacheTest, LastReleaseDropsTheValueAndTheNextAcquireLoadsAgain)
{
    release(loadFresh(1, 1));
    EXPECT_EQ(count("model"), 0);
    loadFresh(2, 2);
}

TEST_F(SharedReferenceCacheTest, AFailedLoadReachesEveryWaiterAndIsForgotten)
{
    std::vector<Task<Cache::Lease>> waiters;
    // All three are started before the scheduler runs, so they wait on the same load and one
    // failure must reach each of them.
    for (int i = 0; i < 3; ++i)
        waiters.push_back(acquire("model"));
    scheduler.runUntilIdle();
    EXPECT_EQ(loader.calls, 1);
    loader.fail();
    scheduler.runUntilIdle();
    for (auto& waiter : waiters)
        EXPECT_THROW(waiter.result(), std::runtime_error);
    EXPECT_EQ(count("model"), 0);
    loadFresh(3, 2);
}

TEST_F(SharedReferenceCacheTest, ACancelledWaiterStillReceivesItsLease)
{
    auto waiter = acquire("model");
    scheduler.runUntilIdle();
    // Cancelling while the load is parked neither wakes the waiter nor gives up its lease, so the
    // lease is counted and still has to be released.
    waiter.cancel();
    scheduler.runUntilIdle();
    EXPECT_FALSE(waiter.isFinished()) << "not woken early";
    loader.resolve(5);
    scheduler.runUntilIdle();
    EXPECT_EQ(*waiter.result().value, 5);
    EXPECT_EQ(count("model"), 1);
}
