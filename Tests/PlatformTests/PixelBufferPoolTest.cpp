#include "Platform/Images/PixelBufferPool.h"
#include "Platform/Images/ImageFile.h"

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

TEST(PixelBufferPoolTest, AfterReleaseWaitingNothingIsKeptUntilTheNextTake)
{
    auto pool = PixelBufferPool::create();
    auto held = pool->share(imageOf(pool->take(16), 2)); // still read when the recording ends
    (void)pool->share(imageOf(pool->take(16), 2)); // let go at once: waits in the pool
    ASSERT_EQ(pool->waiting(), 1u);

    pool->releaseWaiting();
    EXPECT_EQ(pool->waiting(), 0u);
    held.reset();
    EXPECT_EQ(pool->waiting(), 0u) << "a buffer let go after the release is freed";

    // The next recording's first take keeps buffers again.
    (void)pool->share(imageOf(pool->take(16), 2));
    EXPECT_EQ(pool->waiting(), 1u);
}

TEST(PixelBufferPoolTest, AJPEGDecodedIntoAPooledBufferIsTheSameImageAndTakesAWaitingBuffer)
{
    // A 16 x 8 gradient, encoded once; decoded plainly and through a pool whose waiting buffer
    // holds stale bytes of another picture.
    std::vector<std::uint8_t> pixels(16 * 8 * 4, 255);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = std::uint8_t(i);
        pixels[i + 1] = std::uint8_t(255 - i);
    }
    const auto jpeg = encodeJPEG(imageOf(pixels, 16), 0.9);
    ASSERT_TRUE(jpeg);
    const auto plain = decode(*jpeg);
    ASSERT_TRUE(plain);

    auto pool = PixelBufferPool::create();
    (void)pool->share(imageOf(std::vector<std::uint8_t>(16 * 8 * 4, 7), 16)); // let go at once: waits in the pool
    ASSERT_EQ(pool->waiting(), 1u);
    const auto pooled = decode(*jpeg, *pool);
    ASSERT_TRUE(pooled);
    EXPECT_EQ(pool->waiting(), 0u) << "the waiting buffer was used";
    EXPECT_EQ(*pooled, *plain);
    EXPECT_FALSE(decode(std::vector<std::uint8_t> { 0xFF, 0xD8, 0xFF, 0x00 }, *pool)) << "damaged data still fails";
}
