/*
 * Covers the value types beneath audio input and output: formats and their stream descriptions,
 * PCM buffers laid out by a format, and conversions between seconds and host time. A format is
 * either made from a common format, which can be refused, or wrapped around any description, which
 * is kept even if it describes no usable audio. A buffer takes its channel pointers, stride and
 * byte sizes from its format. Most checks are tables of inputs with results worked out by hand,
 * and time comes from a manual clock or plain numbers.
 */
#include <gtest/gtest.h>

#include "Platform/AudioEngine/AudioFormat.h"
#include "Platform/AudioEngine/AudioPCMBuffer.h"
#include "Platform/AudioEngine/HostTime.h"
#include "Platform/Time/Clock.h"

#include <cmath>
#include <limits>

using namespace orvek::platform;

namespace {
constexpr auto interleaved = AudioChannelLayout::interleaved;
constexpr auto deinterleaved = AudioChannelLayout::deinterleaved;
} // namespace

TEST(AudioFormatTest, CommonFormatsRoundTripThroughTheStreamDescription)
{
    struct Case {
        AudioCommonFormat common;
        std::uint32_t channels;
        AudioChannelLayout layout;
        std::uint32_t flags;
        std::uint32_t bytesPerFrame;
        std::uint32_t bits;
    };
    // In the flags column 1 marks float, 4 signed integer and 32 separate channels. A
    // deinterleaved frame counts one channel, so stereo float is 4 bytes; interleaved it is 2 * 4
    // = 8, and three 16-bit channels give 3 * 2 = 6.
    const Case cases[] = {
        { AudioCommonFormat::pcmFormatFloat32, 2, deinterleaved, 1 | 8 | 32, 4, 32 },
        { AudioCommonFormat::pcmFormatFloat32, 2, interleaved, 1 | 8, 8, 32 },
        { AudioCommonFormat::pcmFormatFloat64, 1, deinterleaved, 1 | 8 | 32, 8, 64 },
        { AudioCommonFormat::pcmFormatInt16, 3, interleaved, 4 | 8, 6, 16 },
        { AudioCommonFormat::pcmFormatInt32, 1, interleaved, 4 | 8, 4, 32 },
    };
    for (const auto& c : cases) {
        const auto format = AudioFormat::make(c.common, 44'100, c.channels, c.layout);
        ASSERT_TRUE(format);
        const auto& d = format->streamDescription();
        EXPECT_EQ(d.formatID, fourCC("lpcm"));
        EXPECT_EQ(d.formatFlags, c.flags);
        EXPECT_EQ(d.bytesPerFrame, c.bytesPerFrame);
        EXPECT_EQ(d.bytesPerPacket, c.bytesPerFrame);
        EXPECT_EQ(d.framesPerPacket, 1u);
        EXPECT_EQ(d.bitsPerChannel, c.bits);
        EXPECT_EQ(d.channelsPerFrame, c.channels);

        // Rebuilt from the description alone, so the common format and the layout have to be
        // recognized from its flags and sizes.
        const AudioFormat back(d);
        EXPECT_EQ(back, *format);
        EXPECT_EQ(back.commonFormat(), c.common);
        EXPECT_EQ(back.sampleRate(), 44'100);
        EXPECT_EQ(back.channelCount(), c.channels);
        EXPECT_EQ(back.isInterleaved(), c.layout == interleaved);
    }
}

// The last case needs 0x4000'0000 * 4 = 2^32 bytes per frame, one more than 32 bits can hold; a
// wrapped product would look like a frame size of 0.
TEST(AudioFormatTest, MakeRefusesWhatCannotDescribeAudio)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(AudioFormat::make(AudioCommonFormat::pcmFormatFloat32, 48'000, 0, deinterleaved));
    // NaN compares false with everything, so a plain test for rate <= 0 would let it through, and
    // infinity is positive; both need a check of their own.
    for (double rate : { 0.0, -1.0, nan, inf })
        EXPECT_FALSE(AudioFormat::standard(rate, 1)) << rate;
    EXPECT_FALSE(AudioFormat::make(AudioCommonFormat::otherFormat, 48'000, 1, deinterleaved));
    // An interleaved frame of this many channels does not fit a 32-bit frame size.
    EXPECT_FALSE(AudioFormat::make(AudioCommonFormat::pcmFormatFloat32, 48'000, 0x4000'0000, interleaved));
}

TEST(AudioFormatTest, DescriptionsOutsideTheCommonFormatsReadAsOther)
{
    const auto base = AudioFormat::standard(48'000, 2)->streamDescription();
    struct Case {
        const char* what;
        void (*damage)(AudioStreamDescription&);
    };
    // Each entry spoils one property of a valid deinterleaved stereo float description. A frame
    // size of 8, for example, fits interleaved stereo but contradicts the flag for separate
    // channels.
    const Case cases[] = {
        { "another encoding", [](AudioStreamDescription& d) { d.formatID = fourCC("aac "); } },
        { "big-endian", [](AudioStreamDescription& d) { d.formatFlags |= AudioFormatFlag::isBigEndian; } },
        { "24-bit float", [](AudioStreamDescription& d) { d.bitsPerChannel = 24; } },
        { "frame size of another layout", [](AudioStreamDescription& d) { d.bytesPerFrame = 8; d.bytesPerPacket = 8; } },
        { "several frames per packet", [](AudioStreamDescription& d) { d.framesPerPacket = 2; } },
        { "float and integer at once", [](AudioStreamDescription& d) { d.formatFlags |= AudioFormatFlag::isSignedInteger; } },
    };
    for (const auto& c : cases) {
        // A fresh copy each time, so that one entry's damage does not carry over to the next.
        auto d = base;
        c.damage(d);
        EXPECT_EQ(AudioFormat(d).commonFormat(), AudioCommonFormat::otherFormat) << c.what;
    }
    // A hardware format read while a device changes keeps its zero rate and channels.
    const AudioFormat empty { AudioStreamDescription {} };
    // Unlike make(), the constructor accepts this description, so callers must expect a rate and a
    // channel count of 0.
    EXPECT_EQ(empty.sampleRate(), 0);
    EXPECT_EQ(empty.channelCount(), 0u);
    EXPECT_EQ(empty.commonFormat(), AudioCommonFormat::otherFormat);
}

TEST(AudioFormatTest, EqualityComparesEveryField)
{
    const auto a = AudioFormat::standard(48'000, 1);
    EXPECT_EQ(a, AudioFormat::standard(48'000, 1));
    EXPECT_NE(a, AudioFormat::standard(44'100, 1));
    EXPECT_NE(a, AudioFormat::standard(48'000, 2));
    // With one channel both layouts hold the same samples in the same places, yet the formats
    // still differ because their flags do.
    EXPECT_NE(a, AudioFormat::make(AudioCommonFormat::pcmFormatFloat32, 48'000, 1, interleaved));
    EXPECT_NE(a, AudioFormat::make(AudioCommonFormat::pcmFormatInt32, 48'000, 1, deinterleaved));
    // Standard means 32-bit float with separate channels, so the interleaved format below is not
    // standard despite its sample type.
    EXPECT_TRUE(a->isStandard());
    EXPECT_FALSE(AudioFormat::make(AudioCommonFormat::pcmFormatFloat32, 48'000, 2, interleaved)->isStandard());
}

TEST(AudioPCMBufferTest, DeinterleavedBufferHasOneChannelPointerAndBufferPerChannel)
{
    auto buffer = AudioPCMBuffer::create(*AudioFormat::standard(48'000, 3), 480);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->frameCapacity(), 480u);
    // Capacity is fixed at creation, while the length starts at 0 until someone sets it. The byte
    // sizes checked below follow the length.
    EXPECT_EQ(buffer->frameLength(), 0u);
    EXPECT_EQ(buffer->stride(), 1u);
    auto& list = buffer->mutableAudioBufferList();
    ASSERT_EQ(list.buffers.size(), 3u);
    float* const* channels = buffer->floatChannelData();
    ASSERT_NE(channels, nullptr);
    for (std::size_t c = 0; c < 3; ++c) {
        EXPECT_EQ(list.buffers[c].data, channels[c]);
        EXPECT_EQ(list.buffers[c].numberChannels, 1u);
        EXPECT_EQ(list.buffers[c].dataByteSize, 0u);
    }
    // The channels do not overlap: filling one to capacity leaves its neighbour zero.
    for (std::uint32_t i = 0; i < 480; ++i)
        channels[1][i] = 1.0f;
    // The last sample of channel 0 and the first of channel 2 are the ones a misplaced channel 1
    // would overwrite if the channels lie one after another.
    EXPECT_EQ(channels[0][479], 0.0f);
    EXPECT_EQ(channels[2][0], 0.0f);

    // Setting the length also updates each entry of the list: 100 frames * 4 bytes = 400. The
    // reference taken earlier sees the change.
    buffer->setFrameLength(100);
    EXPECT_EQ(buffer->frameLength(), 100u);
    for (const auto& b : list.buffers)
        EXPECT_EQ(b.dataByteSize, 400u);
}

TEST(AudioPCMBufferTest, InterleavedBufferIsOneBufferSteppedByTheChannelCount)
{
    auto buffer
        = AudioPCMBuffer::create(*AudioFormat::make(AudioCommonFormat::pcmFormatFloat32, 48'000, 2, interleaved), 4);
    ASSERT_TRUE(buffer);
    // The samples of one channel are two floats apart, so frame i is found at index i * 2 from
    // that channel's pointer.
    EXPECT_EQ(buffer->stride(), 2u);
    const auto& list = buffer->audioBufferList();
    ASSERT_EQ(list.buffers.size(), 1u);
    EXPECT_EQ(list.buffers[0].numberChannels, 2u);
    EXPECT_EQ(list.buffers[0].data, buffer->floatChannelData()[0]);
    buffer->setFrameLength(4);
    // One buffer carries both channels: 4 frames * 2 channels * 4 bytes = 32.
    EXPECT_EQ(list.buffers[0].dataByteSize, 32u);
}

TEST(AudioPCMBufferTest, IntegerBuffersHaveNoFloatViewAndBadRequestsGiveNoBuffer)
{
    auto int16 = AudioPCMBuffer::create(*AudioFormat::make(AudioCommonFormat::pcmFormatInt16, 16'000, 1, deinterleaved), 10);
    ASSERT_TRUE(int16);
    // A null pointer, not a reinterpreted one, so code using the float view must check for it with
    // integer formats.
    EXPECT_EQ(int16->floatChannelData(), nullptr);
    int16->setFrameLength(10);
    // 10 frames of one 2-byte sample.
    EXPECT_EQ(int16->audioBufferList().buffers[0].dataByteSize, 20u);

    // Requests that cannot be met give a null buffer, not an empty one: here no capacity, next a
    // format without channels.
    EXPECT_FALSE(AudioPCMBuffer::create(*AudioFormat::standard(48'000, 1), 0));
    EXPECT_FALSE(AudioPCMBuffer::create(AudioFormat(AudioStreamDescription {}), 10));
    // More bytes than one buffer of the list can describe.
    EXPECT_FALSE(AudioPCMBuffer::create(*AudioFormat::make(AudioCommonFormat::pcmFormatFloat64, 1, 2, interleaved), UINT32_MAX));
    // The largest render buffer the input unit asks for.
    EXPECT_TRUE(AudioPCMBuffer::create(*AudioFormat::standard(48'000, 2), 131'072));
}

TEST(HostTimeTest, HostTimeIsUptimeNanoseconds)
{
    ManualClock clock;
    // Moves uptime forward by the 1.5 s subtracted below, so that the unsigned difference does not
    // wrap around.
    clock.advance(std::chrono::milliseconds(1'500));
    const auto now = currentHostTime(clock);
    EXPECT_EQ(now, static_cast<std::uint64_t>(clock.now(ClockKind::uptime).count()));
    EXPECT_DOUBLE_EQ(secondsForHostTime(now) - secondsForHostTime(now - 1'500'000'000), 1.5);

    struct Case {
        double seconds;
        std::uint64_t hostTime;
    };
    // Seconds are scaled by 1e9 and held within the range of the unsigned result: negative values
    // and NaN give 0, and 1e30 gives the maximum. Converting an out-of-range double directly would
    // be undefined behaviour.
    const Case cases[] = {
        { 0.0, 0 },
        { 1.0, 1'000'000'000 },
        { 0.25, 250'000'000 },
        { 1e-9, 1 },
        { -3.0, 0 },
        { std::numeric_limits<double>::quiet_NaN(), 0 },
        { 1e30, UINT64_MAX },
    };
    for (const auto& c : cases)
        EXPECT_EQ(hostTimeForSeconds(c.seconds), c.hostTime) << c.seconds;
    EXPECT_EQ(secondsForHostTime(2'500'000'000), 2.5);
}

TEST(HostTimeTest, CapturedFragmentsAreStampedInCaptureOrderWhateverTheLatencyEstimate)
{
    // 10 ms fragments read every 10 ms; the server's latency estimate jumps by 30 ms at the third
    // read and drops to 10 ms at the fifth. The stamps follow the estimate but never go back in time.
    constexpr std::uint64_t ms = 1'000'000;
    const std::uint64_t latencies[] = { 20 * ms, 20 * ms, 50 * ms, 50 * ms, 10 * ms };
    // Each stamp is the read time minus the latency, but not less than the floor. The third read
    // gives 120 - 50 = 70 ms, below its floor of 100, so it is stamped 100; the fifth gives 140 -
    // 10 = 130, above its floor of 120, and is used as it is.
    const std::uint64_t expected[] = { 80 * ms, 90 * ms, 100 * ms, 110 * ms, 130 * ms };
    std::uint64_t earliest = 0;
    for (std::size_t i = 0; i < std::size(latencies); ++i) {
        const auto stamp = capturedFragmentHostTime((100 + 10 * i) * ms, latencies[i], earliest);
        EXPECT_EQ(stamp, expected[i]) << i;
        // The next fragment cannot begin before this 10 ms one has ended, so the caller carries
        // the end forward as the floor.
        earliest = stamp + 10 * ms;
    }
    // A latency beyond the uptime gives the floor, not a wrapped-around time.
    EXPECT_EQ(capturedFragmentHostTime(5 * ms, 10 * ms, 0), 0u);
    // With a floor above 0 the same impossible latency gives that floor, so the order of stamps is
    // kept here too.
    EXPECT_EQ(capturedFragmentHostTime(5 * ms, 10 * ms, 3 * ms), 3 * ms);
}
