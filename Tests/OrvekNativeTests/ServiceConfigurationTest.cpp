/*
 * Checks two steps on the way to a configured Firebase application: decoding the service
 * configuration from JSON, and the conditions under which OrvekFirebase::configure registers an
 * application. The decoding runs from a plain table. The configure test writes a real bundle
 * folder with its own options property list for each case and passes it along with one shared
 * registry and one analytics object. Because that state carries over from call to call, the
 * refusals come first, while the registry is still empty.
 */
#include "OrvekNative/Services/OrvekFirebase.h"
#include "OrvekNative/Services/ServiceConfiguration.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/PropertyList/PropertyList.h"
#include "Platform/Json/JsonCoding.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

namespace orvek {
namespace {

using platform::Json;
namespace files = platform::files;

TEST(ServiceConfigurationTest, DecodeTable)
{
    struct Row {
        const char* json;
        std::optional<ServiceConfiguration> expected;
    };
    // Only "enabled" is required: alone it gives two false flags, the default key
    // "orvek_app_policy" and an empty URL. A missing or non-boolean "enabled", or an array at the
    // root, rejects the whole document, while the unknown "aiEndpoint" is ignored.
    const Row rows[] = {
        { R"({"enabled":true})", ServiceConfiguration { true, false, false, "orvek_app_policy", "" } },
        { R"({"gaEnabled":true})", std::nullopt },
        { R"({"enabled":"yes"})", std::nullopt },
        { R"({"enabled":true,"gaEnabled":true,"remoteConfigEnabled":true,"remoteConfigKey":"orvek_x",
              "updateDownloadURL":"https://d.example/x","aiEndpoint":"https://ai.example"})",
            ServiceConfiguration { true, true, true, "orvek_x", "https://d.example/x" } },
        { R"([true])", std::nullopt },
    };
    for (const auto& row : rows) {
        std::optional<ServiceConfiguration> decoded;
        // A JsonError leaves decoded empty, so a rejected document compares equal to std::nullopt.
        // An exception of another type escapes and fails the test.
        try {
            decoded = platform::decodeJson<ServiceConfiguration>(Json::parse(row.json));
        } catch (const platform::JsonError&) {
        }
        EXPECT_EQ(decoded, row.expected) << row.json;
    }
}

class OrvekFirebaseTest : public ::testing::Test {
protected:
    platform::Bundle bundle(const std::string& identifier, Json options)
    {
        // The counter gives each call a separate folder (Orvek1.app, Orvek2.app), so a later
        // bundle does not overwrite the options of one still in use.
        auto root = folder / ("Orvek" + std::to_string(++m_count) + ".app");
        auto resources = root / "Contents" / "Resources";
        files::createDirectory(resources, files::IntermediateDirectories::create);
        files::writeFile(resources / "GoogleService-Info.plist", platform::writeBinaryPropertyList(options),
            files::WriteOption::plain);
        // The identifier goes only into the bundle's information dictionary. BUNDLE_ID in the
        // options stays the same, so another identifier makes the two disagree.
        return platform::Bundle(root, Json { { "CFBundleIdentifier", identifier } });
    }

    static Json options(std::optional<std::string> project = "orvek-app")
    {
        Json value { { "BUNDLE_ID", "com.mivoscorp.orvek" }, { "GCM_SENDER_ID", "123" },
            { "GOOGLE_APP_ID", "1:123:ios:abc" }, { "API_KEY", "AIza" + std::string(35, 'k') } };
        // Without a project the key is left out of the property list altogether, not written as
        // null or empty.
        if (project) {
            value["PROJECT_ID"] = *project;
        }
        return value;
    }

    const ServiceConfiguration config { true, false, true, "orvek_app_policy", "" };
    platform::ServiceRegistry registry;
    platform::AnalyticsSettings analytics;
    orvek::testing::TemporaryDirectory folder;

private:
    int m_count = 0;
};

TEST_F(OrvekFirebaseTest, ConfiguresOnlyAnOrdinaryRunOfThisApplication)
{
    auto own = bundle("com.mivoscorp.orvek", options());
    EXPECT_FALSE(OrvekFirebase::configure(config, own, { "/opt/OrvekNative", "--verify-permissions" }, registry, analytics));
    EXPECT_FALSE(OrvekFirebase::configure(
        ServiceConfiguration { true, true, false, "orvek_app_policy", "" }, own, { "/opt/OrvekNative" }, registry, analytics));
    EXPECT_FALSE(OrvekFirebase::configure(
        config, bundle("com.example.other", options()), { "/opt/OrvekNative" }, registry, analytics));
    // A refusal must leave no trace: no default application and no change to analytics collection.
    EXPECT_FALSE(registry.defaultApplication());
    EXPECT_EQ(analytics.state().collectionChanges, 0);

    auto application = OrvekFirebase::configure(config, own, { "/opt/OrvekNative" }, registry, analytics);
    ASSERT_TRUE(application);
    EXPECT_EQ(application->options.projectID, "orvek-app");
    auto state = analytics.state();
    EXPECT_FALSE(state.collectionEnabled);
    EXPECT_EQ(state.adPersonalization, platform::AnalyticsSettings::Consent::denied);
    EXPECT_EQ(state.userID, std::nullopt);

    // The same identity reuses the application; an absent project identifier is another identity.
    EXPECT_EQ(OrvekFirebase::configure(config, own, { "/opt/OrvekNative" }, registry, analytics), application);
    EXPECT_FALSE(OrvekFirebase::configure(
        config, bundle("com.mivoscorp.orvek", options(std::nullopt)), { "/opt/OrvekNative" }, registry, analytics));
    EXPECT_EQ(registry.defaultApplication(), application);
}

} // namespace
} // namespace orvek
