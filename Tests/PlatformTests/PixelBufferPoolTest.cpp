#include "Platform/Images/PixelBufferPool.h"

#include <gtest/gtest.h>

using namespace orvek::platform::images;

namespace {

Image imageOf(std::vector<std::uint8_t> pixels, std::uint32_t width)
{
    const auto height = std::uint32_t(pixels.size() / 4 / width);
    return Image { width, height, std::move(pixels) };
}

} // namespace

TEST(PixelBufferPoolTest, ABufferReturnsOnlyWhenTheLastHolderLetsTheImageGo)
{
    auto pool = PixelBufferPool::create();
    auto first = pool->take(64);
    ASSERT_EQ(first.size(), 64u);
    const auto* firstBytes = first.data();
    auto shared = pool->share(imageOf(std::move(first), 4));
    auto reader = shared; // another holder, as the movie's pending frame is

    // While the image is held its buffer is never handed out again.
    auto second = pool->take(64);
    EXPECT_NE(second.data(), firstBytes);
    auto secondShared = pool->share(imageOf(std::move(second), 4));
    shared.reset();
    EXPECT_EQ(pool->waiting(), 0u);
    EXPECT_EQ(reader->pixels.data(), firstBytes);
    EXPECT_EQ(reader->pixels.size(), 64u) << "the image is intact for its last reader";

    reader.reset();
    EXPECT_EQ(pool->waiting(), 1u);
    auto again = pool->take(64);
    EXPECT_EQ(again.data(), firstBytes) << "the let-go buffer is used again";
    EXPECT_EQ(pool->waiting(), 0u);
}

TEST(PixelBufferPoolTest, KeepsAFewBuffersOfTheAskedSizeAndOutlivesNothing)
{
    auto pool = PixelBufferPool::create();
    std::vector<SharedImage> images;
    for (int i = 0; i < 4; ++i)
        images.push_back(pool->share(imageOf(pool->take(16), 2)));
    images.clear();
    EXPECT_EQ(pool->waiting(), PixelBufferPool::kept);

    // Another size (the screen changed): the old buffers go, a new one is made.
    auto other = pool->take(32);
    EXPECT_EQ(other.size(), 32u);
    EXPECT_EQ(pool->waiting(), 0u);

    // An image still held when the pool goes is freed on its own with its last holder.
    auto survivor = pool->share(imageOf(std::move(other), 2));
    pool.reset();
    EXPECT_EQ(survivor->pixels.size(), 32u);
    survivor.reset();
}
