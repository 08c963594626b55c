#include "OrvekNative/Shell/RealEnvironment.h"

#include "NativePermissionBridge/NativePermissionHost.h"
#include "Platform/Accessibility/AccessibilityTree.h"
#include "Platform/AudioHardware/AudioHardwarePulse.h"
#include "Platform/AudioHardware/PulseConnection.h"
#include "Platform/Events/EventMonitors.h"
#include "Platform/Events/EventTapHub.h"
#include "Platform/Events/HotKeyCenter.h"
#include "Platform/Files/UserDirectories.h"
#include "Platform/Network/HttpsSession.h"
#include "Platform/Pasteboard/Pasteboard.h"
#include "Platform/Permissions/AccessibilityTrust.h"
#include "Platform/Permissions/PermissionStore.h"
#include "Platform/Preferences/Preferences.h"
#include "Platform/Screen/ScreenCaptureX11.h"
#include "Platform/Time/Clock.h"
#include "Platform/UI/Panel.h"
#include "Platform/Workspace/Workspace.h"
#include "Platform/X11/ActiveWindowX11.h"
#include "SupportCore/OrvekApplicationSupport.h"

namespace orvek {

RealEnvironment RealEnvironment::build(Options options)
{
    RealEnvironment made;
    made.clock = platform::defaultClock();
    made.environment = platform::processEnvironment();
    made.directories = &platform::SystemUserDirectories::shared();
    made.applicationSupportRoot = OrvekApplicationSupport::rootURL(*made.directories, made.environment);
    made.preferences = platform::FilePreferences::standard(
        platform::standardPreferencesFolder(*made.directories, made.environment));
    made.permissionStore = platform::PermissionStore::process();
    made.https = platform::HttpsSession::create();

    // The display: each back end is the process's one instance (the platform's keyboard, pointer
    // and panel code shares them), taken here and nowhere else in the application.
    made.screenCapture = platform::systemScreenCapture();
    if (!dynamic_cast<platform::ScreenCaptureX11*>(made.screenCapture.get())) {
        auto display = made.environment.find("DISPLAY");
        made.displayError = display == made.environment.end() || display->second.empty()
            ? std::string("No X display is set (DISPLAY is empty): nothing can be recorded, copied or pressed "
                          "on a screen.")
            : "The X display \"" + display->second + "\" could not be opened: nothing can be recorded, copied or "
                  "pressed on a screen.";
    }
    made.windows = platform::systemApplicationWindows();
    made.eventMonitors = platform::systemEventMonitors();
    made.eventTaps = platform::systemEventTapHub();
    made.hotKeys = platform::systemHotKeyCenter();
    made.activation = platform::ActiveWindowX11::process();
    made.workspace = platform::sharedWorkspace();
    made.accessibilityTree = platform::systemAccessibilityTree();
    made.accessibilityTrust = platform::processAccessibilityTrust();
    made.pasteboard = platform::generalPasteboard();
    // The permission bridge's C functions (the microphone state, the Settings window's bounds for
    // the permission guide) read the same store, workspace and screen: without this the bridge
    // would keep its process defaults, which have no window list.
    installNativePermissionHost(
        { made.permissionStore, made.workspace, made.displayError ? nullptr : made.screenCapture });

    // The sound server last: its connection is the one step here that may wait (at most the
    // connection's 2 s operation timeout for a server that does not answer).
    if (options.dictation) {
        // The dictation facade's copy and paste service and its shortcut monitors work on the
        // display's back ends above (its own panels included, for a paste into this process).
        AccessibilityEnvironment accessibility;
        accessibility.pasteboard = made.pasteboard;
        accessibility.accessibilityTree = made.accessibilityTree;
        accessibility.workspace = made.workspace;
        accessibility.trust = made.accessibilityTrust;
        accessibility.windows = made.windows;
        accessibility.clock = made.clock;
        options.sound.accessibility = std::move(accessibility);
        options.sound.eventMonitors = made.eventMonitors;
        options.sound.eventTaps = made.eventTaps;
        try {
            made.dictation = DictationLiveEnvironment::configure(std::move(options.sound));
        } catch (const platform::PulseConnectionError& error) {
            made.soundError = std::string("No sound server is available: ") + error.what();
        } catch (const std::exception& error) {
            made.soundError = std::string("The speech models could not be installed: ") + error.what();
        }
    }
    return made;
}

std::string RealEnvironment::degradedNotice() const
{
    std::string notice;
    if (displayError) {
        notice += "Orvek: " + *displayError + "\n";
    }
    if (soundError) {
        notice += "Orvek: " + *soundError + " Recordings cannot start.\n";
    }
    return notice;
}

} // namespace orvek
