#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Platform/Async/Asio.h"
#include "Platform/Async/Executors.h"
#include "Platform/Async/SerialQueue.h"
#include "Platform/Async/TestScheduler.h"
#include "Platform/Async/WakeSource.h"

using namespace orvek::platform;

TEST(WakeSourceTest, ThousandSignalsFromAnotherThreadCoalesceIntoSerialRuns)
{
    WorkerPool pool(4);
    SerialQueue queue("com.mivoscorp.orvek.test.drain", pool.executor());
    std::atomic<int> runs { 0 };
    std::atomic<int> inside { 0 };
    std::atomic<bool> overlapped { false };
    std::uint64_t total = 0; // written only by the handler, which the queue serialises
    WakeSource wake(queue, [&](std::uint64_t signals) {
        if (inside.fetch_add(1) != 0)
            overlapped = true;
        total += signals;
        runs.fetch_add(1);
        inside.fetch_sub(1);
    });
    std::thread producer([&] {
        for (int i = 0; i < 1000; ++i)
            wake.signal();
    });
    producer.join();
    // Every signal is followed by a run that sees it; ask the queue until all are accounted for
    // (the last run may still be on its way through the eventfd when the producer ends).
    std::uint64_t seen = 0;
    while (seen < 1000)
        seen = queue.sync([&] { return total; });
    wake.cancel();
    pool.join();
    EXPECT_EQ(seen, 1000u);
    EXPECT_GE(runs.load(), 1);
    EXPECT_LE(runs.load(), 1000);
    EXPECT_FALSE(overlapped);
}

TEST(WakeSourceTest, SignalsUnderTheTestSchedulerRunOnTheTestThreadAndStopWhenCancelled)
{
    TestScheduler scheduler;
    SerialQueue queue("com.mivoscorp.orvek.test.drain");
    std::vector<std::uint64_t> runs;
    WakeSource wake(queue, [&](std::uint64_t signals) { runs.push_back(signals); });
    scheduler.runUntilIdle();
    wake.signal();
    wake.signal(2);
    scheduler.runUntilIdle();
    EXPECT_EQ(runs, std::vector<std::uint64_t> { 3 });
    wake.cancel();
    wake.signal();
    scheduler.runUntilIdle();
    EXPECT_EQ(runs.size(), 1u);
}
