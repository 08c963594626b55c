// The recording's overlays over another program, on a private X server with the GTK presenter, as a
// user sees them: read off the screen, without a compositor (a window manager alone) and with
// xcompmgr. The recording HUD leaves the program visible beside its controls; the drawing overlay
// shows the program under its strokes and leaves it as it was when it closes.

#include "OrvekNative/App/AppModel.h"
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
#include "TestSupport/XvfbServer.h"

#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <X11/Xlib.h>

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

        AppModel::Dependencies dependencies;
        dependencies.store = std::make_shared<SessionStore>(folder.path() / "Sessions");
        dependencies.preferences = std::make_shared<platform::MemoryPreferences>();
        dependencies.bundle = platform::Bundle(folder.path() / "Orvek.app", platform::Json::object());
        dependencies.environment = platform::Environment {};
        dependencies.arguments = { "/opt/Orvek/OrvekNative", "--snapshot-home" };
        dependencies.windows = windows;
        model = AppModel::create(std::move(dependencies));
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
    const auto screens = screen->screens();
    ASSERT_FALSE(screens.empty());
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
    auto overlay = model->drawing;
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

INSTANTIATE_TEST_SUITE_P(Compositing, RecordingOverlaysX11CompositingTest,
    ::testing::Values(Compositing::none, Compositing::xcompmgr),
    [](const ::testing::TestParamInfo<Compositing>& info) {
        return info.param == Compositing::none ? std::string("WithoutACompositor") : std::string("UnderXcompmgr");
    });
