#pragma once

// Names of the activation notifications on the process's NotificationCenter: the application's
// own, and the workspace's about whichever application came to the front. The window back end
// posts them on the main loop (WorkspaceModel posts them in tests).

#include <string>

namespace orvek::platform {

// The application became the active one (one of its windows took the focus after another
// application had it). Posted without an object.
inline const std::string applicationDidBecomeActiveNotification = "ApplicationDidBecomeActive";

// An application (this one or another) came to the front. Posted without an object: the activated
// application is the workspace's frontmost application.
inline const std::string workspaceDidActivateApplicationNotification = "WorkspaceDidActivateApplication";

} // namespace orvek::platform
