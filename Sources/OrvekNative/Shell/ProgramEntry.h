#pragma once

// The program's start-up: the steps that run before any window exists, in their order, and the
// mode the launch arguments choose (LaunchMode).
//
//   1. The permission snapshot, when "--permission-snapshot" is followed by a word: before
//      anything else, so it touches neither preferences nor fonts; it prints and ends the process.
//   2. Preferences: the earlier product's stored settings are copied once into the standard
//      preferences (the migration itself does nothing for fixture, snapshot and verification runs).
//   3. Fonts: the fonts shipped with the application are registered for this process.
//   4. The permission verification, when "--verify-permissions" is followed by a path: it runs on
//      the main loop, writes its report and ends the process.
//   5. The Electron back end, when "--electron-helper" is among the arguments; it ends the process
//      with its own status.
//   6. Otherwise the window application.
// So the Electron back end starts with migrated preferences and registered fonts. Steps 5 and 6
// build the machine's back ends once (Shell/RealEnvironment.h) and say on standard error when
// there is no display or sound server.
//
// runProgram() runs on the main thread and returns the process's exit status. The steps are
// functions so that tests can watch their order; ProgramSteps::live() holds the real ones.

#include "OrvekNative/Shell/LaunchMode.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvek {

namespace platform {
class FolderChooser;
}

struct ProgramSteps {
    // Each of the permission modes returns the process's exit status (the live ones end the
    // process themselves).
    std::function<int(const std::string& word)> runPermissionSnapshot;
    std::function<int(const std::string& reportPath)> runPermissionVerification;
    std::function<void(const std::vector<std::string>& arguments)> migratePreferences;
    std::function<void()> registerFonts;
    // Each returns the process's exit status.
    std::function<int(const std::vector<std::string>& arguments)> runElectronBackEnd;
    using WindowApplicationStep = std::function<int(const LaunchMode& mode, const std::vector<std::string>& arguments)>;
    WindowApplicationStep runWindowApplication;

    // The save-folder chooser of the Electron back end on the X display of the given name, made
    // once its display's back ends opened.
    using FolderChooserMaker = std::function<std::shared_ptr<platform::FolderChooser>(const std::string& display)>;

    // The running process's steps: the standard preferences of the running user, the main bundle.
    // The window application (Window/Live) and the Electron back end's folder chooser (GTK's,
    // Platform/UIGtk) are the executable's, which alone links GTK. Without a display, or without a
    // maker, the Electron back end's chooser answers every question cancelled.
    [[nodiscard]] static ProgramSteps live(
        WindowApplicationStep windowApplication, FolderChooserMaker electronFolderChooser = nullptr);
};

// `arguments`: the whole command line, the executable path at index 0 included.
[[nodiscard]] int runProgram(const std::vector<std::string>& arguments, const ProgramSteps& steps);

} // namespace orvek
