/*
 * Tests time zone lookup and date formatting with fixed patterns and with locale skeletons, on two
 * instants that fall in New York's standard and daylight time. A helper builds a formatter for a
 * zone, pattern and locale and formats one instant. Some tests change the TZ variable or ICU's
 * default locale; the latter is shared by the process, so they save it first and put it back.
 */
#include "Platform/Time/DateFormatter.h"

#include "TestSupport/ScopedEnvironmentVariable.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <unicode/uloc.h>

using namespace orvek::platform;

namespace {

// 2024-03-05 19:07:00 UTC (14:07 in New York, standard time).
constexpr double march5 = 1709665620.0;
// 2024-07-01 04:05:09 UTC (00:05 in New York, daylight time).
constexpr double july1 = 1719806709.0;

// The zone has to be one that TimeZone::named knows, because its result is dereferenced directly.
// The two empty fields are the day-period symbols, which leaves the locale's own AM and PM in
// place.
std::string format(double secondsSince1970, const std::string& zone, const std::string& pattern,
    const std::string& locale = "en_US_POSIX")
{
    DateFormatter formatter({ pattern, locale, *TimeZone::named(zone), {}, {} });
    return formatter.string(Date::fromTimeIntervalSince1970(secondsSince1970));
}

} // namespace

TEST(TimeZoneTest, NamedZonesAndUnknownIdentifiers)
{
    ASSERT_TRUE(TimeZone::named("America/New_York"));
    EXPECT_EQ(TimeZone::named("America/New_York")->identifier(), "America/New_York");
    EXPECT_EQ(TimeZone::utc().identifier(), "UTC");
    EXPECT_EQ(TimeZone::named("GMT+03:00")->identifier(), "GMT+03:00");
    EXPECT_FALSE(TimeZone::named("Mars/Olympus_Mons"));
    EXPECT_FALSE(TimeZone::named(""));
}

TEST(TimeZoneTest, CurrentFollowsTheMachineSettingAtEachCall)
{
    for (const char* zone : { "Asia/Tokyo", "Europe/Berlin" }) {
        orvek::testing::ScopedEnvironmentVariable tz("TZ", zone);
        EXPECT_EQ(TimeZone::current().identifier(), zone);
    }
}

TEST(DateFormatterTest, FormatsInTheGivenZone)
{
    const std::string pattern = "yyyy-MM-dd h.mm a";
    EXPECT_EQ(format(march5, "America/New_York", pattern), "2024-03-05 2.07 PM");
    EXPECT_EQ(format(march5, "UTC", pattern), "2024-03-05 7.07 PM");
    // 04:05 UTC less four hours of daylight time is 00:05, which the 12-hour clock writes as
    // 12.05; Kolkata adds 5:30 and gets 9.35.
    EXPECT_EQ(format(july1, "America/New_York", pattern), "2024-07-01 12.05 AM");
    EXPECT_EQ(format(july1, "Asia/Kolkata", pattern), "2024-07-01 9.35 AM");
    // Fractions of a second before 1970 still fall in the right minute.
    EXPECT_EQ(format(-0.5, "UTC", "yyyy-MM-dd HH:mm:ss"), "1969-12-31 23:59:59");
}

TEST(DateFormatterTest, ReplacedDayPeriodSymbols)
{
    // The first symbol replaces AM and the second PM: 19:07 becomes "7 nachm." and 04:05 "4 vorm."
    DateFormatter formatter({ "h a", "en_US_POSIX", TimeZone::utc(), "vorm.", "nachm." });
    EXPECT_EQ(formatter.string(Date::fromTimeIntervalSince1970(march5)), "7 nachm.");
    EXPECT_EQ(formatter.string(Date::fromTimeIntervalSince1970(july1)), "4 vorm.");
}

TEST(DateFormatterTest, FixedLocaleIgnoresTheDefaultLocale)
{
    // Copied because ICU owns the returned text and the default changes below.
    std::string saved = uloc_getDefault();
    for (const char* locale : { "ar_EG", "fa_IR", "th_TH_TH", "de_DE" }) {
        // ICU calls do nothing when the status passed in already holds a failure, so each round
        // starts with a fresh one.
        UErrorCode status = U_ZERO_ERROR;
        uloc_setDefault(locale, &status);
        ASSERT_TRUE(U_SUCCESS(status));
        EXPECT_EQ(format(march5, "America/New_York", "yyyy-MM-dd h.mm a"), "2024-03-05 2.07 PM") << locale;
    }
    UErrorCode status = U_ZERO_ERROR;
    uloc_setDefault(saved.c_str(), &status);
    // A locale with its own digits does use them, so the fixed locale is what keeps them out.
    EXPECT_NE(format(march5, "UTC", "yyyy", "ar_EG"), "2024");
}

TEST(DateFormatterTest, SkeletonFollowsTheLocalesOrderAndHourCycle)
{
    struct Case {
        const char* locale;
        std::vector<std::string> parts; // in the order they appear
        const char* absent;
    };
    const Case cases[] = {
        { "en_US", { "March", "5", "2024", "2:07", "PM" }, "14" },
        { "en_GB", { "5", "March", "2024", "14:07" }, "PM" },
        { "de_DE", { "5.", "März", "2024", "14:07" }, "PM" },
    };
    for (const Case& c : cases) {
        // In a skeleton, j stands for the locale's preferred hour form: en_US turns 14:07 into
        // 2:07 PM, while en_GB and de_DE keep 14:07. The locale also decides the order of the
        // fields.
        DateFormatter formatter(DateFormatter::Skeleton { "MMMMdyjmm", c.locale, *TimeZone::named("America/New_York") });
        const std::string text = formatter.string(Date::fromTimeIntervalSince1970(march5));
        // Each search starts after the previous match, which enforces the order but leaves open
        // the punctuation and spaces between the parts, as these can differ between ICU releases.
        std::size_t position = 0;
        for (const std::string& part : c.parts) {
            const std::size_t found = text.find(part, position);
            ASSERT_NE(found, std::string::npos) << c.locale << ": " << part << " in " << text;
            position = found + part.size();
        }
        EXPECT_EQ(text.find(c.absent), std::string::npos) << c.locale << ": " << text;
    }
}

TEST(DateFormatterTest, SkeletonWithoutLocaleUsesTheDefaultLocale)
{
    std::string saved = uloc_getDefault();
    UErrorCode status = U_ZERO_ERROR;
    uloc_setDefault("de_DE", &status);
    ASSERT_TRUE(U_SUCCESS(status));
    DateFormatter formatter(DateFormatter::Skeleton { "MMMMdyjmm", std::nullopt, TimeZone::utc() });
    const std::string text = formatter.string(Date::fromTimeIntervalSince1970(march5));
    // The text was made while de_DE was still the default; the saved locale can go back before the
    // checks.
    uloc_setDefault(saved.c_str(), &status);
    EXPECT_NE(text.find("März"), std::string::npos) << text;
    EXPECT_NE(text.find("19:07"), std::string::npos) << text;
}
