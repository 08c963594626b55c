#include "Platform/Core/MemoryArenas.h"
#include "TestSupport/HeapUsage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <malloc.h>

namespace {

using orvek::testing::sanitizedAllocator;

// Bytes of blocks that have pages of their own now.
std::size_t mappedBytes() { return ::mallinfo2().hblkhd; }

// A picture-sized block freed must not make the next ones come from an arena, where their pages
// would stay with the process after they are freed.
TEST(MemoryArenasTest, PictureSizedBlocksKeepPagesOfTheirOwnAfterOneIsFreed)
{
    if (sanitizedAllocator) {
        GTEST_SKIP() << "the sanitizer's allocator ignores glibc's settings";
    }
    orvek::platform::limitMemoryArenas();
    constexpr std::size_t picture = 1920 * 1080 * 4;
    for (int round = 0; round < 3; ++round) {
        const std::size_t before = mappedBytes();
        void* block = std::malloc(picture);
        ASSERT_NE(block, nullptr);
        std::memset(block, round, picture);
        EXPECT_GE(mappedBytes(), before + picture) << "round " << round;
        std::free(block);
        EXPECT_EQ(mappedBytes(), before) << "round " << round;
    }
    // Small blocks stay in the arenas.
    const std::size_t before = mappedBytes();
    void* small = std::malloc(std::size_t(orvek::platform::largeBlockThreshold) / 2);
    EXPECT_EQ(mappedBytes(), before);
    std::free(small);
}

} // namespace
