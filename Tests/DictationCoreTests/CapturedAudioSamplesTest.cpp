/*
 * Checks how an RMS value becomes a level from 0 to 1, first from the number itself and then from
 * samples with their frame count. It also pins the optional start time of a captured block and the
 * constants of the standard recording configuration.
 */
#include "DictationCore/Capture/CapturedAudioSamples.h"

#include "DictationCore/Capture/AudioCaptureConfiguration.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

using namespace orvek;
using namespace std::chrono_literals;

TEST(CapturedAudioSamplesTest, LevelIsSixtyDecibelScaleClampedToUnitRange)
{
    struct Case {
        double rms;
        float level;
    };
    // The level is (20 * log10(rms) + 60) / 60, cut to the range 0 to 1. An rms of 0.1 is -20 dB
    // and gives 40/60; 4.0 is about +12 dB, which would give 1.2 and is cut to 1. Negative and NaN
    // input has no usable logarithm and counts as silence.
    const Case cases[] = {
        { 0.0, 0.0f }, // silence
        { 1.0, 1.0f }, // full scale
        { 0.001, 0.0f }, // -60 dB
        { 0.0001, 0.0f }, // below the floor
        { 0.1, 2.0f / 3.0f }, // -20 dB
        { 0.5, static_cast<float>((20 * std::log10(0.5) + 60) / 60) },
        { 4.0, 1.0f }, // above full scale
        { -1.0, 0.0f },
        { std::numeric_limits<double>::quiet_NaN(), 0.0f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR(normalizedRMSLevel(c.rms), c.level, 1e-6) << "rms " << c.rms;
}

TEST(CapturedAudioSamplesTest, LevelOfSamplesUsesTheFrameCount)
{
    std::vector<float> silent(480, 0.0f);
    EXPECT_EQ(normalizedRMSLevel(silent, 480), 0.0f);

    // Squaring removes the sign, so a constant -1 is as loud as a constant +1.
    std::vector<float> fullScale(480, -1.0f);
    EXPECT_FLOAT_EQ(normalizedRMSLevel(fullScale, 480), 1.0f);

    // A square wave of amplitude 0.1 has rms 0.1: two thirds.
    std::vector<float> square;
    for (int i = 0; i < 256; ++i)
        square.push_back(i % 2 ? 0.1f : -0.1f);
    EXPECT_NEAR(normalizedRMSLevel(square, 256), 2.0 / 3.0, 1e-5);

    // No frames: the quotient is undefined and counts as 0.
    EXPECT_EQ(normalizedRMSLevel({}, 0), 0.0f);
}

TEST(CapturedAudioSamplesTest, SourceStartTimeIsAbsentUnlessGiven)
{
    CapturedAudioSamples block;
    block.sampleRate = 48000;
    block.channelCount = 1;
    block.frameCount = 2;
    block.captureInstant = 5s;
    block.planarSamples = { 0.0f, 0.0f };
    EXPECT_FALSE(block.sourceStartTime.has_value());
    auto copy = block;
    // The copy differs from the block in nothing but the start time, so this shows that equality
    // takes that field into account.
    copy.sourceStartTime = 12.5;
    EXPECT_NE(copy, block);
}

TEST(AudioCaptureConfigurationTest, StandardValuesAreTheOnesEveryRecordingUses)
{
    // Being constexpr, this also requires standard() to stay usable at compile time.
    constexpr auto configuration = AudioCaptureConfiguration::standard();
    EXPECT_EQ(configuration.startAttemptCount, 3);
    EXPECT_EQ(configuration.unmuteAttemptCount, 3);
    EXPECT_EQ(configuration.firstBufferTimeout, 2s);
    EXPECT_EQ(configuration.formatReadinessTimeout, 4s);
    EXPECT_EQ(configuration.unmuteVerificationTimeout, 1s);
    EXPECT_EQ(configuration.stopMuteVerificationTimeout, 160ms);
    EXPECT_EQ(configuration.routeTimeout, 4s);
    EXPECT_EQ(configuration.routeQuietPeriod, 220ms);
    EXPECT_EQ(configuration.retryBackoff, 120ms);
    EXPECT_DOUBLE_EQ(configuration.inputGainRampDurationSeconds, 0.012);
    EXPECT_DOUBLE_EQ(configuration.cueFadeDurationSeconds, 0.012);
    EXPECT_FLOAT_EQ(configuration.cueVolume, 0.4f);
}
