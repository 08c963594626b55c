#include "OrvekNative/Shell/ProgramEntry.h"

#include "OrvekNative/App/AppModel.h"
#include "OrvekNative/Bridge/ElectronHost.h"
#include "OrvekNative/Design/Design.h"
#include "OrvekNative/Permissions/PermissionProbe.h"
#include "OrvekNative/Services/AppMigrations.h"
#include "OrvekNative/Shell/RealEnvironment.h"
#include "Platform/Async/Asio.h"
#include "Platform/Async/MainLoop.h"
#include "Platform/Bundle/Bundle.h"
#include "Platform/Files/UserDirectories.h"
#include "Platform/Preferences/Preferences.h"
#include "Platform/Process/Environment.h"

#include <asio/signal_set.hpp>

#include <csignal>
#include <iostream>

namespace orvek {

namespace {

void migrateStandardPreferences(const std::vector<std::string>& arguments)
{
    auto folder = platform::standardPreferencesFolder(
        platform::SystemUserDirectories::shared(), platform::processEnvironment());
    auto defaults = platform::FilePreferences::standard(folder);
    AppPreferencesMigration::run(platform::Bundle::main().bundleIdentifier(), *defaults, folder, arguments);
}

// The machine's back ends, built once for the mode that runs them (Shell/RealEnvironment.h); a
// missing display or sound server is said on standard error, never on the protocol output.
RealEnvironment realEnvironment()
{
    auto real = RealEnvironment::build({});
    std::cerr << real.degradedNotice() << std::flush;
    return real;
}

int electronBackEnd(const std::vector<std::string>& arguments)
{
    const auto real = realEnvironment();
    ElectronHost::runAndExit(real, arguments);
}

// The window application until its window exists: the application model is built on the
// standard storage and the main loop runs until SIGINT or SIGTERM.
int windowApplication(const LaunchMode& mode, const std::vector<std::string>& arguments)
{
    if (mode.snapshotPath) {
        std::cerr << "Orvek: the main window does not exist yet; nothing was rendered to " << *mode.snapshotPath
                  << ".\n";
        return 1;
    }

    // The model prepares the standard storage itself and starts its services; a storage failure
    // ends the process with its message.
    const auto real = realEnvironment();
    auto dependencies = AppModel::Dependencies::standard(real, arguments);
    dependencies.startServices = true;
    auto model = AppModel::create(std::move(dependencies));

    auto& loop = platform::MainLoop::shared();
    asio::signal_set signals(loop.executor(), SIGINT, SIGTERM);
    signals.async_wait([&loop](const std::error_code& error, int) {
        if (!error) {
            loop.stop();
        }
    });
    std::cerr << "Orvek: no window exists yet in this build; the application model runs until interrupted "
                 "(Ctrl-C).\n";
    loop.run();
    AppModel::release(std::move(model));
    return 0;
}

} // namespace

ProgramSteps ProgramSteps::live()
{
    return ProgramSteps {
        .runPermissionSnapshot = [](const std::string& word) -> int { PermissionProbe::runAndExit(word); },
        .runPermissionVerification = [](const std::string& path) -> int { PermissionProbe::verifyAndExit(path); },
        .migratePreferences = migrateStandardPreferences,
        .registerFonts = [] { Design::registerFonts(); },
        .runElectronBackEnd = electronBackEnd,
        .runWindowApplication = windowApplication,
    };
}

int runProgram(const std::vector<std::string>& arguments, const ProgramSteps& steps)
{
    auto mode = LaunchMode::choose(arguments);
    if (mode.kind == LaunchMode::Kind::permissionSnapshot) {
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
