/*
 * Checks the receipt that limits how long the app may go on without a verified policy. The receipt
 * keeps the first launch, the newest observed time and, once there is one, the last verification.
 * isBlocked measures the grace from the verification or, without one, from the first launch; it
 * also moves the observed time forward and sometimes writes the file, so the order of calls inside
 * a test matters. A damaged or unwritable receipt and a clock set back too far block as well.
 */
#include "CaptureCore/Services/AppPolicyFreshness.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Json/Json.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

namespace orvek {
namespace {

using platform::Date;
using platform::Json;

constexpr double hour = 3600;
// A quarter second and whole-second steps are exact in a double at this size, so the tests can
// compare times for equality after writing and reading them.
const Date start { 800'000'000.25 };

// Each test runs on a new fixture object with its own folder, so no receipt carries over. The
// Services subfolder is absent at first, and creating the object under test has to make it.
class AppPolicyFreshnessTest : public ::testing::Test {
protected:
    std::filesystem::path url() const { return folder / "Services" / AppPolicyFreshness::fileName; }
    std::string fileText() const
    {
        auto bytes = platform::files::readFile(url());
        return std::string(bytes.begin(), bytes.end());
    }
    Json file() const { return Json::parse(fileText()); }
    void writeFile(const std::string& text)
    {
        platform::files::createDirectory(url().parent_path(), platform::files::IntermediateDirectories::create);
        platform::files::writeFile(url(), text, platform::files::WriteOption::plain);
    }

    orvek::testing::TemporaryDirectory folder;
};

TEST_F(AppPolicyFreshnessTest, FirstLaunchGivesTwentyFourHoursOfObservedTime)
{
    AppPolicyFreshness freshness(url(), start);
    // The constructor writes the receipt at once, before any call to isBlocked, and leaves out the
    // verified key.
    EXPECT_EQ(file(), (Json { { "firstLaunch", start.timeIntervalSinceReferenceDate },
                          { "observed", start.timeIntervalSinceReferenceDate } }));
    EXPECT_FALSE(freshness.isBlocked(start));
    EXPECT_FALSE(freshness.isBlocked(start.addingTimeInterval(hour)));
    // The grace ends exactly at 24 hours: 86399 seconds still pass, 86400 block.
    EXPECT_FALSE(freshness.isBlocked(start.addingTimeInterval(24 * hour - 1)));
    EXPECT_TRUE(freshness.isBlocked(start.addingTimeInterval(24 * hour)));
}

TEST_F(AppPolicyFreshnessTest, VerificationRestartsTheGrace)
{
    AppPolicyFreshness freshness(url(), start);
    // At 30 hours the first grace has run out. The verification starts a new one, which ends 54
    // hours after the first launch.
    Date t = start.addingTimeInterval(30 * hour);
    freshness.verified(t);
    EXPECT_EQ(file()["verified"], t.timeIntervalSinceReferenceDate);
    EXPECT_FALSE(freshness.isBlocked(t.addingTimeInterval(24 * hour - 1)));
    EXPECT_TRUE(freshness.isBlocked(t.addingTimeInterval(24 * hour)));
    // A new instance reads the written receipt.
    AppPolicyFreshness reread(url(), t);
    EXPECT_EQ(reread.receipt().verified, t);
    EXPECT_FALSE(reread.corrupt());
}

TEST_F(AppPolicyFreshnessTest, RollbackToleranceIsStrict)
{
    AppPolicyFreshness freshness(url(), start);
    Date observed = start.addingTimeInterval(hour);
    EXPECT_FALSE(freshness.isBlocked(observed));
    // A clock 300 seconds behind the newest observed time is tolerated, 301 is not. Neither call
    // lowers the observed time.
    EXPECT_FALSE(freshness.isBlocked(observed.addingTimeInterval(-300)));
    EXPECT_EQ(freshness.receipt().observed, observed);
    EXPECT_TRUE(freshness.isBlocked(observed.addingTimeInterval(-301)));
    EXPECT_EQ(freshness.receipt().observed, observed);
    // Unlike isBlocked, verified moves the observed time backwards, so the same clock reading that
    // was blocked above passes afterwards.
    freshness.verified(observed.addingTimeInterval(-301));
    EXPECT_EQ(freshness.receipt().observed, observed.addingTimeInterval(-301));
    EXPECT_FALSE(freshness.isBlocked(observed.addingTimeInterval(-301)));
}

TEST_F(AppPolicyFreshnessTest, SettingTheClockBackNeverWinsGraceBack)
{
    AppPolicyFreshness freshness(url(), start);
    Date verifiedAt = start.addingTimeInterval(hour);
    freshness.verified(verifiedAt);
    Date now = verifiedAt.addingTimeInterval(23 * hour);
    EXPECT_FALSE(freshness.isBlocked(now));
    // Two hours back exceeds the tolerance of 300 seconds. The blocked call leaves the observed
    // time alone, so the next line, 240 seconds back, is still measured from now.
    EXPECT_TRUE(freshness.isBlocked(now.addingTimeInterval(-2 * hour)));
    EXPECT_FALSE(freshness.isBlocked(now.addingTimeInterval(-4 * 60)));
    // Once 24 hours are observed, a four-minute set-back does not unblock: the measure is the
    // newest observed time, not the clock.
    Date due = verifiedAt.addingTimeInterval(24 * hour);
    // This call has to come first, because it records that the full 24 hours were observed.
    EXPECT_TRUE(freshness.isBlocked(due));
    EXPECT_TRUE(freshness.isBlocked(due.addingTimeInterval(-4 * 60)));
}

TEST_F(AppPolicyFreshnessTest, CorruptFileBlocksAndStaysUntouchedUntilVerified)
{
    // The three contents lack the observed key, hold a time as text, and are not JSON.
    for (const char* content : { R"({"firstLaunch":1})", R"({"firstLaunch":"1","observed":2})", "garbage" }) {
        writeFile(content);
        AppPolicyFreshness freshness(url(), start);
        EXPECT_TRUE(freshness.corrupt()) << content;
        EXPECT_TRUE(freshness.isBlocked(start));
        // After 120 seconds a periodic write would be due, but a corrupt receipt must not be
        // overwritten by it. Only a verification replaces the file.
        EXPECT_TRUE(freshness.isBlocked(start.addingTimeInterval(120)));
        EXPECT_EQ(fileText(), content);
        freshness.verified(start.addingTimeInterval(130));
        EXPECT_FALSE(freshness.isBlocked(start.addingTimeInterval(131)));
        EXPECT_EQ(file()["verified"], start.addingTimeInterval(130).timeIntervalSinceReferenceDate);
        platform::files::removeItem(url());
    }
    // Null reads as no verification.
    writeFile(R"({"firstLaunch":5,"observed":6,"verified":null})");
    AppPolicyFreshness withNull(url(), start);
    EXPECT_FALSE(withNull.corrupt());
    EXPECT_EQ(withNull.receipt().verified, std::nullopt);
}

TEST_F(AppPolicyFreshnessTest, UnwritableFolderBlocksUntilAPeriodicWriteSucceeds)
{
    // A plain file with the folder's name keeps the folder from being created, so the first write
    // fails.
    platform::files::writeFile(folder / "Services", std::string_view("in the way"), platform::files::WriteOption::plain);
    AppPolicyFreshness freshness(url(), start);
    EXPECT_FALSE(freshness.durable());
    EXPECT_TRUE(freshness.isBlocked(start));
    platform::files::removeItem(folder / "Services");
    EXPECT_TRUE(freshness.isBlocked(start.addingTimeInterval(59))); // no write before 60 s
    EXPECT_FALSE(platform::files::fileExists(url()));
    // The call that manages to write the receipt is also the first to report unblocked.
    EXPECT_FALSE(freshness.isBlocked(start.addingTimeInterval(60)));
    EXPECT_TRUE(platform::files::fileExists(url()));
}

TEST_F(AppPolicyFreshnessTest, PeriodicWriteAtMostOncePerMinute)
{
    AppPolicyFreshness freshness(url(), start);
    // Reads the file anew on each call and gives the written time in seconds after start, so it
    // shows what is on disk and not what the object holds in memory.
    auto observedInFile = [this] { return file()["observed"].get<double>() - start.timeIntervalSinceReferenceDate; };
    EXPECT_FALSE(freshness.isBlocked(start.addingTimeInterval(60)));
    EXPECT_EQ(observedInFile(), 60);
    EXPECT_FALSE(freshness.isBlocked(start.addingTimeInterval(90)));
    EXPECT_EQ(observedInFile(), 60); // 30 s later: not written
    EXPECT_FALSE(freshness.isBlocked(start.addingTimeInterval(120)));
    EXPECT_EQ(observedInFile(), 120);
}

} // namespace
} // namespace orvek
