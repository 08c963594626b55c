#pragma once

// What the input back-end tests need beside their own server: a second client that plays the
// user through XTest (keys by keysym, pointer moves and clicks), and a run of the real main loop
// until the back end under test has delivered what the test waits for.
//
// runMainLoopUntilStopped() runs MainLoop::shared() until a handler of the test calls
// MainLoop::shared().stop() (a handler that saw the test's last, marking event), or until a
// failure deadline passes; it answers whether a handler stopped it. The deadline is no wait the
// test relies on: events are ordered on the connection, so seeing the marker means every event
// played before it has arrived.

#include "Platform/Async/MainLoop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

extern char** environ;

namespace orvek::testing {

inline bool runMainLoopUntilStopped(std::chrono::seconds limit = std::chrono::seconds(20))
{
    auto& loop = platform::MainLoop::shared();
    bool timedOut = false;
    auto deadline = loop.scheduleOnce(limit, [&timedOut, &loop] {
        timedOut = true;
        loop.stop();
    });
    loop.run();
    return !timedOut;
}

// Runs MainLoop::shared() until `condition` holds (checked every 10 ms) or the failure deadline
// passes; answers whether it holds.
inline bool runMainLoopUntil(const std::function<bool()>& condition, std::chrono::seconds limit)
{
    auto& loop = platform::MainLoop::shared();
    auto check = loop.scheduleRepeating(std::chrono::milliseconds(10), [&] {
        if (condition())
            loop.stop();
    });
    return runMainLoopUntilStopped(limit) && condition();
}

class X11InputDriver {
public:
    explicit X11InputDriver(const std::string& display)
        : m_display(display)
        , m_connection(XOpenDisplay(display.c_str()))
    {
    }
    ~X11InputDriver()
    {
        if (m_connection)
            XCloseDisplay(m_connection);
    }
    X11InputDriver(const X11InputDriver&) = delete;
    X11InputDriver& operator=(const X11InputDriver&) = delete;

    Display* connection() const { return m_connection; }

    unsigned keycode(KeySym keysym) const { return XKeysymToKeycode(m_connection, keysym); }

    void press(KeySym keysym) { key(keysym, true); }
    void release(KeySym keysym) { key(keysym, false); }
    void tap(KeySym keysym)
    {
        press(keysym);
        release(keysym);
    }
    // Presses the keys in order, then releases them in reverse.
    void chord(const std::vector<KeySym>& keysyms)
    {
        for (auto keysym : keysyms)
            press(keysym);
        for (auto keysym = keysyms.rbegin(); keysym != keysyms.rend(); ++keysym)
            release(*keysym);
    }

    void click(int x, int y, unsigned button)
    {
        XTestFakeMotionEvent(m_connection, -1, x, y, CurrentTime);
        XTestFakeButtonEvent(m_connection, button, True, CurrentTime);
        XTestFakeButtonEvent(m_connection, button, False, CurrentTime);
        XSync(m_connection, False);
    }

    // The pointer's moves and one button's press and release, each sent at once, for a drag that
    // the test looks at while the button is down.
    void moveTo(int x, int y)
    {
        XTestFakeMotionEvent(m_connection, -1, x, y, CurrentTime);
        XSync(m_connection, False);
    }
    void pressButton(unsigned button)
    {
        XTestFakeButtonEvent(m_connection, button, True, CurrentTime);
        XSync(m_connection, False);
    }
    void releaseButton(unsigned button)
    {
        XTestFakeButtonEvent(m_connection, button, False, CurrentTime);
        XSync(m_connection, False);
    }

    // A mapped override-redirect top-level window of this client, optionally with a process
    // identifier.
    Window window(int x, int y, int width, int height, long pid = 0)
    {
        XSetWindowAttributes attributes {};
        attributes.override_redirect = True;
        Window made = XCreateWindow(m_connection, DefaultRootWindow(m_connection), x, y, unsigned(width), unsigned(height), 0,
            CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
        if (pid) {
            Atom netWmPid = XInternAtom(m_connection, "_NET_WM_PID", False);
            XChangeProperty(m_connection, made, netWmPid, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
        }
        XMapRaised(m_connection, made);
        XSync(m_connection, False);
        return made;
    }

    // Announces `window` as the active one, as a window manager does (_NET_ACTIVE_WINDOW on the
    // root window).
    void announceActive(Window window)
    {
        long active = long(window);
        XChangeProperty(m_connection, DefaultRootWindow(m_connection), XInternAtom(m_connection, "_NET_ACTIVE_WINDOW", False),
            XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&active), 1);
        XSync(m_connection, False);
    }

    // Lists the windows as the window manager's clients (_NET_CLIENT_LIST on the root window).
    void announceClients(const std::vector<Window>& windows)
    {
        std::vector<long> list(windows.begin(), windows.end());
        XChangeProperty(m_connection, DefaultRootWindow(m_connection), XInternAtom(m_connection, "_NET_CLIENT_LIST", False),
            XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(list.data()), int(list.size()));
        XSync(m_connection, False);
    }

    // Runs xdotool with `arguments` on the display; whether it succeeded.
    bool xdotool(std::vector<std::string> arguments) const
    {
        std::string variable = "DISPLAY=" + m_display;
        std::vector<char*> environment;
        for (char** entry = environ; *entry; ++entry) {
            if (std::string(*entry).rfind("DISPLAY=", 0) != 0)
                environment.push_back(*entry);
        }
        environment.push_back(variable.data());
        environment.push_back(nullptr);
        arguments.insert(arguments.begin(), "xdotool");
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), environment.data()) != 0)
            return false;
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // A window of this client that has the keyboard focus (xdotool windowfocus --sync).
    void focusWindow()
    {
        auto made = window(10, 10, 50, 50);
        ASSERT_TRUE(xdotool({ "windowfocus", "--sync", std::to_string(made) }));
    }

private:
    void key(KeySym keysym, bool down)
    {
        XTestFakeKeyEvent(m_connection, keycode(keysym), down ? True : False, CurrentTime);
        XSync(m_connection, False);
    }

    std::string m_display;
    Display* m_connection;
};

} // namespace orvek::testing
