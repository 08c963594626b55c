#pragma once

// xcompmgr on a test's private display, for the tests that check what windows look like with a
// compositing manager. Started through setpriv so that it dies with the test process; stopped by
// its pid when the object goes. started() says whether the process could be spawned; the test
// then waits for what the compositor does (the presenter's `composited-changed`), never for time.

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

extern char** environ;

namespace orvek::testing {

class X11Compositor {
public:
    explicit X11Compositor(const std::string& display)
    {
        std::vector<std::string> arguments { "setpriv", "--pdeathsig", "KILL", "--", "xcompmgr", "-d", display };
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&m_pid, "setpriv", nullptr, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
    }
    ~X11Compositor() { stop(); }
    X11Compositor(const X11Compositor&) = delete;
    X11Compositor& operator=(const X11Compositor&) = delete;

    bool started() const { return m_pid > 0; }

    // Ends the compositor (the screen goes back to what the windows draw themselves).
    void stop()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
};

} // namespace orvek::testing
