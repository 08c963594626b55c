/*
 * Feeds synthetic 48 kHz buffers straight into process() and checks the packet that comes out, the
 * samples behind it and the atomic counters. The control keeps a gate, a gain ramp and a
 * publication boundary, and a buffer yields a packet only if these let some of it through and the
 * pool has room. A packet carries a token rather than samples, so the tests read the audio from
 * the pool that the fixture shares with the control. Any test that expects a packet first opens
 * the gate, because it starts closed. The last test covers the separate calculation of a tap's
 * frame count.
 */
#include <gtest/gtest.h>

#include "DictationCore/Capture/CaptureTapBufferSizing.h"
#include "DictationCore/Capture/CaptureTapControl.h"
#include "Platform/AudioEngine/AudioPCMBuffer.h"
#include "Platform/Time/Clock.h"

#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using namespace orvek;
using namespace orvek::platform;

namespace {

class CaptureTapControlTest : public ::testing::Test {
public:
    // Each call replaces the fixture's pool, so tokens from an earlier control can no longer be
    // read through samplesOf(). With the default four slots, a test that never releases its
    // packets can hold at most four of them.
    std::shared_ptr<CaptureTapControl> makeControl(double ramp = 0.012, std::int64_t slots = 4, std::int64_t capacity = 1024)
    {
        pool = std::make_shared<CaptureSamplePool>(slots, capacity);
        return std::make_shared<CaptureTapControl>(ramp, pool, clock);
    }

    // A 48 kHz buffer whose channel c holds `values(c, frame)`.
    template <typename F>
    std::unique_ptr<AudioPCMBuffer> buffer(std::uint32_t frames, std::uint32_t channels, AudioChannelLayout layout, F values)
    {
        auto made = AudioPCMBuffer::create(*AudioFormat::make(AudioCommonFormat::pcmFormatFloat32, 48'000, channels, layout), frames);
        // The frame length is separate from the capacity given to create(); the empty-buffer case
        // below depends on that by setting a length of 0 on a buffer made for four frames.
        made->setFrameLength(frames);
        for (std::uint32_t c = 0; c < channels; ++c) {
            for (std::uint32_t j = 0; j < frames; ++j) {
                // Interleaved audio has a single plane in which frame j of channel c sits at j *
                // channels + c, so in stereo frame 3 of channel 1 is at index 7. Deinterleaved
                // audio has one plane for each channel.
                if (layout == AudioChannelLayout::interleaved)
                    made->floatChannelData()[0][j * channels + c] = values(c, j);
                else
                    made->floatChannelData()[c][j] = values(c, j);
            }
        }
        return made;
    }
    std::unique_ptr<AudioPCMBuffer> ones(std::uint32_t frames)
    {
        return buffer(frames, 1, AudioChannelLayout::deinterleaved, [](std::uint32_t, std::uint32_t) { return 1.0f; });
    }

    // Reads through the packet's token, so call it before the packet is released and before
    // makeControl() swaps the pool. A token the pool refuses fails the test here and returns
    // whatever is in the vector.
    std::vector<float> samplesOf(const CaptureTapPacket& packet)
    {
        std::vector<float> out;
        EXPECT_TRUE(pool->copy(packet.sampleToken, out));
        return out;
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<CaptureSamplePool> pool;
};

} // namespace

TEST_F(CaptureTapControlTest, ClosedGatePublishesNothingWhileTheRawCounterMoves)
{
    auto control = makeControl();
    // A closed gate still counts the buffers it sees, but withholding them is not a loss, so the
    // raw counter reaches 3 and the dropped counter stays at 0.
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(control->process(*ones(480), 1'000).packet);
    EXPECT_EQ(control->rawSequence.load(), 3u);
    EXPECT_EQ(control->droppedBufferCount.load(), 0u);
    EXPECT_TRUE(control->timestampedInput.load());

    // An empty buffer changes nothing; an unusable one counts as dropped.
    auto empty = ones(4);
    empty->setFrameLength(0);
    EXPECT_FALSE(control->process(*empty, std::nullopt).packet);
    // Int16 audio offers no float samples to read. It is counted as dropped even though the gate
    // is closed, and the raw counter does not move for it.
    auto integers = AudioPCMBuffer::create(*AudioFormat::make(AudioCommonFormat::pcmFormatInt16, 48'000, 1, AudioChannelLayout::deinterleaved), 4);
    integers->setFrameLength(4);
    EXPECT_FALSE(control->process(*integers, std::nullopt).packet);
    EXPECT_EQ(control->rawSequence.load(), 3u);
    EXPECT_EQ(control->droppedBufferCount.load(), 1u);
}

TEST_F(CaptureTapControlTest, OpeningRampsOverRampLengthFramesAndClosingRampsDown)
{
    // While opening, the frame at index n gets the gain (n + 1) / 576, so the very first frame is
    // already above zero.
    auto control = makeControl(); // 48 kHz x 0.012 s = 576 frames
    // The argument means muted, so false opens the gate.
    control->transitionGate(false);
    const auto openGeneration = control->currentGateGeneration();
    EXPECT_EQ(openGeneration, 1u);

    auto first = control->process(*ones(480), std::nullopt).packet;
    ASSERT_TRUE(first);
    auto samples = samplesOf(*first);
    ASSERT_EQ(samples.size(), 480u);
    EXPECT_FLOAT_EQ(samples[0], 1.0f / 576);
    EXPECT_FLOAT_EQ(samples[479], 480.0f / 576);
    // The end gain is the gain of the last frame. The next buffer carries on from it, which keeps
    // the ramp continuous across buffers.
    EXPECT_FLOAT_EQ(first->endGain, 480.0f / 576);
    EXPECT_EQ(first->gateFlags, 0u);
    EXPECT_EQ(first->gateGeneration, openGeneration);
    EXPECT_FALSE(first->sourceStartTime);

    auto second = control->process(*ones(480), std::nullopt).packet;
    ASSERT_TRUE(second);
    samples = samplesOf(*second);
    // Index 95 of the second buffer is index 480 + 95 = 575 of the ramp, the first frame with full
    // gain.
    EXPECT_FLOAT_EQ(samples[95], 1.0f) << "the ramp ends at frame 576";
    EXPECT_FLOAT_EQ(samples[479], 1.0f);
    EXPECT_FLOAT_EQ(second->endGain, 1.0f);
    // The peak is stored as the bit pattern of a float inside an integer atomic, so it has to be
    // cast back before comparing.
    EXPECT_EQ(std::bit_cast<float>(control->peakBits.load()), 1.0f);

    // Closing: the next buffer ramps down and is published muted; then nothing more.
    control->transitionGate(true);
    // 600 frames hold the whole 576-frame ramp, so the gain reaches zero at index 575 and the
    // remaining 24 frames are silent.
    auto closing = control->process(*ones(600), std::nullopt).packet;
    ASSERT_TRUE(closing);
    EXPECT_EQ(closing->gateFlags, 1u);
    EXPECT_FLOAT_EQ(closing->endGain, 0.0f);
    EXPECT_FLOAT_EQ(samplesOf(*closing)[575], 0.0f);
    EXPECT_FALSE(control->process(*ones(480), std::nullopt).packet);
}

// A ramp of zero frames has no step size to divide by, so the first frame must already carry full
// gain. The second duration is positive in seconds but still comes to less than one frame.
TEST_F(CaptureTapControlTest, RampShorterThanTwoFramesSwitchesInOneFrame)
{
    for (double ramp : { 0.0, 0.00002 }) { // R = 0 and R = 0 (0.96 frames)
        auto control = makeControl(ramp);
        control->transitionGate(false);
        auto packet = control->process(*ones(8), std::nullopt).packet;
        ASSERT_TRUE(packet);
        EXPECT_FLOAT_EQ(samplesOf(*packet)[0], 1.0f) << ramp;
    }
}

TEST_F(CaptureTapControlTest, GateTransitionsAlwaysAdvanceTheGenerationAndCheckIt)
{
    auto control = makeControl();
    // The gate word is the generation times two, plus one when muted. The start value 1 is
    // generation 0, muted; the words that follow are 3 (1, muted), 4 (2, open), 7 (3, muted) and 8
    // (4, open).
    EXPECT_EQ(control->gateState.load(), 1u);
    control->transitionGate(true); // already muted: nothing changes
    EXPECT_EQ(control->gateState.load(), 1u);
    control->resetForFreshGraph(true); // unconditional
    EXPECT_EQ(control->gateState.load(), 3u);
    // A made-up value, stored so that the reset to 0 checked below can be seen.
    control->lastDeliveredFullyUnmutedGeneration.store(7);
    control->resetForFreshGraph(false);
    EXPECT_EQ(control->gateState.load(), 4u);
    EXPECT_EQ(std::bit_cast<float>(control->gainBits.load()), 1.0f);
    EXPECT_EQ(control->lastDeliveredFullyUnmutedGeneration.load(), 0u);
    control->transitionGate(true);
    EXPECT_EQ(control->gateState.load(), 7u);

    // The unmute proof opens only from the exact word it prepared.
    EXPECT_FALSE(control->openGate(5));
    EXPECT_EQ(control->gateState.load(), 7u);
    EXPECT_TRUE(control->openGate(7));
    EXPECT_EQ(control->gateState.load(), 8u);

    // Generation 3 belonged to the word 7. Opening the gate moved on to generation 4, so a gain
    // computed under 3 is out of date.
    EXPECT_FALSE(control->publishAppliedGainIfCurrent(0.5f, 3));
    EXPECT_EQ(std::bit_cast<float>(control->gainBits.load()), 1.0f) << "a stale generation stores nothing";
    EXPECT_TRUE(control->publishAppliedGainIfCurrent(0.5f, 4));
    EXPECT_EQ(std::bit_cast<float>(control->gainBits.load()), 0.5f);
}

// The frames to skip are the boundary offset times the sample rate, rounded up, so that no
// published frame starts before the boundary. An offset of 5,000,001 ns is 240.000048 frames and
// skips 241.
TEST_F(CaptureTapControlTest, PublicationBoundarySkipsEarlierFramesAndShiftsTheStartTime)
{
    auto control = makeControl(0); // no ramp
    control->transitionGate(false);
    // Every sample equals its own frame index, so the first published sample tells directly how
    // many frames were skipped. The zero ramp above keeps these values unscaled.
    auto counting = [&] {
        return buffer(480, 1, AudioChannelLayout::deinterleaved, [](std::uint32_t, std::uint32_t j) { return static_cast<float>(j); });
    };
    const std::uint64_t hostTime = 2'000'000'000;
    struct Case {
        std::uint64_t boundaryOffset; // ns after the buffer's host time
        std::int64_t skipped;
    };
    const Case cases[] = {
        { 5'000'000, 240 }, // exactly 240 frames: not rounded up to 241
        { 5'000'001, 241 }, // just after frame 240
        { 1, 1 },
    };
    for (const auto& c : cases) {
        control->publicationBoundaryHostTime.store(hostTime + c.boundaryOffset);
        auto packet = control->process(*counting(), hostTime).packet;
        ASSERT_TRUE(packet) << c.boundaryOffset;
        EXPECT_EQ(packet->frameCount, 480 - c.skipped);
        EXPECT_EQ(samplesOf(*packet)[0], static_cast<float>(c.skipped));
        // The host time is 2 s, so skipping 240 frames at 48 kHz moves the start to 2.005 s.
        EXPECT_DOUBLE_EQ(*packet->sourceStartTime, 2.0 + c.skipped / 48'000.0);
        // Hands the slot back, so the loop holds no more than one slot at a time.
        control->release(*packet);
    }
    // At or after the boundary: everything; before the whole buffer or without host time: nothing, no loss.
    control->publicationBoundaryHostTime.store(hostTime);
    EXPECT_EQ(control->process(*counting(), hostTime).packet->frameCount, 480);
    // 480 frames last exactly 10 ms, so this boundary falls on the end of the buffer and no frame
    // is left to publish.
    control->publicationBoundaryHostTime.store(hostTime + 10'000'000);
    EXPECT_FALSE(control->process(*counting(), hostTime).packet);
    // Without a host time the buffer cannot be placed against the boundary, so it is withheld as
    // well.
    EXPECT_FALSE(control->process(*counting(), std::nullopt).packet);
    EXPECT_FALSE(control->timestampedInput.load());
    EXPECT_EQ(control->droppedBufferCount.load(), 0u);
}

TEST_F(CaptureTapControlTest, PublishesChannelZeroOfEveryLayoutWithItsLevel)
{
    auto control = makeControl(0);
    control->transitionGate(false);
    for (auto layout : { AudioChannelLayout::interleaved, AudioChannelLayout::deinterleaved }) {
        // A full-scale square wave on channel 0, something else on channel 1.
        auto stereo = buffer(64, 2, layout, [](std::uint32_t c, std::uint32_t j) {
            return c == 0 ? (j % 2 ? -1.0f : 1.0f) : 0.25f;
        });
        auto packet = control->process(*stereo, std::nullopt).packet;
        ASSERT_TRUE(packet);
        EXPECT_EQ(packet->channelCount, 1);
        const auto samples = samplesOf(*packet);
        EXPECT_EQ(samples[0], 1.0f);
        EXPECT_EQ(samples[1], -1.0f);
        EXPECT_FLOAT_EQ(packet->normalizedRMS, 1.0f);
    }
    auto silent = buffer(64, 1, AudioChannelLayout::deinterleaved, [](std::uint32_t, std::uint32_t) { return 0.0f; });
    auto packet = control->process(*silent, std::nullopt).packet;
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->normalizedRMS, 0.0f);
}

// The pool has two slots of 100 frames and no packet is released, so both ways of running out of
// room can be reached.
TEST_F(CaptureTapControlTest, ExhaustedPoolOrOversizedBufferIsCountedAsDropped)
{
    auto control = makeControl(0, 2, 100);
    control->transitionGate(false);
    EXPECT_FALSE(control->process(*ones(101), std::nullopt).packet) << "larger than a slot";
    EXPECT_EQ(control->droppedBufferCount.load(), 1u);
    // Both slots are still free here, which shows that the refused 101-frame buffer did not keep
    // one.
    ASSERT_TRUE(control->process(*ones(100), std::nullopt).packet);
    ASSERT_TRUE(control->process(*ones(100), std::nullopt).packet);
    EXPECT_FALSE(control->process(*ones(100), std::nullopt).packet) << "every slot held";
    EXPECT_EQ(control->droppedBufferCount.load(), 2u);
}

// The duration is limited to 0.1 to 0.4 s, multiplied by the rate, rounded up and capped at the
// largest 32-bit value: 44,100.5 x 0.1 = 4,410.05 gives 4,411. An infinite duration is refused
// rather than cut to 0.4 s, and so are a zero, NaN or infinite rate and a NaN duration.
TEST(CaptureTapBufferSizingTest, FrameCountTable)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double rate;
        double duration;
        std::optional<std::uint32_t> frames;
    };
    const Case cases[] = {
        { 48'000, 0.1, 4'800 },
        { 48'000, 0.05, 4'800 }, // raised to 0.1 s
        { 48'000, 1.0, 19'200 }, // cut to 0.4 s
        { 44'100.5, 0.1, 4'411 }, // rounded up
        { 1'400'000, 0.1, 140'000 },
        { 1e-9, 0.1, 1 },
        { 1e300, 0.4, 4'294'967'295u },
        { 0, 0.1, std::nullopt },
        { nan, 0.1, std::nullopt },
        { inf, 0.1, std::nullopt },
        { 48'000, nan, std::nullopt },
        { 48'000, inf, std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(CaptureTapBufferSizing::frameCount(c.rate, c.duration), c.frames) << c.rate << " " << c.duration;
}
