/*
 * Checks the conversion of captured audio to 16 kHz mono float samples, and the step before it
 * that wraps a captured block in a PCM buffer. One resampler keeps its converter between calls, so
 * the tests that feed several buffers depend on their order. The helpers build sine buffers for
 * the resampler and constant blocks for the wrapping, and the expected sizes follow from the ratio
 * of the sample rates.
 */
#include "DictationCore/Speech/StreamingAudioResampler.h"

#include "DictationCore/Speech/CapturedAudioSamplesPCMBuffer.h"
#include "TestSupport/ExpectError.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>
#include <vector>

using namespace orvek;
using platform::AudioFormat;
using platform::AudioPCMBuffer;
using ResamplingKind = StreamingAudioResampler::ResamplingError::Kind;

namespace {

// Fills each channel with the same 440 Hz tone at amplitude 0.5. The capacity is at least one
// frame even for an empty buffer, whose emptiness is then expressed by a frame length of 0.
std::unique_ptr<AudioPCMBuffer> sineBuffer(double rate, std::uint32_t frames, std::uint32_t channels = 1)
{
    auto buffer = AudioPCMBuffer::create(*AudioFormat::standard(rate, channels), std::max<std::uint32_t>(frames, 1));
    buffer->setFrameLength(frames);
    for (std::uint32_t c = 0; c < channels; ++c)
        for (std::uint32_t i = 0; i < frames; ++i)
            buffer->floatChannelData()[c][i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440 * i / rate));
    return buffer;
}

// The number of samples is given apart from channels and frames, so that blocks contradicting
// themselves can be built.
CapturedAudioSamples resamplerBlock(double rate, std::int64_t channels, std::int64_t frames, std::size_t samples)
{
    CapturedAudioSamples b;
    b.sampleRate = rate;
    b.channelCount = channels;
    b.frameCount = frames;
    b.planarSamples.assign(samples, 0.25f);
    return b;
}

} // namespace

TEST(StreamingAudioResamplerTest, ConvertersAreMadePerFormatAndReused)
{
    StreamingAudioResampler resampler;
    EXPECT_EQ(resampler.targetFormat(), *AudioFormat::standard(16000, 1));

    struct Step {
        const char* name;
        std::unique_ptr<AudioPCMBuffer> buffer;
        std::int64_t convertersAfter;
        std::size_t minimumOutput;
        std::size_t maximumOutput;
    };
    // The converter count is cumulative, so the steps must run in this order. Each converted
    // buffer lasts 100 ms, or 1600 frames at 16 kHz, and 32 frames of slack give the upper bound
    // of 1632. The lower bound is loose, to leave room for samples a converter holds back.
    Step steps[] = {
        { "empty buffer", sineBuffer(48000, 0), 0, 0, 0 },
        { "target format passes through", sineBuffer(16000, 1000), 0, 1000, 1000 },
        { "first 48 kHz buffer", sineBuffer(48000, 4800), 1, 1000, 1632 },
        { "same format reuses", sineBuffer(48000, 4800), 1, 1000, 1632 },
        { "44.1 kHz makes another", sineBuffer(44100, 4410), 2, 1000, 1632 },
        { "stereo at 16 kHz is converted", sineBuffer(16000, 1600, 2), 3, 1000, 1632 },
    };
    for (auto& step : steps) {
        auto output = resampler.resampleBuffer(*step.buffer);
        EXPECT_EQ(resampler.converterCreationCount(), step.convertersAfter) << step.name;
        EXPECT_GE(output.size(), step.minimumOutput) << step.name;
        EXPECT_LE(output.size(), step.maximumOutput) << step.name;
    }
    // The source format is that of the last buffer converted, the stereo one.
    EXPECT_EQ(resampler.sourceFormat(), *AudioFormat::standard(16000, 2));

    // Passing through copies the samples exactly.
    auto passthrough = sineBuffer(16000, 64);
    auto copy = resampler.resampleBuffer(*passthrough);
    ASSERT_EQ(copy.size(), 64u);
    EXPECT_EQ(copy[10], passthrough->floatChannelData()[0][10]);
}

TEST(StreamingAudioResamplerTest, OutputCapacityIsExpectedFramesPlusSlack)
{
    // 4800 frames at 48 kHz are 1600 at 16 kHz, plus 32. Likewise 441 at 44.1 kHz give 160 + 32 =
    // 192, and a single frame is a third of a frame, rounded up to 1, giving 33.
    EXPECT_EQ(StreamingAudioResampler::outputCapacity(48000, 4800), 1632u);
    EXPECT_EQ(StreamingAudioResampler::outputCapacity(44100, 441), 192u);
    EXPECT_EQ(StreamingAudioResampler::outputCapacity(48000, 1), 33u);
    // Going from 8 to 16 kHz doubles the count to 8,000,000,000, which no longer fits in 32 bits,
    // so there is no capacity to report.
    EXPECT_EQ(StreamingAudioResampler::outputCapacity(8000, 4'000'000'000u), std::nullopt);
}

TEST(StreamingAudioResamplerTest, FormatsWithoutConverterAreRefused)
{
    StreamingAudioResampler resampler;
    // Only the sample type stands in the way here: the rate and channel count are ones that
    // convert in float.
    auto integer = AudioPCMBuffer::create(
        *AudioFormat::make(platform::AudioCommonFormat::pcmFormatInt16, 48000, 1, platform::AudioChannelLayout::deinterleaved), 16);
    integer->setFrameLength(16);
    EXPECT_THROW_CASE(resampler.resampleBuffer(*integer), StreamingAudioResampler::ResamplingError, kind(),
        ResamplingKind::converterCreationFailed);
    // A failed attempt is not counted as a created converter.
    EXPECT_EQ(resampler.converterCreationCount(), 0);
}

TEST(StreamingAudioResamplerTest, OneStreamJoinsWithoutSeams)
{
    // Ten 100 ms buffers of a 440 Hz tone come out as one continuous tone: no sample jumps more
    // than the tone itself can between two samples at 16 kHz.
    StreamingAudioResampler resampler;
    std::vector<float> output;
    // One second of tone is made in one go and then cut up, so the phase runs on across the pieces
    // and any seam must come from the resampler.
    auto tone = sineBuffer(48000, 48000);
    for (std::uint32_t start = 0; start < 48000; start += 4800) {
        auto piece = AudioPCMBuffer::create(tone->format(), 4800);
        piece->setFrameLength(4800);
        std::copy_n(tone->floatChannelData()[0] + start, 4800, piece->floatChannelData()[0]);
        auto samples = resampler.resampleBuffer(*piece);
        output.insert(output.end(), samples.begin(), samples.end());
    }
    // Ideally 16000 samples come out; up to 1000 may still be inside the converter, which is never
    // flushed here.
    EXPECT_GT(output.size(), 15000u);
    // The steepest slope of the tone is 0.5 x 2π x 440 per second, about 0.0864 per sample at 16
    // kHz. The factor 1.05 allows for small conversion errors, giving about 0.0907.
    const double maximumStep = 0.5 * 2 * std::numbers::pi * 440 / 16000 * 1.05;
    // Starts 25 ms in, past the converter's start-up, where the signal does not yet follow the
    // tone.
    for (std::size_t i = 400; i < output.size(); ++i)
        ASSERT_LE(std::abs(output[i] - output[i - 1]), maximumStep) << "at sample " << i;
}

TEST(StreamingAudioResamplerTest, BlocksBecomeMonoFloatBuffers)
{
    auto good = resamplerBlock(48000, 1, 3, 3);
    // Distinct values replace the constant ones, so a sample copied to the wrong place would show.
    good.planarSamples = { 0.1f, 0.2f, 0.3f };
    auto buffer = makePCMBuffer(good);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->format(), *AudioFormat::standard(48000, 1));
    EXPECT_EQ(buffer->frameLength(), 3u);
    EXPECT_EQ(buffer->floatChannelData()[0][2], 0.3f);

    struct Refusal {
        const char* name;
        CapturedAudioSamples block;
    };
    // A refused block yields an empty result and not an exception. The limit on frames comes from
    // the buffer's 32-bit length: 5,000,000,000 is above 4,294,967,295.
    const Refusal refusals[] = {
        { "two channels", resamplerBlock(48000, 2, 3, 6) },
        { "no frames", resamplerBlock(48000, 1, 0, 0) },
        { "rate 0", resamplerBlock(0, 1, 3, 3) },
        { "rate not a number", resamplerBlock(std::numeric_limits<double>::quiet_NaN(), 1, 3, 3) },
        { "samples shorter than the frame count", resamplerBlock(48000, 1, 3, 2) },
        { "frame count beyond 32 bits", resamplerBlock(48000, 1, 5'000'000'000, 3) },
    };
    for (const auto& refusal : refusals)
        EXPECT_FALSE(makePCMBuffer(refusal.block)) << refusal.name;
}
