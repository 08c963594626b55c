/*
 * Covers the values that describe an installation to analytics: cleaned version texts, the user
 * agent, the field set, a persistent identifier and the check of a Firebase configuration. Most of
 * it is table-driven, with rows placed on either side of a limit. Version texts that fail the
 * pattern become "unknown", while an unusable stored identifier is replaced and saved. The
 * identity tests run on in-memory preferences, so nothing carries over between them.
 */
#include "CaptureCore/Services/AnalyticsEnvironment.h"
#include "CaptureCore/Services/AnalyticsIdentity.h"
#include "CaptureCore/Services/OrvekFirebaseIdentity.h"
#include "Platform/Text/Text.h"
#include "Platform/UUID/UUID.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace orvek {
namespace {

using platform::Json;

TEST(AnalyticsEnvironmentTest, VersionTable)
{
    struct Row {
        std::optional<std::string> text;
        const char* expected;
    };
    // Accepted texts are groups of digits joined by single dots, with an optional suffix after a
    // hyphen, up to 24 bytes. A leading "v", an empty group or a dangling separator rejects the
    // whole text; nothing is trimmed or repaired. The row ending in a newline matters because some
    // regex end anchors also match just before a final newline.
    const Row rows[] = {
        { "1", "1" },
        { "1.2.3.4", "1.2.3.4" },
        { "1.2.3-beta.1", "1.2.3-beta.1" },
        { "31.0.0-alpha", "31.0.0-alpha" },
        { "31.0.0-beta.2", "31.0.0-beta.2" },
        { "128.0.6613.36", "128.0.6613.36" },
        { "v1.2", "unknown" },
        { "1..2", "unknown" },
        { "1.2.", "unknown" },
        { "1.2-", "unknown" },
        { "1.2.3\n", "unknown" },
        { "", "unknown" },
        { std::nullopt, "unknown" },
        // 24 bytes: the groups after the fourth match as suffixes of the pattern.
        { "1.2.3.4.5.6.7.8.9.10.111", "1.2.3.4.5.6.7.8.9.10.111" },
        { "1.2.3.4.5.6.7.8.9.10.1111", "unknown" }, // 25 bytes
        { "1234567890123456789012345", "unknown" }, // 25 digits
    };
    for (const auto& row : rows) {
        EXPECT_EQ(AnalyticsEnvironment::version(row.text), row.expected) << row.text.value_or("<none>");
    }
}

TEST(AnalyticsEnvironmentTest, KernelReleaseTable)
{
    struct Row {
        const char* release;
        const char* expected;
    };
    const Row rows[] = {
        { "6.1.0-18-amd64", "6.1.0" },
        { "5.10", "5.10.0" },
        { "6", "6.0.0" },
        { "6.5.7.8", "6.5.7" },
        { "", "0.0.0" },
        { "abc", "0.0.0" },
    };
    for (const auto& row : rows) {
        EXPECT_EQ(AnalyticsEnvironment::versionOfKernelRelease(row.release), row.expected) << row.release;
    }
}

TEST(AnalyticsEnvironmentTest, UserAgent)
{
    EXPECT_EQ(AnalyticsEnvironment::userAgent("1.4.2", "unknown", "unknown", "14.5.0"),
        "Orvek/1.4.2 Electron/unknown Chrome/unknown macOS/14.5.0 arm64");
    // The longest version that passes the table above, used three times to overrun the limit of
    // 100 characters. "Orvek/" plus 24 digits is 30, " Electron/" plus 24 brings it to 64, and "
    // Chrome/" plus 24 to 96. That leaves four characters of the system part, " mac".
    std::string longest(24, '1');
    std::string agent = AnalyticsEnvironment::userAgent(longest, longest, longest, "6.1.0");
    EXPECT_EQ(platform::graphemeCount(agent), 100u);
    EXPECT_TRUE(agent.ends_with(" mac")) << agent;
}

TEST(AnalyticsEnvironmentTest, Fields)
{
    Json info { { "CFBundleIdentifier", "com.mivoscorp.orvek.dev" }, { "CFBundleShortVersionString", "1.4.2" },
        { "CFBundleVersion", 42 } };
    // The Electron version is read from this environment. No Chromium version is given, so that
    // field has to fall back to "unknown", both by itself and inside the user agent.
    platform::Environment environment { { "ORVEK_ANALYTICS_ELECTRON_VERSION", "31.0.2" } };
    auto fields = AnalyticsEnvironment::fields(platform::Bundle("/opt/Orvek.app", info), environment);
    ASSERT_EQ(fields.size(), 9u);
    EXPECT_EQ(fields["app_version"], "1.4.2");
    EXPECT_EQ(fields["build_number"], "unknown"); // a number, not a text
    EXPECT_EQ(fields["platform"], "macos");
    EXPECT_EQ(fields["architecture"], "arm64");
    // Follows from the bundle identifier ending in ".dev".
    EXPECT_EQ(fields["release_channel"], "development");
    EXPECT_EQ(fields["electron_version"], "31.0.2");
    EXPECT_EQ(fields["chromium_version"], "unknown");
    // The number depends on the machine running the test, so just its shape is checked: two dots,
    // meaning three parts. The user agent check below reuses the actual value.
    EXPECT_EQ(std::count(fields["os_version"].begin(), fields["os_version"].end(), '.'), 2);
    EXPECT_NE(fields["user_agent"].find("Electron/31.0.2 Chrome/unknown macOS/" + fields["os_version"] + " arm64"),
        std::string::npos)
        << fields["user_agent"];

    struct Row {
        std::optional<std::string> identifier;
        const char* channel;
    };
    // The comparison is case-sensitive, so ".DEV" does not select development, and a missing
    // identifier also counts as production.
    const Row rows[] = {
        { "com.mivoscorp.orvek", "production" },
        { std::nullopt, "production" },
        { "com.mivoscorp.orvek.DEV", "production" },
    };
    for (const auto& row : rows) {
        EXPECT_EQ(AnalyticsEnvironment::fields(row.identifier, Json::object(), {})["release_channel"], row.channel);
    }
}

TEST(AnalyticsIdentityTest, KeepsAStoredUUIDAndReplacesAnythingElse)
{
    platform::MemoryPreferences defaults;
    // Upper case on purpose: a stored UUID comes back unchanged, although newly created ones are
    // lower case.
    defaults.setString(AnalyticsIdentity::key, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(AnalyticsIdentity::load(defaults), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

    // An empty text, a text that is no UUID, a value that is not a string, and 32 hex digits
    // without their hyphens. The last one shows that the hyphenated form is required.
    for (Json junk : { Json(""), Json("not-a-uuid"), Json(12), Json("E621E1F8C36C495A93FC0C247A3E6E5F") }) {
        platform::MemoryPreferences store;
        store.set(AnalyticsIdentity::key, junk);
        std::string created = AnalyticsIdentity::load(store);
        EXPECT_TRUE(platform::UUID::fromString(created)) << created;
        EXPECT_EQ(std::count_if(created.begin(), created.end(), [](char c) { return c >= 'A' && c <= 'Z'; }), 0)
            << "not lower case: " << created;
        // The replacement has to be saved, and a second load must return it; otherwise the
        // identifier would change on each load.
        EXPECT_EQ(store.string(AnalyticsIdentity::key), created);
        EXPECT_EQ(AnalyticsIdentity::load(store), created);
    }
}

TEST(OrvekFirebaseIdentityTest, IdentityTable)
{
    // 4 + 35 = 39 characters, the length that valid rows share. The "key short" and "key long"
    // rows are one below and one above it.
    const std::string key = "AIza" + std::string(35, 'a');
    struct Row {
        const char* name;
        std::optional<std::string> bundleID;
        // Compared with bundleID: the "other product id" row fails although both identifiers are
        // accepted when paired with themselves.
        std::string registered;
        std::optional<std::string> projectID;
        std::string senderID;
        std::string appID;
        std::optional<std::string> apiKey;
        bool valid;
    };
    // Invalid rows aim to break a single rule. "foreign bundle" registers the same identifier, so
    // the mismatch rule cannot be what rejects it. "sender non-digit" repeats 12a inside the app
    // ID, because the second part of an app ID must equal the sender. "orvek-" has six characters,
    // the shortest allowed length, which leaves the trailing hyphen as the fault. "key bad
    // character" keeps 38 characters and adds one, so its length is still 39. Project lengths are
    // tested at 5, 6, 30 and 31.
    const Row rows[] = {
        { "valid", "com.mivoscorp.orvek", "com.mivoscorp.orvek", "orvek-app", "123", "1:123:ios:abcDEF0", key, true },
        { "valid dev", "com.mivoscorp.orvek.dev", "com.mivoscorp.orvek.dev", "my-orvek-9", "1", "1:1:ios:0", key, true },
        { "no bundle id", std::nullopt, "com.mivoscorp.orvek", "orvek-app", "123", "1:123:ios:ab", key, false },
        { "foreign bundle", "com.example.app", "com.example.app", "orvek-app", "123", "1:123:ios:ab", key, false },
        { "other product id", "com.mivoscorp.orvek", "com.mivoscorp.orvek.dev", "orvek-app", "123", "1:123:ios:ab",
            key, false },
        { "no project", "com.mivoscorp.orvek", "com.mivoscorp.orvek", std::nullopt, "123", "1:123:ios:ab", key,
            false },
        { "project without orvek", "com.mivoscorp.orvek", "com.mivoscorp.orvek", "quenby-app", "123", "1:123:ios:ab",
            key, false },
        { "project 5 characters", "com.mivoscorp.orvek", "com.mivoscorp.orvek", "orvek", "123", "1:123:ios:ab", key,
            false },
        { "project 6 characters", "com.mivoscorp.orvek", "com.mivoscorp.orvek", "orvek1", "123", "1:123:ios:ab", key,
            true },
        { "project 30 characters", "com.mivoscorp.orvek", "com.mivoscorp.orvek", "orvek" + std::string(25, 'x'), "123",
            "1:123:ios:ab", key, true },
        { "project 31 characters", "com.mivoscorp.orvek", "com.mivoscorp.orvek", "orvek" + std::string(26, 'x'), "123",
            "1:123:ios:ab", key, false },
        { "project trailing hyphen", "com.mivoscorp.orvek", "com.mivoscorp.orvek", "orvek-", "123", "1:123:ios:ab",
            key, false },
        { "sender non-digit", "com.mivoscorp.orvek", "com.mivoscorp.orvek", "orvek-app", "12a", "1:12a:ios:ab", key,
            false },
        { "sender empty", "com.mivoscorp.orvek", "com.mivoscorp.orvek", "orvek-app", "", "1::ios:ab", key, false },
        { "app id other sender", "com.mivoscorp.orvek", "com.mivoscorp.orvek", "orvek-app", "123", "1:124:ios:ab", key,
            false },
        { "app id android", "com.mivoscorp.orvek", "com.mivoscorp.orvek", "orvek-app", "123", "1:123:android:ab", key,
            false },
        { "app id no hex", "com.mivoscorp.orvek", "com.mivoscorp.orvek", "orvek-app", "123", "1:123:ios:", key, false },
        { "app id trailing", "com.mivoscorp.orvek", "com.mivoscorp.orvek", "orvek-app", "123", "1:123:ios:abg", key,
            false },
        { "no key", "com.mivoscorp.orvek", "com.mivoscorp.orvek", "orvek-app", "123", "1:123:ios:ab", std::nullopt,
            false },
        { "key short", "com.mivoscorp.orvek", "com.mivoscorp.orvek", "orvek-app", "123", "1:123:ios:ab",
            key.substr(1), false },
        { "key long", "com.mivoscorp.orvek", "com.mivoscorp.orvek", "orvek-app", "123", "1:123:ios:ab", key + "a",
            false },
        { "key bad character", "com.mivoscorp.orvek", "com.mivoscorp.orvek", "orvek-app", "123", "1:123:ios:ab",
            key.substr(0, 38) + ".", false },
        { "key other prefix", "com.mivoscorp.orvek", "com.mivoscorp.orvek", "orvek-app", "123", "1:123:ios:ab",
            "BIza" + std::string(35, 'a'), false },
        { "key with _ and -", "com.mivoscorp.orvek", "com.mivoscorp.orvek", "orvek-app", "123", "1:123:ios:ab",
            "AIza" + std::string(33, 'Z') + "_-", true },
    };
    for (const auto& row : rows) {
        // The result is a plain bool that does not say which rule failed, so the row name is
        // printed to identify the case.
        EXPECT_EQ(OrvekFirebaseIdentity::valid(
                      row.bundleID, row.registered, row.projectID, row.senderID, row.appID, row.apiKey),
            row.valid)
            << row.name;
    }
}

} // namespace
} // namespace orvek
