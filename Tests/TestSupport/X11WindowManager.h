#pragma once

// openbox on a test's private display, for the tests that check how our windows get along with a
// window manager (its frames, its Alt+drag that moves the window under the pointer). Started
// through setpriv so that it dies with the test process; stopped by its pid when the object goes.
// started() says whether the process could be spawned; running() whether openbox has announced
// itself on the root window (_NET_SUPPORTING_WM_CHECK), which the test waits for.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace orvek::testing {

class X11WindowManager {
public:
    explicit X11WindowManager(const std::string& display)
    {
        std::vector<std::string> arguments { "setpriv", "--pdeathsig", "KILL", "--", "openbox",
            "--sm-disable" };
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::vector<std::string> variables;
        for (char** entry = environ; *entry; ++entry) {
            if (std::string(*entry).rfind("DISPLAY=", 0) != 0)
                variables.emplace_back(*entry);
        }
        variables.push_back("DISPLAY=" + display);
        std::vector<char*> environment;
        for (auto& variable : variables)
            environment.push_back(variable.data());
        environment.push_back(nullptr);
        if (posix_spawnp(&m_pid, "setpriv", nullptr, nullptr, argv.data(), environment.data()) != 0)
            m_pid = -1;
    }
    ~X11WindowManager() { stop(); }
    X11WindowManager(const X11WindowManager&) = delete;
    X11WindowManager& operator=(const X11WindowManager&) = delete;

    bool started() const { return m_pid > 0; }

    // Whether a window manager has announced itself on the display of `connection`.
    static bool running(Display* connection)
    {
        Atom check = XInternAtom(connection, "_NET_SUPPORTING_WM_CHECK", False);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const bool found = XGetWindowProperty(connection, DefaultRootWindow(connection), check, 0, 1, False,
                               XA_WINDOW, &type, &format, &count, &after, &data)
                == Success
            && count == 1;
        if (data)
            XFree(data);
        return found;
    }

    void stop()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) { }
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
};

} // namespace orvek::testing
