#include "Platform/Async/Prefetcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

using namespace orvek::platform;

namespace {

// Counts what the producer did, from its own thread; the consumer reads it after the prefetcher
// is gone (joined), or through the atomics.
struct Production {
    std::atomic<std::size_t> consumed { 0 }; // items the test has taken
    std::atomic<std::size_t> made { 0 };
    std::atomic<std::size_t> furthestAhead { 0 }; // largest index - consumed seen at a start
    std::vector<std::size_t> order; // written by the producer only

    std::string make(std::size_t index)
    {
        const std::size_t taken = consumed.load();
        if (index > taken && index - taken > furthestAhead.load()) {
            furthestAhead = index - taken;
        }
        order.push_back(index);
        ++made;
        return "item " + std::to_string(index);
    }
};

} // namespace

TEST(PrefetcherTest, HandsOverEveryItemInOrderAtMostAheadInAdvance)
{
    Production production;
    {
        Prefetcher<std::string> items(50, 2, [&](std::size_t index) { return production.make(index); });
        for (std::size_t index = 0; index < 50; ++index) {
            EXPECT_EQ(items.next(), "item " + std::to_string(index));
            ++production.consumed;
        }
    }
    std::vector<std::size_t> expected(50);
    for (std::size_t index = 0; index < 50; ++index) {
        expected[index] = index;
    }
    EXPECT_EQ(production.order, expected) << "each produced once, in order";
    // Item i starts once item i - 2 is taken; the test counts its take just after next() returns.
    EXPECT_LE(production.furthestAhead.load(), 2u);
}

TEST(PrefetcherTest, AnErrorReachesTheConsumerAtItsItemAndEndsProduction)
{
    Production production;
    {
        Prefetcher<std::string> items(10, 3, [&](std::size_t index) {
            if (index == 2) {
                throw std::runtime_error("item 2 is damaged");
            }
            return production.make(index);
        });
        EXPECT_EQ(items.next(), "item 0");
        EXPECT_EQ(items.next(), "item 1");
        try {
            (void)items.next();
            ADD_FAILURE() << "expected the producer's error";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "item 2 is damaged");
        }
    }
    EXPECT_EQ(production.order, (std::vector<std::size_t> { 0, 1 })) << "nothing after the failed item";
}

TEST(PrefetcherTest, AConsumerThatStopsEarlyEndsTheThread)
{
    Production production;
    {
        Prefetcher<std::string> items(1000, 2, [&](std::size_t index) { return production.make(index); });
        EXPECT_EQ(items.next(), "item 0");
    }
    EXPECT_LE(production.made.load(), 3u) << "item 0 taken, at most two more made";

    // Nothing taken at all, and nothing to make.
    { Prefetcher<std::string> untouched(1000, 2, [&](std::size_t index) { return production.make(index); }); }
    { Prefetcher<std::string> empty(0, 2, [&](std::size_t index) { return production.make(index); }); }
    EXPECT_LE(production.made.load(), 5u);
}
