// The main window of the window scene on a private X server, shown by the GTK presenter: its size,
// and the minimum size GTK keeps it at.

#include "OrvekNative/App/AppModel.h"
#include "OrvekNativeX11Tests/SnapshotHomeDependencies.h"
#include "OrvekNative/Window/AppDelegate.h"
#include "OrvekNative/Window/WindowScene.h"
#include "Platform/Async/MainLoop.h"
#include "Platform/Screen/ScreenCaptureX11.h"
#include "Platform/UI/Panel.h"
#include "Platform/UIGtk/GtkPresenter.h"
#include "TestSupport/TemporaryDirectory.h"
#include "TestSupport/XvfbServer.h"

#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace orvek;

namespace {

struct MainWindowGeometry {
    unsigned width = 0;
    unsigned height = 0;
};

} // namespace

// The fixture holds two connections to one private server: the presenter's, through GDK, and a
// plain Xlib one. Tests act on the window through the presenter and read the result over the
// other, so they judge what the server holds rather than what the panel believes.
class MainWindowX11Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        server = std::make_unique<orvek::testing::XvfbServer>(1920, 1080);
        connection = XOpenDisplay(server->display().c_str());
        ASSERT_NE(connection, nullptr);
        auto layout = platform::ScreenCaptureX11::create(server->display());
        ASSERT_NE(layout, nullptr);
        windows = std::make_shared<platform::ApplicationWindows>(layout);
        presenter = platform::gtk::GtkPresenter::create(windows, server->display());

        model = AppModel::create(orvek::testing::snapshotHomeDependencies(folder.path(), windows));
        delegate = std::make_shared<AppDelegate>(windows, [] { return std::string("Orvek"); });
        WindowScene::Environment environment;
        environment.windows = windows;
        environment.delegate = delegate;
        environment.title = "Orvek";
        scene = WindowScene::create(model, std::move(environment));
    }

    // Runs even when an assertion in SetUp stopped it early, hence the null checks on the model
    // and the connection. The main loop is drained after the presenter is dropped but while the
    // windows still exist, and the connection is closed before its server goes away.
    void TearDown() override
    {
        scene.reset();
        delegate.reset();
        if (model) {
            AppModel::release(std::move(model));
        }
        presenter.reset();
        platform::MainLoop::shared().drain();
        windows.reset();
        if (connection) {
            XCloseDisplay(connection);
        }
        server.reset();
    }

    // X keeps order only within one connection. The presenter's requests must therefore be flushed
    // and processed by the server before the second connection asks about the window; without the
    // GDK sync, a query could still see the old size.
    void settle()
    {
        presenter->synchronize();
        gdk_display_sync(presenter->display());
        XSync(connection, False);
    }

    MainWindowGeometry geometry(const platform::Panel& panel)
    {
        Window root = 0;
        int x = 0, y = 0;
        unsigned border = 0, depth = 0;
        MainWindowGeometry result;
        XGetGeometry(connection, presenter->xWindow(panel), &root, &x, &y, &result.width, &result.height, &border, &depth);
        return result;
    }

    orvek::testing::TemporaryDirectory folder;
    std::unique_ptr<orvek::testing::XvfbServer> server;
    Display* connection = nullptr;
    std::shared_ptr<platform::ApplicationWindows> windows;
    std::shared_ptr<platform::gtk::GtkPresenter> presenter;
    std::shared_ptr<AppModel> model;
    std::shared_ptr<AppDelegate> delegate;
    std::shared_ptr<WindowScene> scene;
};

TEST_F(MainWindowX11Test, TheWindowMapsAtItsDefaultSizeAndKeepsItsMinimum)
{
    auto window = scene->openMainWindow();
    settle();
    const auto xWindow = presenter->xWindow(*window);
    // Stops here on a zero id, because querying window 0 raises an X error, which Xlib's default
    // handler answers by ending the process.
    ASSERT_NE(xWindow, 0UL);
    XWindowAttributes attributes {};
    XGetWindowAttributes(connection, xWindow, &attributes);
    EXPECT_EQ(attributes.map_state, IsViewable);
    EXPECT_EQ(geometry(*window).width, 1280U);
    EXPECT_EQ(geometry(*window).height, 823U);

    // The window manager's hints carry the minimum size.
    XSizeHints hints {};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(connection, xWindow, &hints, &supplied));
    // The flag tells whether the minimum fields were set at all; without it their values mean
    // nothing.
    ASSERT_TRUE(hints.flags & PMinSize);
    EXPECT_EQ(hints.min_width, 1040);
    EXPECT_EQ(hints.min_height, 640);

    // A smaller frame asked of the window leaves it at least at its minimum.
    auto frame = window->frame();
    // Both sides are below the minimum: 800 against 1040 and 500 against 640, so each dimension is
    // tested by the one request.
    frame.size = { 800, 500 };
    window->setFrame(frame);
    settle();
    EXPECT_GE(geometry(*window).width, 1040U);
    EXPECT_GE(geometry(*window).height, 640U);
}
