#include "Platform/Async/Task.h"
#include "Platform/Async/TestScheduler.h"
#include "Platform/Screen/ScreenCaptureX11.h"
#include "TestSupport/PrivateServer.h"
#include "TestSupport/XvfbServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <poll.h>
#include <unistd.h>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>

using namespace orvek::platform;

namespace {

// A 1920 x 1080 server, a second connection that draws on it, and the back end under test.
class ScreenCaptureX11Test : public ::testing::Test {
protected:
    void start(int width, int height)
    {
        server = std::make_unique<orvek::testing::XvfbServer>(width, height);
        screen = ScreenCaptureX11::create(server->display());
        painter = XOpenDisplay(server->display().c_str());
        ASSERT_NE(painter, nullptr);
    }

    void TearDown() override
    {
        windowManager.reset();
        if (painter) {
            XCloseDisplay(painter);
        }
        screen.reset();
        server.reset();
    }

    // The root window's background set to a plain colour (no pixmap), as `xsetroot -solid` does.
    Window plainDesktop(unsigned long color)
    {
        Window root = DefaultRootWindow(painter);
        XSetWindowBackground(painter, root, color);
        XClearWindow(painter, root);
        return root;
    }

    // The display-sized recording border of a 1920 x 1080 screen, shaped to 8-pixel edges.
    Window recordingBorder()
    {
        Window border = window(0, 0, 1920, 1080, 0xFF00FF, "Orvek Recording Border", 600);
        constexpr short edge = 8;
        XRectangle edges[] = { { 0, 0, 1920, edge }, { 0, 1080 - edge, 1920, edge }, { 0, edge, edge, 1080 - 2 * edge },
            { 1920 - edge, edge, edge, 1080 - 2 * edge } };
        XShapeCombineRectangles(painter, border, ShapeBounding, 0, 0, edges, 4, ShapeSet, Unsorted);
        return border;
    }

    // A mapped top-level window filled with one colour (0xRRGGBB), optionally with a title and pid.
    Window window(int x, int y, int width, int height, unsigned long color, const char* title = nullptr, long pid = 0)
    {
        Window root = DefaultRootWindow(painter);
        XSetWindowAttributes attributes {};
        attributes.override_redirect = True;
        attributes.background_pixel = color;
        Window made = XCreateWindow(painter, root, x, y, unsigned(width), unsigned(height), 0, CopyFromParent, InputOutput,
            CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
        if (title) {
            XStoreName(painter, made, title);
        }
        if (pid) {
            Atom netWmPid = XInternAtom(painter, "_NET_WM_PID", False);
            XChangeProperty(painter, made, netWmPid, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
        }
        XMapRaised(painter, made);
        XClearWindow(painter, made);
        XSync(painter, False);
        return made;
    }

    images::SharedImage capture(ContentFilter filter, std::int64_t width, std::int64_t height, bool cursor = false)
    {
        auto task = Task<images::SharedImage>::spawn(mainExecutor(), [this, filter, width, height, cursor] {
            return screen->captureImage(filter, StreamConfiguration { width, height, cursor, false });
        });
        scheduler.runUntilIdle();
        return task.result();
    }

    ShareableContent content()
    {
        auto task = Task<ShareableContent>::spawn(mainExecutor(), [this] { return screen->shareableContent(); });
        scheduler.runUntilIdle();
        return task.result();
    }

    std::uint32_t mainDisplay() { return *screen->screens().front().number; }

    static unsigned long rgb(const images::SharedImage& image, int x, int y)
    {
        const auto* p = &image->pixels[(std::size_t(y) * image->width + x) * 4];
        return (unsigned long)p[0] << 16 | (unsigned long)p[1] << 8 | p[2];
    }

    // Starts openbox on the server and returns once it manages the screen. The painter then hears
    // of the root's property changes and of its children's mapping (the window manager's frames).
    void startWindowManager()
    {
        Window root = DefaultRootWindow(painter);
        XSelectInput(painter, root, PropertyChangeMask | SubstructureNotifyMask);
        // openbox says nothing when it is ready: the shell reports its start, then becomes openbox
        // (same pid, stopped by it). Its start-up command runs once it is about to handle events;
        // a window mapped before then can stay unmanaged, its request waiting in openbox's queue.
        windowManager.emplace(std::vector<std::string> { "sh", "-c",
            "echo started >&3; exec 3>&-; exec env DISPLAY=\"$0\" openbox --sm-disable --startup "
            "'xprop -root -f _ORVEK_TEST_WM_READY 32c -set _ORVEK_TEST_WM_READY 1'",
            server->display() });
        Atom ready = XInternAtom(painter, "_ORVEK_TEST_WM_READY", False);
        ASSERT_TRUE(waitFor([&] { return hasProperty(root, ready); })) << "openbox did not start";
    }

    // A window that the window manager frames, filled with one colour; returns once it is on screen
    // and in the manager's stacking list.
    Window managedWindow(int width, int height, unsigned long color, const char* title, long pid)
    {
        Window root = DefaultRootWindow(painter);
        XSetWindowAttributes attributes {};
        attributes.background_pixel = color;
        attributes.event_mask = StructureNotifyMask;
        Window made = XCreateWindow(painter, root, 0, 0, unsigned(width), unsigned(height), 0, CopyFromParent, InputOutput,
            CopyFromParent, CWBackPixel | CWEventMask, &attributes);
        XStoreName(painter, made, title);
        Atom netWmPid = XInternAtom(painter, "_NET_WM_PID", False);
        XChangeProperty(painter, made, netWmPid, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
        XMapWindow(painter, made);
        Atom stacking = XInternAtom(painter, "_NET_CLIENT_LIST_STACKING", False);
        bool shown = waitFor([&] {
            auto listed = cardinals(root, stacking, XA_WINDOW);
            XWindowAttributes state;
            return std::find(listed.begin(), listed.end(), made) != listed.end() && XGetWindowAttributes(painter, made, &state)
                && state.map_state == IsViewable;
        });
        EXPECT_TRUE(shown) << "the window manager did not show the window";
        return made;
    }

    // Where a window's top-left pixel is on the root.
    std::pair<int, int> origin(Window window)
    {
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(painter, window, DefaultRootWindow(painter), 0, 0, &x, &y, &child);
        return { x, y };
    }

    bool hasProperty(Window window, Atom name)
    {
        int count = 0;
        Atom* names = XListProperties(painter, window, &count);
        bool found = names && std::find(names, names + count, name) != names + count;
        if (names) {
            XFree(names);
        }
        return found;
    }

    std::vector<unsigned long> cardinals(Window window, Atom name, Atom type)
    {
        Atom actual = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::vector<unsigned long> values;
        if (XGetWindowProperty(painter, window, name, 0, 1024, False, type, &actual, &format, &count, &after, &data) == Success
            && data && format == 32) {
            auto* longs = reinterpret_cast<unsigned long*>(data);
            values.assign(longs, longs + count);
        }
        if (data) {
            XFree(data);
        }
        return values;
    }

    // Reads the painter's events until `condition` holds after one of them; false when no event
    // makes it hold within a minute (a window manager that hangs).
    bool waitFor(const std::function<bool()>& condition)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!condition()) {
            if (XPending(painter) == 0) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
                pollfd connection { ConnectionNumber(painter), POLLIN, 0 };
                if (left.count() <= 0 || ::poll(&connection, 1, int(left.count())) <= 0) {
                    return false;
                }
            }
            while (XPending(painter) > 0) {
                XEvent event;
                XNextEvent(painter, &event);
            }
        }
        return true;
    }

    TestScheduler scheduler;
    std::unique_ptr<orvek::testing::XvfbServer> server;
    std::shared_ptr<ScreenCaptureX11> screen;
    Display* painter = nullptr;
    std::optional<orvek::testing::PrivateServer> windowManager;
};

} // namespace

TEST_F(ScreenCaptureX11Test, CapturesTheDrawnPixelsOfTheMonitor)
{
    start(1920, 1080);
    Window made = window(100, 200, 64, 32, 0xFF0000);
    // The right half blue.
    GC gc = XCreateGC(painter, made, 0, nullptr);
    XSetForeground(painter, gc, 0x0000FF);
    XFillRectangle(painter, made, gc, 32, 0, 32, 32);
    XFreeGC(painter, gc);
    XSync(painter, False);

    auto image = capture({ mainDisplay(), ContentFilter::Kind::excludingWindows, {}, {}, {} }, 1920, 1080);
    ASSERT_EQ(image->width, 1920u);
    ASSERT_EQ(image->height, 1080u);
    EXPECT_EQ(rgb(image, 100, 200), 0xFF0000u);
    EXPECT_EQ(rgb(image, 131, 231), 0xFF0000u);
    EXPECT_EQ(rgb(image, 132, 200), 0x0000FFu);
    EXPECT_EQ(rgb(image, 163, 231), 0x0000FFu);
    EXPECT_EQ(rgb(image, 99, 200), 0x000000u) << "black root background (-br)";
    EXPECT_EQ(rgb(image, 164, 232), 0x000000u);
    EXPECT_EQ(image->pixels[3], 255) << "opaque";

    auto listed = content();
    ASSERT_EQ(listed.displays.size(), 1u);
    EXPECT_EQ(listed.displays[0].frame, (ScreenRect { { 0, 0 }, { 1920, 1080 } }));
    auto found = std::find_if(listed.windows.begin(), listed.windows.end(), [&](const auto& w) { return w.windowID == made; });
    ASSERT_NE(found, listed.windows.end());
    EXPECT_EQ(found->frame, (ScreenRect { { 100, 1080 - 232 }, { 64, 32 } })) << "bottom-left global coordinates";
}

TEST_F(ScreenCaptureX11Test, AHeldScreenshotKeepsItsPixelsWhileLaterOnesReuseBuffers)
{
    start(640, 480);
    const ContentFilter filter { mainDisplay(), ContentFilter::Kind::excludingWindows, {}, {}, {} };
    Window made = window(10, 10, 40, 40, 0xFF0000);
    auto held = capture(filter, 640, 480);
    // Later screenshots, each let go at once, as a recording takes them while the movie holds one.
    XSetWindowBackground(painter, made, 0x00FF00);
    XClearWindow(painter, made);
    XSync(painter, False);
    const std::uint8_t* reused = nullptr;
    for (int round = 0; round < 3; ++round) {
        auto later = capture(filter, 640, 480);
        EXPECT_EQ(rgb(later, 20, 20), 0x00FF00u) << "round " << round;
        EXPECT_NE(later->pixels.data(), held->pixels.data()) << "round " << round;
        if (round > 0) {
            EXPECT_EQ(later->pixels.data(), reused) << "the buffer let go is used again, round " << round;
        }
        reused = later->pixels.data();
    }
    EXPECT_EQ(rgb(held, 20, 20), 0xFF0000u) << "the held screenshot is unchanged";
    EXPECT_EQ(rgb(held, 60, 60), 0x000000u);

    // A recording's end lets go of the kept segment and buffers; the next capture makes them
    // again, still through shared memory, and the held screenshot is untouched.
    screen->releaseCaptureBuffers();
    XSetWindowBackground(painter, made, 0x0000FF);
    XClearWindow(painter, made);
    XSync(painter, False);
    auto afterRelease = capture(filter, 640, 480);
    EXPECT_EQ(rgb(afterRelease, 20, 20), 0x0000FFu);
    EXPECT_TRUE(screen->usesSharedMemory());
    EXPECT_EQ(rgb(held, 20, 20), 0xFF0000u);
}

TEST_F(ScreenCaptureX11Test, PointerIsFlippedIntoGlobalCoordinates)
{
    start(1920, 1080);
    XWarpPointer(painter, 0, DefaultRootWindow(painter), 0, 0, 0, 0, 480, 270);
    XSync(painter, False);
    auto pointer = screen->pointerLocation();
    EXPECT_EQ(pointer, (ScreenPoint { 480, 1080 - 270 }));
    // The recorder's fraction: y counts from the top of the display again.
    auto frame = screen->screens().front().frame;
    EXPECT_DOUBLE_EQ((pointer.x - frame.minX()) / frame.size.width, 0.25);
    EXPECT_DOUBLE_EQ(1 - (pointer.y - frame.minY()) / frame.size.height, 0.25);
    EXPECT_FALSE(screen->isMenuBarVisible());
    EXPECT_EQ(screen->screens().front().visibleFrame, frame) << "no window manager, no work area";

    // A window manager sets the work area later, then switches to a desktop with another one.
    Window root = DefaultRootWindow(painter);
    auto setCardinals = [&](const char* name, std::vector<long> values) {
        XChangeProperty(painter, root, XInternAtom(painter, name, False), XA_CARDINAL, 32, PropModeReplace,
            reinterpret_cast<unsigned char*>(values.data()), int(values.size()));
        XSync(painter, False);
    };
    setCardinals("_NET_WORKAREA", { 0, 30, 1920, 1050, 0, 0, 1900, 1080 });
    EXPECT_EQ(screen->screens().front().visibleFrame, (ScreenRect { { 0, 0 }, { 1920, 1050 } })) << "desktop 0";
    setCardinals("_NET_CURRENT_DESKTOP", { 1 });
    EXPECT_EQ(screen->screens().front().visibleFrame, (ScreenRect { { 0, 0 }, { 1900, 1080 } })) << "desktop 1";
    XDeleteProperty(painter, root, XInternAtom(painter, "_NET_WORKAREA", False));
    XSync(painter, False);
    EXPECT_EQ(screen->screens().front().visibleFrame, frame) << "the work area removed";
}

TEST_F(ScreenCaptureX11Test, TwoMonitorsGiveTwoScreensWithTheirFrames)
{
    start(1920, 1080);
    Window root = DefaultRootWindow(painter);
    auto add = [&](const char* name, int x, bool primary) {
        XRRMonitorInfo monitor {};
        monitor.name = XInternAtom(painter, name, False);
        monitor.primary = primary;
        monitor.x = x;
        monitor.width = 960;
        monitor.height = 1080;
        monitor.mwidth = 250;
        monitor.mheight = 280;
        XRRSetMonitor(painter, root, &monitor);
    };
    add("RIGHT", 960, false);
    add("LEFT", 0, true);
    XSync(painter, False);

    auto screens = screen->screens();
    Atom left = XInternAtom(painter, "LEFT", False);
    Atom right = XInternAtom(painter, "RIGHT", False);
    ASSERT_GE(screens.size(), 2u);
    EXPECT_EQ(screens[0].number, std::uint32_t(left)) << "the primary monitor first";
    auto second = std::find_if(screens.begin(), screens.end(), [&](const auto& s) { return s.number == std::uint32_t(right); });
    ASSERT_NE(second, screens.end());
    EXPECT_EQ(screens[0].frame, (ScreenRect { { 0, 0 }, { 960, 1080 } }));
    EXPECT_EQ(second->frame, (ScreenRect { { 960, 0 }, { 960, 1080 } }));

    window(1000, 10, 20, 20, 0x00FF00);
    auto image = capture({ std::uint32_t(right), ContentFilter::Kind::excludingWindows, {}, {}, {} }, 960, 1080);
    EXPECT_EQ(rgb(image, 40, 10), 0x00FF00u) << "the monitor's own pixels";

    // A monitor set later sends no event: a capture finds it at once, the screen list within its
    // bound of answers from the monitors as last read.
    add("EXTRA", 0, false);
    XSync(painter, False);
    const auto extra = std::uint32_t(XInternAtom(painter, "EXTRA", False));
    auto hasExtra = [&] {
        auto now = screen->screens();
        return std::any_of(now.begin(), now.end(), [&](const auto& s) { return s.number == extra; });
    };
    int answers = 1;
    while (!hasExtra() && answers <= ScreenCaptureX11::monitorReuseLimit + 1) {
        ++answers;
    }
    EXPECT_LE(answers, ScreenCaptureX11::monitorReuseLimit + 1) << "the new monitor is listed in time";
    XRRDeleteMonitor(painter, root, extra);
    XSync(painter, False);
    EXPECT_THROW(capture({ extra, ContentFilter::Kind::excludingWindows, {}, {}, {} }, 960, 1080), ScreenCaptureError)
        << "a capture reads the monitors anew";
}

TEST_F(ScreenCaptureX11Test, ExcludedWindowIsPaintedOverFromWhatLiesBelow)
{
    start(1920, 1080);
    window(100, 100, 200, 200, 0x00FF00, "Editor", 500);
    Window border = window(200, 200, 200, 200, 0xFF00FF, "Orvek Recording Border", 600);

    auto kept = capture({ mainDisplay(), ContentFilter::Kind::excludingWindows, {}, {}, {} }, 1920, 1080);
    EXPECT_EQ(rgb(kept, 250, 250), 0xFF00FFu);

    auto image = capture({ mainDisplay(), ContentFilter::Kind::excludingWindows, {}, {}, { std::uint32_t(border) } }, 1920, 1080);
    EXPECT_EQ(rgb(image, 250, 250), 0x00FF00u) << "the window under it";
    EXPECT_EQ(rgb(image, 350, 350), 0x000000u) << "the background where nothing lies under it";
    EXPECT_EQ(rgb(image, 150, 150), 0x00FF00u);

    ContentFilter byApplication { mainDisplay(), ContentFilter::Kind::excludingApplications, { 600 }, {}, {} };
    EXPECT_EQ(rgb(capture(byApplication, 1920, 1080), 250, 250), 0x00FF00u);
    auto listed = content();
    auto found = std::find_if(listed.windows.begin(), listed.windows.end(), [&](const auto& w) { return w.windowID == border; });
    ASSERT_NE(found, listed.windows.end());
    EXPECT_EQ(found->title, "Orvek Recording Border");
    EXPECT_EQ(found->owningProcessID, 600);
}

// The recording border is as large as the display but draws only a frame: shaped to its edges, it
// covers only them, and leaving it out repaints only them. The desktop's plain colour (a root
// background without a pixmap) stays everywhere else.
TEST_F(ScreenCaptureX11Test, AShapedWindowIsLeftOutOnlyWhereItsShapeCovers)
{
    start(1920, 1080);
    plainDesktop(0x336699);
    window(0, 0, 200, 200, 0x00FF00, "Editor", 500);
    Window border = recordingBorder();
    XSync(painter, False);

    auto kept = capture({ mainDisplay(), ContentFilter::Kind::excludingWindows, {}, {}, {} }, 1920, 1080);
    EXPECT_EQ(rgb(kept, 4, 100), 0xFF00FFu) << "the border's edge";
    EXPECT_EQ(rgb(kept, 100, 100), 0x00FF00u) << "inside the frame, what lies under it shows";
    EXPECT_EQ(rgb(kept, 960, 540), 0x336699u);

    auto image = capture({ mainDisplay(), ContentFilter::Kind::excludingWindows, {}, {}, { std::uint32_t(border) } }, 1920, 1080);
    EXPECT_EQ(rgb(image, 4, 100), 0x00FF00u) << "the window under the edge";
    EXPECT_EQ(rgb(image, 100, 100), 0x00FF00u);
    EXPECT_EQ(rgb(image, 960, 540), 0x336699u) << "the desktop's colour is not painted over";
    EXPECT_EQ(rgb(image, 1900, 1000), 0x336699u);
    EXPECT_NE(rgb(image, 960, 4), 0xFF00FFu) << "the edge over the desktop is left out too";
}

// During a recording our windows are the display-sized border (shaped to its edges) and a panel.
// Left out, they leave the desktop's plain colour (a root background without a pixmap, which no
// request reads) under them and another program's pixels where that program lies below; a root
// pixmap, where one is set, is painted as it is, pattern and all.
TEST_F(ScreenCaptureX11Test, LeftOutWindowsShowTheDesktopBackgroundBelowThem)
{
    start(1920, 1080);
    const Window root = plainDesktop(0x3A6EA5);
    window(100, 100, 300, 200, 0x00FF00, "Editor", 500);
    Window border = recordingBorder();
    Window panel = window(300, 150, 400, 300, 0xFFFF00, "Orvek HUD", 600);
    const ContentFilter leavingOut { mainDisplay(), ContentFilter::Kind::excludingWindows, {}, {},
        { std::uint32_t(border), std::uint32_t(panel) } };

    auto image = capture(leavingOut, 1920, 1080);
    EXPECT_EQ(rgb(image, 350, 200), 0x00FF00u) << "the program's window under the panel";
    EXPECT_EQ(rgb(image, 500, 400), 0x3A6EA5u) << "the desktop's colour under the panel";
    EXPECT_EQ(rgb(image, 690, 160), 0x3A6EA5u);
    EXPECT_EQ(rgb(image, 150, 150), 0x00FF00u) << "the program's window beside the panel";
    EXPECT_EQ(rgb(image, 960, 4), 0x3A6EA5u) << "the desktop's colour under the border's edge";
    EXPECT_EQ(rgb(image, 200, 4), 0x3A6EA5u);

    // A root pixmap in two colours, left and right of x = 500, the root drawn from it.
    Pixmap pixmap = XCreatePixmap(painter, root, 1920, 1080, unsigned(DefaultDepth(painter, DefaultScreen(painter))));
    GC gc = XCreateGC(painter, pixmap, 0, nullptr);
    XSetForeground(painter, gc, 0x884422);
    XFillRectangle(painter, pixmap, gc, 0, 0, 500, 1080);
    XSetForeground(painter, gc, 0x224488);
    XFillRectangle(painter, pixmap, gc, 500, 0, 1420, 1080);
    XFreeGC(painter, gc);
    Atom rootPixmap = XInternAtom(painter, "_XROOTPMAP_ID", False);
    XChangeProperty(painter, root, rootPixmap, XA_PIXMAP, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&pixmap), 1);
    XSetWindowBackgroundPixmap(painter, root, pixmap);
    XClearWindow(painter, root);
    XSync(painter, False);

    auto patterned = capture(leavingOut, 1920, 1080);
    EXPECT_EQ(rgb(patterned, 450, 400), 0x884422u) << "the root pixmap under the panel";
    EXPECT_EQ(rgb(patterned, 550, 400), 0x224488u);
    EXPECT_EQ(rgb(patterned, 350, 200), 0x00FF00u);
    EXPECT_EQ(rgb(patterned, 960, 4), 0x224488u);
    XFreePixmap(painter, pixmap);
}

// Our panels are override-redirect popups, which a window manager does not list among its clients:
// they are still windows of the capture, in their place in the stacking order, and left out.
TEST_F(ScreenCaptureX11Test, OwnPopupIsLeftOutUnderAWindowManager)
{
    start(1920, 1080);
    ASSERT_NO_FATAL_FAILURE(startWindowManager());
    Window editor = managedWindow(400, 300, 0x00FF00, "Editor", 500);
    auto [x, y] = origin(editor);
    // Another program's unmanaged window below everything, our panel over the editor's right edge,
    // another program's tooltip over the panel's corner.
    Window backdrop = window(x + 250, y + 50, 300, 300, 0x0000FF, "Backdrop", 900);
    XLowerWindow(painter, backdrop);
    const long self = ::getpid();
    Window panel = window(x + 300, y + 100, 200, 150, 0xFF00FF, "Recording", self);
    Window tooltip = window(x + 450, y + 200, 100, 100, 0xFFFF00, "Tooltip", 700);

    auto kept = capture({ mainDisplay(), ContentFilter::Kind::excludingWindows, {}, {}, {} }, 1920, 1080);
    ASSERT_EQ(rgb(kept, x + 350, y + 150), 0xFF00FFu) << "the panel is on screen";
    ASSERT_EQ(rgb(kept, x + 260, y + 150), 0x00FF00u) << "the editor is above the backdrop";

    auto image = capture({ mainDisplay(), ContentFilter::Kind::excludingApplications, { std::int32_t(self) }, {}, {} }, 1920, 1080);
    EXPECT_EQ(rgb(image, x + 350, y + 150), 0x00FF00u) << "the managed window under the panel, above the backdrop";
    EXPECT_EQ(rgb(image, x + 450, y + 150), 0x0000FFu) << "the backdrop beside the managed window";
    EXPECT_EQ(rgb(image, x + 475, y + 225), 0xFFFF00u) << "the tooltip above the panel stays";
    EXPECT_EQ(rgb(image, x + 100, y + 100), 0x00FF00u);

    auto listed = content();
    auto place = [&](Window window) {
        auto found = std::find_if(listed.windows.begin(), listed.windows.end(), [&](const auto& w) { return w.windowID == window; });
        return found == listed.windows.end() ? -1 : int(found - listed.windows.begin());
    };
    EXPECT_GE(place(backdrop), 0);
    EXPECT_GT(place(editor), place(backdrop)) << "bottom to top";
    EXPECT_GT(place(panel), place(editor));
    EXPECT_GT(place(tooltip), place(panel));
    ASSERT_GE(place(panel), 0);
    EXPECT_EQ(listed.windows[std::size_t(place(panel))].owningProcessID, self);
    EXPECT_EQ(listed.windows[std::size_t(place(panel))].title, "Recording");
}

TEST_F(ScreenCaptureX11Test, WindowListIsFrontFirstWithoutDesktopWindows)
{
    start(1920, 1080);
    Window back = window(100, 100, 300, 200, 0x00FF00, "Back", 700);
    Window desktop = window(0, 0, 1920, 1080, 0x000080, "Desktop", 701);
    Atom type = XInternAtom(painter, "_NET_WM_WINDOW_TYPE", False);
    Atom desktopType = XInternAtom(painter, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
    XChangeProperty(painter, desktop, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&desktopType), 1);
    XLowerWindow(painter, desktop);
    Window front = window(150, 120, 40, 30, 0xFF0000, "Front", 702);

    auto list = screen->onScreenWindows();
    ASSERT_TRUE(list);
    std::vector<std::uint32_t> order;
    for (const auto& listed : *list) {
        order.push_back(listed.windowID);
        EXPECT_EQ(listed.layer, 0);
    }
    EXPECT_EQ(order, (std::vector<std::uint32_t> { std::uint32_t(front), std::uint32_t(back) }));
    // Flipped back into the window list's top-left coordinates, the frame is the X11 rectangle.
    EXPECT_EQ(topLeftRect(list->back().frame, 1080), (ScreenRect { { 100, 100 }, { 300, 200 } }));
}

TEST_F(ScreenCaptureX11Test, LargeScreenIsReducedToTheConfiguredSize)
{
    start(5120, 2880);
    window(0, 0, 2560, 2880, 0xFFFFFF);
    auto image = capture({ mainDisplay(), ContentFilter::Kind::excludingWindows, {}, {}, {} }, 3840, 2160);
    ASSERT_EQ(image->width, 3840u);
    ASSERT_EQ(image->height, 2160u);
    EXPECT_EQ(rgb(image, 100, 100), 0xFFFFFFu);
    EXPECT_EQ(rgb(image, 3000, 100), 0x000000u);
}

TEST(ScreenCaptureX11OpenTest, MissingDisplayIsUnavailable)
{
    try {
        (void)ScreenCaptureX11::create(":65000");
        ADD_FAILURE() << "expected ScreenCaptureError";
    } catch (const ScreenCaptureError& error) {
        EXPECT_EQ(error.kind, ScreenCaptureError::Kind::unavailable);
    }
}
