// The assembled application bundle and its executable, started as a user would start it.

#include "BundledProgram.h"
#include "CaptureCore/Services/AnalyticsEnvironment.h"
#include "OrvekNative/Shell/AppIdentity.h"
#include "Platform/Bundle/Bundle.h"
#include "Platform/Bundle/BundleIdentifier.h"
#include "Platform/Files/UserDirectories.h"
#include "SupportCore/OrvekApplicationSupport.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

using namespace orvek;
using orvek::testing::BundledProgram;
namespace fs = std::filesystem;

// The build assembles Orvek.app: executable and the probe helper Kestrin beside it, Info.plist with the build's identifier and a data
// folder that agrees with the application-support root, and the generated resources.
TEST(OrvekNativeProgramTest, TheBuildAssemblesTheApplicationBundle)
{
    auto bundle = platform::Bundle::open(BundledProgram::bundle());
    auto identity = AppIdentity::from(bundle);
    auto resolved = fs::canonical(BundledProgram::bundle());
    EXPECT_EQ(identity.bundleIdentifier, platform::builtInBundleIdentifier().value_or("unknown"));
    EXPECT_EQ(identity.displayName, "Orvek");
    EXPECT_EQ(identity.bundleURL, resolved);
    EXPECT_EQ(identity.permissionExecutable(), resolved / "Contents/MacOS/Kestrin");
    EXPECT_TRUE(fs::exists(identity.permissionExecutable()));
    platform::FixedUserDirectories user(fs::path("/support"), "/home/user");
    EXPECT_EQ(OrvekApplicationSupport::rootURL(user, {}), fs::path("/support") / identity.applicationSupportName);
    EXPECT_TRUE(bundle.url("dictation_start", "caf", "Sounds"));
    EXPECT_TRUE(bundle.url("dictation_stop", "caf", "Sounds"));
}

// The application's bundle and the analytics worker's carry the project's version as their
// version and build, and the analytics context of each sends them.
TEST(OrvekNativeProgramTest, TheBundlesCarryTheProjectsVersion)
{
    for (const auto& path : { BundledProgram::bundle(), BundledProgram::bundle() / "Contents/Helpers/OrvekAnalytics.app" }) {
        SCOPED_TRACE(path.string());
        auto bundle = platform::Bundle::open(path);
        EXPECT_EQ(bundle.string("CFBundleShortVersionString"), ORVEK_VERSION);
        EXPECT_EQ(bundle.string("CFBundleVersion"), ORVEK_VERSION);
        auto context = AnalyticsEnvironment::fields(bundle, {});
        EXPECT_EQ(context["app_version"], ORVEK_VERSION);
        EXPECT_EQ(context["build_number"], ORVEK_VERSION);
    }
}

// Without a display the window application says so once and runs its model until terminated; an
// idle model lets SIGTERM end it at once.
TEST(OrvekNativeProgramTest, WindowModeRunsTheModelUntilTerminated)
{
    orvek::testing::TemporaryDirectory home;
    BundledProgram program(home.path(), {});
    auto errors = program.readErrorsUntil("the main window is not shown");
    ASSERT_NE(errors.find("no X display could be opened"), std::string::npos) << errors;
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait().status, 0);
    // The model opened the standard session store under the user's data folder.
    EXPECT_TRUE(fs::exists(home.path() / "data/Orvek/Native/Sessions/sessions.sqlite"));
}
