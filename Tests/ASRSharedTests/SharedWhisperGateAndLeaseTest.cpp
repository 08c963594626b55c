/*
 * Tests that a static inference gate admits one caller at a time and opens again after an
 * exception, that a context lease runs its release action once however often it is released, and
 * that a registry counts the leases it has handed out.
 */
#include "ASRShared/SharedWhisperContextLease.h"
#include "ASRShared/SharedWhisperInferenceGate.h"

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace orvek;

TEST(SharedWhisperInferenceGateTest, OneHolderAtATimeAndFreeAfterAThrow)
{
    std::atomic<int> inside = 0;
    std::atomic<int> mostInside = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                SharedWhisperInferenceGate::withExclusiveAccess([&] {
                    const int now = ++inside;
                    int seen = mostInside.load();
                    // Raises the maximum to now unless another thread has stored a value at least
                    // as large; a failed exchange reloads seen, so the comparison is made afresh.
                    while (now > seen && !mostInside.compare_exchange_weak(seen, now)) {
                    }
                    // Gives the other threads a chance to enter while this one is inside, so a
                    // gate that let two in would show up.
                    std::this_thread::yield();
                    --inside;
                });
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(mostInside.load(), 1);

    EXPECT_THROW(SharedWhisperInferenceGate::withExclusiveAccess([]() -> int { throw std::runtime_error("decode failed"); }),
        std::runtime_error);
    // A successful try_lock() holds the lock, so it is given back before the gate is used again.
    EXPECT_TRUE(SharedWhisperInferenceGate::lock().try_lock()) << "the lock is free again after a throw";
    SharedWhisperInferenceGate::lock().unlock();
    EXPECT_EQ(SharedWhisperInferenceGate::withExclusiveAccess([] { return 7; }), 7);
}

TEST(SharedWhisperContextLeaseTest, TheReleaseActionRunsOnce)
{
    std::atomic<int> released = 0;
    {
        auto lease = std::make_shared<SharedWhisperContextLease>(nullptr, [&] { ++released; });
        std::thread other([lease] { lease->release(); });
        lease->release();
        other.join();
        lease->release();
    }
    EXPECT_EQ(released.load(), 1) << "twice, from two threads, and at the end of its life";

    {
        SharedWhisperContextLease dropped(nullptr, [&] { ++released; });
    }
    EXPECT_EQ(released.load(), 2) << "a lease dropped without release() still gives its context back";
}

TEST(SharedWhisperContextLeaseTest, RegistryCounts)
{
    SharedWhisperContextLeaseRegistry registry;
    EXPECT_FALSE(registry.hasActiveLeases());
    auto first = registry.claim();
    auto second = registry.claim();
    EXPECT_NE(first, second);
    EXPECT_EQ(registry.activeLeaseCount(), 2u);
    // An id that was not claimed here is refused and leaves the count at 2.
    EXPECT_FALSE(registry.release(platform::UUID::generate()));
    EXPECT_EQ(registry.activeLeaseCount(), 2u);
    EXPECT_TRUE(registry.release(first));
    EXPECT_FALSE(registry.release(first));
    EXPECT_TRUE(registry.hasActiveLeases());
}
