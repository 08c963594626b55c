#include "Platform/Time/ISO8601.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

using namespace orvek::platform;

TEST(ISO8601Test, WholeSecondsInUTC)
{
    struct Case {
        double since1970;
        std::string text;
    };
    const Case cases[] = {
        { 1'772'357'400.0, "2026-03-01T09:30:00Z" },
        { 1'772'357'400.999, "2026-03-01T09:30:00Z" }, // the fraction is dropped, never rounded up
        { 0.0, "1970-01-01T00:00:00Z" },
        { -0.5, "1969-12-31T23:59:59Z" }, // rounded down before 1970 too
        { 951'782'400.0, "2000-02-29T00:00:00Z" }, // a leap day
        { 1e15, "9999-12-31T23:59:59Z" }, // a damaged date stays in range
        { -1e15, "0001-01-01T00:00:00Z" },
        { std::numeric_limits<double>::quiet_NaN(), "1970-01-01T00:00:00Z" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(iso8601String(Date::fromTimeIntervalSince1970(c.since1970)), c.text) << c.since1970;
    }
    // The reference date of Date itself.
    EXPECT_EQ(iso8601String(Date {}), "2001-01-01T00:00:00Z");
}
