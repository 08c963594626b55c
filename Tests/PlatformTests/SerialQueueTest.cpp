#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Async/Asio.h"
#include "Platform/Async/Executors.h"
#include "Platform/Async/SerialQueue.h"
#include "Platform/Async/TestScheduler.h"

using namespace orvek::platform;
using namespace std::chrono_literals;

namespace {

// Runs `scenario` on a thread of its own and waits for it at most `limit`. A scenario that does not
// end in time (a deadlock) is left behind with everything on its stack, so that the test fails
// instead of hanging the suite.
[[nodiscard]] bool finishesWithin(std::chrono::seconds limit, std::function<void()> scenario)
{
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    std::thread runner([scenario = std::move(scenario), done] {
        scenario();
        done->set_value();
    });
    if (finished.wait_for(limit) != std::future_status::ready) {
        runner.detach();
        return false;
    }
    runner.join();
    return true;
}

// Holds `queue` from a thread of its own and, meanwhile, calls sync() from a handler on `base`; the
// holder lets go only once that call waits for it. Returns after that sync() returned.
void syncFromTheBaseWhileHeldElsewhere(const SerialQueue& queue, const Executor& base)
{
    std::promise<void> held;
    std::promise<void> synced;
    std::thread holder([&] {
        queue.sync([&] {
            held.set_value();
            while (queue.waitingSyncCallers() == 0)
                std::this_thread::yield();
        });
    });
    asio::post(base, [&] {
        held.get_future().wait();
        queue.sync([] {});
        synced.set_value();
    });
    synced.get_future().wait();
    holder.join();
}

// Long enough for a loaded machine under ThreadSanitizer; only a deadlock reaches it.
constexpr auto deadlockLimit = 60s;

} // namespace

TEST(SerialQueueTest, SyncInsideTheQueueRunsInlineAndOutsideAfterEarlierBlocks)
{
    TestScheduler scheduler;
    SerialQueue queue("com.mivoscorp.orvek.test.queue");
    SerialQueue other("com.mivoscorp.orvek.test.other");
    EXPECT_EQ(queue.label(), "com.mivoscorp.orvek.test.queue");
    std::vector<std::string> log;
    queue.async([&] {
        log.push_back("async 1");
        EXPECT_TRUE(queue.isCurrent());
        EXPECT_FALSE(other.isCurrent());
        // From inside the queue, sync runs at once (it would deadlock if it waited).
        int inner = queue.sync([&] {
            log.push_back("inner sync");
            return 5;
        });
        EXPECT_EQ(inner, 5);
        log.push_back("async 1 end");
    });
    queue.async([&] { log.push_back("async 2"); });
    EXPECT_FALSE(queue.isCurrent());
    // From outside, sync waits for the blocks queued before it; with nobody running the queue,
    // this thread runs them itself.
    queue.sync([&] {
        EXPECT_TRUE(queue.isCurrent());
        log.push_back("outer sync");
    });
    EXPECT_EQ(log, (std::vector<std::string> { "async 1", "inner sync", "async 1 end", "async 2", "outer sync" }));
    EXPECT_THROW(queue.sync([]() -> int { throw std::runtime_error("in block"); }), std::runtime_error);
    // The queue is usable after a block threw.
    queue.async([&] { log.push_back("after"); });
    scheduler.runUntilIdle();
    EXPECT_EQ(log.back(), "after");
}

TEST(SerialQueueTest, AsyncAfterRunsWhenTheDelayHasPassed)
{
    TestScheduler scheduler;
    SerialQueue queue("com.mivoscorp.orvek.test.delay");
    std::vector<int> ran;
    queue.asyncAfter(10ms, [&] { ran.push_back(10); });
    queue.asyncAfter(5ms, [&] { ran.push_back(5); });
    scheduler.advance(9ms);
    EXPECT_EQ(ran, std::vector<int> { 5 });
    scheduler.advance(1ms);
    EXPECT_EQ(ran, (std::vector<int> { 5, 10 }));
}

// Real threads: blocks queued from several threads never overlap, keep each thread's order, and
// sync() from a pool thread waits for the queue held by another.
TEST(SerialQueueTest, BlocksNeverOverlapOnARealPool)
{
    WorkerPool pool(4);
    SerialQueue queue("com.mivoscorp.orvek.test.pool", pool.executor());
    std::atomic<int> inside { 0 };
    std::atomic<bool> overlapped { false };
    std::vector<int> order[3];
    std::vector<std::thread> producers;
    for (int t = 0; t < 3; ++t) {
        producers.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                auto block = [&, t, i] {
                    if (inside.fetch_add(1) != 0)
                        overlapped = true;
                    order[t].push_back(i);
                    inside.fetch_sub(1);
                };
                if (i % 50 == 0)
                    queue.sync(block);
                else
                    queue.async(block);
            }
        });
    }
    for (auto& p : producers)
        p.join();
    queue.sync([] {});
    pool.join();
    EXPECT_FALSE(overlapped);
    for (auto& o : order) {
        ASSERT_EQ(o.size(), 300u);
        EXPECT_TRUE(std::is_sorted(o.begin(), o.end()));
    }
}

// sync() called on the base executor's only thread while another thread holds the queue: the
// caller takes the queue over when the holder lets go, instead of waiting for a drain pass that
// only its own thread could run.
TEST(SerialQueueTest, SyncReturnsWhenTheBaseExecutorsOnlyThreadWaitsForTheQueue)
{
    EXPECT_TRUE(finishesWithin(deadlockLimit, [] {
        asio::io_context mainLoop(1);
        auto work = asio::make_work_guard(mainLoop);
        std::thread mainThread([&] { mainLoop.run(); });
        SerialQueue queue("com.mivoscorp.orvek.test.main-loop", mainLoop.get_executor());
        syncFromTheBaseWhileHeldElsewhere(queue, mainLoop.get_executor());
        work.reset();
        mainThread.join();
    })) << "sync() on the main loop deadlocked";

    EXPECT_TRUE(finishesWithin(deadlockLimit, [] {
        WorkerPool pool(1);
        SerialQueue queue("com.mivoscorp.orvek.test.one-thread-pool", pool.executor());
        syncFromTheBaseWhileHeldElsewhere(queue, pool.executor());
        pool.join();
    })) << "sync() on a one-thread pool deadlocked";
}
