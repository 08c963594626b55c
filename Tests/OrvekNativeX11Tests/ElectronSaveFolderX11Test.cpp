// The Electron back end's save-folder question on a display, as a user meets it: the bundled
// program started with "--electron-helper" on a private Xvfb, asked to choose the save folder,
// and GTK's folder dialog answered by typing a path and confirming it (xdotool).

#include "OrvekNativeTests/ElectronTestShell.h"
#include "Platform/Bundle/BundleIdentifier.h"
#include "Platform/Preferences/Preferences.h"
#include "PlatformX11Tests/X11InputDriver.h"
#include "TestSupport/TemporaryDirectory.h"
#include "TestSupport/XvfbServer.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <filesystem>
#include <thread>

// After the other headers: it brings Xlib's macros.
#include "Platform/X11/XErrorTrap.h"

using namespace orvek;
using orvek::testing::BundledProgram;
using orvek::testing::ElectronTestShell;
using platform::Json;
namespace fs = std::filesystem;

namespace {

// The mapped top-level windows of the display: with no window manager, the root's viewable
// children. The dialog's windows come and go meanwhile: each is asked about under an X error
// trap, and one that vanished is skipped (Xlib's default handler would end the test).
std::vector<Window> mappedWindows(const std::string& display)
{
    std::vector<Window> mapped;
    platform::installXErrorHandler();
    Display* connection = XOpenDisplay(display.c_str());
    if (!connection)
        return mapped;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(connection, DefaultRootWindow(connection), &root, &parent, &children, &count)) {
        for (unsigned index = 0; index < count; ++index) {
            platform::XErrorTrap trap(connection);
            XWindowAttributes attributes {};
            if (XGetWindowAttributes(connection, children[index], &attributes) && !trap.failed()
                && attributes.map_state == IsViewable && !attributes.override_redirect)
                mapped.push_back(children[index]);
        }
        XFree(children);
    }
    XCloseDisplay(connection);
    return mapped;
}

// Reads the back end's lines until a snapshot satisfies `condition`; that snapshot, or nothing
// when the output ended first.
std::optional<Json> snapshotWhere(ElectronTestShell& shell, const std::function<bool(const Json&)>& condition)
{
    while (auto line = shell.next()) {
        if (line->value("event", "") == "snapshot" && condition((*line)["value"]))
            return (*line)["value"];
    }
    return std::nullopt;
}

} // namespace

TEST(ElectronSaveFolderX11Test, TheFolderTypedIntoGtksChooserBecomesTheSaveFolder)
{
    orvek::testing::XvfbServer server(1280, 800);
    orvek::testing::TemporaryDirectory home;
    const auto chosen = home / "Walkthroughs";
    fs::create_directories(chosen);
    // The file dialog keeps its settings in memory, not in a dconf of the test's home.
    ElectronTestShell shell(home.path(), { "--electron-helper" }, BundledProgram::bundle(),
        { "DISPLAY=" + server.display(), "GSETTINGS_BACKEND=memory" });
    ASSERT_FALSE(shell.readThroughEvent("ready").empty());
    auto before = snapshotWhere(shell, [](const Json&) { return true; });
    ASSERT_TRUE(before);
    ASSERT_NE(before->value("saveFolder", ""), chosen.string());
    ASSERT_TRUE(mappedWindows(server.display()).empty());

    ASSERT_TRUE(shell.request(1, "chooseSaveFolder"));
    // The reply comes at once; the question stays open in its dialog.
    auto asking = snapshotWhere(shell, [](const Json& state) { return state.value("choosingSaveFolder", false); });
    ASSERT_TRUE(asking);
    EXPECT_NE(std::ranges::find(shell.lines, R"({"id":1,"result":true})"), shell.lines.end());

    // The dialog maps; the user types the folder's path into it and confirms.
    std::vector<Window> dialogs;
    for (int round = 0; round < 600 && dialogs.empty(); ++round) {
        dialogs = mappedWindows(server.display());
        if (dialogs.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(dialogs.size(), 1u) << "no folder dialog appeared";
    orvek::testing::X11InputDriver user(server.display());
    ASSERT_TRUE(user.xdotool({ "windowfocus", "--sync", std::to_string(dialogs[0]) }));
    ASSERT_TRUE(user.xdotool({ "key", "ctrl+l" }));
    ASSERT_TRUE(user.xdotool({ "type", "--delay", "20", chosen.string() }));
    ASSERT_TRUE(user.xdotool({ "key", "Return" }));

    auto after = snapshotWhere(shell, [&](const Json& state) {
        return !state.value("choosingSaveFolder", true) && state.value("saveFolder", "") == chosen.string();
    });
    ASSERT_TRUE(after) << shell.lines.back();
    EXPECT_TRUE(mappedWindows(server.display()).empty());

    shell.program().closeInput();
    shell.readToEnd();
    EXPECT_EQ(shell.program().wait().status, 0);
    // The choice is remembered.
    auto preferences = platform::FilePreferences::open(
        home / "config" / "Orvek" / "Preferences", platform::builtInBundleIdentifier().value_or("Orvek"));
    EXPECT_EQ(preferences->string("saveFolderPath"), chosen.string());
}
