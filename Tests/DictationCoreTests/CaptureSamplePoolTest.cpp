/*
 * Checks the bookkeeping of a fixed pool of sample slots and of a bounded packet queue. A slot is
 * claimed, filled, and then named by a token of index, generation and sample count, which later
 * copies and releases must present. The ownership number of a slot tracks its holder and readers,
 * so a release during a read delays reuse until the last reader is done. The queue is tested for
 * order and for refusing packets when full. All calls run on one thread, so interleavings are
 * played out step by step.
 */
#include <gtest/gtest.h>

#include "DictationCore/Capture/CaptureSamplePool.h"
#include "DictationCore/Capture/CaptureTapPacketRing.h"

#include <vector>

using namespace orvek;

namespace {

// Needs a free slot and no more samples than a slot can hold, as the copy here has no bound of its
// own. The generation in the returned token ties it to this claim.
CaptureSamplePool::Token claimWith(CaptureSamplePool& pool, std::vector<float> samples)
{
    const auto claim = pool.claim();
    EXPECT_TRUE(claim);
    std::copy(samples.begin(), samples.end(), pool.slot(claim->index).samples);
    return { claim->index, claim->generation, static_cast<std::int64_t>(samples.size()) };
}

// Reads 0 for a free slot and 1 for a held one, plus 1 for each reader; the value turns negative
// once the slot is released while being read.
std::int64_t ownership(CaptureSamplePool& pool, std::int64_t index)
{
    return pool.slot(index).ownership.load();
}

} // namespace

TEST(CaptureSamplePoolTest, ClaimsGoRoundTheSlotsAndReleaseFreesThem)
{
    CaptureSamplePool pool(3, 4);
    const auto a = claimWith(pool, { 1, 2 });
    const auto b = claimWith(pool, { 3 });
    const auto c = claimWith(pool, { 4 });
    EXPECT_EQ(a.index, 0);
    EXPECT_EQ(b.index, 1);
    EXPECT_EQ(c.index, 2);
    EXPECT_FALSE(pool.claim()) << "every slot is held";

    pool.release(b);
    EXPECT_EQ(ownership(pool, 1), 0);
    // Slots 0 and 2 are still held, so the claim can only land on slot 1, now one generation
    // later.
    const auto again = claimWith(pool, { 9 });
    EXPECT_EQ(again.index, 1);
    EXPECT_EQ(again.generation, b.generation + 1);

    // The stale token of the earlier claim neither copies nor releases the new contents.
    std::vector<float> out { 7 };
    EXPECT_FALSE(pool.copy(b, out));
    // The 7 put in beforehand shows that a refused copy leaves the destination untouched.
    EXPECT_EQ(out, std::vector<float> { 7 });
    pool.release(b);
    EXPECT_EQ(ownership(pool, 1), 1);
    EXPECT_TRUE(pool.copy(again, out));
    EXPECT_EQ(out, std::vector<float> { 9 });

    // Out-of-range tokens do nothing.
    pool.release({ -1, 1, 0 });
    pool.release({ 3, 1, 0 });
    EXPECT_FALSE(pool.copy({ 3, 1, 1 }, out));
    EXPECT_TRUE(pool.copy(a, out));
    EXPECT_EQ(out, (std::vector<float> { 1, 2 }));
    EXPECT_EQ(ownership(pool, 0), 1) << "a copy leaves the claim held";
}

TEST(CaptureSamplePoolTest, ReleaseDuringAReadLeavesTheFreeingToTheLastReader)
{
    CaptureSamplePool pool(1, 2);
    const auto token = claimWith(pool, { 5 });
    ASSERT_TRUE(pool.acquireReader(0));
    ASSERT_TRUE(pool.acquireReader(0));
    // One for the claim and two for the readers.
    EXPECT_EQ(ownership(pool, 0), 3);
    pool.release(token);
    // Release flips the sign and keeps the count, so the two drops below go from -3 to -2 and then
    // to 0.
    EXPECT_EQ(ownership(pool, 0), -3);
    EXPECT_FALSE(pool.acquireReader(0)) << "a released slot takes no new reader";
    std::vector<float> out;
    EXPECT_FALSE(pool.copy(token, out));
    pool.dropReader(0);
    EXPECT_EQ(ownership(pool, 0), -2);
    EXPECT_FALSE(pool.claim()) << "still being read";
    pool.dropReader(0);
    EXPECT_EQ(ownership(pool, 0), 0) << "the last reader frees the slot";
    EXPECT_TRUE(pool.claim());

    // Without a release, dropping readers returns the slot to plainly held.
    CaptureSamplePool held(1, 1);
    static_cast<void>(claimWith(held, { 1 }));
    ASSERT_TRUE(held.acquireReader(0));
    held.dropReader(0);
    EXPECT_EQ(ownership(held, 0), 1);
}

TEST(CaptureTapPacketRingTest, HoldsCapacityPacketsInOrderAndRefusesMore)
{
    CaptureTapPacketRing ring(16);
    CaptureTapPacket packet;
    // Three rounds pass 48 packets through 16 places. Each packet is numbered by round and
    // position, such as 203 for round 2, position 3, so a leftover from an earlier round would
    // show.
    for (int round = 0; round < 3; ++round) { // wraps the counters past the capacity
        for (int i = 0; i < 16; ++i) {
            packet.frameCount = round * 100 + i;
            EXPECT_TRUE(ring.enqueue(packet));
        }
        // The marker -1 must not turn up when the ring is drained, which proves that a refused
        // packet overwrites nothing.
        packet.frameCount = -1;
        EXPECT_FALSE(ring.enqueue(packet)) << "the 17th packet does not fit";
        for (int i = 0; i < 16; ++i) {
            ASSERT_TRUE(ring.dequeue(packet));
            EXPECT_EQ(packet.frameCount, round * 100 + i);
        }
        EXPECT_FALSE(ring.dequeue(packet));
    }
}
