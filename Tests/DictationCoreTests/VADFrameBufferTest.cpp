/*
 * Exercises the buffer that collects audio chunks of varying size and hands out frames of a
 * requested size. Samples are numbered in sequence, so the first and last value of a frame prove
 * where it was cut. The tests append chunks, pop frames with or without flushing, and check how
 * time stamps decide whether neighbouring parts may share a frame. The last test covers the
 * separate function that builds one fixed-size frame from the end of the audio.
 */
#include "DictationCore/Speech/VADFrameBuffer.h"

#include <gtest/gtest.h>
#include <numeric>
#include <optional>
#include <vector>

using namespace orvek;
using namespace std::chrono_literals;

namespace {

// `count` samples numbered from `first`, so a frame shows exactly which samples it took.
VADAudioChunk numberedChunk(int first, int count, std::optional<double> start, std::chrono::nanoseconds instant = 1s)
{
    VADAudioChunk chunk;
    chunk.samples.resize(static_cast<std::size_t>(count));
    std::iota(chunk.samples.begin(), chunk.samples.end(), static_cast<float>(first));
    chunk.captureInstant = instant;
    // Nonzero on purpose, so that the 0 expected on a popped frame shows that the value is not
    // carried over from the chunk.
    chunk.vadDurationMs = 7;
    chunk.sourceStartTime = start;
    return chunk;
}

} // namespace

// One sample lasts 62.5 us at 16 kHz, so an offset of 50 us either way still joins the parts,
// while two samples (125 us) separate them. The first part ends at 1.0 + 3000 / 16000 = 1.1875 s.
// A joined frame takes 1096 samples from the second part.
TEST(VADFrameBufferTest, FrameSpansPartsWithinOneSampleOfContinuity)
{
    struct Case {
        const char* name;
        double secondStartOffset; // from the first part's end, seconds
        std::size_t firstFrameSize;
    };
    const Case cases[] = {
        { "exact", 0, 4096 },
        { "50 us late", 50e-6, 4096 },
        { "50 us early", -50e-6, 4096 },
        { "0.1 s gap", 0.1, 3000 },
        { "two samples late", 2.0 / 16000, 3000 },
    };
    for (const auto& c : cases) {
        VADFrameBuffer buffer;
        buffer.append(numberedChunk(0, 3000, 1.0, 1s));
        buffer.append(numberedChunk(3000, 3000, 1.0 + 3000.0 / 16000 + c.secondStartOffset, 2s));
        auto frame = buffer.popFrame(4096, false);
        ASSERT_TRUE(frame) << c.name;
        // A break in time ends the frame early, even without a flush: 3000 samples come out
        // although 4096 were asked for.
        EXPECT_EQ(frame->samples.size(), c.firstFrameSize) << c.name;
        EXPECT_EQ(frame->samples.back(), static_cast<float>(c.firstFrameSize - 1)) << c.name;
        EXPECT_EQ(frame->captureInstant, 1s) << c.name;
        EXPECT_EQ(frame->sourceStartTime, 1.0) << c.name;
        EXPECT_EQ(frame->vadDurationMs, 0) << c.name;
        if (c.firstFrameSize == 3000) {
            // The next frame starts at the later part; its 3000 samples are not yet a frame.
            EXPECT_FALSE(buffer.popFrame(4096, false)) << c.name;
            auto rest = buffer.popFrame(4096, true);
            ASSERT_TRUE(rest) << c.name;
            EXPECT_EQ(rest->samples.front(), 3000.0f) << c.name;
            EXPECT_EQ(rest->captureInstant, 2s) << c.name;
        }
    }
}

TEST(VADFrameBufferTest, PartialFramesWaitUnlessFlushed)
{
    VADFrameBuffer buffer;
    EXPECT_FALSE(buffer.popFrame(4096, true)) << "nothing buffered";
    buffer.append(numberedChunk(0, 0, 1.0));
    EXPECT_TRUE(buffer.isEmpty()) << "an empty chunk is not added";

    buffer.append(numberedChunk(0, 100, 3.0));
    // The flush flag does not override the size check, and the 100 samples stay buffered for the
    // pops below.
    EXPECT_FALSE(buffer.popFrame(0, true)) << "size below 1";
    EXPECT_FALSE(buffer.popFrame(4096, false));
    auto frame = buffer.popFrame(4096, true);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->samples.size(), 100u);
    EXPECT_EQ(frame->sourceStartTime, 3.0);
    EXPECT_TRUE(buffer.isEmpty());
}

// After 1000 samples are taken, the rest of the part begins 1000 / 16000 = 0.0625 s later. The
// remaining 4096 samples make exactly one frame.
TEST(VADFrameBufferTest, FrameCutInsideAPartIsTimedAtItsOffset)
{
    VADFrameBuffer buffer;
    buffer.append(numberedChunk(0, 5096, 2.0));
    auto first = buffer.popFrame(1000, false);
    ASSERT_TRUE(first);
    auto second = buffer.popFrame(4096, false);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->sourceStartTime, 2.0625);
    EXPECT_EQ(second->samples.front(), 1000.0f);
    EXPECT_EQ(second->samples.size(), 4096u);
    EXPECT_TRUE(buffer.isEmpty());
}

// With no time on the first part there is nothing to compare 40.0 with, so the parts join. The
// frame takes its time from the part it starts in, hence none.
TEST(VADFrameBufferTest, PartsWithoutTimeAreContinuous)
{
    VADFrameBuffer buffer;
    buffer.append(numberedChunk(0, 2048, std::nullopt));
    buffer.append(numberedChunk(2048, 2048, 40.0));
    auto frame = buffer.popFrame(4096, false);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->samples.size(), 4096u);
    EXPECT_FALSE(frame->sourceStartTime);
}

TEST(VADFrameBufferTest, TrailingFramePadsOrKeepsTheLastSamples)
{
    auto short_ = makeTrailingVADClassificationFrame({ std::vector<float>(1000, 0.5f) }, 4096);
    ASSERT_TRUE(short_);
    EXPECT_EQ(short_->samples.size(), 4096u);
    EXPECT_EQ(short_->realSampleCount, 1000);
    EXPECT_EQ(short_->samples[999], 0.5f);
    EXPECT_EQ(short_->samples[1000], 0.0f);
    EXPECT_EQ(short_->samples[4095], 0.0f);

    std::vector<float> a(3000), b(2000);
    std::iota(a.begin(), a.end(), 0.0f);
    std::iota(b.begin(), b.end(), 3000.0f);
    // The parts hold 5000 samples together, so the oldest 904 are dropped and the frame runs from
    // 904 to 4999 across both parts.
    auto long_ = makeTrailingVADClassificationFrame({ a, b }, 4096);
    ASSERT_TRUE(long_);
    EXPECT_EQ(long_->realSampleCount, 4096);
    EXPECT_EQ(long_->samples.front(), 904.0f);
    EXPECT_EQ(long_->samples.back(), 4999.0f);

    // No parts, parts without samples and a frame size of 0 all give no frame.
    EXPECT_FALSE(makeTrailingVADClassificationFrame({}, 4096));
    EXPECT_FALSE(makeTrailingVADClassificationFrame({ {}, {} }, 4096));
    EXPECT_FALSE(makeTrailingVADClassificationFrame({ a }, 0));
}
