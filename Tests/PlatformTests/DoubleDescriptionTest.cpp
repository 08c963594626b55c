/*
 * Pins the text made from floating-point numbers: the fewest digits that read back as the same
 * value, ".0" after whole numbers, and an exponent for very small and very large ones. Doubles and
 * floats have separate tables because the shortest text depends on the type's precision.
 */
#include "Platform/Text/DoubleDescription.h"

#include <gtest/gtest.h>
#include <limits>

using orvek::platform::doubleDescription;

TEST(DoubleDescriptionTest, ShortestRoundTripWithTrailingZeroForWholeNumbers)
{
    struct Case {
        double value;
        const char* text;
    };
    // The pairs around each limit fix where the exponent starts: 0.0001 is written out but 0.00001
    // is not, and 2^53 is written out but 1e16 is not.
    const Case cases[] = {
        { 48000, "48000.0" },
        { 44100, "44100.0" },
        { 100000, "100000.0" },
        { 0, "0.0" },
        { -2, "-2.0" },
        { 0.1, "0.1" },
        { 44100.5, "44100.5" },
        { 1.0 / 3.0, "0.3333333333333333" },
        { 0.0001, "0.0001" },
        { 0.00001, "1e-05" },
        { 9007199254740992.0, "9007199254740992.0" },
        { 1e16, "1e+16" },
        { 1e20, "1e+20" },
        { std::numeric_limits<double>::infinity(), "inf" },
        { -std::numeric_limits<double>::infinity(), "-inf" },
        { std::numeric_limits<double>::quiet_NaN(), "nan" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(doubleDescription(c.value), c.text);
}

TEST(DoubleDescriptionTest, FloatsAreShortestForTheFloatItself)
{
    using orvek::platform::floatDescription;
    struct Case {
        float value;
        const char* text;
    };
    // Widening to double first would break these: 0.3f would print as 0.30000001192092896. The
    // upper limit is lower too, with 2^24 written out and 2^25 in exponent form.
    const Case cases[] = {
        { 0.0f, "0.0" },
        { 0.25f, "0.25" },
        { 0.3f, "0.3" },
        { 0.8f, "0.8" },
        { 1.0f, "1.0" },
        { 0.034375f, "0.034375" },
        { 0.00001f, "1e-05" },
        { 16777216.0f, "16777216.0" },
        { 33554432.0f, "3.3554432e+07" },
        { std::numeric_limits<float>::quiet_NaN(), "nan" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(floatDescription(c.value), c.text);
}
