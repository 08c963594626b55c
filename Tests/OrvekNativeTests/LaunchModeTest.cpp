#include "OrvekNative/Shell/LaunchMode.h"
#include "OrvekNative/Shell/ProgramEntry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace orvek;

namespace {

using Kind = LaunchMode::Kind;

} // namespace

TEST(LaunchModeTest, ArgumentsChooseTheMode)
{
    struct Case {
        std::vector<std::string> arguments;
        LaunchMode mode;
    };
    const Case cases[] = {
        { { "/opt/Orvek.app/Contents/MacOS/OrvekNative" }, { Kind::windowApplication, std::nullopt } },
        { { "OrvekNative", "--electron-helper" }, { Kind::electronBackEnd, std::nullopt } },
        { { "OrvekNative", "--electron-fixture", "--electron-helper" }, { Kind::electronBackEnd, std::nullopt } },
        // A switch matches only a whole argument.
        { { "OrvekNative", "--electron-helper=1", "-electron-helper" }, { Kind::windowApplication, std::nullopt } },
        { { "OrvekNative", "--snapshot", "out.png" }, { Kind::windowApplication, "out.png" } },
        { { "OrvekNative", "--snapshot" }, { Kind::windowApplication, std::nullopt } },
        // Only the first "--snapshot" counts, even when its value is another switch.
        { { "OrvekNative", "--snapshot", "a.png", "--snapshot", "b.png" }, { Kind::windowApplication, "a.png" } },
        { { "OrvekNative", "--snapshot", "--snapshot", "b.png" }, { Kind::windowApplication, "--snapshot" } },
        // The Electron back end wins over a snapshot request.
        { { "OrvekNative", "--snapshot", "out.png", "--electron-helper" }, { Kind::electronBackEnd, std::nullopt } },
    };
    for (const auto& c : cases) {
        auto mode = LaunchMode::choose(c.arguments);
        std::string line;
        for (const auto& argument : c.arguments) {
            line += argument + " ";
        }
        EXPECT_EQ(mode.kind, c.mode.kind) << line;
        EXPECT_EQ(mode.snapshotPath, c.mode.snapshotPath) << line;
    }
}

// Preferences and fonts come first in every mode, then exactly one mode runs and its status is
// the program's.
TEST(ProgramEntryTest, StepsRunInOrderAndOneModeEndsTheProgram)
{
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> steps;
        int status;
    };
    const Case cases[] = {
        { { "OrvekNative" }, { "migrate", "fonts", "window" }, 0 },
        { { "OrvekNative", "--snapshot", "out.png" }, { "migrate", "fonts", "window out.png" }, 0 },
        { { "OrvekNative", "--electron-fixture", "--electron-helper" }, { "migrate", "fonts", "electron" }, 3 },
    };
    for (const auto& c : cases) {
        std::vector<std::string> steps;
        ProgramSteps program {
            .migratePreferences =
                [&](const std::vector<std::string>& arguments) {
                    EXPECT_EQ(arguments, c.arguments);
                    steps.push_back("migrate");
                },
            .registerFonts = [&] { steps.push_back("fonts"); },
            .runElectronBackEnd =
                [&](const std::vector<std::string>&) {
                    steps.push_back("electron");
                    return 3;
                },
            .runWindowApplication =
                [&](const LaunchMode& mode, const std::vector<std::string>&) {
                    steps.push_back(mode.snapshotPath ? "window " + *mode.snapshotPath : "window");
                    return 0;
                },
        };
        EXPECT_EQ(runProgram(c.arguments, program), c.status);
        EXPECT_EQ(steps, c.steps);
    }
}
