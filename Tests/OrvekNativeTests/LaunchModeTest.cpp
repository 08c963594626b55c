/*
 * Checks how the command line selects what the program does, and that the selected mode is carried
 * out. The first table passes whole argument lists, program name included, to LaunchMode::choose()
 * and compares the resulting kind and values. The second passes similar lists to runProgram() with
 * steps that only note their names, then compares the order of the steps and the returned status.
 * The rows share no state, so one can be added or removed alone.
 */
#include "OrvekNative/Shell/LaunchMode.h"
#include "OrvekNative/Shell/ProgramEntry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace orvek;

namespace {

using Kind = LaunchMode::Kind;

} // namespace

// The permission snapshot ranks first, then the verification, the Electron back end and last the
// window application, wherever the switches stand in the list. A snapshot path is kept only when
// the window application is chosen.
TEST(LaunchModeTest, ArgumentsChooseTheMode)
{
    struct Case {
        std::vector<std::string> arguments;
        // The expected modes list the kind, the snapshot path and the permission value in that
        // order. The last field serves two modes: it holds the permission snapshot's word or the
        // verification's path.
        LaunchMode mode;
    };
    // A switch that needs a value takes the next argument as it is. In "--snapshot --snapshot
    // b.png" the value is therefore the second "--snapshot", and "b.png" is not used. As the last
    // argument such a switch has no value, and the choice goes on as if it were absent.
    const Case cases[] = {
        { { "/opt/Orvek.app/Contents/MacOS/OrvekNative" }, { Kind::windowApplication, std::nullopt, std::nullopt } },
        { { "OrvekNative", "--electron-helper" }, { Kind::electronBackEnd, std::nullopt, std::nullopt } },
        { { "OrvekNative", "--electron-fixture", "--electron-helper" }, { Kind::electronBackEnd, std::nullopt, std::nullopt } },
        // A switch matches only a whole argument.
        { { "OrvekNative", "--electron-helper=1", "-electron-helper" }, { Kind::windowApplication, std::nullopt, std::nullopt } },
        { { "OrvekNative", "--snapshot", "out.png" }, { Kind::windowApplication, "out.png", std::nullopt } },
        { { "OrvekNative", "--snapshot" }, { Kind::windowApplication, std::nullopt, std::nullopt } },
        // Only the first "--snapshot" counts, even when its value is another switch.
        { { "OrvekNative", "--snapshot", "a.png", "--snapshot", "b.png" }, { Kind::windowApplication, "a.png", std::nullopt } },
        { { "OrvekNative", "--snapshot", "--snapshot", "b.png" }, { Kind::windowApplication, "--snapshot", std::nullopt } },
        // The Electron back end wins over a snapshot request.
        { { "OrvekNative", "--snapshot", "out.png", "--electron-helper" }, { Kind::electronBackEnd, std::nullopt, std::nullopt } },
        // The permission snapshot wins over everything, the verification over the Electron back end.
        { { "OrvekNative", "--permission-snapshot", "microphone", "--electron-helper" },
            { Kind::permissionSnapshot, std::nullopt, "microphone" } },
        { { "OrvekNative", "--verify-permissions", "r.json", "--permission-snapshot", "all" },
            { Kind::permissionSnapshot, std::nullopt, "all" } },
        { { "OrvekNative", "--verify-permissions", "r.json", "--electron-helper" },
            { Kind::permissionVerification, std::nullopt, "r.json" } },
        // Only the first occurrence counts; its value may look like a switch.
        { { "OrvekNative", "--permission-snapshot", "--permission-snapshot", "all" },
            { Kind::permissionSnapshot, std::nullopt, "--permission-snapshot" } },
        { { "OrvekNative", "--verify-permissions", "a.json", "--verify-permissions", "b.json" },
            { Kind::permissionVerification, std::nullopt, "a.json" } },
        // A permission switch without a value is ignored.
        { { "OrvekNative", "--electron-helper", "--permission-snapshot" }, { Kind::electronBackEnd, std::nullopt, std::nullopt } },
        { { "OrvekNative", "--electron-helper", "--verify-permissions" }, { Kind::electronBackEnd, std::nullopt, std::nullopt } },
        { { "OrvekNative", "--snapshot", "out.png", "--permission-snapshot" }, { Kind::windowApplication, "out.png", std::nullopt } },
        { { "OrvekNative", "--permission-snapshot=all" }, { Kind::windowApplication, std::nullopt, std::nullopt } },
    };
    for (const auto& c : cases) {
        auto mode = LaunchMode::choose(c.arguments);
        // The joined arguments identify the row in a failure message, as the rows have no names.
        std::string line;
        for (const auto& argument : c.arguments) {
            line += argument + " ";
        }
        EXPECT_EQ(mode.kind, c.mode.kind) << line;
        EXPECT_EQ(mode.snapshotPath, c.mode.snapshotPath) << line;
        EXPECT_EQ(mode.permissionValue, c.mode.permissionValue) << line;
    }
}

// Preferences and fonts come first in every mode but the permission snapshot, then exactly one
// mode runs and its status is the program's.
TEST(ProgramEntryTest, StepsRunInOrderAndOneModeEndsTheProgram)
{
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> steps;
        int status;
    };
    // The statuses 0, 1 and 3 come from the steps below. The window and the permission snapshot
    // both return 0, so these two are told apart by the recorded steps, not by the status.
    const Case cases[] = {
        { { "OrvekNative" }, { "migrate", "fonts", "window" }, 0 },
        { { "OrvekNative", "--snapshot", "out.png" }, { "migrate", "fonts", "window out.png" }, 0 },
        { { "OrvekNative", "--electron-fixture", "--electron-helper" }, { "migrate", "fonts", "electron" }, 3 },
        // The snapshot runs before anything else, the verification after preferences and fonts.
        { { "OrvekNative", "--permission-snapshot", "all", "--electron-helper" }, { "snapshot all" }, 0 },
        { { "OrvekNative", "--verify-permissions", "r.json", "--electron-helper" }, { "migrate", "fonts", "verify r.json" },
            1 },
        { { "OrvekNative", "--permission-snapshot" }, { "migrate", "fonts", "window" }, 0 },
    };
    for (const auto& c : cases) {
        std::vector<std::string> steps;
        // The steps hold `steps` and the row by reference; both live as long as `program`, which
        // is made anew for each row.
        ProgramSteps program {
            .runPermissionSnapshot =
                [&](const std::string& word) {
                    steps.push_back("snapshot " + word);
                    return 0;
                },
            .runPermissionVerification =
                [&](const std::string& path) {
                    steps.push_back("verify " + path);
                    return 1;
                },
            .migratePreferences =
                [&](const std::vector<std::string>& arguments) {
                    // The migration must see the complete list, program name included, because it
                    // decides from the arguments whether a run is excluded.
                    EXPECT_EQ(arguments, c.arguments);
                    steps.push_back("migrate");
                },
            .registerFonts = [&] { steps.push_back("fonts"); },
            .runElectronBackEnd =
                [&](const std::vector<std::string>&) {
                    steps.push_back("electron");
                    // No other step returns 3, so runProgram() can pass the row only by handing
                    // this status on.
                    return 3;
                },
            .runWindowApplication =
                [&](const LaunchMode& mode, const std::vector<std::string>&) {
                    // The path becomes part of the recorded name, which shows that the chosen
                    // mode, not just its kind, reaches the window application.
                    steps.push_back(mode.snapshotPath ? "window " + *mode.snapshotPath : "window");
                    return 0;
                },
        };
        EXPECT_EQ(runProgram(c.arguments, program), c.status);
        // Comparing the whole list also catches a step too many, such as a second mode run after
        // the first or a migration before the permission snapshot.
        EXPECT_EQ(steps, c.steps);
    }
}
