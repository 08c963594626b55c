// The main window's drag region in a live GTK window under a private Xvfb (no window manager): the
// user presses in the region of an inactive main window and drags; the window follows the pointer,
// as the X server and the panel both report.
//
// Without a window manager nothing answers _NET_WM_MOVERESIZE: the presenter's window drag is
// then GDK's own move, which grabs the pointer and moves the window itself. The test plays the
// user through XTest from a second connection.

#include "OrvekNative/Design/MainPaneDragRegion.h"
#include "OrvekNative/Design/MainWindowBackdrop.h"
#include "Platform/Async/MainLoop.h"
#include "Platform/Screen/ScreenCaptureX11.h"
#include "Platform/UI/Panel.h"
#include "Platform/UI/ViewHost.h"
#include "Platform/UIGtk/GtkPresenter.h"
#include "PlatformX11Tests/X11InputDriver.h"
#include "TestSupport/GtkPresenterDragWatch.h"
#include "TestSupport/XvfbServer.h"

#include <functional>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <memory>

namespace orvek {
namespace {

using namespace platform;
namespace ui = platform::ui;
using testing::runMainLoopUntilStopped;

class MainPaneDragRegionX11Test : public ::testing::Test {
protected:
    static constexpr int screenWidth = 800;
    static constexpr int screenHeight = 600;

    void SetUp() override
    {
        server = std::make_unique<testing::XvfbServer>(screenWidth, screenHeight);
        user = std::make_unique<testing::X11InputDriver>(server->display());
        auto layout = ScreenCaptureX11::create(server->display());
        ASSERT_NE(layout, nullptr);
        windows = std::make_shared<ApplicationWindows>(layout);
        presenter = gtk::GtkPresenter::create(windows, server->display());
        watch = std::make_unique<testing::GtkPresenterDragWatch>(*presenter);
        windows->setPresenter(watch.get());
    }

    void TearDown() override
    {
        windows->setPresenter(nullptr);
        panel.reset();
        host.reset();
        presenter.reset();
        watch.reset();
        MainLoop::shared().drain();
        windows.reset();
        user.reset();
        server.reset();
    }

    // Runs the main loop until `condition` holds (checked every 10 ms), or a failure deadline.
    bool runUntil(const std::function<bool()>& condition)
    {
        return orvek::testing::runMainLoopUntil(condition, std::chrono::seconds(10));
    }

    // Where the X server has the panel's window (its top left on the root window).
    std::pair<int, int> serverPosition()
    {
        Window child = 0;
        int x = 0, y = 0;
        XTranslateCoordinates(user->connection(), presenter->xWindow(*panel),
            DefaultRootWindow(user->connection()), 0, 0, &x, &y, &child);
        return { x, y };
    }

    bool viewable()
    {
        XWindowAttributes attributes {};
        return presenter->xWindow(*panel)
            && XGetWindowAttributes(user->connection(), presenter->xWindow(*panel), &attributes)
            && attributes.map_state == IsViewable;
    }

    std::unique_ptr<testing::XvfbServer> server;
    std::unique_ptr<testing::X11InputDriver> user;
    std::shared_ptr<ApplicationWindows> windows;
    std::shared_ptr<gtk::GtkPresenter> presenter;
    std::unique_ptr<testing::GtkPresenterDragWatch> watch;
    std::shared_ptr<ui::ViewHost> host;
    std::shared_ptr<Panel> panel;
};

TEST_F(MainPaneDragRegionX11Test, ADragInTheRegionMovesTheInactiveMainWindow)
{
    // A main window of 400 × 300 whose top band holds 100 points of plain content, then the drag
    // region across the rest, 28 high; global frame origin (100, 150): X's top left is (100, 150).
    host = ui::ViewHost::create({ 0, 0, 400, 300 }, [] {
        return ui::vstack(
            { ui::hstack({ ui::color({ 0.2, 0.2, 0.2, 1 }).frame(100, 28),
                             MainPaneDragRegion {}.body().frame(ui::Element::Flexible {
                                 .maxWidth = ui::infinity, .minHeight = 28, .maxHeight = 28 }) },
                  ui::VerticalAlignment::center, 0),
                ui::spacer(0) },
            ui::HorizontalAlignment::leading, 0);
    });
    panel = std::make_shared<Panel>(windows, ScreenRect { { 100, 150 }, { 400, 300 } });
    panel->setStyleMask(
        PanelStyle::titled | PanelStyle::closable | PanelStyle::miniaturizable | PanelStyle::resizable);
    panel->setContentView(host);
    // The main window's chrome: full-size content, transparent title bar, hidden title.
    ASSERT_TRUE(MainWindowBackdrop::install(*panel, ui::ColorScheme::dark));
    panel->orderFront();
    ASSERT_FALSE(panel->isKeyWindow());
    presenter->synchronize();
    ASSERT_TRUE(runUntil([&] { return viewable(); }));
    ASSERT_EQ(serverPosition(), (std::pair<int, int> { 100, 150 }));

    // The press, 200 points into the window and 14 down: inside the region.
    XTestFakeMotionEvent(user->connection(), -1, 300, 164, CurrentTime);
    XTestFakeButtonEvent(user->connection(), 1, True, CurrentTime);
    XSync(user->connection(), False);
    ASSERT_TRUE(runUntil([&] { return watch->drags == 1; }));

    // The drag, 60 right and 40 down, then the release.
    XTestFakeMotionEvent(user->connection(), -1, 330, 184, CurrentTime);
    XTestFakeMotionEvent(user->connection(), -1, 360, 204, CurrentTime);
    XSync(user->connection(), False);
    ASSERT_TRUE(runUntil([&] {
        return panel->frame().origin == ScreenPoint { 160, 110 };
    })) << panel->frame().origin.x
        << ", " << panel->frame().origin.y;
    XTestFakeButtonEvent(user->connection(), 1, False, CurrentTime);
    XSync(user->connection(), False);
    EXPECT_TRUE(runUntil([&] { return serverPosition() == std::pair<int, int> { 160, 190 }; }));
    EXPECT_EQ(panel->frame().size, (ScreenSize { 400, 300 }));
    EXPECT_EQ(watch->drags, 1);
}

} // namespace
} // namespace orvek
