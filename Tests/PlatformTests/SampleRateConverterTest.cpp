#include "Platform/AudioFiles/SampleRateConverter.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>
#include <vector>

using orvek::platform::SampleRateConverter;
using orvek::platform::SampleRateConverterError;

namespace {

std::vector<float> sine(double rate, std::size_t frames, double frequency = 440)
{
    std::vector<float> samples(frames);
    for (std::size_t i = 0; i < frames; ++i)
        samples[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / rate));
    return samples;
}

} // namespace

TEST(SampleRateConverterTest, RefusesRatesAndChannelCountsItCannotUse)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        double input;
        double output;
        unsigned channels;
    };
    for (const auto& c : { Case { 0, 16000, 1 }, Case { -48000, 16000, 1 }, Case { nan, 16000, 1 },
             Case { infinity, 16000, 1 }, Case { 48000, 0, 1 }, Case { 48000, 16000, 0 } })
        EXPECT_THROW(SampleRateConverter(c.input, c.output, c.channels), SampleRateConverterError)
            << c.input << " -> " << c.output << " x" << c.channels;
}

TEST(SampleRateConverterTest, BuffersOfOneStreamJoinWithoutSeams)
{
    // The same second of audio converted in one piece and in 100 pieces gives the same samples:
    // the converter's history carries across calls and nothing is lost at the joins.
    auto input = sine(48000, 48000);
    SampleRateConverter whole(48000, 16000, 1);
    std::vector<float> expected;
    whole.process(input, expected, 16032);

    SampleRateConverter pieces(48000, 16000, 1);
    std::vector<float> actual;
    for (std::size_t start = 0; start < input.size(); start += 480)
        pieces.process(std::span<const float>(input).subspan(start, 480), actual, 192);

    // How much the converter holds back depends on how it was fed; what it gave is the same.
    std::size_t common = std::min(actual.size(), expected.size());
    for (std::size_t i = 0; i < common; ++i)
        ASSERT_NEAR(actual[i], expected[i], 1e-5) << "sample " << i;
    // The tail of the stream stays inside the converter, never told that the input ended.
    for (auto size : { actual.size(), expected.size() }) {
        EXPECT_LT(size, 16000u);
        EXPECT_GT(size, 15000u);
    }
}

TEST(SampleRateConverterTest, OutputGrowsBeyondATooSmallHint)
{
    SampleRateConverter converter(8000, 16000, 1);
    std::vector<float> output;
    auto first = converter.process(sine(8000, 8000), output, 1);
    auto second = converter.process(sine(8000, 8000), output, 1);
    EXPECT_EQ(output.size(), first + second);
    // Two seconds at 16 kHz minus what the filter still holds.
    EXPECT_GT(output.size(), 29000u);
    EXPECT_LE(output.size(), 32000u);
}
