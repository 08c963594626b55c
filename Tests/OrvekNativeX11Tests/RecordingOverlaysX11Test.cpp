// The recording's overlays over another program, on a private X server with the GTK presenter, as a
// user sees them: read off the screen, without a compositor (a window manager alone) and with
// xcompmgr. The recording HUD leaves the program visible beside its controls; the drawing overlay
// shows the program under its strokes and leaves it as it was when it closes. A drawing made with
// the pointer (XTest) while Alt is held, under openbox, shows its stroke on the screen while the
// button is still down, and the press goes to the overlay: openbox's Alt+drag does not move the
// window of the program under it.

#include "OrvekNative/App/AppModel.h"
#include "OrvekNativeX11Tests/SnapshotHomeDependencies.h"
#include "OrvekNative/Drawing/DrawingView.h"
#include "OrvekNative/Screen/FloatingPanel.h"
#include "Platform/Async/MainLoop.h"
#include "Platform/Screen/ScreenCaptureX11.h"
#include "Platform/UI/Panel.h"
#include "Platform/UI/ViewRenderer.h"
#include "Platform/UIGtk/GtkPresenter.h"
#include "PlatformX11Tests/X11InputDriver.h"
#include "TestSupport/TemporaryDirectory.h"
#include "TestSupport/X11Compositor.h"
#include "TestSupport/X11ScreenPixels.h"
#include "TestSupport/X11WindowManager.h"
#include "TestSupport/XvfbServer.h"

#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <filesystem>
#include <string>

using namespace orvek;
using orvek::testing::closeColors;
using orvek::testing::PaintedWindow;
using orvek::testing::ScreenColor;
using orvek::testing::ScreenPixels;
using orvek::testing::screenPixel;

namespace {

constexpr int screenWidth = 1280;
constexpr int screenHeight = 720;
// The program the user works in, under the overlays.
constexpr ScreenColor programGreen { 32, 192, 64 };

std::string describe(const ScreenColor& color)
{
    return "(" + std::to_string(color[0]) + ", " + std::to_string(color[1]) + ", " + std::to_string(color[2]) + ")";
}

// A window of another program, managed (framed) by the window manager.
constexpr ScreenColor managedGrey { 176, 176, 176 };

// Whether the overlays are looked at with a compositing manager running.
enum class Compositing { none, xcompmgr };

std::string name(Compositing compositing)
{
    return compositing == Compositing::none ? "without a compositor" : "under xcompmgr";
}

} // namespace

class RecordingOverlaysX11Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        server = std::make_unique<orvek::testing::XvfbServer>(screenWidth, screenHeight);
        connection = XOpenDisplay(server->display().c_str());
        ASSERT_NE(connection, nullptr);
        screen = platform::ScreenCaptureX11::create(server->display());
        ASSERT_NE(screen, nullptr);
        // Mapped once the screen back end redirects the windows (Composite), so that the server
        // keeps its pixels from the start.
        program = std::make_unique<PaintedWindow>(connection, 0, 0, screenWidth, screenHeight, programGreen);
        windows = std::make_shared<platform::ApplicationWindows>(screen);
        presenter = platform::gtk::GtkPresenter::create(windows, server->display());

        model = AppModel::create(orvek::testing::snapshotHomeDependencies(folder.path(), windows));
    }

    void TearDown() override
    {
        compositor.reset();
        if (model) {
            model->dismissDrawing(true);
            AppModel::release(std::move(model));
        }
        presenter.reset();
        platform::MainLoop::shared().drain();
        windows.reset();
        screen.reset();
        program.reset();
        if (connection) {
            XCloseDisplay(connection);
        }
        server.reset();
    }

    // Starts xcompmgr when asked, and waits until the presenter has seen the compositor.
    void look(Compositing compositing)
    {
        if (compositing == Compositing::xcompmgr) {
            compositor = std::make_unique<orvek::testing::X11Compositor>(server->display());
            ASSERT_TRUE(compositor->started());
            ASSERT_TRUE(runUntil([&] { return windows->isComposited(); }));
        }
        ASSERT_EQ(windows->isComposited(), compositing == Compositing::xcompmgr);
    }

    bool runUntil(const std::function<bool()>& condition)
    {
        return orvek::testing::runMainLoopUntil(condition, std::chrono::seconds(20));
    }

    // The panel's window on the screen: its top-left corner and size in X's pixels.
    struct Placement {
        int x = 0;
        int y = 0;
        unsigned width = 0;
        unsigned height = 0;
    };
    Placement placement(const platform::Panel& panel)
    {
        Window root = 0;
        Placement result;
        unsigned border = 0, depth = 0;
        XGetGeometry(connection, presenter->xWindow(panel), &root, &result.x, &result.y, &result.width, &result.height,
            &border, &depth);
        return result;
    }

    // The drawing overlay of a live session, opened on a white screenshot of the first screen.
    std::shared_ptr<DrawingPanel> openDrawing()
    {
        const auto screens = screen->screens();
        if (screens.empty())
            return nullptr;
        model->active = Session();
        std::filesystem::create_directories(model->store()->directory(model->active->id));
        ScreenShot shot;
        shot.displayID = screens.front().number.value_or(0);
        shot.bounds = screens.front().frame;
        platform::images::Image image;
        image.width = 4;
        image.height = 4;
        image.pixels.assign(4 * 4 * 4, 255);
        shot.image = platform::images::share(std::move(image));
        model->showDrawing(shot, 0);
        return model->drawing;
    }

    orvek::testing::TemporaryDirectory folder;
    std::unique_ptr<orvek::testing::XvfbServer> server;
    Display* connection = nullptr;
    std::unique_ptr<PaintedWindow> program;
    std::shared_ptr<platform::ScreenCaptureX11> screen;
    std::shared_ptr<platform::ApplicationWindows> windows;
    std::shared_ptr<platform::gtk::GtkPresenter> presenter;
    std::shared_ptr<AppModel> model;
    std::unique_ptr<orvek::testing::X11Compositor> compositor;
};

class RecordingOverlaysX11CompositingTest : public RecordingOverlaysX11Test,
                                           public ::testing::WithParamInterface<Compositing> { };

// Every pixel of the HUD's rectangle that the HUD leaves transparent (and that touches nothing it
// draws, so that edge smoothing does not count) shows the program below, and what the HUD draws
// shows on the screen.
TEST_P(RecordingOverlaysX11CompositingTest, TheHudLeavesTheProgramBelowVisibleBesideItsControls)
{
    look(GetParam());
    model->showHUD();
    ASSERT_TRUE(model->hud);
    ASSERT_TRUE(runUntil([&] { return presenter->xWindow(*model->hud) != 0; }));

    std::string report;
    auto leavesTheProgramVisible = [&] {
        const auto placed = placement(*model->hud);
        auto drawn = platform::ViewRenderer::render(*model->hud->contentView(), 1);
        if (!drawn || drawn->width != placed.width || drawn->height != placed.height)
            return false;
        ScreenPixels pixels(connection, placed.x, placed.y, placed.width, placed.height);
        if (!pixels.valid())
            return false;
        auto alpha = [&](int x, int y) {
            return drawn->pixels[(std::size_t(y) * drawn->width + std::size_t(x)) * 4 + 3];
        };
        int clear = 0, hidden = 0, opaque = 0, shown = 0;
        report.clear();
        for (int y = 1; y + 1 < int(placed.height); ++y) {
            for (int x = 1; x + 1 < int(placed.width); ++x) {
                bool touches = false;
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx)
                        touches = touches || alpha(x + dx, y + dy) > 0;
                }
                const auto seen = pixels.at(x, y);
                if (!touches) {
                    ++clear;
                    if (!closeColors(seen, programGreen, 3)) {
                        if (hidden++ == 0)
                            report = "at " + std::to_string(x) + ", " + std::to_string(y) + ": " + describe(seen);
                    }
                } else if (alpha(x, y) == 255) {
                    ++opaque;
                    shown += closeColors(seen, programGreen, 3) ? 0 : 1;
                }
            }
        }
        report += "; " + std::to_string(hidden) + " of " + std::to_string(clear) + " transparent pixels hide the program, "
            + std::to_string(shown) + " of " + std::to_string(opaque) + " drawn pixels show";
        return clear > 0 && hidden == 0 && opaque > 0 && shown == opaque;
    };
    EXPECT_TRUE(runUntil(leavesTheProgramVisible)) << name(GetParam()) << ": " << report;
}

// While the drawing overlay is open the screen shows the program under the strokes (no black), and
// once it closes the program is there as it was.
TEST_P(RecordingOverlaysX11CompositingTest, TheDrawingOverlayShowsTheProgramUnderItsStrokesAndGoesAwayCleanly)
{
    look(GetParam());
    auto overlay = openDrawing();
    ASSERT_TRUE(overlay);

    // Points of the program all over the screen, away from the completion hint at the bottom.
    std::vector<std::pair<int, int>> points;
    for (int y = 40; y < screenHeight - 160; y += 97) {
        for (int x = 40; x < screenWidth; x += 151)
            points.emplace_back(x, y);
    }
    std::string report;
    auto programShows = [&](const std::vector<std::pair<int, int>>& where) {
        ScreenPixels pixels(connection, 0, 0, screenWidth, screenHeight);
        for (const auto& [x, y] : where) {
            if (!pixels.valid() || !closeColors(pixels.at(x, y), programGreen, 4)) {
                report = "at " + std::to_string(x) + ", " + std::to_string(y) + ": "
                    + (pixels.valid() ? describe(pixels.at(x, y)) : std::string("no image"));
                return false;
            }
        }
        return true;
    };
    ASSERT_TRUE(runUntil([&] { return presenter->xWindow(*overlay) != 0; }));
    XWindowAttributes attributes {};
    ASSERT_TRUE(runUntil([&] {
        XGetWindowAttributes(connection, presenter->xWindow(*overlay), &attributes);
        return attributes.map_state == IsViewable;
    }));
    EXPECT_TRUE(runUntil([&] { return programShows(points); })) << name(GetParam()) << ", overlay open: " << report;

    // A stroke across the middle of the screen (window points, y upward from the bottom).
    const double strokeY = screenHeight / 2.0;
    const double now = model->origin;
    overlay->sendMouseDown({ { 300, strokeY }, now + 1, 0 });
    overlay->sendMouseDragged({ { 640, strokeY }, now + 1.1, 0 });
    overlay->sendMouseUp({ { 980, strokeY }, now + 1.2, 0 });
    const int strokeRow = screenHeight - int(strokeY);
    auto strokeShows = [&] {
        const auto seen = screenPixel(connection, 640, strokeRow);
        report = describe(seen);
        return seen[0] > seen[1] + 24;
    };
    EXPECT_TRUE(runUntil(strokeShows)) << name(GetParam()) << ", the stroke: " << report;
    EXPECT_TRUE(programShows(points)) << name(GetParam()) << ", around the stroke: " << report;

    model->dismissDrawing(true);
    std::vector<std::pair<int, int>> underTheStroke { { 640, strokeRow }, { 400, strokeRow }, { 900, strokeRow } };
    EXPECT_TRUE(runUntil([&] { return programShows(underTheStroke) && programShows(points); }))
        << name(GetParam()) << ", closed: " << report;
}

// The drawing overlay under a window manager, drawn on with the pointer through the X server while
// Alt is held (the drawing shortcut's modifier, which is also openbox's modifier for moving the
// window under the pointer). While the button is down the stroke shows on the screen; the program's
// window stays where it was; the overlay holds the stroke once the button comes up and leaves the
// screen as it was when it closes.
TEST_P(RecordingOverlaysX11CompositingTest,
    ADrawingMadeWithThePointerUnderOpenboxShowsItsStrokeWhileTheButtonIsDown)
{
    orvek::testing::X11WindowManager manager(server->display());
    ASSERT_TRUE(manager.started());
    ASSERT_TRUE(runUntil([&] { return orvek::testing::X11WindowManager::running(connection); }));
    look(GetParam());

    // The program's window, framed by openbox, where the stroke begins.
    constexpr int programX = 200, programY = 150, programWidth = 600, programHeight = 400;
    PaintedWindow managed(connection, programX, programY, programWidth, programHeight, managedGrey);
    auto framed = [&] {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(connection, managed.window(), &root, &parent, &children, &count))
            return false;
        if (children)
            XFree(children);
        return parent != root;
    };
    auto whereIsTheProgram = [&] {
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(
            connection, managed.window(), DefaultRootWindow(connection), 0, 0, &x, &y, &child);
        return std::pair { x, y };
    };
    ASSERT_TRUE(runUntil([&] {
        XWindowAttributes attributes {};
        XGetWindowAttributes(connection, managed.window(), &attributes);
        return framed() && attributes.map_state == IsViewable;
    }));
    auto programAt = whereIsTheProgram();
    const int strokeRow = programAt.second + 200;
    // A point of the green program beside the framed window (openbox places the window itself).
    const int besideX = programAt.first + programWidth + 60 < screenWidth
        ? programAt.first + programWidth + 60
        : programAt.first - 60;
    const int besideY = programAt.second + 60;
    ASSERT_TRUE(runUntil([&] {
        return closeColors(screenPixel(connection, programAt.first + 100, strokeRow), managedGrey, 4);
    }));

    auto overlay = openDrawing();
    ASSERT_TRUE(overlay);
    auto view = std::dynamic_pointer_cast<DrawingView>(overlay->contentView());
    ASSERT_TRUE(view);
    ASSERT_TRUE(runUntil([&] { return presenter->xWindow(*overlay) != 0; }));
    ASSERT_TRUE(runUntil([&] {
        XWindowAttributes attributes {};
        XGetWindowAttributes(connection, presenter->xWindow(*overlay), &attributes);
        return attributes.map_state == IsViewable;
    }));
    const int left = programAt.first + 100;
    std::string report;
    auto shows = [&](int x, int y, const std::function<bool(const ScreenColor&)>& wanted) {
        const auto seen = screenPixel(connection, x, y);
        report = "at " + std::to_string(x) + ", " + std::to_string(y) + ": " + describe(seen);
        return wanted(seen);
    };
    auto red = [](const ScreenColor& seen) { return seen[0] > seen[1] + 24; };
    auto grey = [](const ScreenColor& seen) { return closeColors(seen, managedGrey, 4); };
    auto green = [](const ScreenColor& seen) { return closeColors(seen, programGreen, 4); };
    // The overlay is up once the program shows through it (its still, or the compositor's blend).
    ASSERT_TRUE(runUntil([&] { return shows(left, strokeRow, grey) && shows(besideX, besideY, green); }))
        << name(GetParam()) << ", overlay open: " << report;

    // Where openbox has put the program's window (placed as it mapped).
    ASSERT_EQ(whereIsTheProgram(), programAt);
    orvek::testing::X11InputDriver user(server->display());
    ASSERT_NE(user.connection(), nullptr);
    user.press(XK_Alt_L);
    user.moveTo(left, strokeRow);
    user.pressButton(1);
    // Each move once the previous one has arrived: at the overlay (its stroke grows) or, were the
    // press taken by openbox, at openbox, which moves the window on the moves after its drag began.
    auto strokePoints = [&] { return view->strokes().empty() ? std::size_t(0) : view->strokes().back().size(); };
    bool arriving = true;
    for (int x = left + 50; x <= left + 700; x += 50) {
        const auto before = strokePoints();
        user.moveTo(x, strokeRow);
        if (arriving)
            arriving = runUntil([&] { return strokePoints() > before || whereIsTheProgram() != programAt; });
    }
    EXPECT_TRUE(arriving) << name(GetParam()) << ": the overlay missed moves of the drag";
    EXPECT_TRUE(runUntil([&] {
        return shows(left + 300, strokeRow, red) && shows(left + 650, strokeRow, red);
    })) << name(GetParam())
        << ", the stroke while the button is down: " << report;
    EXPECT_EQ(whereIsTheProgram(), programAt) << name(GetParam()) << ": the press moved the program's window";
    EXPECT_TRUE(shows(left + 300, strokeRow - 60, grey) && shows(besideX, besideY, green))
        << name(GetParam()) << ", around the stroke: " << report;
    user.releaseButton(1);
    user.release(XK_Alt_L);
    EXPECT_TRUE(runUntil([&] { return !view->strokes().empty() && view->strokes().front().size() >= 3; }))
        << name(GetParam()) << ": the overlay holds no stroke of the drag";
    EXPECT_EQ(whereIsTheProgram(), programAt) << name(GetParam()) << ": the drag moved the program's window";

    model->dismissDrawing(true);
    EXPECT_TRUE(runUntil([&] {
        return shows(left + 300, strokeRow, grey) && shows(besideX, besideY, green);
    })) << name(GetParam())
        << ", closed: " << report;
}

INSTANTIATE_TEST_SUITE_P(Compositing, RecordingOverlaysX11CompositingTest,
    ::testing::Values(Compositing::none, Compositing::xcompmgr),
    [](const ::testing::TestParamInfo<Compositing>& info) {
        return info.param == Compositing::none ? std::string("WithoutACompositor") : std::string("UnderXcompmgr");
    });
