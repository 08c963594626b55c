#pragma once

// The program's one composition root: every back end of the machine the application runs on,
// made once by the program's entry (Shell/ProgramEntry.cpp) before the application model exists,
// and handed to the model through AppModel::Dependencies::standard(). Nothing else in the
// application reaches for a process-wide back end; tests build their dependencies from the
// platform models instead and never make one of these.
//
// What each interface gets on a real machine, and without a display or sound server:
//
//   clock, environment,       the process clock (CLOCK_BOOTTIME, CLOCK_MONOTONIC, the wall clock),
//   bundle, directories       the process environment, the main bundle and the running user's
//                             folders ($HOME, $XDG_DATA_HOME, $XDG_CONFIG_HOME).
//   applicationSupportRoot    OrvekApplicationSupport::rootURL(): $ORVEK_APP_SUPPORT_PATH, else
//                             "<data home>/Orvek/Native" (not created here: the model's storage
//                             preparation does that and reports its own failure).
//   preferences               the file preferences under standardPreferencesFolder().
//   permissionStore           the file "<application-support root>/permissions.json" shared by the
//                             user's processes; on X11 every kind answers granted unless the file
//                             says otherwise. Needs neither a display nor a sound server.
//   https                     one libcurl HTTPS session (no redirects) for the AI client and the
//                             service documents.
//
//   screenCapture             X11: XShm captures of the RandR monitors, XComposite exclusion.
//   windows                   the application's windows over those X11 screens (override-redirect
//                             panels), their local events from `eventMonitors`.
//   eventMonitors             X11: global pointer and key events through XRecord (listen only).
//   eventTaps                 X11: the event taps of the modifier gestures (XRecord).
//   hotKeys                   X11: XGrabKey on the root window (Super is Command).
//   activation                X11: the window manager's _NET_ACTIVE_WINDOW and client list.
//   workspace                 the desktop session (xdg-open, the file manager over D-Bus) with the
//                             active-window facts of `activation`.
//   accessibilityTree         X11: the focused window's title of the active window.
//   accessibilityTrust        the accessibility kind of `permissionStore`.
//   pasteboard                X11: the CLIPBOARD selection owned by this process.
//   permission bridge host    installed from `permissionStore`, `workspace` and `screenCapture`
//                             (the bridge's window functions read that screen's window list).
//   folderChooser             the save-folder question of a process that shows no windows of its
//                             own (the Electron back end): GTK's chooser on the display, set by
//                             the program's entry, which alone links GTK; build() leaves it empty.
//   Without a display ($DISPLAY unset or not opening): `displayError` says so, and each of these
//   is the in-process model or the refusing form: no screens (a capture fails with "No display is
//   available to capture."), no global events, hot keys registered with nothing to press, no
//   active window or title, a pasteboard that refuses every write (copies report their failure),
//   the workspace without window facts. Nothing crashes; the Electron line protocol, the session
//   list, review and processing work as with a display.
//
//   dictation                 PulseAudio (PULSE_SERVER, else the user's server; never started
//                             behind the user's back): the hardware layer, its input units and
//                             playback streams, the on-device speech models written into the
//                             models folder (PocketSphinx US English, the WebRTC voice detector),
//                             the cue player on the server's output, and the dictation facade
//                             configured on all of it (DictationLiveEnvironment); its copy and
//                             paste service and shortcut monitors work on the display's back ends
//                             above (pasteboard, tree, workspace, trust, windows, monitors, taps).
//   Without a sound server: `dictation` is empty and `soundError` holds the connection's message;
//   the facade stays unconfigured and nothing calls into it: a recording's start fails at its
//   microphone step with that message in the log, the warm-up does nothing, and the microphone
//   recovery lists no devices.
//
// build() never throws for a missing display or sound server; those are the errors above. Call it
// once per process, on the main thread before the main loop runs (the X11 back ends read their
// connections on the main loop). The back ends stay alive as long as the object (and whatever the
// model holds of them).

#include "DictationCore/Facade/DictationLiveEnvironment.h"
#include "Platform/Bundle/Bundle.h"
#include "Platform/Process/Environment.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvek {

namespace platform {
class AccessibilityTree;
class AccessibilityTrust;
class ActiveWindowX11;
class ApplicationWindows;
class Clock;
class EventMonitors;
class EventTapHub;
class FilePreferences;
class FolderChooser;
class HotKeyCenter;
class HttpsSession;
class Pasteboard;
class PermissionStore;
class ScreenCapture;
class UserDirectories;
class Workspace;
} // namespace platform

struct RealEnvironment {
    struct Options {
        // Whether the dictation stack is connected and configured (the permission and snapshot
        // modes need none of it).
        bool dictation = true;
        // Passed to DictationLiveEnvironment::configure().
        DictationLiveEnvironment::Options sound;
    };

    std::shared_ptr<platform::Clock> clock;
    platform::Environment environment;
    platform::Bundle bundle = platform::Bundle::main();
    const platform::UserDirectories* directories = nullptr;
    std::filesystem::path applicationSupportRoot;
    std::shared_ptr<platform::FilePreferences> preferences;
    std::shared_ptr<platform::PermissionStore> permissionStore;
    std::shared_ptr<platform::HttpsSession> https;

    // The display's back ends (the models without one).
    std::optional<std::string> displayError;
    std::shared_ptr<platform::ScreenCapture> screenCapture;
    std::shared_ptr<platform::ApplicationWindows> windows;
    std::shared_ptr<platform::EventMonitors> eventMonitors;
    std::shared_ptr<platform::EventTapHub> eventTaps;
    std::shared_ptr<platform::HotKeyCenter> hotKeys;
    std::shared_ptr<platform::ActiveWindowX11> activation; // nullptr without a display
    std::shared_ptr<platform::Workspace> workspace;
    std::shared_ptr<platform::AccessibilityTree> accessibilityTree;
    std::shared_ptr<platform::AccessibilityTrust> accessibilityTrust;
    std::shared_ptr<platform::Pasteboard> pasteboard;
    std::shared_ptr<platform::FolderChooser> folderChooser; // nullptr: every question is cancelled

    // The sound server's back ends.
    std::optional<DictationLiveEnvironment> dictation;
    std::optional<std::string> soundError;

    [[nodiscard]] static RealEnvironment build(Options options);

    // One line for standard error per missing server ("Orvek: ..."), empty with both present.
    [[nodiscard]] std::string degradedNotice() const;
};

} // namespace orvek
