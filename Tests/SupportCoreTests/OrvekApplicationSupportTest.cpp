/*
 * Checks where the application keeps its data. rootURL() takes a non-empty override from the
 * environment as the whole root; otherwise it joins the application support folder, or the home
 * Library without one, with a name chosen by the bundle identifier and "Native". These tests hand
 * it directories and environment as arguments, while modelsURL() takes none and depends on the
 * process environment. The bundle identifier and the configured models folder are process-wide
 * state, so the order of calls within a test matters.
 */
#include "SupportCore/OrvekApplicationSupport.h"

#include "Platform/Bundle/BundleIdentifier.h"
#include "TestSupport/ScopedEnvironmentVariable.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

using namespace orvek;
using platform::FixedUserDirectories;
using orvek::testing::ScopedEnvironmentVariable;
using std::filesystem::path;

namespace {

class OrvekApplicationSupportTest : public ::testing::Test {
protected:
    // The identifier belongs to the process, so a value left behind would choose the folder name
    // in the next test.
    void TearDown() override { platform::resetMainBundleIdentifier(); }

    // The application support folder comes first, the home folder second.
    FixedUserDirectories directories { path("/home/u/.local/share"), path("/home/u") };
};

} // namespace

TEST_F(OrvekApplicationSupportTest, EnvironmentOverrideIsStandardizedAndAlone)
{
    // The override is the root itself, with no "Orvek/Native" added. Dot segments are resolved and
    // a trailing slash is dropped.
    EXPECT_EQ(OrvekApplicationSupport::rootURL(directories, { { "ORVEK_APP_SUPPORT_PATH", "/tmp/a/../b" } }),
        path("/tmp/b"));
    EXPECT_EQ(OrvekApplicationSupport::rootURL(directories, { { "ORVEK_APP_SUPPORT_PATH", "/tmp/x/./y/" } }),
        path("/tmp/x/y"));
    // Not trimmed: any non-empty value counts.
    EXPECT_EQ(OrvekApplicationSupport::rootURL(directories, { { "ORVEK_APP_SUPPORT_PATH", " " } }),
        std::filesystem::current_path() / " ");
    // A relative override is taken from the current directory.
    EXPECT_EQ(OrvekApplicationSupport::rootURL(directories, { { "ORVEK_APP_SUPPORT_PATH", "rel/dir" } }),
        std::filesystem::current_path() / "rel/dir");
    // Empty, or another key, is ignored.
    platform::setMainBundleIdentifier("com.mivoscorp.orvek");
    EXPECT_EQ(OrvekApplicationSupport::rootURL(directories, { { "ORVEK_APP_SUPPORT_PATH", "" } }),
        path("/home/u/.local/share/Orvek/Native"));
    // The variable's name is matched with its case, so the lower-case key does not count.
    EXPECT_EQ(OrvekApplicationSupport::rootURL(directories, { { "orvek_app_support_path", "/x" } }),
        path("/home/u/.local/share/Orvek/Native"));
}

TEST_F(OrvekApplicationSupportTest, FolderNameFollowsTheBundleIdentifier)
{
    struct Case {
        std::optional<std::string> identifier;
        const char* root;
    };
    // Only the exact identifier ending in ".dev" selects "Orvek Dev". A longer identifier, another
    // case or none at all falls back to "Orvek".
    for (const auto& c : std::vector<Case> {
             { "com.mivoscorp.orvek.dev", "/home/u/.local/share/Orvek Dev/Native" },
             { "com.mivoscorp.orvek", "/home/u/.local/share/Orvek/Native" },
             { "com.mivoscorp.orvek.dev.extra", "/home/u/.local/share/Orvek/Native" },
             { "COM.MIVOSCORP.ORVEK.DEV", "/home/u/.local/share/Orvek/Native" },
             { std::nullopt, "/home/u/.local/share/Orvek/Native" },
         }) {
        platform::setMainBundleIdentifier(c.identifier);
        EXPECT_EQ(OrvekApplicationSupport::rootURL(directories, {}), path(c.root))
            << c.identifier.value_or("none");
    }
}

TEST_F(OrvekApplicationSupportTest, WithoutAnApplicationSupportFolderUsesTheHomeLibrary)
{
    platform::setMainBundleIdentifier("com.mivoscorp.orvek");
    FixedUserDirectories noSupport(std::nullopt, "/home/u");
    EXPECT_EQ(OrvekApplicationSupport::rootURL(noSupport, {}),
        path("/home/u/Library/Application Support/Orvek/Native"));
}

TEST_F(OrvekApplicationSupportTest, ModelsFolderFollowsTheRootUntilConfiguredAndCreatesNothing)
{
    orvek::testing::TemporaryDirectory temp;
    auto root = temp / "support";
    {
        // modelsURL() has no environment parameter, so the override has to be set in the process
        // itself.
        ScopedEnvironmentVariable supportPath("ORVEK_APP_SUPPORT_PATH", root.c_str());
        EXPECT_EQ(OrvekApplicationSupport::modelsURL(), root / "Models");
    }
    {
        // Computed anew on every read.
        ScopedEnvironmentVariable supportPath("ORVEK_APP_SUPPORT_PATH", (temp / "other").c_str());
        EXPECT_EQ(OrvekApplicationSupport::modelsURL(), temp / "other" / "Models");
        EXPECT_FALSE(std::filesystem::exists(temp / "other"));
        // From here on a configured folder replaces the derived one for the process, so the reads
        // that follow the root come before it.
        OrvekApplicationSupport::configureModels(temp / "shipped/Models");
    }
    ScopedEnvironmentVariable unset("ORVEK_APP_SUPPORT_PATH", nullptr);
    // The configured path is returned as given, with no further "Models" appended. A later call to
    // configureModels() replaces it.
    EXPECT_EQ(OrvekApplicationSupport::modelsURL(), temp / "shipped/Models");
    OrvekApplicationSupport::configureModels("/opt/orvek/Models");
    EXPECT_EQ(OrvekApplicationSupport::modelsURL(), path("/opt/orvek/Models"));
    EXPECT_FALSE(std::filesystem::exists(temp / "shipped"));
}
