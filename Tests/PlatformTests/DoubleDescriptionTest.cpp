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
