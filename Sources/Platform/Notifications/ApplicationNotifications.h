#pragma once

// Names of the notifications the application posts about itself on the process's
// NotificationCenter. The window back end posts them on the main loop.

#include <string>

namespace orvek::platform {

// The application became the active one (one of its windows took the focus after another
// application had it). Posted without an object.
inline const std::string applicationDidBecomeActiveNotification = "ApplicationDidBecomeActive";

} // namespace orvek::platform
