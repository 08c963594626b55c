#pragma once

// What a user's desktop adds to the test machine's bare X server, and how a user meets it: a
// window manager (openbox) and a system tray (trayer), both started for the test and stopped by
// their pids; and a separate X client that looks at the screen's pixels, moves and clicks the
// pointer and types keys through XTest.
//
// Screen regions are found by colour: a region is a 4-connected set of pixels that pass a test,
// and a filled region covers most of its bounding box (a button's face, a list row, a frame's
// picture), unlike an outline or scattered text.
//
// Other clients' windows (menus, alerts, tooltips, the tray's icons) come and go while the desktop
// walks or queries them; a request about a window that is gone fails with BadWindow, which Xlib's
// default handler answers by ending the process. Every such request goes through check(), under
// the project's X error trap, and a window that vanished is skipped.

#include "TestSupport/PrivateServer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// After the other headers: it brings Xlib's macros.
#include "Platform/X11/XErrorTrap.h"

namespace orvek::testing {

// A program of the desktop that says nothing when it is ready: started through a shell that
// reports at once, then checked on the X server.
inline std::vector<std::string> desktopProgram(const std::string& display, const std::string& command)
{
    return { "sh", "-c", "echo started >&3; exec 3>&-; exec env DISPLAY=\"$0\" " + command, display };
}

struct ScreenBox {
    int left = 0, top = 0, right = 0, bottom = 0; // right and bottom exclusive
    long pixels = 0;

    int width() const { return right - left; }
    int height() const { return bottom - top; }
    int centreX() const { return (left + right) / 2; }
    int centreY() const { return (top + bottom) / 2; }
    bool filled() const { return pixels * 10 >= 6L * width() * height(); }
    bool operator==(const ScreenBox& other) const
    {
        return left == other.left && top == other.top && right == other.right && bottom == other.bottom;
    }
};

struct Rgb {
    int red, green, blue;
};

class ScreenPicture {
public:
    ScreenPicture(int width, int height, std::vector<std::uint32_t> pixels)
        : m_width(width)
        , m_height(height)
        , m_pixels(std::move(pixels))
    {
    }
    int width() const { return m_width; }
    int height() const { return m_height; }
    Rgb at(int x, int y) const
    {
        auto value = m_pixels[std::size_t(y) * std::size_t(m_width) + std::size_t(x)];
        return { int((value >> 16) & 0xff), int((value >> 8) & 0xff), int(value & 0xff) };
    }

    // The regions of pixels that pass `test`, with at least `minimum` pixels each.
    std::vector<ScreenBox> regions(const std::function<bool(Rgb)>& test, long minimum) const
    {
        std::vector<std::uint8_t> seen(m_pixels.size(), 0);
        std::vector<ScreenBox> found;
        std::vector<std::pair<int, int>> stack;
        for (int y = 0; y < m_height; ++y) {
            for (int x = 0; x < m_width; ++x) {
                auto index = std::size_t(y) * std::size_t(m_width) + std::size_t(x);
                if (seen[index] || !test(at(x, y)))
                    continue;
                ScreenBox box { x, y, x + 1, y + 1, 0 };
                seen[index] = 1;
                stack.push_back({ x, y });
                while (!stack.empty()) {
                    auto [px, py] = stack.back();
                    stack.pop_back();
                    ++box.pixels;
                    box.left = std::min(box.left, px);
                    box.top = std::min(box.top, py);
                    box.right = std::max(box.right, px + 1);
                    box.bottom = std::max(box.bottom, py + 1);
                    const std::pair<int, int> next[] { { px + 1, py }, { px - 1, py }, { px, py + 1 }, { px, py - 1 } };
                    for (auto [nx, ny] : next) {
                        if (nx < 0 || ny < 0 || nx >= m_width || ny >= m_height)
                            continue;
                        auto other = std::size_t(ny) * std::size_t(m_width) + std::size_t(nx);
                        if (!seen[other] && test(at(nx, ny))) {
                            seen[other] = 1;
                            stack.push_back({ nx, ny });
                        }
                    }
                }
                if (box.pixels >= minimum)
                    found.push_back(box);
            }
        }
        return found;
    }

    // The topmost region (then leftmost), if any; only filled ones with `filled`.
    std::optional<ScreenBox> first(const std::function<bool(Rgb)>& test, long minimum, bool filled) const
    {
        std::optional<ScreenBox> found;
        for (const auto& box : regions(test, minimum))
            if ((box.filled() || !filled) && (!found || box.top < found->top || (box.top == found->top && box.left < found->left)))
                found = box;
        return found;
    }
    std::optional<ScreenBox> firstFilled(const std::function<bool(Rgb)>& test, long minimum) const
    {
        return first(test, minimum, true);
    }

private:
    int m_width;
    int m_height;
    std::vector<std::uint32_t> m_pixels;
};

inline std::function<bool(Rgb)> exactly(std::uint32_t colour)
{
    return [colour](Rgb pixel) {
        return pixel.red == int(colour >> 16) && pixel.green == int((colour >> 8) & 0xff) && pixel.blue == int(colour & 0xff);
    };
}

// Within `tolerance` in each channel (a picture that went through JPEG).
inline std::function<bool(Rgb)> near(std::uint32_t colour, int tolerance)
{
    return [colour, tolerance](Rgb pixel) {
        return std::abs(pixel.red - int(colour >> 16)) <= tolerance && std::abs(pixel.green - int((colour >> 8) & 0xff)) <= tolerance
            && std::abs(pixel.blue - int(colour & 0xff)) <= tolerance;
    };
}

class UserDesktop {
public:
    explicit UserDesktop(const std::string& display)
        : m_connection((platform::installXErrorHandler(), XOpenDisplay(display.c_str())))
    {
        if (!m_connection)
            throw std::runtime_error("cannot open the display " + display);
        m_windowManager.emplace(desktopProgram(display, "openbox"));
        if (!waitFor([&] { return hasWindowManager(); }, std::chrono::seconds(60)))
            throw std::runtime_error("openbox did not start");
        m_tray.emplace(desktopProgram(display,
            "trayer --edge bottom --align right --widthtype request --height 28 --SetDockType true "
            "--transparent false --tint 0x333333"));
        if (!waitFor([&] { return hasTray(); }, std::chrono::seconds(60)))
            throw std::runtime_error("trayer did not start");
    }
    ~UserDesktop()
    {
        m_tray.reset();
        m_windowManager.reset();
        XCloseDisplay(m_connection);
    }
    UserDesktop(const UserDesktop&) = delete;
    UserDesktop& operator=(const UserDesktop&) = delete;

    // Asks `condition` twice a second until it holds; whether it did within `limit`.
    static bool waitFor(const std::function<bool()>& condition, std::chrono::seconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (condition())
                return true;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    }

    ScreenPicture picture()
    {
        const Window root = DefaultRootWindow(m_connection);
        XWindowAttributes attributes {};
        XGetWindowAttributes(m_connection, root, &attributes);
        XImage* image = XGetImage(m_connection, root, 0, 0, unsigned(attributes.width), unsigned(attributes.height), AllPlanes, ZPixmap);
        if (!image)
            throw std::runtime_error("cannot read the screen");
        std::vector<std::uint32_t> pixels(std::size_t(attributes.width) * std::size_t(attributes.height));
        for (int y = 0; y < attributes.height; ++y)
            for (int x = 0; x < attributes.width; ++x)
                pixels[std::size_t(y) * std::size_t(attributes.width) + std::size_t(x)] = std::uint32_t(XGetPixel(image, x, y)) & 0xffffff;
        XDestroyImage(image);
        return { attributes.width, attributes.height, std::move(pixels) };
    }

    // Waits for a region of pixels passing `test` that `accept` takes: the topmost filled one, or
    // any with `filled` false (a picture with something drawn over it).
    std::optional<ScreenBox> waitForRegion(const std::function<bool(Rgb)>& test, long minimum, std::chrono::seconds limit,
        const std::function<bool(const ScreenBox&)>& accept = [](const ScreenBox&) { return true; }, bool filled = true)
    {
        std::optional<ScreenBox> found;
        waitFor(
            [&] {
                auto now = picture();
                if (filled) {
                    auto box = now.firstFilled(test, minimum);
                    if (box && accept(*box))
                        found = box;
                } else {
                    for (const auto& box : now.regions(test, minimum))
                        if (!found && accept(box))
                            found = box;
                }
                return found.has_value();
            },
            limit);
        return found;
    }

    // The pointer rests there, then the left button goes down and up.
    void click(int x, int y)
    {
        XTestFakeMotionEvent(m_connection, -1, x, y, CurrentTime);
        XSync(m_connection, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        XTestFakeButtonEvent(m_connection, 1, True, CurrentTime);
        XTestFakeButtonEvent(m_connection, 1, False, CurrentTime);
        XSync(m_connection, False);
    }
    void click(const ScreenBox& box) { click(box.centreX(), box.centreY()); }

    // The left button pressed at one point, moved in small steps to another, released there.
    void drag(int fromX, int fromY, int toX, int toY)
    {
        XTestFakeMotionEvent(m_connection, -1, fromX, fromY, CurrentTime);
        XTestFakeButtonEvent(m_connection, 1, True, CurrentTime);
        XSync(m_connection, False);
        constexpr int steps = 20;
        for (int step = 1; step <= steps; ++step) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            XTestFakeMotionEvent(m_connection, -1, fromX + (toX - fromX) * step / steps, fromY + (toY - fromY) * step / steps, CurrentTime);
            XSync(m_connection, False);
        }
        XTestFakeButtonEvent(m_connection, 1, False, CurrentTime);
        XSync(m_connection, False);
    }

    // Presses one key and releases it after `held`.
    void tap(KeySym key, std::chrono::milliseconds held)
    {
        XTestFakeKeyEvent(m_connection, XKeysymToKeycode(m_connection, key), True, CurrentTime);
        XSync(m_connection, False);
        std::this_thread::sleep_for(held);
        XTestFakeKeyEvent(m_connection, XKeysymToKeycode(m_connection, key), False, CurrentTime);
        XSync(m_connection, False);
    }

    // Two taps of `key` as a hand makes them (each held 60 ms, 100 ms apart), spaced by the server
    // (XTest's delays), so that a busy test process cannot stretch them.
    void doubleTap(KeySym key)
    {
        const auto keycode = XKeysymToKeycode(m_connection, key);
        XTestFakeKeyEvent(m_connection, keycode, True, CurrentTime);
        XTestFakeKeyEvent(m_connection, keycode, False, 60);
        XTestFakeKeyEvent(m_connection, keycode, True, 100);
        XTestFakeKeyEvent(m_connection, keycode, False, 60);
        XSync(m_connection, False);
    }

    // Presses the keys in order and releases them in reverse, as a chord.
    void chord(const std::vector<KeySym>& keys)
    {
        for (auto key : keys)
            XTestFakeKeyEvent(m_connection, XKeysymToKeycode(m_connection, key), True, CurrentTime);
        for (auto key = keys.rbegin(); key != keys.rend(); ++key)
            XTestFakeKeyEvent(m_connection, XKeysymToKeycode(m_connection, *key), False, CurrentTime);
        XSync(m_connection, False);
    }

    // Types `text` (letters, digits, spaces and dashes) key by key into the focused window.
    void type(const std::string& text)
    {
        for (char c : text) {
            const std::string name = c == ' ' ? "space" : c == '-' ? "minus" : std::string(1, c);
            tap(XStringToKeysym(name.c_str()), std::chrono::milliseconds(40));
        }
    }

    // The mapped top-level windows titled `title`, their client areas in screen coordinates.
    std::vector<ScreenBox> windowsTitled(const std::string& title)
    {
        std::vector<ScreenBox> found;
        forEachClient([&](Window window) {
            std::string name;
            std::optional<ScreenBox> box;
            if (check([&] {
                    char* text = nullptr;
                    if (XFetchName(m_connection, window, &text) && text) {
                        name = text;
                        XFree(text);
                    }
                    box = viewableBox(window);
                })
                && name == title && box)
                found.push_back(*box);
        });
        return found;
    }

    // The icons the tray holds (the embedded windows, which carry _XEMBED_INFO), in screen
    // coordinates.
    std::vector<ScreenBox> trayIcons()
    {
        std::vector<ScreenBox> icons;
        const Atom embedded = XInternAtom(m_connection, "_XEMBED_INFO", False);
        std::vector<Window> pending { DefaultRootWindow(m_connection) };
        while (!pending.empty()) {
            Window window = pending.back();
            pending.pop_back();
            std::vector<Window> below;
            bool isIcon = false;
            std::optional<ScreenBox> box;
            if (!check([&] {
                    below = children(window);
                    int properties = 0;
                    Atom* names = XListProperties(m_connection, window, &properties);
                    isIcon = names && std::find(names, names + properties, embedded) != names + properties;
                    if (names)
                        XFree(names);
                    if (isIcon)
                        box = viewableBox(window);
                }))
                continue; // gone while it was looked at, with everything it held
            pending.insert(pending.end(), below.begin(), below.end());
            if (isIcon && box)
                icons.push_back(*box);
        }
        return icons;
    }

    // The open pop-up menus: mapped windows right under the root whose window type says so (a
    // tooltip, which also opens over the tray when the pointer rests on an icon, is not one).
    std::vector<ScreenBox> openMenus()
    {
        std::vector<ScreenBox> menus;
        const Atom typeProperty = XInternAtom(m_connection, "_NET_WM_WINDOW_TYPE", False);
        const Atom popupMenu = XInternAtom(m_connection, "_NET_WM_WINDOW_TYPE_POPUP_MENU", False);
        const Atom dropdownMenu = XInternAtom(m_connection, "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", False);
        std::vector<Window> top;
        if (!check([&] { top = children(DefaultRootWindow(m_connection)); }))
            return menus;
        for (Window window : top) {
            std::optional<ScreenBox> box;
            bool isMenu = false;
            if (!check([&] {
                    box = viewableBox(window);
                    if (!box)
                        return;
                    Atom type = 0;
                    int format = 0;
                    unsigned long count = 0, after = 0;
                    unsigned char* data = nullptr;
                    if (XGetWindowProperty(m_connection, window, typeProperty, 0, 16, False, XA_ATOM, &type, &format, &count,
                            &after, &data)
                            == Success
                        && data && format == 32) {
                        const auto* atoms = reinterpret_cast<const Atom*>(data);
                        isMenu = std::find(atoms, atoms + count, popupMenu) != atoms + count
                            || std::find(atoms, atoms + count, dropdownMenu) != atoms + count;
                    }
                    if (data)
                        XFree(data);
                }))
                continue;
            if (isMenu && box)
                menus.push_back(*box);
        }
        return menus;
    }

private:
    bool hasWindowManager()
    {
        Atom check = XInternAtom(m_connection, "_NET_SUPPORTING_WM_CHECK", False);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        bool found = XGetWindowProperty(m_connection, DefaultRootWindow(m_connection), check, 0, 1, False, XA_WINDOW, &type,
                         &format, &count, &after, &data)
                == Success
            && count == 1;
        if (data)
            XFree(data);
        return found;
    }
    bool hasTray()
    {
        return XGetSelectionOwner(m_connection, XInternAtom(m_connection, "_NET_SYSTEM_TRAY_S0", False)) != 0;
    }
    void forEachClient(const std::function<void(Window)>& visit)
    {
        Atom list = XInternAtom(m_connection, "_NET_CLIENT_LIST", False);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(m_connection, DefaultRootWindow(m_connection), list, 0, 1024, False, XA_WINDOW, &type, &format,
                &count, &after, &data)
                != Success
            || !data)
            return;
        std::vector<Window> windows;
        if (format == 32)
            windows.assign(reinterpret_cast<Window*>(data), reinterpret_cast<Window*>(data) + count);
        XFree(data);
        for (auto window : windows)
            visit(window);
    }

    // Runs the requests of `requests` under an X error trap; whether none of them failed (a
    // window it asked about may have gone meanwhile).
    bool check(const std::function<void()>& requests)
    {
        platform::XErrorTrap trap(m_connection);
        requests();
        return !trap.failed();
    }

    // The direct children of `window`, bottom to top.
    std::vector<Window> children(Window window)
    {
        Window root = 0, parent = 0, *list = nullptr;
        unsigned count = 0;
        std::vector<Window> found;
        if (XQueryTree(m_connection, window, &root, &parent, &list, &count) && list)
            found.assign(list, list + count);
        if (list)
            XFree(list);
        return found;
    }

    // Where `window` lies on the screen while it is viewable.
    std::optional<ScreenBox> viewableBox(Window window)
    {
        XWindowAttributes attributes {};
        Window child = 0;
        int x = 0, y = 0;
        if (XGetWindowAttributes(m_connection, window, &attributes) && attributes.map_state == IsViewable
            && XTranslateCoordinates(m_connection, window, DefaultRootWindow(m_connection), 0, 0, &x, &y, &child))
            return ScreenBox { x, y, x + attributes.width, y + attributes.height, 0 };
        return std::nullopt;
    }

    Display* m_connection;
    std::optional<PrivateServer> m_windowManager;
    std::optional<PrivateServer> m_tray;
};

} // namespace orvek::testing
