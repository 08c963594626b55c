/*
 * Checks which URLs, folders and files a WorkspaceDesktop hands to xdg-open and what it answers
 * for the ones it refuses. The fixture builds a small real folder tree, because acceptance of a
 * path depends on what exists on disk, and gives the workspace a spawner that records its calls.
 * Each test then compares the recorded argument lists as a whole, so an extra call fails as surely
 * as a missing one.
 */
#include "Platform/Workspace/WorkspaceDesktop.h"
#include "TestSupport/RecordingSpawner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace orvek::platform;

namespace {

using orvek::testing::RecordingSpawner;
using Calls = RecordingSpawner::Calls;

class WorkspaceDesktopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes that run side by side out of each other's folder.
        // The spaces in the names below are there so that a file URL needs its %20 decoded.
        folder = std::filesystem::temp_directory_path() / ("workspace-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder / "Session One");
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before a test body runs.
        std::ofstream(folder / "Session One" / "capture 1.jpg") << "jpeg";
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    // A bus address where nothing listens: no file manager answers there.
    WorkspaceDesktop workspace(std::optional<std::string> bus = "unix:path=/nonexistent/orvek-test-bus")
    {
        // The spawner is shared, not handed over: the fixture can still read the calls after a
        // temporary workspace is gone.
        return WorkspaceDesktop(spawner, std::move(bus));
    }

    std::filesystem::path folder;
    std::shared_ptr<RecordingSpawner> spawner = std::make_shared<RecordingSpawner>();
};

} // namespace

// Only https, mailto and file URLs of existing paths reach xdg-open, as one argument each.
TEST_F(WorkspaceDesktopTest, OpensOnlyAcceptedUrlsWithXdgOpen)
{
    auto file = folder / "Session One" / "capture 1.jpg";
    struct Case {
        std::string url;
        bool opened;
    } cases[] = {
        { "https://orvek.example/terms?lang=en#top", true },
        { "HTTPS://orvek.example", true },
        { "mailto:support@orvek.example", true },
        { "file://" + (folder / "Session%20One" / "capture%201.jpg").string(), true },
        { "file://localhost" + folder.string(), true },
        { "javascript:alert(1)", false },
        { "http://orvek.example", false },
        { "data:text/html,<b>", false },
        { "https:///path-without-host", false },
        { "https://orvek.example/a b", false },
        { "https://orvek.example/\n--help", false },
        { "mailto:", false },
        { "file://" + (folder / "missing.jpg").string(), false },
        { "file://other-host" + file.string(), false },
        { "file://" + folder.string() + "%00.jpg", false },
        { "file:relative/path", false },
        { "-h", false },
        { "", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        spawner->calls.clear();
        EXPECT_EQ(workspace().openURL(c.url), c.opened);
        // An accepted URL is passed on as written: HTTPS keeps its capitals and %20 stays encoded.
        EXPECT_EQ(spawner->calls, (c.opened ? Calls { { "xdg-open", c.url } } : Calls {}));
    }
}

TEST_F(WorkspaceDesktopTest, OpensExistingFoldersOnly)
{
    auto ws = workspace();
    EXPECT_TRUE(ws.openFolder(folder / "Session One"));
    EXPECT_FALSE(ws.openFolder(folder / "Session One" / "capture 1.jpg")) << "a file is no folder";
    EXPECT_FALSE(ws.openFolder(folder / "missing"));
    EXPECT_FALSE(ws.openFolder("relative"));
    EXPECT_EQ(spawner->calls, (Calls { { "xdg-open", (folder / "Session One").string() } }));

    // The folder exists, so only the failed start can make this call return false.
    spawner->starts = false;
    EXPECT_FALSE(ws.openFolder(folder)) << "xdg-open could not be started";
}

// Without a file manager on the bus (here: no bus at all), reveal opens the parent folder.
TEST_F(WorkspaceDesktopTest, RevealFallsBackToTheParentFolder)
{
    auto ws = workspace();
    EXPECT_TRUE(ws.reveal(folder / "Session One" / "capture 1.jpg"));
    EXPECT_TRUE(ws.reveal(folder / "Session One"));
    EXPECT_FALSE(ws.reveal(folder / "missing.jpg"));
    // A folder is revealed in its parent too, not opened itself; the missing file adds no call.
    EXPECT_EQ(spawner->calls,
        (Calls { { "xdg-open", (folder / "Session One").string() }, { "xdg-open", folder.string() } }));
}
