/*
 * Builds the application's main window and its menu-bar menu from the model, and can draw the same
 * root offscreen into a PNG. openMainWindow() hands back the window while it is open; otherwise it
 * makes a new one, hosts an AppRoot with a MainView in it and runs rootAppeared(), which may
 * schedule the snapshot. Commands and menu items are worked out from the model's state at the
 * moment of the call, so ask for them again after a change. Their model actions, the window's
 * callbacks and the snapshot timer hold weak references, and do nothing once their target is gone.
 */
#include "OrvekNative/Window/WindowScene.h"

#include "OrvekNative/App/AppModel.h"
#include "OrvekNative/App/ModelViewHost.h"
#include "OrvekNative/Window/AppDelegate.h"
#include "OrvekNative/Window/AppRoot.h"
#include "OrvekNative/Window/MainView.h"
#include "Platform/Async/MainLoop.h"
#include "Platform/Events/ModifierFlags.h"
#include "Platform/UI/OffscreenPresenter.h"
#include "Platform/UI/ViewHost.h"

#include <algorithm>

namespace orvek {

namespace {

// The main window: its commands with a key are its key equivalents, and it keeps the
// subscription that rebuilds its root when the permission controller changes.
class SceneMainWindow final : public platform::Panel {
public:
    SceneMainWindow(std::shared_ptr<platform::ApplicationWindows> windows, platform::ScreenRect frame,
        std::weak_ptr<AppModel> model)
        : Panel(std::move(windows), frame)
        , m_model(std::move(model))
    {
    }

    // The command list is built anew for each key press, so enabling follows the model's present
    // state. The first enabled match wins; the key of a disabled command is reported as unhandled.
    bool performKeyEquivalent(const platform::KeyEvent& event) override
    {
        auto model = m_model.lock();
        if (!model) {
            return false;
        }
        for (auto& command : WindowScene::commands(*model)) {
            if (command.key && command.enabled && command.key->matches(event)) {
                command.action();
                return true;
            }
        }
        return false;
    }

    void close() override
    {
        // Read before the base class closes the panel, so that onClose runs only on the change
        // from open to closed and not on a repeated close().
        const bool wasOpen = !isClosed();
        Panel::close();
        if (wasOpen && onClose) {
            onClose();
        }
    }

    platform::ui::Subscription permissionChanges;
    std::function<void()> onClose;

private:
    std::weak_ptr<AppModel> m_model;
};

// A frame of `size` centred on the main screen's visible frame (at the origin without a screen).
platform::ScreenRect sceneCentredFrame(const platform::ApplicationWindows& windows, platform::ScreenSize size)
{
    platform::ScreenRect frame { { 0, 0 }, size };
    // A missing layout counts as no screens, which leaves the frame at the origin.
    const auto screens = windows.layout() ? windows.layout()->screens() : std::vector<platform::ScreenInfo> {};
    if (!screens.empty()) {
        const auto& visible = screens.front().visibleFrame;
        // Half the spare width goes on each side: a visible frame at x 100, 1600 wide, puts a
        // 1200-wide window at 100 + 400 / 2 = 300. A window larger than the visible frame
        // overhangs both sides equally, as nothing is clamped.
        frame.origin.x = visible.origin.x + (visible.size.width - size.width) / 2;
        frame.origin.y = visible.origin.y + (visible.size.height - size.height) / 2;
    }
    return frame;
}

bool sceneHasArgument(const AppModel& model, std::string_view argument)
{
    const auto& arguments = model.arguments();
    // Only a whole argument matches; a longer one that merely starts with the text does not.
    return std::find(arguments.begin(), arguments.end(), argument) != arguments.end();
}

} // namespace

std::vector<WindowScene::Command> WindowScene::commands(AppModel& model)
{
    // Needs a model owned by a shared_ptr; otherwise this stays empty and the actions do nothing.
    std::weak_ptr<AppModel> weak = model.weak_from_this();
    const auto run = [weak](void (AppModel::*member)()) {
        return [weak, member] {
            if (auto alive = weak.lock()) {
                ((*alive).*member)();
            }
        };
    };
    std::vector<Command> result;
    result.push_back({ "Check for Updates\u2026",
        model.updatesConfigured && !model.recording && !model.busy && model.movieTasks.empty(),
        run(&AppModel::checkForUpdates), std::nullopt });
    result.push_back({ "Settings\u2026", true, run(&AppModel::showSettings),
        platform::ui::KeyShortcut { commaKeyCode, platform::ModifierFlags::command } });
    // Stopping does not depend on canStartRecording(): while recording, only busy disables this
    // command.
    result.push_back({ model.recording ? "Stop recording" : "Start recording",
        !model.busy && (model.recording || model.canStartRecording()), run(&AppModel::toggle), std::nullopt });
    return result;
}

std::vector<platform::MenuItem> WindowScene::menuBarMenu(
    AppModel& model, std::function<void()> showHistory, std::function<void()> quit)
{
    std::weak_ptr<AppModel> weak = model.weak_from_this();
    std::vector<platform::MenuItem> items;
    platform::MenuItem record;
    record.title = model.recording ? "Stop & copy" : "Start recording";
    // The same condition as the recording command in commands(); change both together, or the menu
    // and the command will disagree.
    record.enabled = !model.busy && (model.recording || model.canStartRecording());
    record.action = [weak] {
        if (auto alive = weak.lock()) {
            alive->toggle();
        }
    };
    items.push_back(std::move(record));
    platform::MenuItem history;
    history.title = "Show history";
    history.action = std::move(showHistory);
    items.push_back(std::move(history));
    items.push_back(platform::MenuItem::divider());
    platform::MenuItem quitItem;
    quitItem.title = "Quit";
    quitItem.action = std::move(quit);
    items.push_back(std::move(quitItem));
    return items;
}

std::string WindowScene::menuBarSymbol(const AppModel& model)
{
    return model.recording ? recordingSymbol : idleSymbol;
}

std::shared_ptr<WindowScene> WindowScene::create(std::shared_ptr<AppModel> model, Environment environment)
{
    return std::make_shared<WindowScene>(std::move(model), std::move(environment));
}

WindowScene::WindowScene(std::shared_ptr<AppModel> model, Environment environment)
    : m_model(std::move(model))
    , m_environment(std::move(environment))
{
}

WindowScene::~WindowScene()
{
    // Set before the close so that onClose does not report a window that goes away with its scene.
    m_tearingDown = true;
    if (m_mainWindow && !m_mainWindow->isClosed()) {
        m_mainWindow->close();
    }
}

std::shared_ptr<platform::Panel> WindowScene::mainWindow() const
{
    // A closed window stays in m_mainWindow until the next one replaces it, so it has to be
    // filtered out here.
    if (m_mainWindow && m_mainWindow->isClosed()) {
        return nullptr;
    }
    return m_mainWindow;
}

std::shared_ptr<platform::Panel> WindowScene::openMainWindow()
{
    // An open window is only brought forward; its root is kept and rootAppeared() does not run
    // again.
    if (auto open = mainWindow()) {
        open->makeKeyAndOrderFront();
        return open;
    }
    const platform::ScreenSize size { defaultWidth, defaultHeight };
    auto window = std::make_shared<SceneMainWindow>(
        m_environment.windows, sceneCentredFrame(*m_environment.windows, size), m_model);
    window->setIdentifier(std::string(mainIdentifier));
    window->setTitle(m_environment.title);
    window->setStyleMask(platform::PanelStyle::titled | platform::PanelStyle::closable
        | platform::PanelStyle::miniaturizable | platform::PanelStyle::resizable
        | platform::PanelStyle::fullSizeContentView | platform::PanelStyle::transparentTitlebar);
    window->setTitleHidden(true);
    window->setMinSize({ AppRoot::minimumWidth, AppRoot::minimumHeight });
    window->setLevel(0);

    auto root = AppRoot::bound(m_model, m_environment.surfaces);
    // Made once, outside the host's builder, so that rebuilds keep the view's own state, such as
    // the toggle origin and the playback. It must be set before the builder below copies root.
    root.main = MainView::create(m_model, m_environment.windows, m_environment.surfaces, m_environment.playback,
        m_environment.alerts, m_environment.moviePlayers);
    auto host = makeModelViewHost(m_model, { 0, 0, size.width, size.height }, [root] { return root.body(); });
    // The playback and the movie window change apart from the model, so the host has to observe
    // them as well.
    root.main->observeSharedObjects(*host);
    if (m_model->permissions) {
        std::weak_ptr<platform::ui::ViewHost> weakHost = host;
        window->permissionChanges = m_model->permissions->observe([weakHost] {
            if (auto alive = weakHost.lock()) {
                alive->setNeedsRebuild();
            }
        });
    }
    window->setContentView(host);
    std::weak_ptr<WindowScene> weakScene = weak_from_this();
    // The scene owns the window, so a strong reference here would form a cycle and keep both
    // alive.
    window->onClose = [weakScene] {
        auto scene = weakScene.lock();
        if (scene && !scene->m_tearingDown && scene->m_environment.mainWindowClosed) {
            scene->m_environment.mainWindowClosed();
        }
    };
    // Stored before it is shown, so that mainWindow() already answers with this window while it
    // comes forward.
    m_mainWindow = window;
    window->makeKeyAndOrderFront();
    rootAppeared();
    return window;
}

void WindowScene::showHistory()
{
    openMainWindow();
    std::weak_ptr<AppModel> weak = m_model;
    // Posted, so the model's showMainWindow() runs in a later turn of the main loop, after
    // openMainWindow() has returned.
    platform::MainLoop::shared().post([weak] {
        if (auto alive = weak.lock()) {
            alive->showMainWindow();
        }
    });
}

void WindowScene::rootAppeared()
{
    if (m_environment.delegate) {
        m_environment.delegate->model = m_model;
    }
    if (!m_environment.snapshotPath) {
        return;
    }
    std::weak_ptr<WindowScene> weak = weak_from_this();
    // Each newly made window schedules its own snapshot when a path is set; the delay leaves the
    // root time to settle before the drawing.
    m_snapshotTimers.push_back(platform::MainLoop::shared().scheduleOnce(snapshotDelay, [weak] {
        auto scene = weak.lock();
        if (!scene) {
            return;
        }
        const auto scheme = sceneHasArgument(*scene->m_model, "--snapshot-light") ? platform::ui::ColorScheme::light
                                                                                  : platform::ui::ColorScheme::dark;
        renderSnapshot(scene->m_model, scene->m_environment.surfaces, scene->m_environment.windows,
            *scene->m_environment.snapshotPath, scheme);
        if (scene->m_environment.exit) {
            scene->m_environment.exit(0);
        }
    }));
}

bool WindowScene::renderSnapshot(const std::shared_ptr<AppModel>& model, const WebSurfaceHost& surfaces,
    const std::shared_ptr<platform::ApplicationWindows>& windows, const std::filesystem::path& path,
    platform::ui::ColorScheme scheme)
{
    constexpr auto size = platform::OffscreenPresenter::snapshotSize;
    auto root = AppRoot::bound(model, surfaces);
    root.forcedScheme = scheme;
    // A separate view tree, so the open window is untouched. Without an alert presenter, a pending
    // notice is drawn into the picture instead of opening a dialog.
    root.main = MainView::create(model, windows, surfaces);
    // A plain host is enough: the tree is drawn once and need not follow the model.
    auto host = platform::ui::ViewHost::create(
        { 0, 0, size.width, size.height }, [root, size] { return root.body().frame(size.width, size.height); });
    auto panel = std::make_shared<platform::Panel>(windows, platform::ScreenRect { { 0, 0 }, { size.width, size.height } });
    panel->setContentView(host);
    bool written = false;
    // Catching here lets the panel below still be closed after a failed write; written then stays
    // false.
    try {
        written = platform::OffscreenPresenter::writePNG(*panel, platform::OffscreenPresenter::snapshotScale, path);
    } catch (const std::exception&) {
        // A failed write is ignored: the missing or old file is the only sign.
    }
    panel->close();
    return written;
}

} // namespace orvek
