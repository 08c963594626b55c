#include "OrvekNative/Window/Live/WindowApplication.h"

#include "OrvekNative/App/AppModel.h"
#include "OrvekNative/Audio/SessionAudioPlayers.h"
#include "OrvekNative/Shell/AppIdentity.h"
#include "OrvekNative/Shell/RealEnvironment.h"
#include "OrvekNative/Web/ProductWebView.h"
#include "OrvekNative/Window/AppDelegate.h"
#include "OrvekNative/Window/Live/MenuBarItem.h"
#include "OrvekNative/Window/WindowScene.h"
#include "Platform/Async/Asio.h"
#include "Platform/Async/MainLoop.h"
#include "Platform/Bundle/Bundle.h"
#include "Platform/UI/Panel.h"
#include "Platform/UIGtk/GtkAlertPresenter.h"
#include "Platform/UIGtk/GtkFolderChooser.h"
#include "Platform/UIGtk/GtkPresenter.h"
#include "Platform/Web/WebEngineModule.h"

#include <asio/signal_set.hpp>

#include <csignal>
#include <cstdlib>
#include <iostream>

namespace orvek {

namespace {

// The application object of the window mode: the quit requests and their answers.
class WindowApplicationQuit {
public:
    explicit WindowApplicationQuit(std::shared_ptr<AppDelegate> delegate)
        : m_delegate(std::move(delegate))
    {
        m_delegate->replyToApplicationShouldTerminate = [this](bool terminate) {
            m_awaitingReply = false;
            if (terminate) {
                finish();
            }
        };
    }

    // Asks the delegate whether the application may terminate, and acts on the answer.
    void terminate()
    {
        if (m_awaitingReply || m_finished) {
            return;
        }
        switch (m_delegate->applicationShouldTerminate()) {
        case AppDelegate::TerminateReply::now:
            finish();
            break;
        case AppDelegate::TerminateReply::later:
            m_awaitingReply = true;
            break;
        case AppDelegate::TerminateReply::cancel:
            break;
        }
    }

    // Ends the application at once (the snapshot render).
    void finish()
    {
        if (m_finished) {
            return;
        }
        m_finished = true;
        m_delegate->applicationWillTerminate();
        platform::MainLoop::shared().stop();
    }

private:
    std::shared_ptr<AppDelegate> m_delegate;
    bool m_awaitingReply = false;
    bool m_finished = false;
};

// Each SIGINT and SIGTERM asks the application to terminate; the wait is armed again after each.
void windowApplicationAwaitSignal(asio::signal_set& signals, WindowApplicationQuit& quit)
{
    signals.async_wait([&signals, &quit](const std::error_code& error, int) {
        if (error) {
            return;
        }
        quit.terminate();
        windowApplicationAwaitSignal(signals, quit);
    });
}

} // namespace

int runWindowApplication(const LaunchMode& mode, const std::vector<std::string>& arguments)
{
    if (mode.snapshotPath) {
        // The render needs no display, and must not reach one that happens to be set.
        ::unsetenv("DISPLAY");
    }
    // The machine's back ends, once (Shell/RealEnvironment.h); the snapshot render needs no sound.
    RealEnvironment::Options options;
    options.dictation = !mode.snapshotPath;
    auto real = RealEnvironment::build(options);
    if (!mode.snapshotPath) {
        std::cerr << real.degradedNotice() << std::flush;
    }
    auto windows = real.windows;
    auto delegate = std::make_shared<AppDelegate>(windows);
    WindowApplicationQuit quit(delegate);
    auto& loop = platform::MainLoop::shared();
    // Armed before anything is said, so a signal sent after the first line is always handled.
    asio::signal_set signals(loop.executor(), SIGINT, SIGTERM);
    windowApplicationAwaitSignal(signals, quit);

    std::shared_ptr<platform::gtk::GtkPresenter> presenter;
    std::optional<std::string> noDisplay;
    if (!mode.snapshotPath) {
        const char* display = std::getenv("DISPLAY");
        try {
            presenter = platform::gtk::GtkPresenter::create(windows, display ? display : "");
        } catch (const std::exception& error) {
            noDisplay = error.what();
        }
    }

    // The web views come from the WebKitGTK module, opened only here (Platform/Web/WebEngineModule.h).
    WebSurfaceHost surfaces;
    std::optional<platform::web::WebEngineModule> webKit;
    if (presenter) {
        const auto modulePath = platform::web::WebEngineModule::bundledWebKit(platform::Bundle::main().bundleURL());
        try {
            webKit = platform::web::WebEngineModule::open(modulePath);
        } catch (const platform::web::WebEngineModuleError& error) {
            std::cerr << "Orvek: " << error.what() << " (" << error.path.string() << ": " << error.detail
                      << "); its pages are not shown.\n";
        }
    }
    if (webKit) {
        surfaces.engine = webKit->makeEngine();
        // The web process starts while the model is built, so the first page waits less for it.
        surfaces.engine->prewarm();
        std::weak_ptr<platform::gtk::GtkPresenter> weakPresenter = presenter;
        surfaces.place = [weakPresenter, module = *webKit](platform::Panel& panel, const std::string& slot,
                             const std::shared_ptr<platform::web::WebView>& view) {
            auto live = weakPresenter.lock();
            if (!live) {
                return;
            }
            auto* widget = view ? static_cast<GtkWidget*>(module.nativeWidget(*view)) : nullptr;
            live->setForeignSurface(panel, slot, widget);
        };
    }

    const auto title = AppIdentity::from(platform::Bundle::main()).displayName;

    std::shared_ptr<AppModel> model;
    std::shared_ptr<WindowScene> scene;
    std::unique_ptr<MenuBarItem> menuBarItem;
    // The model is built as the main loop's first work: it starts tasks and timers of the loop.
    loop.post([&] {
        auto dependencies = AppModel::Dependencies::standard(real, arguments);
        dependencies.startServices = true;
        dependencies.displayName = title;
        dependencies.windows = windows;
        dependencies.terminate = [&quit] { quit.terminate(); };
        auto shared = std::make_shared<const WebSurfaceHost>(surfaces);
        dependencies.webSurfaceHost = shared;
        dependencies.makeWebSurface = [shared](AppModel& owner, const std::optional<Session>& session,
                                          const std::string& surface, const std::string& appearance) {
            return ProductWebView::makeHostView(
                *shared, ProductWebView { owner.weak_from_this(), session, surface, appearance });
        };
        if (presenter) {
            dependencies.folderChooser = std::make_shared<platform::gtk::GtkFolderChooser>(presenter->display());
        }
        model = AppModel::create(std::move(dependencies));
        if (noDisplay) {
            std::cerr << "Orvek: no X display could be opened (" << *noDisplay << "); the main window is not shown.\n";
        }

        WindowScene::Environment environment;
        environment.windows = windows;
        environment.delegate = delegate;
        environment.surfaces = surfaces;
        // The review's narration plays on the sound server, reached when the first file opens.
        environment.playback = std::make_shared<SessionPlayback>(sessionAudioPlayers());
        // The original movie's narration plays on the same sound server.
        environment.moviePlayers = sessionMoviePlayers();
        if (presenter) {
            environment.alerts = std::make_shared<platform::gtk::GtkAlertPresenter>(presenter);
        }
        environment.title = title;
        environment.quit = [&quit] { quit.terminate(); };
        if (mode.snapshotPath) {
            environment.snapshotPath = *mode.snapshotPath;
        }
        environment.exit = [&quit](int) { quit.finish(); };
        // Without a menu-bar item nothing could bring a closed main window back, nor quit.
        environment.mainWindowClosed = [&menuBarItem, &quit] {
            if (!menuBarItem) {
                quit.terminate();
            }
        };
        scene = WindowScene::create(model, std::move(environment));
        scene->openMainWindow();

        if (presenter) {
            std::weak_ptr<WindowScene> weakScene = scene;
            std::weak_ptr<AppModel> weakModel = model;
            menuBarItem = MenuBarItem::create(presenter->display(),
                { title,
                    [weakModel] {
                        auto alive = weakModel.lock();
                        return alive ? WindowScene::menuBarSymbol(*alive) : std::string(WindowScene::idleSymbol);
                    },
                    [weakModel, weakScene, &quit] {
                        auto alive = weakModel.lock();
                        if (!alive) {
                            return std::vector<platform::MenuItem> {};
                        }
                        return WindowScene::menuBarMenu(
                            *alive,
                            [weakScene] {
                                if (auto live = weakScene.lock()) {
                                    live->showHistory();
                                }
                            },
                            [&quit] { quit.terminate(); });
                    } });
            if (menuBarItem) {
                auto* item = menuBarItem.get();
                model->addObserver([item, &menuBarItem] {
                    if (menuBarItem.get() == item) {
                        item->update();
                    }
                });
            }
        }
    });

    loop.run();
    signals.cancel();

    menuBarItem.reset();
    scene.reset();
    if (model) {
        AppModel::release(std::move(model));
    }
    // The engine's views are GTK widgets: they go while the display is still open.
    surfaces = {};
    presenter.reset();
    return 0;
}

} // namespace orvek
