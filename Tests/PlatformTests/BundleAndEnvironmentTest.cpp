#include "Platform/Bundle/BundleIdentifier.h"
#include "Platform/Files/UserDirectories.h"
#include "Platform/Process/Environment.h"

#include <cstdlib>
#include <gtest/gtest.h>

using namespace orvek::platform;

namespace {

// Sets (or, with nullptr, removes) an environment variable for the life of the object.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value)
        : m_name(name)
    {
        if (const char* old = std::getenv(name)) {
            m_previous = old;
        }
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~ScopedVariable() { m_previous ? ::setenv(m_name, m_previous->c_str(), 1) : ::unsetenv(m_name); }

private:
    const char* m_name;
    std::optional<std::string> m_previous;
};

} // namespace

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
