#pragma once

// What the text copy and paste service (AccessibilityService) works on: the general pasteboard,
// the synthetic key events, the accessibility tree of other applications, the session's
// applications, this process's accessibility trust, this process's own panels (for the paste into
// its own focused text view), the clock of its waits and the blocking pause between a key's down
// and up events. Each platform member defaults to the process's instance; tests give models.
//
// A plain value; copy it freely.

#include "Platform/Accessibility/AccessibilityTree.h"
#include "Platform/Events/KeyEventPoster.h"
#include "Platform/Pasteboard/Pasteboard.h"
#include "Platform/Permissions/AccessibilityTrust.h"
#include "Platform/Time/Clock.h"
#include "Platform/Workspace/Workspace.h"

#include <chrono>
#include <functional>
#include <memory>

namespace orvek {

namespace platform {
class ApplicationWindows;
}

struct AccessibilityEnvironment {
    // Blocks the calling thread for the duration (the default pause between key down and key up).
    static void pauseCallingThread(std::chrono::nanoseconds duration);

    std::shared_ptr<platform::Pasteboard> pasteboard = platform::generalPasteboard();
    std::shared_ptr<platform::KeyEventPoster> keyEvents = platform::systemKeyEventPoster();
    std::shared_ptr<platform::AccessibilityTree> accessibilityTree = platform::systemAccessibilityTree();
    std::shared_ptr<platform::Workspace> workspace = platform::sharedWorkspace();
    std::shared_ptr<platform::AccessibilityTrust> trust = platform::processAccessibilityTrust();
    // This process's panels; null when it shows none (a paste into itself then does nothing).
    std::shared_ptr<platform::ApplicationWindows> windows;
    std::shared_ptr<const platform::Clock> clock = platform::SystemClock::shared();
    std::function<void(std::chrono::nanoseconds)> blockingPause = &AccessibilityEnvironment::pauseCallingThread;
};

} // namespace orvek
