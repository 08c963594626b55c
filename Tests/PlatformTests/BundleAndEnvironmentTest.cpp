/*
 * Checks the process-wide bundle identifier, the copy of the environment and the user directories
 * against values the tests set themselves. Scoped variables override HOME and the XDG settings for
 * one block, and the same shared directories object is asked again after a change, so its answers
 * have to follow the current environment. The parser for the user-dirs file is tested on plain
 * text first and then through a real file in a temporary folder.
 */
#include "Platform/Bundle/BundleIdentifier.h"
#include "Platform/Files/UserDirectories.h"
#include "Platform/Process/Environment.h"
#include "TestSupport/ScopedEnvironmentVariable.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

using namespace orvek::platform;

using ScopedVariable = orvek::testing::ScopedEnvironmentVariable;

TEST(BundleIdentifierTest, BuiltInValueCanBeReplacedByTests)
{
    EXPECT_EQ(mainBundleIdentifier(), builtInBundleIdentifier());
    setMainBundleIdentifier("com.mivoscorp.orvek.dev");
    EXPECT_EQ(mainBundleIdentifier(), "com.mivoscorp.orvek.dev");
    setMainBundleIdentifier(std::nullopt);
    EXPECT_EQ(mainBundleIdentifier(), std::nullopt);
    // Setting nullopt means having no identifier, which is not the same as the built-in one; the
    // reset brings that back and leaves the shared value as it was found.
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
    // Unset, empty and relative values all fall back to the folder under $HOME. The cast gives the
    // list one element type, which a bare nullptr would prevent.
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

TEST(UserDirectoriesTest, DocumentsFromTheUserDirsFile)
{
    const std::filesystem::path home = "/home/someone";
    struct Row {
        const char* text;
        std::optional<std::filesystem::path> documents;
    };
    // The last usable line wins and an unusable one keeps the earlier result: A then B gives B,
    // but A then "relative" gives A. $HOME counts only as a whole word, so "$HOMEX" is refused, as
    // are "..", an escaped quote, a missing end quote and trailing text.
    const Row rows[] = {
        { "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", "/home/someone/Dokumente" },
        { "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n  XDG_DOCUMENTS_DIR=\"/srv/docs/\"  \n", "/srv/docs" },
        { "XDG_DOCUMENTS_DIR=\"$HOME/A\"\nXDG_DOCUMENTS_DIR=\"$HOME/B\"", "/home/someone/B" },
        { "XDG_DOCUMENTS_DIR=\"$HOME/A\"\nXDG_DOCUMENTS_DIR=\"relative\"", "/home/someone/A" },
        { "XDG_DOCUMENTS_DIR=\"$HOME\"", "/home/someone" },
        { "XDG_DOCUMENTS_DIR=\"$HOME/../etc\"", std::nullopt },
        { "XDG_DOCUMENTS_DIR=\"$HOMEX/docs\"", std::nullopt },
        { "XDG_DOCUMENTS_DIR=\"$HOME/a\\\"b\"", std::nullopt },
        { "XDG_DOCUMENTS_DIR=\"$HOME/docs", std::nullopt },
        { "XDG_DOCUMENTS_DIR=\"$HOME/docs\" trailing", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto& row : rows) {
        EXPECT_EQ(userDirsDocuments(row.text, home), row.documents) << row.text;
    }

    // The running user's: the file under $XDG_CONFIG_HOME, else home + "Documents".
    auto configuration = std::filesystem::temp_directory_path() / ("orvek-user-dirs-" + std::to_string(::getpid()));
    std::filesystem::create_directories(configuration);
    ScopedVariable homeVariable("HOME", home.c_str());
    ScopedVariable config("XDG_CONFIG_HOME", configuration.c_str());
    // The folder holds no user-dirs.dirs yet, so this is the fallback.
    EXPECT_EQ(SystemUserDirectories::shared().documentsDirectory(), home / "Documents");
    {
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // the file before the next lookup.
        std::ofstream(configuration / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n";
    }
    EXPECT_EQ(SystemUserDirectories::shared().documentsDirectory(), home / "Papers");
    std::filesystem::remove_all(configuration);
}
