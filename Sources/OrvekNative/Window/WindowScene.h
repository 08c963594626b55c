#pragma once

// What the window application shows outside the window contents: the main window ("main"), its
// commands, the menu-bar item's menu, and the developer render of the main window to a PNG file.
//
// Commands (commands()): models that a presenter reads (label, enabled, action, key):
//   - "Check for Updates…": AppModel::checkForUpdates(), which forwards to the product services'
//     host event; the window application installs no host-event handler, so it changes nothing
//     here. Enabled while updates are configured, no recording runs, the model is not busy and
//     no movie is being written.
//   - "Settings…": AppModel::showSettings(), always enabled, key Command-comma (inside our windows
//     Command is Control: KeyShortcut matches Control-comma).
//   - "Stop recording" while recording, else "Start recording": AppModel::toggle(); enabled when
//     not busy and either recording or canStartRecording().
// The main window performs the commands that have a key as its key equivalents; the others have
// no place on this desktop (no application menu bar) and stay models.
//
// Menu-bar item (menuBarMenu(), menuBarSymbol()): "Stop & copy" while recording, else "Start
// recording" (the recording command's rule); "Show history" (opens the main window, then, on a
// later turn of the main loop, AppModel::showMainWindow()); a divider; "Quit" (the application's
// terminate, which goes through the delegate's rules). The symbol is "record.circle.fill" while
// recording, else "viewfinder".
//
// The main window: identifier "main", titled with the display name, no title bar of its own (the
// view tree draws it), 1280 × 823 points centred on the main screen, at least 1040 × 640. Its
// content is a fresh AppRoot in a view host rebuilt at every change of the model or of the
// permission controller. A close by the user is reported (mainWindowClosed). Each newly shown
// root stores the model in the delegate and, with a snapshot path, schedules one render
// snapshotDelay later: a fresh root at 1120 × 800 points, scale 2, light with "--snapshot-light"
// else dark (the forced scheme wins over the root's own rule), written as a PNG; then `exit(0)`
// whether or not rendering or writing worked.
//
// Make scenes with create(). Main loop only.

#include "OrvekNative/Review/OriginalMovieWindow.h"
#include "OrvekNative/Review/SessionPlayback.h"
#include "OrvekNative/Web/ProductWebView.h"
#include "Platform/Async/Timer.h"
#include "Platform/UI/AlertPresenter.h"
#include "Platform/UI/KeyShortcut.h"
#include "Platform/UI/MenuItem.h"
#include "Platform/UI/Panel.h"
#include "Platform/UI/Published.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvek {

class AppDelegate;
class AppModel;

class WindowScene : public std::enable_shared_from_this<WindowScene> {
public:
    struct Command {
        std::string label;
        bool enabled = true;
        std::function<void()> action;
        std::optional<platform::ui::KeyShortcut> key;
    };

    static constexpr const char* mainIdentifier = "main";
    static constexpr double defaultWidth = 1280;
    static constexpr double defaultHeight = 823;
    static constexpr std::chrono::milliseconds snapshotDelay { 2000 };
    static constexpr const char* recordingSymbol = "record.circle.fill";
    static constexpr const char* idleSymbol = "viewfinder";
    static constexpr std::uint16_t commaKeyCode = 43;

    [[nodiscard]] static std::vector<Command> commands(AppModel& model);
    [[nodiscard]] static std::vector<platform::MenuItem> menuBarMenu(
        AppModel& model, std::function<void()> showHistory, std::function<void()> quit);
    [[nodiscard]] static std::string menuBarSymbol(const AppModel& model);

    struct Environment {
        std::shared_ptr<platform::ApplicationWindows> windows;
        std::shared_ptr<AppDelegate> delegate;
        // Where the root's web surfaces get their web views (none offscreen).
        WebSurfaceHost surfaces;
        // The review screen's playback clock, shared by the main windows one after another; none:
        // an idle playback without audio output (tests, the snapshot render).
        std::shared_ptr<SessionPlayback> playback;
        // The players of the original-movie window; empty: silent players (tests, the snapshot).
        MoviePlayerFactory moviePlayers;
        // Where the main view's notice alert is shown as a modal dialog (the GTK presenter's);
        // none: the alert is drawn inside the window.
        std::shared_ptr<platform::AlertPresenter> alerts;
        // The main window's title: the display name of the main bundle's identity.
        std::string title;
        // Asks the application to terminate through the delegate's rules ("Quit").
        std::function<void()> quit;
        // The path after the first "--snapshot", when one follows it.
        std::optional<std::filesystem::path> snapshotPath;
        // Ends the process after the snapshot render.
        std::function<void(int status)> exit;
        // Told when the user closed the main window (the scene's own teardown is not reported).
        std::function<void()> mainWindowClosed;
    };

    [[nodiscard]] static std::shared_ptr<WindowScene> create(std::shared_ptr<AppModel> model, Environment environment);
    ~WindowScene();
    WindowScene(const WindowScene&) = delete;
    WindowScene& operator=(const WindowScene&) = delete;

    // Opens the window "main": the one still open is ordered front and made key, else a new one is
    // made with a fresh root and shown (which stores the model in the delegate again).
    std::shared_ptr<platform::Panel> openMainWindow();
    // The main window while it is open (null once closed).
    [[nodiscard]] std::shared_ptr<platform::Panel> mainWindow() const;
    // "Show history": opens the main window, then brings it forward on a later turn of the loop.
    void showHistory();
    [[nodiscard]] const std::shared_ptr<AppModel>& model() const { return m_model; }
    [[nodiscard]] const Environment& environment() const { return m_environment; }

    // Renders a fresh root for `model` at the snapshot size and scale in `scheme` and writes it to
    // `path`; false when nothing was written (errors are swallowed).
    static bool renderSnapshot(const std::shared_ptr<AppModel>& model, const WebSurfaceHost& surfaces,
        const std::shared_ptr<platform::ApplicationWindows>& windows, const std::filesystem::path& path,
        platform::ui::ColorScheme scheme);

    WindowScene(std::shared_ptr<AppModel> model, Environment environment);

private:
    // What runs each time a root is shown in a new main window.
    void rootAppeared();

    std::shared_ptr<AppModel> m_model;
    Environment m_environment;
    std::shared_ptr<platform::Panel> m_mainWindow;
    std::vector<platform::Timer> m_snapshotTimers;
    bool m_tearingDown = false;
};

} // namespace orvek
