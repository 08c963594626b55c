#pragma once

// The window application: the app model, the scene's main window and menu-bar item, the quit
// rules of the delegate, and the presenters that show them.
//
//   - Live (a display opens): the GTK presenter shows the application's panels, web surfaces are
//     WebKitGTK views in the presenter's foreign-surface slots, the save-folder question is GTK's
//     chooser, and the menu-bar item sits in the system tray when there is one.
//   - Without a display: one line on standard error; the model and its windows run without a
//     presenter until the application terminates.
//   - "--snapshot <path>": only the PNG presenter. No display is opened (DISPLAY is cleared for the
//     process first); snapshotDelay after the main window's root first appears, a fresh root is
//     rendered to the path and the application ends with status 0, whether or not it was written.
//
// Closing the main window leaves the application running with its menu-bar item, from which
// "Show history" opens a new one; without a menu-bar item (no system tray) nothing could, so the
// close asks the application to terminate.
//
// Terminating ("Quit", SIGINT, SIGTERM, AppModel's terminate) asks the delegate: now ends the main
// loop; later waits for its reply (further requests are ignored meanwhile); cancel keeps running.
// The process then releases the model and returns 0.
//
// Main thread; runs the main loop until the application ends.

#include "OrvekNative/Shell/LaunchMode.h"

#include <string>
#include <vector>

namespace orvek {

// `arguments`: the whole command line, the executable path at index 0 included.
[[nodiscard]] int runWindowApplication(const LaunchMode& mode, const std::vector<std::string>& arguments);

} // namespace orvek
