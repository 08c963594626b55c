/*
 * Turns the launch arguments into one run of the program: runProgram() asks LaunchMode for the
 * mode, does the shared preparation and hands over to a single step, whose status it returns. The
 * steps come in as a ProgramSteps value, which live() fills with the real operations. The window
 * application and the folder chooser maker are passed in from outside, so this code needs no
 * toolkit of its own.
 */
#include "OrvekNative/Shell/ProgramEntry.h"

#include "OrvekNative/Bridge/ElectronHost.h"
#include "OrvekNative/Design/Design.h"
#include "OrvekNative/Permissions/PermissionProbe.h"
#include "OrvekNative/Services/AppMigrations.h"
#include "OrvekNative/Shell/RealEnvironment.h"
#include "Platform/Bundle/Bundle.h"
#include "Platform/Files/UserDirectories.h"
#include "Platform/Preferences/Preferences.h"
#include "Platform/Process/Environment.h"

#include <iostream>

namespace orvek {

namespace {

void migrateStandardPreferences(const std::vector<std::string>& arguments)
{
    auto folder = platform::standardPreferencesFolder(
        platform::SystemUserDirectories::shared(), platform::processEnvironment());
    auto defaults = platform::FilePreferences::standard(folder);
    // The migration gets the arguments as well, because it decides from them whether this run is
    // one it must leave alone.
    AppPreferencesMigration::run(platform::Bundle::main().bundleIdentifier(), *defaults, folder, arguments);
}

// The machine's back ends, built once for the mode that runs them (Shell/RealEnvironment.h); a
// missing display or sound server is said on standard error, never on the protocol output.
RealEnvironment realEnvironment()
{
    auto real = RealEnvironment::build({});
    // The notice is empty when both display and sound server opened, so nothing is printed then.
    std::cerr << real.degradedNotice() << std::flush;
    return real;
}

[[noreturn]] void electronBackEnd(
    const std::vector<std::string>& arguments, const ProgramSteps::FolderChooserMaker& folderChooser)
{
    auto real = realEnvironment();
    // The chooser needs a display that really opened, not just a DISPLAY value, so displayError is
    // tested first.
    if (folderChooser && !real.displayError) {
        if (auto display = real.environment.find("DISPLAY"); display != real.environment.end()) {
            real.folderChooser = folderChooser(display->second);
        }
    }
    ElectronHost::runAndExit(real, arguments);
}

} // namespace

ProgramSteps ProgramSteps::live(WindowApplicationStep windowApplication, FolderChooserMaker electronFolderChooser)
{
    // The probe calls end the process, so these lambdas return no value despite their int type.
    return ProgramSteps {
        .runPermissionSnapshot = [](const std::string& word) -> int { PermissionProbe::runAndExit(word); },
        .runPermissionVerification = [](const std::string& path) -> int { PermissionProbe::verifyAndExit(path); },
        .migratePreferences = migrateStandardPreferences,
        .registerFonts = [] { Design::registerFonts(); },
        .runElectronBackEnd = [electronFolderChooser = std::move(electronFolderChooser)](
                                  const std::vector<std::string>& arguments) -> int {
            electronBackEnd(arguments, electronFolderChooser);
        },
        .runWindowApplication = std::move(windowApplication),
    };
}

int runProgram(const std::vector<std::string>& arguments, const ProgramSteps& steps)
{
    auto mode = LaunchMode::choose(arguments);
    if (mode.kind == LaunchMode::Kind::permissionSnapshot) {
        // The dereference relies on choose() setting a value for this mode.
        return steps.runPermissionSnapshot(*mode.permissionValue);
    }
    steps.migratePreferences(arguments);
    steps.registerFonts();
    if (mode.kind == LaunchMode::Kind::permissionVerification) {
        return steps.runPermissionVerification(*mode.permissionValue);
    }
    if (mode.kind == LaunchMode::Kind::electronBackEnd) {
        return steps.runElectronBackEnd(arguments);
    }
    return steps.runWindowApplication(mode, arguments);
}

} // namespace orvek
