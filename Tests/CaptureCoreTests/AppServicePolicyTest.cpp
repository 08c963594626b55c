/*
 * Checks how versions are parsed and ordered, how a policy document is read, what decisions follow
 * from it, and how the store keeps an accepted policy on disk. A document is taken whole or
 * refused whole. On acceptance the store replaces its policy and writes it to the cache together
 * with its namespace, and a store opened later under the same namespace starts from that cache. A
 * refused document changes neither the policy nor the file, and an unusable cache leaves the
 * default in force.
 */
#include "CaptureCore/Services/AppPolicyStore.h"
#include "CaptureCore/Services/AppServicePolicy.h"
#include "CaptureCore/Services/AppVersion.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Json/JsonCoding.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

namespace orvek {
namespace {

using platform::Json;

TEST(AppVersionTest, ParseTable)
{
    struct Row {
        const char* text;
        std::optional<std::array<std::int64_t, 3>> parts;
    };
    // A version is exactly three runs of digits. Leading zeros are dropped, and signs, spaces and
    // suffixes are refused. Each part must fit a signed 64-bit integer: 9223372036854775807 is the
    // largest, and one more gives nullopt instead of wrapping round.
    const Row rows[] = {
        { "1.2.3", std::array<std::int64_t, 3> { 1, 2, 3 } },
        { "01.002.3", std::array<std::int64_t, 3> { 1, 2, 3 } },
        { "0.0.0", std::array<std::int64_t, 3> { 0, 0, 0 } },
        { "9223372036854775807.0.0", std::array<std::int64_t, 3> { INT64_MAX, 0, 0 } },
        { "9223372036854775808.0.0", std::nullopt },
        { "1.2", std::nullopt },
        { "1.2.3.4", std::nullopt },
        { "1..2", std::nullopt },
        { "1.2.", std::nullopt },
        { "1.2. 3", std::nullopt },
        { "+1.2.3", std::nullopt },
        { "-1.2.3", std::nullopt },
        { "1.2.3-beta", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto& row : rows) {
        auto version = AppVersion::parse(row.text);
        // An assertion that ends the test, since the comparison below dereferences the expected
        // parts and relies on both sides being present.
        ASSERT_EQ(version.has_value(), row.parts.has_value()) << row.text;
        if (version) {
            EXPECT_EQ(version->parts, *row.parts) << row.text;
        }
    }
}

TEST(AppVersionTest, Order)
{
    // Dereferences without a check, so it may be given valid version text only.
    auto v = [](const char* text) { return *AppVersion::parse(text); };
    // Parts compare as numbers from left to right: 10 is above 9, although as text "10" would sort
    // before "9".
    EXPECT_GT(v("1.10.0"), v("1.9.9"));
    EXPECT_GT(v("2.0.0"), v("1.99.99"));
    EXPECT_FALSE(v("1.2.3") < v("1.2.3"));
    EXPECT_EQ(v("1.2.3"), v("01.002.3"));
}

TEST(AppServicePolicyTest, DocumentTable)
{
    // Five hundred characters take 1000 bytes here. The document is still accepted, so the message
    // limit counts characters, unlike the byte limits on analytics parameters; one added x makes
    // 501 and is refused.
    std::string message500;
    for (int i = 0; i < 500; ++i) {
        message500 += "\u00e9";
    }
    struct Row {
        const char* name;
        std::string document;
        std::optional<AppServicePolicy> expected;
    };
    // The expected policies list the latest version before the minimum, the reverse of most
    // documents here, then the recording switch, the update switch and the message. Either name of
    // a version will do, and both may appear if they agree. A switch that is null or absent counts
    // as on, and a null message as empty, but a value of the wrong type refuses the whole
    // document. A latest version below the minimum is accepted as it stands.
    const Row rows[] = {
        { "short names", R"({"min":"1.2.0","latest":"1.4.0"})", AppServicePolicy { "1.4.0", "1.2.0", true, true, "" } },
        { "long names, recording off",
            R"({"minimumVersion":"1.2.0","latestVersion":"1.4.0","recordingEnabled":false})",
            AppServicePolicy { "1.4.0", "1.2.0", false, true, "" } },
        { "both names agree", R"({"min":"1.2.0","minimumVersion":"1.2.0","latest":"1.4.0"})",
            AppServicePolicy { "1.4.0", "1.2.0", true, true, "" } },
        { "null switches and message",
            R"({"min":"1.2.0","latest":"1.4.0","recordingEnabled":null,"automaticUpdatesEnabled":null,"message":null,"x":1})",
            AppServicePolicy { "1.4.0", "1.2.0", true, true, "" } },
        { "latest below minimum", R"({"min":"1.5.0","latest":"1.4.0","message":"m"})",
            AppServicePolicy { "1.4.0", "1.5.0", true, true, "m" } },
        { "conflict", R"({"min":"1.2.0","minimumVersion":"1.3.0","latest":"1.4.0"})", std::nullopt },
        { "missing minimum", R"({"latest":"1.4.0"})", std::nullopt },
        { "missing latest", R"({"min":"1.2.0"})", std::nullopt },
        { "version as number", R"({"min":1,"latest":"1.4.0"})", std::nullopt },
        { "switch as text", R"({"min":"1.2.0","latest":"1.4.0","recordingEnabled":"false"})", std::nullopt },
        { "message as number", R"({"min":"1.2.0","latest":"1.4.0","message":5})", std::nullopt },
        { "not a version", R"({"min":"1.2","latest":"1.4.0"})", std::nullopt },
        { "array", R"([{"min":"1.2.0","latest":"1.4.0"}])", std::nullopt },
        { "not JSON", "{", std::nullopt },
        { "500 characters", R"({"min":"1.2.0","latest":"1.4.0","message":")" + message500 + "\"}",
            AppServicePolicy { "1.4.0", "1.2.0", true, true, message500 } },
        { "501 characters", R"({"min":"1.2.0","latest":"1.4.0","message":")" + message500 + "x\"}", std::nullopt },
    };
    for (const auto& row : rows) {
        EXPECT_EQ(AppServicePolicy::parse(row.document), row.expected) << row.name;
    }

    // The size limit applies to the bytes, whatever they hold.
    std::string base = R"({"min":"1.2.0","latest":"1.4.0"})";
    // The base is 32 bytes, so 8160 spaces fill the limit exactly. Trailing spaces mean nothing in
    // JSON, which leaves the length as the sole reason for refusing the longer one.
    std::string document8192 = base + std::string(8192 - base.size(), ' ');
    EXPECT_TRUE(AppServicePolicy::parse(document8192));
    EXPECT_FALSE(AppServicePolicy::parse(document8192 + " "));
}

TEST(AppServicePolicyTest, ConflictNamesItsRule)
{
    // parse answers with nullopt and gives no reason, so the test decodes directly to see the
    // error. A missing minimum and two that disagree share one message.
    try {
        (void)platform::decodeJson<AppServicePolicy>(Json::parse(R"({"latest":"1.4.0"})"));
        FAIL() << "expected JsonError";
    } catch (const platform::JsonError& error) {
        EXPECT_EQ(error.kind, platform::JsonError::Kind::dataCorrupted);
        EXPECT_EQ(error.detail, "Missing or conflicting min/latest versions");
    }
    // Writing uses the long version names, although reading takes the short ones too.
    EXPECT_EQ(toJSON(AppServicePolicy {}),
        Json::parse(R"({"latestVersion":"0.0.0","minimumVersion":"0.0.0","recordingEnabled":true,
            "automaticUpdatesEnabled":true,"message":""})"));
}

TEST(AppServicePolicyTest, DecisionsTable)
{
    const AppServicePolicy policy { "1.4.0", "1.2.0", true, true, "" };
    const AppServicePolicy off { "1.4.0", "1.2.0", false, true, "" };
    const AppServicePolicy inverted { "1.4.0", "1.5.0", true, true, "" };
    struct Row {
        // A reference, so the policies have to be declared before the table and outlive it.
        const AppServicePolicy& policy;
        const char* current;
        bool requiresUpdate;
        bool updateAvailable;
        bool blocks;
    };
    // Recording is blocked when the switch is off or an update is required. Version 1.2.0 equals
    // the minimum and passes. Text that is no version, such as "banana", requires no update, yet
    // the switch still blocks it. With the minimum at 1.5.0 and the latest at 1.4.0, version 1.4.5
    // is above the latest but still reports an update as available, because it is below the
    // minimum.
    const Row rows[] = {
        { policy, "1.1.9", true, true, true },
        { policy, "1.2.0", false, true, false },
        { policy, "1.4.0", false, false, false },
        { policy, "banana", false, false, false },
        { off, "9.9.9", false, false, true },
        { off, "banana", false, false, true },
        { inverted, "1.4.5", true, true, true },
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.policy.requiresUpdate(row.current), row.requiresUpdate) << row.current;
        EXPECT_EQ(row.policy.updateAvailable(row.current), row.updateAvailable) << row.current;
        EXPECT_EQ(row.policy.blocksRecording(row.current), row.blocks) << row.current;
    }
}

class AppPolicyStoreTest : public ::testing::Test {
protected:
    std::filesystem::path url() const { return folder / "Services" / AppPolicyStore::fileName; }
    // Puts a cache in place before a store is opened, because the store reads it on construction.
    // The folder has to be made first, as the temporary one starts without it.
    void writeCache(const std::string& text)
    {
        platform::files::createDirectory(url().parent_path(), platform::files::IntermediateDirectories::create);
        platform::files::writeFile(url(), text, platform::files::WriteOption::plain);
    }
    std::string cacheText() const
    {
        auto bytes = platform::files::readFile(url());
        return std::string(bytes.begin(), bytes.end());
    }
    orvek::testing::TemporaryDirectory folder;
};

TEST_F(AppPolicyStoreTest, CacheOfAnotherNamespaceIsIgnoredUntilAnAcceptance)
{
    // The versions in this cache are far above the default ones, so using it by mistake would show
    // at once in the comparison with the default policy.
    std::string foreign
        = R"({"namespace":"other","policy":{"latestVersion":"99.0.0","minimumVersion":"99.0.0","recordingEnabled":true,"automaticUpdatesEnabled":true,"message":""}})";
    writeCache(foreign);
    AppPolicyStore store(url(), "mine");
    EXPECT_EQ(store.policy(), AppServicePolicy::defaultPolicy());
    EXPECT_FALSE(store.validated());
    EXPECT_EQ(cacheText(), foreign); // never touched

    // The minimum is missing, so the document is refused and the other namespace's cache stays on
    // disk.
    EXPECT_FALSE(store.accept(std::string_view(R"({"latest":"1.4.0"})")));
    EXPECT_FALSE(store.validated());
    EXPECT_EQ(cacheText(), foreign);

    // The first accepted document overwrites the cache, whichever namespace it belonged to.
    ASSERT_TRUE(store.accept(std::string_view(R"({"min":"1.2.0","latest":"1.4.0","message":"a/b"})")));
    EXPECT_TRUE(store.validated());
    Json cache = Json::parse(cacheText());
    EXPECT_EQ(cache["namespace"], "mine");
    EXPECT_EQ(cache["policy"], toJSON(AppServicePolicy { "1.4.0", "1.2.0", true, true, "a/b" }));
    // Parsing turns "\/" back into "/", so the escaped form can be seen only in the raw text.
    EXPECT_NE(cacheText().find("a\\/b"), std::string::npos);

    AppPolicyStore reopened(url(), "mine");
    EXPECT_TRUE(reopened.validated());
    EXPECT_EQ(reopened.policy(), store.policy());

    // A rejected document keeps the accepted policy.
    EXPECT_FALSE(store.accept(std::string_view(R"({"min":"x","latest":"1.4.0"})")));
    // The refused document names the same latest version, so the minimum is the field that shows
    // the old policy was kept.
    EXPECT_EQ(store.policy().minimumVersion, "1.2.0");
    EXPECT_TRUE(store.validated());
}

TEST_F(AppPolicyStoreTest, DamagedCachesLeaveTheDefault)
{
    std::string message501(501, 'm');
    // In turn: no JSON, no policy, no minimum version, a version with two parts, and a message one
    // character over the limit.
    const std::string caches[] = {
        "not json",
        R"({"namespace":"mine"})",
        R"({"namespace":"mine","policy":{"latestVersion":"1.4.0"}})",
        R"({"namespace":"mine","policy":{"latestVersion":"1.4","minimumVersion":"1.2.0"}})",
        R"({"namespace":"mine","policy":{"latestVersion":"1.4.0","minimumVersion":"1.2.0","message":")" + message501
            + "\"}}",
    };
    for (const auto& cache : caches) {
        writeCache(cache);
        AppPolicyStore store(url(), "mine");
        EXPECT_FALSE(store.validated()) << cache;
        // Opening a store must not repair or delete a cache that it cannot use.
        EXPECT_EQ(cacheText(), cache);
    }
    AppPolicyStore missing(folder / "absent.json", "mine");
    EXPECT_FALSE(missing.validated());
}

} // namespace
} // namespace orvek
