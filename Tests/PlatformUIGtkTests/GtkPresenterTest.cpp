#include "Platform/Async/MainLoop.h"
#include "Platform/Events/ModifierFlags.h"
#include "Platform/Screen/ScreenCaptureX11.h"
#include "Platform/UI/Element.h"
#include "Platform/UI/Material.h"
#include "Platform/UI/Panel.h"
#include "Platform/UI/TitleBar.h"
#include "Platform/UI/ViewHost.h"
#include "Platform/UIGtk/GtkInputTables.h"
#include "Platform/UIGtk/GtkPresenter.h"
#include "PlatformX11Tests/X11InputDriver.h"
#include "TestSupport/GtkPresenterDragWatch.h"
#include "TestSupport/X11Compositor.h"
#include "TestSupport/X11ScreenPixels.h"
#include "TestSupport/XvfbServer.h"

#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <optional>
#include <functional>
#include <spawn.h>
#include <sys/wait.h>

using namespace orvek::platform;
using namespace orvek::platform::ui;
using orvek::platform::gtk::GtkPresenter;
using orvek::testing::closeColors;
using orvek::testing::PaintedWindow;
using orvek::testing::runMainLoopUntilStopped;
using orvek::testing::ScreenColor;
using orvek::testing::screenPixel;
using orvek::testing::topWindowAt;
using orvek::testing::X11Compositor;

// A widget that paints as a web view paints its page: its pixels put in place with the SOURCE
// operator, transparent ones included. Transparent but for a white 8-point glyph at (10, 10).
struct PresenterPagePainter {
    GtkDrawingArea parent;
};
struct PresenterPagePainterClass {
    GtkDrawingAreaClass parentClass;
};
G_DEFINE_TYPE(PresenterPagePainter, presenter_page_painter, GTK_TYPE_DRAWING_AREA)

// The page's pixels: all transparent, and once it has loaded a white 8-point glyph at (10, 10).
static void presenterPaintPage(cairo_t* cr, bool loaded)
{
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    if (loaded) {
        cairo_set_source_rgba(cr, 1, 1, 1, 1);
        cairo_rectangle(cr, 10, 10, 8, 8);
        cairo_fill(cr);
    }
}

static gboolean presenter_page_painter_draw(GtkWidget*, cairo_t* cr)
{
    presenterPaintPage(cr, true);
    return FALSE;
}

static void presenter_page_painter_class_init(PresenterPagePainterClass* type)
{
    GTK_WIDGET_CLASS(type)->draw = presenter_page_painter_draw;
}

static void presenter_page_painter_init(PresenterPagePainter*) { }

namespace {

// A view that takes keys and stops the main loop at the first key down.
class PresenterKeyRecorder : public View {
public:
    PresenterKeyRecorder()
        : View({ 0, 0, 300, 200 })
    {
    }
    bool acceptsFirstResponder() const override { return true; }
    void keyDown(const KeyEvent& event) override
    {
        keys.push_back(event);
        MainLoop::shared().stop();
    }

    std::vector<KeyEvent> keys;
};

// A panel that never becomes key, as the HUD's: its clicks reach its views at once.
class PresenterFloatingPanel : public Panel {
public:
    using Panel::Panel;
    bool canBecomeKey() const override { return false; }
};

struct PresenterGeometry {
    int x = 0;
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;
};

} // namespace

class GtkPresenterTest : public ::testing::Test {
protected:
    static constexpr int screenWidth = 800;
    static constexpr int screenHeight = 600;

    void SetUp() override
    {
        server = std::make_unique<orvek::testing::XvfbServer>(screenWidth, screenHeight);
        user = std::make_unique<orvek::testing::X11InputDriver>(server->display());
        auto layout = ScreenCaptureX11::create(server->display());
        ASSERT_NE(layout, nullptr);
        windows = std::make_shared<ApplicationWindows>(layout);
        presenter = GtkPresenter::create(windows, server->display());
    }

    void TearDown() override
    {
        panels.clear();
        hosts.clear();
        presenter.reset();
        MainLoop::shared().drain();
        windows.reset();
        user.reset();
        server.reset();
    }

    // A visible panel at a global frame, holding `body` (titled: the main window's style).
    std::shared_ptr<Panel> show(ScreenRect frame, std::function<Element()> body, bool titled = false)
    {
        auto host = ViewHost::create({ 0, 0, frame.size.width, frame.size.height }, std::move(body));
        auto panel = titled ? std::make_shared<Panel>(windows, frame) : std::make_shared<PresenterFloatingPanel>(windows, frame);
        if (titled)
            panel->setStyleMask(PanelStyle::titled | PanelStyle::closable | PanelStyle::resizable);
        panel->setContentView(host);
        panel->orderFront();
        hosts.push_back(host);
        panels.push_back(panel);
        settle();
        return panel;
    }

    // A titled window in front with the keyboard focus, showing `content`.
    std::shared_ptr<Panel> keyWindow(const std::shared_ptr<View>& content)
    {
        auto panel = std::make_shared<Panel>(windows, ScreenRect { { 100, 100 }, { 300, 200 } });
        panel->setStyleMask(PanelStyle::titled);
        panel->setContentView(content);
        panel->makeKeyAndOrderFront();
        panels.push_back(panel);
        return panel;
    }

    // Applies the model to the windows and waits until the server has done what was asked.
    void settle()
    {
        presenter->synchronize();
        gdk_display_sync(presenter->display());
        XSync(user->connection(), False);
    }

    // Has the panel's window drawn again, as a page that changed asks for. The test asks from
    // outside GLib's dispatch, where adding a source wakes nothing: the main loop would go on
    // waiting on what GLib asked for before (on an idle server, for good), so GLib is woken to
    // look at its sources again, as a redraw asked from a GLib callback needs no help to be seen.
    void redraw(const Panel& panel)
    {
        gtk_widget_queue_draw(presenter->window(panel));
        g_main_context_wakeup(nullptr);
    }

    // Whether the panel's X window's bounding shape covers the point (x, y) of the window.
    bool shapeCovers(const Panel& panel, int x, int y)
    {
        int count = 0, ordering = 0;
        XRectangle* rects = XShapeGetRectangles(user->connection(), presenter->xWindow(panel), ShapeBounding, &count, &ordering);
        const bool covered = std::any_of(rects, rects + count, [&](const XRectangle& r) {
            return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
        });
        if (rects)
            XFree(rects);
        return covered;
    }

    PresenterGeometry geometry(const Panel& panel)
    {
        Window root = 0;
        PresenterGeometry result;
        unsigned border = 0, depth = 0;
        XGetGeometry(user->connection(), presenter->xWindow(panel), &root, &result.x, &result.y, &result.width,
            &result.height, &border, &depth);
        return result;
    }

    // Runs the main loop until `condition` holds (checked every 10 ms), or a failure deadline.
    bool runUntil(const std::function<bool()>& condition)
    {
        return orvek::testing::runMainLoopUntil(condition, std::chrono::seconds(10));
    }

    // The root window's children, bottom to top.
    std::vector<Window> stacking()
    {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        XQueryTree(user->connection(), DefaultRootWindow(user->connection()), &root, &parent, &children, &count);
        std::vector<Window> result(children, children + count);
        if (children)
            XFree(children);
        return result;
    }

    bool isAbove(Window upper, Window lower)
    {
        const auto stack = stacking();
        const auto u = std::find(stack.begin(), stack.end(), upper);
        const auto l = std::find(stack.begin(), stack.end(), lower);
        return u != stack.end() && l != stack.end() && u > l;
    }

    // The window's own pixel (alpha included: its visual has 32 bits) at a point of its own.
    std::array<int, 4> windowPixel(const Panel& panel, int x, int y)
    {
        XImage* image = XGetImage(user->connection(), presenter->xWindow(panel), x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image)
            return { -1, -1, -1, -1 };
        const unsigned long pixel = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        return { int((pixel >> 16) & 0xFF), int((pixel >> 8) & 0xFF), int(pixel & 0xFF), int((pixel >> 24) & 0xFF) };
    }

    std::unique_ptr<orvek::testing::XvfbServer> server;
    std::unique_ptr<orvek::testing::X11InputDriver> user;
    std::shared_ptr<ApplicationWindows> windows;
    std::shared_ptr<GtkPresenter> presenter;
    std::vector<std::shared_ptr<View>> hosts;
    std::vector<std::shared_ptr<Panel>> panels;
};

TEST_F(GtkPresenterTest, APopupAtABottomLeftOriginLandsAtTheFlippedXPosition)
{
    auto popup = show({ { 100, 50 }, { 200, 100 } }, [] { return color({ 1, 0, 0, 1 }); });
    ASSERT_NE(presenter->xWindow(*popup), 0u);
    const auto placed = geometry(*popup);
    EXPECT_EQ(placed.x, 100);
    EXPECT_EQ(placed.y, screenHeight - 50 - 100);
    EXPECT_EQ(placed.width, 200u);
    EXPECT_EQ(placed.height, 100u);
    XWindowAttributes attributes {};
    XGetWindowAttributes(user->connection(), presenter->xWindow(*popup), &attributes);
    EXPECT_TRUE(attributes.override_redirect) << "placed exactly: a popup";
    EXPECT_EQ(attributes.depth, 32) << "an RGBA visual";
    EXPECT_EQ(windows->serverWindowID(*popup), presenter->xWindow(*popup))
        << "the window server lists the panel by its X window";

    popup->setFrameOrigin({ 300, 200 });
    settle();
    EXPECT_EQ(geometry(*popup).x, 300);
    EXPECT_EQ(geometry(*popup).y, screenHeight - 200 - 100);
}

TEST_F(GtkPresenterTest, AClickOfTheUserReachesAButtonsAction)
{
    int performed = 0;
    show({ { 100, 50 }, { 200, 100 } }, [&] {
        return button([](const ButtonConfiguration&) { return color({ 0, 0, 1, 1 }); },
            [&] {
                ++performed;
                MainLoop::shared().stop();
            });
    });
    // The popup spans x 100…300 and y 450…550 of the screen.
    ASSERT_TRUE(user->xdotool({ "mousemove", "200", "500", "click", "1" }));
    EXPECT_TRUE(runMainLoopUntilStopped());
    EXPECT_EQ(performed, 1);
}

TEST_F(GtkPresenterTest, ControlZArrivesAsKeyCode6WithControlInTheFocusedWindow)
{
    auto recorder = std::make_shared<PresenterKeyRecorder>();
    auto panel = keyWindow(recorder);
    ASSERT_TRUE(panel->makeFirstResponder(recorder.get()));
    settle();
    const auto window = std::to_string(presenter->xWindow(*panel));
    ASSERT_TRUE(user->xdotool({ "windowfocus", "--sync", window }));
    ASSERT_TRUE(user->xdotool({ "key", "ctrl+z" }));
    EXPECT_TRUE(runMainLoopUntilStopped());
    ASSERT_EQ(recorder->keys.size(), 1u);
    EXPECT_EQ(recorder->keys[0].keyCode, 6);
    EXPECT_EQ(recorder->keys[0].modifierFlags & ModifierFlags::modifierKeys, ModifierFlags::control);
    EXPECT_EQ(recorder->keys[0].charactersIgnoringModifiers, "z");
}

// A page in a window (a web view the user clicked into) has the keys first; a key it leaves, as a
// web view hands back a key its page did not handle, reaches the window's views.
TEST_F(GtkPresenterTest, AKeyGoesFirstToTheFocusedForeignSurfaceAndWhatItLeavesToTheViews)
{
    auto recorder = std::make_shared<PresenterKeyRecorder>();
    auto host = ViewHost::create({ 0, 0, 300, 200 }, [] { return foreignSurface("page").frame(300, 200); });
    recorder->addSubview(host);
    auto panel = keyWindow(recorder);
    ASSERT_TRUE(panel->makeFirstResponder(recorder.get()));
    hosts.push_back(host);
    settle();
    // The page takes letters and leaves every other key.
    std::vector<guint> pageKeys;
    using KeyHandler = gboolean (*)(GtkWidget*, GdkEventKey*, gpointer);
    const KeyHandler takeLetters = [](GtkWidget*, GdkEventKey* event, gpointer data) -> gboolean {
        if (event->keyval < GDK_KEY_a || event->keyval > GDK_KEY_z || (event->state & GDK_CONTROL_MASK))
            return FALSE;
        static_cast<std::vector<guint>*>(data)->push_back(event->keyval);
        return TRUE;
    };
    GtkWidget* page = gtk_drawing_area_new();
    gtk_widget_set_can_focus(page, TRUE);
    g_signal_connect(page, "key-press-event", G_CALLBACK(takeLetters), &pageKeys);
    presenter->setForeignSurface(*panel, "page", page);
    settle();
    ASSERT_TRUE(runUntil([&] { return gtk_widget_get_visible(page); }));
    gtk_widget_grab_focus(page);
    const auto window = std::to_string(presenter->xWindow(*panel));
    ASSERT_TRUE(user->xdotool({ "windowfocus", "--sync", window }));

    ASSERT_TRUE(user->xdotool({ "key", "a" }));
    EXPECT_TRUE(runUntil([&] { return !pageKeys.empty() || !recorder->keys.empty(); }));
    EXPECT_EQ(pageKeys, std::vector<guint> { GDK_KEY_a });
    EXPECT_TRUE(recorder->keys.empty()) << "the page's key also reached the views";

    ASSERT_TRUE(user->xdotool({ "key", "ctrl+z" }));
    EXPECT_TRUE(runMainLoopUntilStopped());
    ASSERT_EQ(recorder->keys.size(), 1u);
    EXPECT_EQ(recorder->keys[0].keyCode, 6);
    EXPECT_EQ(pageKeys.size(), 1u);

    presenter->setForeignSurface(*panel, "page", nullptr);
    settle();
}

TEST_F(GtkPresenterTest, RaisingTheMainWindowLeavesThePopupAbove)
{
    auto main = show({ { 50, 50 }, { 400, 300 } }, [] { return color({ 1, 1, 1, 1 }); }, true);
    auto popup = show({ { 100, 100 }, { 100, 50 } }, [] { return color({ 1, 0, 0, 1 }); });
    const Window mainWindow = presenter->xWindow(*main);
    const Window popupWindow = presenter->xWindow(*popup);
    ASSERT_TRUE(runUntil([&] { return isAbove(popupWindow, mainWindow); }));

    ASSERT_TRUE(user->xdotool({ "windowraise", std::to_string(mainWindow) }));
    ASSERT_TRUE(isAbove(mainWindow, popupWindow)) << "the raise happened";
    EXPECT_TRUE(runUntil([&] { return isAbove(popupWindow, mainWindow); })) << "the popup is raised again";
}

TEST_F(GtkPresenterTest, TheMaterialIsOpaqueWithoutACompositorAndBlendedUnderOne)
{
    auto popup = show({ { 100, 100 }, { 100, 100 } }, [] { return material(Material::hudWindow); });
    const auto opaque = materialColor(Material::hudWindow, ColorScheme::light, false);
    const auto translucent = materialColor(Material::hudWindow, ColorScheme::light, true);
    ASSERT_LT(translucent.alpha, 1.0);
    EXPECT_FALSE(windows->isComposited());
    const int grey = int(std::lround(opaque.red * 255));
    ASSERT_TRUE(runUntil([&] { return windowPixel(*popup, 50, 50)[0] >= grey - 2; }))
        << "drawn: " << windowPixel(*popup, 50, 50)[0];
    EXPECT_EQ(windowPixel(*popup, 50, 50)[3], 255) << "opaque without a compositor";

    X11Compositor compositor(server->display());
    ASSERT_TRUE(compositor.started());
    ASSERT_TRUE(runUntil([&] { return windows->isComposited(); })) << "composited-changed arrived";
    const int alpha = int(std::lround(translucent.alpha * 255));
    EXPECT_TRUE(runUntil([&] { return std::abs(windowPixel(*popup, 50, 50)[3] - alpha) <= 2; }))
        << "translucent under the compositor: alpha " << windowPixel(*popup, 50, 50)[3];
}

// The sidebar toggle's case: a small web surface whose page is transparent around its glyph. There
// the window's own content shows, with or without a compositor; not black, and not a hole.
TEST_F(GtkPresenterTest, AForeignSurfacesTransparentPixelsShowTheWindowsContentBeneath)
{
    auto panel = show({ { 100, 100 }, { 200, 150 } }, [] {
        return color({ 0.5, 0.5, 0.5, 1 })
            .overlay(foreignSurface("toggle").frame(40, 40).offset(50, 50), alignment::topLeading);
    });
    presenter->setForeignSurface(*panel, "toggle", GTK_WIDGET(g_object_new(presenter_page_painter_get_type(), nullptr)));
    settle();
    const std::array<int, 4> grey { 128, 128, 128, 255 };
    const std::array<int, 4> white { 255, 255, 255, 255 };
    const auto shows = [&] {
        return windowPixel(*panel, 64, 64) == white && windowPixel(*panel, 52, 52) == grey
            && windowPixel(*panel, 85, 85) == grey;
    };
    const auto report = [&] {
        const auto corner = windowPixel(*panel, 85, 85);
        return "glyph " + std::to_string(windowPixel(*panel, 64, 64)[0]) + ", around it " + std::to_string(corner[0])
            + " alpha " + std::to_string(corner[3]);
    };
    EXPECT_FALSE(windows->isComposited());
    EXPECT_TRUE(runUntil(shows)) << "without a compositor: " << report();

    X11Compositor compositor(server->display());
    ASSERT_TRUE(compositor.started());
    ASSERT_TRUE(runUntil([&] { return windows->isComposited(); })) << "composited-changed arrived";
    redraw(*panel);
    EXPECT_TRUE(runUntil(shows)) << "under a compositor: " << report();

    presenter->setForeignSurface(*panel, "toggle", nullptr);
    settle();
}

// The recording border's case: a full-screen popup that lets the pointer through and draws only a
// strip. Without a compositor its transparent rest would show black over the whole screen, so the
// window is cut to what it draws; under a compositor it keeps its whole rectangle and blends.
TEST_F(GtkPresenterTest, APopupThatLetsThePointerThroughIsCutToWhatItDrawsWithoutACompositor)
{
    auto host = ViewHost::create({ 0, 0, 200, 100 }, [] {
        return vstack({ color({ 1, 0, 0, 1 }).frame(std::nullopt, 10.0),
                          color({ 0, 0, 0, 0 }).frame(Element::Flexible { 0, infinity, 0, infinity }) },
            HorizontalAlignment::center, 0);
    });
    auto popup = std::make_shared<PresenterFloatingPanel>(windows, ScreenRect { { 100, 100 }, { 200, 100 } });
    popup->setOpaque(false);
    popup->setIgnoresMouseEvents(true);
    popup->setContentView(host);
    popup->orderFront();
    hosts.push_back(host);
    panels.push_back(popup);
    settle();

    auto covers = [&](int x, int y) { return shapeCovers(*popup, x, y); };
    ASSERT_FALSE(windows->isComposited());
    // Until its first draw the window is cut to one pixel: what it draws is waited for as well.
    EXPECT_TRUE(runUntil([&] { return covers(5, 5) && covers(195, 5); })) << "the strip it draws stays";
    EXPECT_FALSE(covers(100, 60)) << "the transparent rest is cut away";

    X11Compositor compositor(server->display());
    ASSERT_TRUE(compositor.started());
    ASSERT_TRUE(runUntil([&] { return windows->isComposited(); }));
    presenter->synchronize();
    EXPECT_TRUE(runUntil([&] { return covers(100, 60); })) << "whole again under a compositor";
}

namespace {

// Another program's window, and what our windows draw over it.
constexpr ScreenColor programGreen { 32, 192, 64 };
constexpr ScreenColor drawnRed { 255, 0, 0 };
constexpr ScreenColor drawnBlue { 0, 0, 255 };
constexpr ScreenColor drawnWhite { 255, 255, 255 };

std::string describe(const ScreenColor& color)
{
    return "(" + std::to_string(color[0]) + ", " + std::to_string(color[1]) + ", " + std::to_string(color[2]) + ")";
}

} // namespace

// The recording HUD's case: a translucent popup that takes clicks and draws its controls in part of
// its rectangle. Without a compositor the rest of the rectangle would show black over the program
// below, so the window is cut to what it draws; content that appears later where it was cut (the
// HUD's thumbnail) shows too. Under a compositor the program shows through the transparent part.
TEST_F(GtkPresenterTest, ATranslucentPopupShowsTheProgramBelowBesideWhatItDraws)
{
    PaintedWindow program(user->connection(), 0, 0, screenWidth, screenHeight, programGreen);
    auto thumbnail = std::make_shared<bool>(false);
    auto host = ViewHost::create({ 0, 0, 300, 80 }, [thumbnail] {
        return zstack({ color({ 0, 0, 0, 0 }).frame(300.0, 80.0), color({ 1, 0, 0, 1 }).frame(80.0, 40.0).offset(20, 20),
                          color({ 0, 0, 1, *thumbnail ? 1.0 : 0.0 }).frame(80.0, 40.0).offset(200, 20) },
            alignment::topLeading);
    });
    auto popup = std::make_shared<PresenterFloatingPanel>(windows, ScreenRect { { 100, 100 }, { 300, 80 } });
    popup->setOpaque(false);
    popup->setContentView(host);
    popup->orderFront();
    hosts.push_back(host);
    panels.push_back(popup);
    settle();

    const auto placed = geometry(*popup);
    // The control, the gap beside it, the corner, and the thumbnail's place.
    const std::array<std::pair<int, int>, 4> points { { { 60, 40 }, { 150, 40 }, { 5, 5 }, { 240, 40 } } };
    auto expected = [&](bool withThumbnail) {
        return std::array<ScreenColor, 4> { drawnRed, programGreen, programGreen, withThumbnail ? drawnBlue : programGreen };
    };
    auto shows = [&](bool withThumbnail) {
        const auto colors = expected(withThumbnail);
        for (std::size_t i = 0; i < points.size(); ++i) {
            if (!closeColors(screenPixel(user->connection(), placed.x + points[i].first, placed.y + points[i].second), colors[i], 3))
                return false;
        }
        return true;
    };
    auto seen = [&] {
        std::string text;
        for (const auto& [x, y] : points)
            text += describe(screenPixel(user->connection(), placed.x + x, placed.y + y)) + " ";
        return text;
    };

    ASSERT_FALSE(windows->isComposited());
    EXPECT_TRUE(runUntil([&] { return shows(false); })) << "without a compositor: " << seen();
    *thumbnail = true;
    host->setNeedsRebuild();
    EXPECT_TRUE(runUntil([&] { return shows(true); })) << "the thumbnail where the window was cut: " << seen();

    X11Compositor compositor(server->display());
    ASSERT_TRUE(compositor.started());
    ASSERT_TRUE(runUntil([&] { return windows->isComposited(); }));
    *thumbnail = false;
    host->setNeedsRebuild();
    EXPECT_TRUE(runUntil([&] { return shows(false); })) << "under a compositor: " << seen();
}

// The recording border's case: a click-through popup whose content is a web page, transparent but
// for what it draws. Without a compositor the window keeps what the page draws, and only that.
TEST_F(GtkPresenterTest, ACutPopupKeepsWhatItsForeignSurfaceDraws)
{
    PaintedWindow program(user->connection(), 0, 0, screenWidth, screenHeight, programGreen);
    auto host = ViewHost::create({ 0, 0, 200, 150 }, [] { return foreignSurface("page").frame(200.0, 150.0); });
    auto popup = std::make_shared<PresenterFloatingPanel>(windows, ScreenRect { { 100, 100 }, { 200, 150 } });
    popup->setOpaque(false);
    popup->setIgnoresMouseEvents(true);
    popup->setContentView(host);
    popup->orderFront();
    hosts.push_back(host);
    panels.push_back(popup);
    settle();
    presenter->setForeignSurface(*popup, "page", GTK_WIDGET(g_object_new(presenter_page_painter_get_type(), nullptr)));
    settle();

    const auto placed = geometry(*popup);
    auto shows = [&] {
        // The page's glyph at (10, 10) to (18, 18); transparent everywhere else.
        return closeColors(screenPixel(user->connection(), placed.x + 14, placed.y + 14), drawnWhite, 3)
            && closeColors(screenPixel(user->connection(), placed.x + 100, placed.y + 80), programGreen, 3);
    };
    auto seen = [&] {
        return describe(screenPixel(user->connection(), placed.x + 14, placed.y + 14)) + " "
            + describe(screenPixel(user->connection(), placed.x + 100, placed.y + 80));
    };
    ASSERT_FALSE(windows->isComposited());
    EXPECT_TRUE(runUntil(shows)) << "without a compositor: " << seen();

    X11Compositor compositor(server->display());
    ASSERT_TRUE(compositor.started());
    ASSERT_TRUE(runUntil([&] { return windows->isComposited(); }));
    redraw(*popup);
    EXPECT_TRUE(runUntil(shows)) << "under a compositor: " << seen();

    presenter->setForeignSurface(*popup, "page", nullptr);
    settle();
}

// A page that draws as a web view draws (its class's draw, which the presenter calls): nothing until
// it has loaded (`presenterLatePageReady`), then a white 8-point glyph at (10, 10).
bool presenterLatePageReady = false;
int presenterLatePageDraws = 0;
// The largest part the page was asked to draw at once: width times height of its clip, in points.
double presenterLatePageLargestDraw = 0;
struct PresenterLatePainter {
    GtkDrawingArea parent;
};
struct PresenterLatePainterClass {
    GtkDrawingAreaClass parentClass;
};
G_DEFINE_TYPE(PresenterLatePainter, presenter_late_painter, GTK_TYPE_DRAWING_AREA)

static gboolean presenter_late_painter_draw(GtkWidget*, cairo_t* cr)
{
    ++presenterLatePageDraws;
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
    presenterLatePageLargestDraw = std::max(presenterLatePageLargestDraw, (x2 - x1) * (y2 - y1));
    presenterPaintPage(cr, presenterLatePageReady);
    return FALSE;
}

static void presenter_late_painter_class_init(PresenterLatePainterClass* type)
{
    GTK_WIDGET_CLASS(type)->draw = presenter_late_painter_draw;
}

static void presenter_late_painter_init(PresenterLatePainter*) { }

// The recording border's case in full: a click-through popup over a display whose page is given
// before the window is made and draws its frame only once it has loaded, after the window showed. The window is a band along its
// edges, with or without a compositor, never nothing: the late page still draws and shows, and the
// program inside the band shows as it is.
TEST_F(GtkPresenterTest, AnEdgeBandPopupShowsAPageThatDrawsLateAndOnlyItsBand)
{
    PaintedWindow program(user->connection(), 0, 0, screenWidth, screenHeight, programGreen);
    auto host = ViewHost::create({ 0, 0, 300, 200 }, [] { return foreignSurface("page").frame(300.0, 200.0); });
    auto popup = std::make_shared<PresenterFloatingPanel>(windows, ScreenRect { { 100, 100 }, { 300, 200 } });
    popup->setOpaque(false);
    popup->setIgnoresMouseEvents(true);
    popup->setEdgeBand(32);
    popup->setContentView(host);
    popup->orderFront();
    hosts.push_back(host);
    panels.push_back(popup);
    // The page is given before the panel has a window, as a panel's content places its page.
    presenterLatePageReady = false;
    presenterLatePageDraws = 0;
    presenterLatePageLargestDraw = 0;
    presenter->setForeignSurface(*popup, "page", GTK_WIDGET(g_object_new(presenter_late_painter_get_type(), nullptr)));
    settle();
    ASSERT_TRUE(runUntil([&] { return presenterLatePageDraws > 0; })) << "the page never drew";

    const auto placed = geometry(*popup);
    auto covers = [&](int x, int y) { return shapeCovers(*popup, x, y); };
    auto shows = [&] {
        return closeColors(screenPixel(user->connection(), placed.x + 14, placed.y + 14), drawnWhite, 3)
            && closeColors(screenPixel(user->connection(), placed.x + 150, placed.y + 100), programGreen, 3);
    };
    auto seen = [&] {
        return describe(screenPixel(user->connection(), placed.x + 14, placed.y + 14)) + " "
            + describe(screenPixel(user->connection(), placed.x + 150, placed.y + 100));
    };

    // The page loads once the window has shown with nothing drawn.
    ASSERT_FALSE(windows->isComposited());
    presenterLatePageReady = true;
    redraw(*popup);
    EXPECT_TRUE(runUntil(shows)) << "without a compositor: " << seen();
    EXPECT_TRUE(covers(14, 14));
    EXPECT_FALSE(covers(150, 100)) << "the inside of the band is part of the window";
    EXPECT_FALSE(covers(2, 100)) << "an edge the page leaves transparent is cut without a compositor";
    // The page is asked to draw its band only, a part at a time: never the inside of the window.
    EXPECT_LE(presenterLatePageLargestDraw, 300.0 * 32.0);

    X11Compositor compositor(server->display());
    ASSERT_TRUE(compositor.started());
    ASSERT_TRUE(runUntil([&] { return windows->isComposited(); }));
    presenter->synchronize();
    EXPECT_TRUE(runUntil([&] { return covers(2, 100) && covers(297, 100) && covers(150, 2) && covers(150, 197); }))
        << "under a compositor the window is its whole band";
    EXPECT_FALSE(covers(150, 100)) << "the inside of the band is part of the window";
    EXPECT_FALSE(covers(40, 100)) << "the band is 32 points wide";
    presenterLatePageLargestDraw = 0;
    redraw(*popup);
    EXPECT_TRUE(runUntil(shows)) << "under a compositor: " << seen();
    EXPECT_LE(presenterLatePageLargestDraw, 300.0 * 32.0) << "under a compositor";

    presenter->setForeignSurface(*popup, "page", nullptr);
    settle();
}

// Bringing the main window back ("Show history", a notice's "Open"): a titled window that is ordered
// front again comes back from under another program's window, on the screen.
TEST_F(GtkPresenterTest, ATitledWindowOrderedFrontAgainComesBackFromUnderAnotherProgram)
{
    auto main = show({ { 100, 100 }, { 300, 200 } }, [] { return color({ 0, 0, 1, 1 }); }, true);
    main->makeKeyAndOrderFront();
    settle();
    // A point in the middle of the window (global y 200 is X row 400).
    const int pointX = 250, pointY = 400;
    auto ours = [&] { return closeColors(screenPixel(user->connection(), pointX, pointY), drawnBlue, 3); };
    ASSERT_TRUE(runUntil(ours)) << describe(screenPixel(user->connection(), pointX, pointY));

    PaintedWindow program(user->connection(), 0, 0, screenWidth, screenHeight, programGreen);
    auto covered = [&] { return closeColors(screenPixel(user->connection(), pointX, pointY), programGreen, 3); };
    ASSERT_TRUE(runUntil(covered)) << describe(screenPixel(user->connection(), pointX, pointY));
    main->deminiaturize(); // not minimised: changes nothing
    main->makeKeyAndOrderFront();
    EXPECT_TRUE(runUntil(ours)) << "still under the program: " << describe(screenPixel(user->connection(), pointX, pointY));
}

// The drawing overlay's case: a translucent popup over the whole screen that takes every click, so
// it cannot be cut. Without a compositor it shows the still of the screen taken as it maps, under
// its content (a 1 % veil and a mark); hidden, it leaves the program as it was. Under a compositor
// it blends with the live screen; when the compositor goes away while it shows, it maps again over
// a fresh still.
TEST_F(GtkPresenterTest, AScreenStillPopupShowsTheProgramUnderItsContentAndGoesAwayCleanly)
{
    PaintedWindow program(user->connection(), 100, 100, 400, 300, programGreen);
    auto host = ViewHost::create({ 0, 0, double(screenWidth), double(screenHeight) }, [] {
        return zstack({ color({ 0, 0, 0, 0.01 }).frame(double(screenWidth), double(screenHeight)),
                          color({ 1, 0, 0, 1 }).frame(40.0, 40.0).offset(280, 230) },
            alignment::topLeading);
    });
    auto overlay = std::make_shared<Panel>(windows, ScreenRect { { 0, 0 }, { double(screenWidth), double(screenHeight) } });
    overlay->setOpaque(false);
    overlay->setUncompositedBackdrop(PanelUncompositedBackdrop::screenStill);
    overlay->setContentView(host);
    hosts.push_back(host);
    panels.push_back(overlay);

    // Two points of the program away from the mark, and the mark.
    auto shows = [&](bool mark) {
        return closeColors(screenPixel(user->connection(), 150, 150), programGreen, 4)
            && closeColors(screenPixel(user->connection(), 450, 350), programGreen, 4)
            && closeColors(screenPixel(user->connection(), 300, 250), mark ? drawnRed : programGreen, 4);
    };
    auto seen = [&] {
        return describe(screenPixel(user->connection(), 150, 150)) + " " + describe(screenPixel(user->connection(), 450, 350))
            + " " + describe(screenPixel(user->connection(), 300, 250));
    };

    ASSERT_FALSE(windows->isComposited());
    overlay->orderFront();
    settle();
    EXPECT_TRUE(runUntil([&] { return shows(true); })) << "without a compositor: " << seen();
    int count = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(user->connection(), presenter->xWindow(*overlay), ShapeBounding, &count, &ordering);
    ASSERT_EQ(count, 1) << "never cut: it takes every click";
    EXPECT_EQ(rects[0].width, screenWidth);
    EXPECT_EQ(rects[0].height, screenHeight);
    XFree(rects);
    overlay->orderOut();
    EXPECT_TRUE(runUntil([&] { return shows(false); })) << "hidden: " << seen();

    X11Compositor compositor(server->display());
    ASSERT_TRUE(compositor.started());
    ASSERT_TRUE(runUntil([&] { return windows->isComposited(); }));
    overlay->orderFront();
    EXPECT_TRUE(runUntil([&] { return shows(true); })) << "under a compositor: " << seen();

    compositor.stop();
    ASSERT_TRUE(runUntil([&] { return !windows->isComposited(); }));
    EXPECT_TRUE(runUntil([&] { return shows(true); })) << "after the compositor went away: " << seen();
    overlay->orderOut();
    EXPECT_TRUE(runUntil([&] { return shows(false); })) << "hidden again: " << seen();
}

TEST_F(GtkPresenterTest, TheKeyPopupTakesTheFocusAndGivesItBackWhileOtherPopupsNeverTakeIt)
{
    auto main = show({ { 50, 50 }, { 400, 300 } }, [] { return color({ 1, 1, 1, 1 }); }, true);
    const Window mainWindow = presenter->xWindow(*main);
    ASSERT_TRUE(user->xdotool({ "windowfocus", "--sync", std::to_string(mainWindow) }));
    auto focus = [&] {
        Window focused = 0;
        int revert = 0;
        XGetInputFocus(user->connection(), &focused, &revert);
        return focused;
    };

    show({ { 500, 50 }, { 100, 50 } }, [] { return color({ 1, 0, 0, 1 }); }); // never key
    EXPECT_EQ(focus(), mainWindow);

    auto preview = std::make_shared<Panel>(windows, ScreenRect { { 500, 300 }, { 100, 50 } });
    preview->setContentView(ViewHost::create({ 0, 0, 100, 50 }, [] { return color({ 0, 1, 0, 1 }); }));
    preview->makeKeyAndOrderFront();
    panels.push_back(preview);
    settle();
    EXPECT_EQ(focus(), presenter->xWindow(*preview)) << "the key popup took the focus";

    preview->close();
    settle();
    EXPECT_EQ(focus(), mainWindow) << "and gave it back on close";
    EXPECT_EQ(presenter->xWindow(*preview), 0u) << "its window is gone";
}

TEST_F(GtkPresenterTest, ATitledWindowsTitleBandFollowsTheChromeFlags)
{
    // A titled window of 400 × 300 with red content and a title; X's top left at (50, 250).
    auto main = show({ { 50, 50 }, { 400, 300 } }, [] { return color({ 1, 0, 0, 1 }); }, true);
    main->setTitle("Orvek Orvek Orvek");
    const auto band = materialColor(Material::titlebar, ColorScheme::light, false);
    const std::array<int, 4> red { 255, 0, 0, 255 };
    const std::array<int, 4> bandPixel { int(std::lround(band.red * 255)), int(std::lround(band.green * 255)),
        int(std::lround(band.blue * 255)), 255 };
    // The pixels of the band's middle third that are not red (the title's ink, or the band's fill).
    auto inkInBand = [&] {
        int count = 0;
        for (int x = 134; x < 266; x += 2) {
            for (int y = 4; y < 24; y += 2)
                count += windowPixel(*main, x, y) != red;
        }
        return count;
    };
    const struct {
        const char* name;
        PanelStyle flags;
        bool titleHidden;
        double contentHeight;
        bool bandFilled;
        bool titleDrawn;
    } cases[] = {
        { "no flags: content below a filled band with the title", PanelStyle::borderless, false, 272, true, true },
        { "full-size content under a filled band", PanelStyle::fullSizeContentView, false, 300, true, true },
        { "transparent title bar: the title over the content",
            PanelStyle::fullSizeContentView | PanelStyle::transparentTitlebar, false, 300, false, true },
        { "the main window: nothing over the content",
            PanelStyle::fullSizeContentView | PanelStyle::transparentTitlebar, true, 300, false, false },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        main->setStyleMask(PanelStyle::titled | PanelStyle::closable | PanelStyle::resizable | row.flags);
        main->setTitleHidden(row.titleHidden);
        settle();
        EXPECT_EQ(main->contentView()->frame().height, row.contentHeight);
        const auto corner = row.bandFilled ? bandPixel : red;
        EXPECT_TRUE(runUntil([&] { return windowPixel(*main, 4, 4) == corner && windowPixel(*main, 4, 40) == red; }))
            << "band corner " << windowPixel(*main, 4, 4)[0] << "," << windowPixel(*main, 4, 4)[1];
        // Waited for: the corner of the row before may already be what this row shows.
        EXPECT_TRUE(runUntil([&] { return (inkInBand() > 0) == row.titleDrawn; })) << "ink " << inkInBand();
    }
}

TEST_F(GtkPresenterTest, APressInTheTitleBandOfAWindowWithoutFullSizeContentMovesIt)
{
    // A titled window without full-size content, X's top left at (100, 150); the band is its top
    // 28 rows, the content below takes taps.
    int taps = 0;
    auto content = [&] { return color({ 1, 1, 1, 1 }).onTapGesture([&] { ++taps; }); };
    auto main = show({ { 100, 150 }, { 400, 300 } }, content, true);
    orvek::testing::GtkPresenterDragWatch watch(*presenter);
    windows->setPresenter(&watch);

    XTestFakeMotionEvent(user->connection(), -1, 300, 164, CurrentTime);
    XTestFakeButtonEvent(user->connection(), 1, True, CurrentTime);
    XSync(user->connection(), False);
    const bool began = runUntil([&] { return watch.drags == 1; });
    if (began) {
        XTestFakeMotionEvent(user->connection(), -1, 330, 184, CurrentTime);
        XTestFakeMotionEvent(user->connection(), -1, 360, 204, CurrentTime);
        XSync(user->connection(), False);
        EXPECT_TRUE(runUntil([&] { return main->frame().origin == ScreenPoint { 160, 110 }; }));
    }
    XTestFakeButtonEvent(user->connection(), 1, False, CurrentTime);
    XSync(user->connection(), False);
    windows->setPresenter(presenter.get());
    ASSERT_TRUE(began);
    EXPECT_TRUE(runUntil([&] { return geometry(*main).x == 160 && geometry(*main).y == 190; }));
    EXPECT_EQ(taps, 0) << "the press stayed with the band";
}

TEST_F(GtkPresenterTest, AChildPanelStaysAboveItsParent)
{
    auto parent = show({ { 100, 100 }, { 200, 200 } }, [] { return color({ 1, 1, 1, 1 }); });
    parent->setLevel(Panel::statusBarLevel);
    auto child = show({ { 150, 150 }, { 50, 50 } }, [] { return color({ 1, 0, 0, 1 }); });
    child->setParentPanel(parent.get());
    settle();
    EXPECT_TRUE(isAbove(presenter->xWindow(*child), presenter->xWindow(*parent)))
        << "above its parent although its own level is lower";
}

TEST_F(GtkPresenterTest, AForeignSurfaceLiesOverItsViewsFrame)
{
    auto panel = show({ { 100, 100 }, { 300, 200 } }, [] {
        return vstack({ color({ 1, 1, 1, 1 }).frame(300, 40), foreignSurface("web").frame(200, 100) },
            HorizontalAlignment::leading, 0)
            .frame(300, 200, alignment::topLeading);
    });
    GtkWidget* surface = gtk_drawing_area_new();
    presenter->setForeignSurface(*panel, "web", surface);
    settle();
    GtkAllocation allocation {};
    EXPECT_TRUE(runUntil([&] {
        gtk_widget_get_allocation(surface, &allocation);
        return gtk_widget_get_visible(surface) && allocation.width == 200 && allocation.height == 100;
    }));
    EXPECT_EQ(allocation.x, 0);
    EXPECT_EQ(allocation.y, 40);

    presenter->setForeignSurface(*panel, "web", nullptr);
    settle();
}

// A drawing area that paints itself in one opaque colour.
GtkWidget* presenterColouredSurface(const std::array<double, 3>& rgb)
{
    using Paint = gboolean (*)(GtkWidget*, cairo_t*, gpointer);
    const Paint paint = [](GtkWidget*, cairo_t* cr, gpointer data) -> gboolean {
        const auto& c = *static_cast<std::array<double, 3>*>(data);
        cairo_set_source_rgb(cr, c[0], c[1], c[2]);
        cairo_paint(cr);
        return TRUE;
    };
    GtkWidget* surface = gtk_drawing_area_new();
    g_signal_connect_data(surface, "draw", G_CALLBACK(paint), new std::array<double, 3>(rgb),
        [](gpointer data, GClosure*) { delete static_cast<std::array<double, 3>*>(data); }, GConnectFlags(0));
    return surface;
}

// Every window is brought up to date whenever one panel changed (the HUD's level meter changes 30
// times a second while recording). A window whose surfaces stay in their places is not drawn again
// for another panel's change: the display-sized recording border and the main window's page were,
// each time.
TEST_F(GtkPresenterTest, AChangeOfOnePanelDrawsNoOtherWindowAgain)
{
    const auto body = [] { return foreignSurface("web").frame(200, 100); };
    auto still = show({ { 100, 100 }, { 200, 100 } }, body);
    auto changing = show({ { 400, 100 }, { 200, 100 } }, body);
    presenter->setForeignSurface(*still, "web", presenterColouredSurface({ 0, 0, 1 }));
    presenter->setForeignSurface(*changing, "web", presenterColouredSurface({ 0, 1, 0 }));
    settle();
    int stillDraws = 0;
    int changingDraws = 0;
    using Count = gboolean (*)(GtkWidget*, cairo_t*, gpointer);
    const Count count = [](GtkWidget*, cairo_t*, gpointer counter) -> gboolean {
        ++*static_cast<int*>(counter);
        return FALSE;
    };
    g_signal_connect(presenter->window(*still), "draw", G_CALLBACK(count), &stillDraws);
    g_signal_connect(presenter->window(*changing), "draw", G_CALLBACK(count), &changingDraws);
    redraw(*still);
    redraw(*changing);
    ASSERT_TRUE(runUntil([&] { return stillDraws > 0 && changingDraws > 0; }));

    // The changing panel's window draws again each time; the first round lets anything the
    // windows still had to draw from their start go by.
    const auto change = [&] {
        const int before = changingDraws;
        presenter->panelNeedsUpdate(*changing);
        return runUntil([&] { return changingDraws > before; });
    };
    ASSERT_TRUE(change());
    const int drawn = stillDraws;
    for (int round = 0; round < 3; ++round)
        ASSERT_TRUE(change());
    EXPECT_EQ(stillDraws, drawn) << "the window that did not change was drawn again";
    cairo_region_t* pending = gdk_window_get_update_area(gtk_widget_get_window(presenter->window(*still)));
    EXPECT_EQ(pending, nullptr) << "the window that did not change waits to be drawn again";
    if (pending)
        cairo_region_destroy(pending);

    g_signal_handlers_disconnect_by_data(presenter->window(*still), &stillDraws);
    g_signal_handlers_disconnect_by_data(presenter->window(*changing), &changingDraws);
    presenter->setForeignSurface(*still, "web", nullptr);
    presenter->setForeignSurface(*changing, "web", nullptr);
    settle();
}

// A surface laid over a button (the HUD's beam over its thumbnail): while its view takes no hits,
// the user's clicks and the pointer's crossings reach the button below; a surface whose view takes
// hits has them itself. The same surface switches both ways.
TEST_F(GtkPresenterTest, ASurfaceWhoseViewTakesNoHitsLetsThePointerThroughToTheViewBelow)
{
    auto takesHits = std::make_shared<bool>(true);
    int performed = 0;
    std::vector<bool> hovers;
    auto popup = show({ { 100, 50 }, { 200, 100 } }, [&, takesHits] {
        return button([](const ButtonConfiguration&) { return color({ 0, 0, 1, 1 }); },
            [&] {
                ++performed;
                MainLoop::shared().stop();
            })
            .onHover([&](bool inside) { hovers.push_back(inside); })
            .overlay(foreignSurface("beam").frame(100, 60).allowsHitTesting(*takesHits));
    });
    GtkWidget* beam = presenterColouredSurface({ 0, 1, 0 });
    gtk_widget_add_events(beam, GDK_BUTTON_PRESS_MASK | GDK_ENTER_NOTIFY_MASK);
    int beamPresses = 0;
    using Press = gboolean (*)(GtkWidget*, GdkEventButton*, gpointer);
    const Press countPress = [](GtkWidget*, GdkEventButton*, gpointer data) -> gboolean {
        ++*static_cast<int*>(data);
        return TRUE;
    };
    g_signal_connect(beam, "button-press-event", G_CALLBACK(countPress), &beamPresses);
    presenter->setForeignSurface(*popup, "beam", beam);
    settle();
    // The popup spans x 100…300 and y 450…550 of the screen; the beam, centred, 150…250 and 470…530.
    ASSERT_TRUE(runUntil([&] { return gtk_widget_get_mapped(beam); }));

    struct Case {
        const char* name;
        bool takesHits;
    };
    for (const auto& step : { Case { "taking hits", true }, Case { "letting hits through", false },
             Case { "taking them again", true } }) {
        SCOPED_TRACE(step.name);
        *takesHits = step.takesHits;
        static_cast<ViewHost&>(*popup->contentView()).setNeedsRebuild();
        settle();
        const int pressesBefore = beamPresses;
        const int performedBefore = performed;
        hovers.clear();
        // The click waits until the server would give it to the popup there (shown, on top).
        ASSERT_TRUE(runUntil([&] { return topWindowAt(user->connection(), 200, 500) == presenter->xWindow(*popup); }));
        ASSERT_TRUE(user->xdotool({ "mousemove", "10", "10" }));
        ASSERT_TRUE(user->xdotool({ "mousemove", "200", "500", "click", "1" }));
        if (step.takesHits) {
            EXPECT_TRUE(runUntil([&] { return beamPresses == pressesBefore + 1; }));
            EXPECT_EQ(performed, performedBefore) << "the click went through the surface";
        } else {
            EXPECT_TRUE(runMainLoopUntilStopped()) << "the click did not reach the button";
            EXPECT_EQ(performed, performedBefore + 1);
            EXPECT_EQ(beamPresses, pressesBefore) << "the surface took the click";
            EXPECT_TRUE(std::ranges::find(hovers, true) != hovers.end()) << "the button saw no hover";
        }
    }

    presenter->setForeignSurface(*popup, "beam", nullptr);
    settle();
}

TEST_F(GtkPresenterTest, ForeignSurfacesFollowTheTreesFramesThroughTheSidebarAndAResize)
{
    // The main window's layout: a sidebar of 180 points (or none) beside a pane whose surface lies
    // 48 points below its top inside a host of its own; a 28-point toggle over the top left.
    auto sidebarOpen = std::make_shared<bool>(true);
    auto main = show({ { 50, 50 }, { 600, 400 } }, [sidebarOpen] {
        auto pane = hostedView([] {
            return ViewHost::create({ 0, 0, 10, 10 },
                [] { return foreignSurface("pane").padding(EdgeInsets { 48, 0, 0, 0 }); });
        });
        return hstack({ color({ 0.5, 0.5, 0.5, 1 }).frame(*sidebarOpen ? 180.0 : 0.0, std::nullopt).clipped(),
                          pane.frame(Element::Flexible { 0, infinity, 0, infinity }) },
            VerticalAlignment::center, 0)
            .overlay(foreignSurface("toggle").frame(28, 28).offset(80, 0), alignment::topLeading);
    }, true);
    main->setStyleMask(PanelStyle::titled | PanelStyle::closable | PanelStyle::resizable | PanelStyle::fullSizeContentView
        | PanelStyle::transparentTitlebar);
    main->setTitleHidden(true);
    GtkWidget* pane = presenterColouredSurface({ 0, 0, 1 });
    GtkWidget* toggle = presenterColouredSurface({ 0, 1, 0 });
    presenter->setForeignSurface(*main, "pane", pane);
    presenter->setForeignSurface(*main, "toggle", toggle);

    const std::array<int, 4> blue { 0, 0, 255, 255 };
    const std::array<int, 4> grey { 128, 128, 128, 255 };
    struct Step {
        const char* name;
        bool open;
        double width;
        double height;
    };
    for (const auto& step : { Step { "sidebar open", true, 600, 400 }, Step { "sidebar closed", false, 600, 400 },
             Step { "open again", true, 600, 400 }, Step { "resized", true, 800, 500 } }) {
        SCOPED_TRACE(step.name);
        *sidebarOpen = step.open;
        static_cast<ViewHost&>(*main->contentView()).setNeedsRebuild();
        main->setFrame({ { 50, 50 }, { step.width, step.height } });
        settle();
        const int left = step.open ? 180 : 0;
        const GtkAllocation expected { left, 48, int(step.width) - left, int(step.height) - 48 };
        GtkAllocation placed {}, toggled {};
        EXPECT_TRUE(runUntil([&] {
            gtk_widget_get_allocation(pane, &placed);
            gtk_widget_get_allocation(toggle, &toggled);
            return placed.x == expected.x && placed.y == expected.y && placed.width == expected.width
                && placed.height == expected.height && toggled.x == 80 && toggled.y == 0 && toggled.width == 28
                && toggled.height == 28;
        })) << "pane at " << placed.x << "," << placed.y << " " << placed.width << "x" << placed.height << "; toggle at "
            << toggled.x << "," << toggled.y << " " << toggled.width << "x" << toggled.height;
        // On the window's pixels: the pane reaches both edges of its place, the sidebar shows
        // beside it, and nothing of the pane lies over the sidebar.
        const int right = int(step.width) - 2;
        const int low = int(step.height) - 2;
        EXPECT_TRUE(runUntil([&] {
            return windowPixel(*main, left + 1, 60) == blue && windowPixel(*main, right, 60) == blue
                && windowPixel(*main, left + 1, low) == blue && windowPixel(*main, right, low) == blue
                && (!step.open || windowPixel(*main, 100, 200) == grey);
        })) << "left edge " << windowPixel(*main, left + 1, 60)[2] << ", right edge " << windowPixel(*main, right, 60)[2]
            << ", sidebar " << windowPixel(*main, 100, 200)[0];
    }

    presenter->setForeignSurface(*main, "pane", nullptr);
    presenter->setForeignSurface(*main, "toggle", nullptr);
    settle();
}

// The main window with its sidebar hidden: the pane's surface reaches under the sidebar toggle,
// which the tree draws above it. Whatever their names, the toggle's surface stays on top, also
// when the pane's surface comes later.
TEST_F(GtkPresenterTest, ForeignSurfacesStackAsTheirViewsDoInTheTree)
{
    auto panel = show({ { 100, 100 }, { 300, 200 } }, [] {
        return foreignSurface("z-pane").overlay(foreignSurface("a-toggle").frame(40, 40).offset(20, 20), alignment::topLeading);
    }, true);
    panel->setStyleMask(PanelStyle::titled | PanelStyle::closable | PanelStyle::resizable | PanelStyle::fullSizeContentView
        | PanelStyle::transparentTitlebar);
    panel->setTitleHidden(true);
    const std::array<int, 4> green { 0, 255, 0, 255 };
    const std::array<int, 4> blue { 0, 0, 255, 255 };
    presenter->setForeignSurface(*panel, "a-toggle", presenterColouredSurface({ 0, 1, 0 }));
    settle();
    presenter->setForeignSurface(*panel, "z-pane", presenterColouredSurface({ 0, 0, 1 }));
    settle();
    EXPECT_TRUE(runUntil([&] { return windowPixel(*panel, 40, 40) == green && windowPixel(*panel, 150, 150) == blue; }))
        << "toggle " << windowPixel(*panel, 40, 40)[1] << "," << windowPixel(*panel, 40, 40)[2];
    // The window's buttons stay above both.
    const auto& close = TitleBar::button(TitleBarButton::Kind::close);
    const int cx = int(close.frame.x + close.frame.width / 2);
    const int cy = int(close.frame.y + close.frame.height / 2);
    EXPECT_TRUE(runUntil([&] { return windowPixel(*panel, cx, cy)[0] > 200; })) << "close " << windowPixel(*panel, cx, cy)[0];

    presenter->setForeignSurface(*panel, "a-toggle", nullptr);
    presenter->setForeignSurface(*panel, "z-pane", nullptr);
    settle();
}

TEST_F(GtkPresenterTest, TheWindowButtonsOfATitledWindowShowAndCloseIt)
{
    // A titled panel whose tree draws no title bar, as the movie panel: closable and resizable,
    // not miniaturizable; X's top left at (100, 150).
    auto panel = show({ { 100, 150 }, { 400, 300 } }, [] { return color({ 1, 1, 1, 1 }); }, true);
    panel->setTitle("Original recording");
    panel->setTitleHidden(true);
    settle();
    const auto& close = TitleBar::button(TitleBarButton::Kind::close);
    const auto& minimise = TitleBar::button(TitleBarButton::Kind::miniaturize);
    const auto centre = [](const TitleBarButton& button) {
        return std::pair { int(button.frame.x + button.frame.width / 2), int(button.frame.y + button.frame.height / 2) };
    };
    const auto closeFill = close.fill;
    const std::array<int, 4> red { int(std::lround(closeFill.red * 255)), int(std::lround(closeFill.green * 255)),
        int(std::lround(closeFill.blue * 255)), 255 };
    EXPECT_TRUE(runUntil([&] {
        const auto [x, y] = centre(close);
        return windowPixel(*panel, x, y) == red;
    })) << "the close button";
    const auto [mx, my] = centre(minimise);
    EXPECT_EQ(windowPixel(*panel, mx, my), (std::array<int, 4> { 153, 153, 153, 255 })) << "minimise is not offered";

    const auto [cx, cy] = centre(close);
    ASSERT_TRUE(user->xdotool({ "mousemove", std::to_string(100 + cx), std::to_string(150 + cy), "click", "1" }));
    EXPECT_TRUE(runUntil([&] { return panel->isClosed(); }));
}

// The main window with its sidebar hidden: a web surface reaches the window's top, over the title
// band the canvas draws. The buttons stay above it, and between them the surface shows.
TEST_F(GtkPresenterTest, TheWindowButtonsStayAboveASurfaceThatReachesTheWindowsTop)
{
    auto panel = show({ { 100, 150 }, { 400, 300 } }, [] { return foreignSurface("page"); }, true);
    panel->setStyleMask(PanelStyle::titled | PanelStyle::closable | PanelStyle::resizable | PanelStyle::fullSizeContentView
        | PanelStyle::transparentTitlebar);
    panel->setTitleHidden(true);
    presenter->setForeignSurface(*panel, "page", presenterColouredSurface({ 0, 0, 1 }));
    settle();
    const auto& close = TitleBar::button(TitleBarButton::Kind::close);
    const int cx = int(close.frame.x + close.frame.width / 2);
    const int cy = int(close.frame.y + close.frame.height / 2);
    const std::array<int, 4> red { int(std::lround(close.fill.red * 255)), int(std::lround(close.fill.green * 255)),
        int(std::lround(close.fill.blue * 255)), 255 };
    const std::array<int, 4> blue { 0, 0, 255, 255 };
    EXPECT_TRUE(runUntil([&] { return windowPixel(*panel, cx, cy) == red && windowPixel(*panel, 200, 150) == blue; }))
        << "close " << windowPixel(*panel, cx, cy)[0] << "," << windowPixel(*panel, cx, cy)[2];
    EXPECT_TRUE(runUntil([&] { return windowPixel(*panel, int(close.frame.x + close.frame.width) + 4, cy) == blue; }))
        << "the surface between the buttons";
    ASSERT_TRUE(user->xdotool({ "mousemove", std::to_string(100 + cx), std::to_string(150 + cy), "click", "1" }));
    EXPECT_TRUE(runUntil([&] { return panel->isClosed(); }));
}

TEST_F(GtkPresenterTest, EndingAfterThePointerCrossedTheWindowsPrintsNothing)
{
    // The pointer across a titled window into a popup, and a click there: GTK then holds per-display
    // state (the tooltip) that the display's close must not trip over.
    int taps = 0;
    auto content = [&] { return color({ 1, 1, 1, 1 }).onTapGesture([&] { ++taps; }); };
    show({ { 100, 150 }, { 400, 300 } }, content, true);
    show({ { 600, 50 }, { 100, 100 } }, content);
    ASSERT_TRUE(user->xdotool({ "mousemove", "300", "300", "mousemove", "650", "500", "click", "1" }));
    ASSERT_TRUE(runUntil([&] { return taps == 1; }));

    ::testing::internal::CaptureStderr();
    panels.clear();
    hosts.clear();
    presenter.reset();
    MainLoop::shared().drain();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(GtkInputTablesTest, KeysButtonsAndModifiersMapToTheViewTreesTerms)
{
    using orvek::platform::gtk::GtkInputTables;
    EXPECT_EQ(GtkInputTables::keyCode(XK_z), std::optional<std::uint16_t>(6));
    EXPECT_EQ(GtkInputTables::keyCode(XK_Z), std::optional<std::uint16_t>(6)) << "the key, not its level";
    EXPECT_EQ(GtkInputTables::keyCode(XK_Return), std::optional<std::uint16_t>(36));
    EXPECT_EQ(GtkInputTables::keyCode(XK_Escape), std::optional<std::uint16_t>(53));

    const std::vector<std::pair<unsigned, std::optional<int>>> buttons {
        { 1, 0 }, { 3, 1 }, { 2, 2 }, { 8, 3 }, { 9, 4 }, { 4, std::nullopt }, { 7, std::nullopt } };
    for (const auto& [x11, number] : buttons)
        EXPECT_EQ(GtkInputTables::buttonNumber(x11), number) << "X11 button " << x11;

    EXPECT_EQ(GtkInputTables::modifierFlags(ShiftMask | ControlMask | Mod1Mask | LockMask),
        ModifierFlags::shift | ModifierFlags::control | ModifierFlags::option | ModifierFlags::capsLock);
    EXPECT_EQ(GtkInputTables::modifierFlags(Mod4Mask), 0u) << "Super belongs to the global hot keys";
    EXPECT_EQ(GtkInputTables::modifierFlagOfKey(XK_Control_R), ModifierFlags::control);
    EXPECT_EQ(GtkInputTables::modifierFlagOfKey(XK_z), 0u);
}

TEST_F(GtkPresenterTest, ADragOfAFileLeavesOverXdndAsAUriListAndReportsTheOperation)
{
    const std::filesystem::path file = "/tmp/orvek drag test.png";
    std::optional<DragOperation> ended;
    show({ { 100, 400 }, { 100, 100 } }, [&] {
        return color({ 0, 0, 1, 1 }).dragSource([file] { return std::vector<DragItem> { { file } }; }, DragOperation::copy,
            [&](DragOperation operation) {
                ended = operation;
                MainLoop::shared().stop();
            });
    });

    // A destination of another toolkit window: accepts "text/uri-list" with a copy.
    GtkWidget* destination = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_window_move(GTK_WINDOW(destination), 400, 100);
    gtk_window_resize(GTK_WINDOW(destination), 200, 200);
    GtkTargetEntry uriList { const_cast<gchar*>("text/uri-list"), 0, 0 };
    gtk_drag_dest_set(destination, GTK_DEST_DEFAULT_ALL, &uriList, 1, GDK_ACTION_COPY);
    std::vector<std::string> received;
    g_signal_connect(destination, "drag-data-received",
        G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint, gpointer user) {
            auto* uris = gtk_selection_data_get_uris(data);
            for (auto** uri = uris; uri && *uri; ++uri)
                static_cast<std::vector<std::string>*>(user)->emplace_back(*uri);
            g_strfreev(uris);
        }),
        &received);
    gtk_widget_show(destination);
    settle();

    // The user presses on the source (X 100…200 × 100…200) and drags to the destination, while
    // the main loop runs.
    std::vector<std::string> arguments { "xdotool", "mousemove", "150", "150", "mousedown", "1", "sleep", "0.2",
        "mousemove", "160", "155", "sleep", "0.2", "mousemove", "300", "180", "sleep", "0.2", "mousemove", "450", "200",
        "sleep", "0.2", "mousemove", "500", "210", "sleep", "0.3", "mouseup", "1" };
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::string variable = "DISPLAY=" + server->display();
    std::vector<char*> environment { variable.data(), nullptr };
    pid_t pid = -1;
    ASSERT_EQ(posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), environment.data()), 0);
    EXPECT_TRUE(runMainLoopUntilStopped());
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    gtk_widget_destroy(destination);

    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(*ended, DragOperation::copy);
    EXPECT_EQ(received, (std::vector<std::string> { "file:///tmp/orvek%20drag%20test.png" }));
}

TEST_F(GtkPresenterTest, ThePointerOverAForeignSurfaceReachesTheHoverUnderItAndLeavingTheWindowEndsEveryHover)
{
    // A 100-point square with a foreign surface laid over it (a sidebar toggle over its tooltip's
    // anchor), and beside it a plain square; each reports the hover of the view tree.
    bool underSurface = false;
    bool beside = false;
    auto panel = show({ { 100, 100 }, { 300, 200 } }, [&] {
        return hstack({ zstack({ color({ 0.2, 0.2, 0.2, 1 }).onHover([&](bool inside) { underSurface = inside; }),
                            foreignSurface("toggle") })
                            .frame(100, 100),
                          color({ 0.8, 0.8, 0.8, 1 }).onHover([&](bool inside) { beside = inside; }).frame(100, 100) },
            VerticalAlignment::top, 0)
            .frame(300, 200, alignment::topLeading);
    });
    GtkWidget* surface = presenterColouredSurface({ 0, 0, 1 });
    presenter->setForeignSurface(*panel, "toggle", surface);
    settle();
    ASSERT_TRUE(runUntil([&] { return gtk_widget_get_mapped(surface); }));

    const auto place = geometry(*panel);
    struct Step {
        const char* name;
        int x; // in the window, or outside it
        int y;
        bool underSurface;
        bool beside;
    };
    // Each move is one jump, as a quick pointer makes: no motion in between.
    const Step steps[] = {
        { "onto the plain square", 150, 50, false, true },
        { "straight onto the surface", 50, 50, true, false },
        { "out of the window from the surface", 500, 350, false, false },
        { "back onto the surface", 50, 50, true, false },
        { "from the surface onto the plain square", 150, 50, false, true },
        { "out of the window from the plain square", 500, 350, false, false },
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        user->moveTo(place.x + step.x, place.y + step.y);
        EXPECT_TRUE(runUntil([&] { return underSurface == step.underSurface && beside == step.beside; }))
            << "under the surface " << underSurface << ", beside " << beside;
    }

    presenter->setForeignSurface(*panel, "toggle", nullptr);
    settle();
}
