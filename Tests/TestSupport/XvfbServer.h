#pragma once

// A private Xvfb for one test: started on a free display (-displayfd), stopped by its pid.
//
//   XvfbServer server(1920, 1080);
//   auto screen = ScreenCaptureX11::create(server.display());
//
// The constructor returns once the server accepts connections (it writes its display number to
// the descriptor only then), so no waiting or polling is needed.

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace orvek::testing {

class XvfbServer {
public:
    XvfbServer(int width, int height)
    {
        int pipe[2];
        if (::pipe(pipe) != 0) {
            throw std::runtime_error("pipe failed");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Closed before the dup2: when the read end is descriptor 3 itself, closing it afterwards
        // would close the server's end.
        posix_spawn_file_actions_addclose(&actions, pipe[0]);
        posix_spawn_file_actions_adddup2(&actions, pipe[1], 3);
        std::string geometry = std::to_string(width) + "x" + std::to_string(height) + "x24";
        // Started through setpriv, which asks the kernel to kill the server when the test process
        // ends, so a test that aborts leaves no server behind (setpriv execs it: the pid stays).
        const char* arguments[] = { "setpriv", "--pdeathsig", "KILL", "--", "Xvfb", "-displayfd", "3", "-screen",
            "0", geometry.c_str(), "-nolisten", "tcp", "-br", "+extension", "Composite", nullptr };
        int spawned = posix_spawnp(&m_pid, "setpriv", &actions, nullptr, const_cast<char**>(arguments), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe[1]);
        if (spawned != 0) {
            ::close(pipe[0]);
            throw std::runtime_error("cannot start Xvfb");
        }
        // The display number, then a line feed; end of input when the server failed to start.
        std::string number;
        char c = 0;
        while (::read(pipe[0], &c, 1) == 1 && c != '\n') {
            number += c;
        }
        ::close(pipe[0]);
        if (number.empty()) {
            stop();
            throw std::runtime_error("Xvfb did not start");
        }
        m_display = ":" + number;
    }
    ~XvfbServer() { stop(); }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    const std::string& display() const { return m_display; }

private:
    void stop()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
            m_pid = -1;
        }
    }

    pid_t m_pid = -1;
    std::string m_display;
};

} // namespace orvek::testing
