#include "Platform/Bundle/BundleIdentifier.h"
#include "Platform/Files/UserDirectories.h"
#include "Platform/Process/Environment.h"
#include "TestSupport/ScopedEnvironmentVariable.h"

#include <gtest/gtest.h>

using namespace orvek::platform;

using ScopedVariable = orvek::testing::ScopedEnvironmentVariable;

TEST(BundleIdentifierTest, BuiltInValueCanBeReplacedByTests)
{
    EXPECT_EQ(mainBundleIdentifier(), builtInBundleIdentifier());
    setMainBundleIdentifier("com.mivoscorp.orvek.dev");
    EXPECT_EQ(mainBundleIdentifier(), "com.mivoscorp.orvek.dev");
    setMainBundleIdentifier(std::nullopt);
    EXPECT_EQ(mainBundleIdentifier(), std::nullopt);
    resetMainBundleIdentifier();
    EXPECT_EQ(mainBundleIdentifier(), builtInBundleIdentifier());
}

TEST(EnvironmentTest, CopiesTheProcessEnvironment)
{
    ScopedVariable variable("ORVEK_TEST_VARIABLE", "a=b");
    ScopedVariable empty("ORVEK_TEST_EMPTY", "");
    auto environment = processEnvironment();
    EXPECT_EQ(environment.at("ORVEK_TEST_VARIABLE"), "a=b");
    EXPECT_EQ(environment.at("ORVEK_TEST_EMPTY"), "");
}

TEST(UserDirectoriesTest, ApplicationSupportFollowsXdgDataHome)
{
    ScopedVariable home("HOME", "/home/someone");
    const auto& directories = SystemUserDirectories::shared();
    {
        ScopedVariable data("XDG_DATA_HOME", "/data/home");
        EXPECT_EQ(directories.applicationSupportDirectory(), std::filesystem::path("/data/home"));
    }
    for (const char* ignored : { static_cast<const char*>(nullptr), "", "relative/data" }) {
        ScopedVariable data("XDG_DATA_HOME", ignored);
        EXPECT_EQ(
            directories.applicationSupportDirectory(), std::filesystem::path("/home/someone/.local/share"));
    }
    EXPECT_EQ(directories.homeDirectory(), std::filesystem::path("/home/someone"));
    {
        // Without $HOME the account's home folder from the password database is used.
        ScopedVariable noHome("HOME", nullptr);
        EXPECT_FALSE(directories.homeDirectory().empty());
    }
}
