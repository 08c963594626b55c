#pragma once

// What a user sees on a test's private X server, read from outside the program under test: the
// screen's pixels as the server shows them (with a compositor, what it composed), and a plain
// window of one colour standing for another program (the server paints it from its background
// pixel, so it never waits for a client to draw it).

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <array>
#include <cstdint>
#include <cstdlib>

namespace orvek::testing {

using ScreenColor = std::array<int, 3>;

// Whether two colours differ by at most `tolerance` in every channel.
inline bool closeColors(const ScreenColor& a, const ScreenColor& b, int tolerance)
{
    for (std::size_t i = 0; i < 3; ++i) {
        if (std::abs(a[i] - b[i]) > tolerance)
            return false;
    }
    return true;
}

// A rectangle of the screen's pixels, read in one request.
class ScreenPixels {
public:
    ScreenPixels(Display* display, int x, int y, unsigned width, unsigned height)
        : m_image(XGetImage(display, DefaultRootWindow(display), x, y, width, height, AllPlanes, ZPixmap))
    {
    }
    ~ScreenPixels()
    {
        if (m_image)
            XDestroyImage(m_image);
    }
    ScreenPixels(const ScreenPixels&) = delete;
    ScreenPixels& operator=(const ScreenPixels&) = delete;

    bool valid() const { return m_image != nullptr; }
    // The pixel at (x, y) of the rectangle (24-bit TrueColor: red, green, blue).
    ScreenColor at(int x, int y) const
    {
        const unsigned long pixel = XGetPixel(m_image, x, y);
        return { int((pixel >> 16) & 0xFF), int((pixel >> 8) & 0xFF), int(pixel & 0xFF) };
    }

private:
    XImage* m_image;
};

inline ScreenColor screenPixel(Display* display, int x, int y)
{
    ScreenPixels pixels(display, x, y, 1, 1);
    return pixels.valid() ? pixels.at(0, 0) : ScreenColor { -1, -1, -1 };
}

// The top-level window a click at (x, y) of the screen would reach, as the server finds it (the
// windows' shapes counted: a window cut to what it draws takes a click only where it drew).
inline Window topWindowAt(Display* display, int x, int y)
{
    const Window root = DefaultRootWindow(display);
    Window child = 0;
    int atX = 0, atY = 0;
    return XTranslateCoordinates(display, root, root, x, y, &atX, &atY, &child) ? child : 0;
}

// A mapped top-level window of one colour at a place of the screen, destroyed with the object.
class PaintedWindow {
public:
    PaintedWindow(Display* display, int x, int y, unsigned width, unsigned height, ScreenColor color)
        : m_display(display)
    {
        const unsigned long pixel = (unsigned long)(color[0]) << 16 | (unsigned long)(color[1]) << 8 | (unsigned long)(color[2]);
        m_window = XCreateSimpleWindow(display, DefaultRootWindow(display), x, y, width, height, 0, 0, pixel);
        XMapWindow(display, m_window);
        XSync(display, False);
    }
    ~PaintedWindow()
    {
        XDestroyWindow(m_display, m_window);
        XSync(m_display, False);
    }
    PaintedWindow(const PaintedWindow&) = delete;
    PaintedWindow& operator=(const PaintedWindow&) = delete;

    Window window() const { return m_window; }

private:
    Display* m_display;
    Window m_window = 0;
};

} // namespace orvek::testing
