#pragma once

// A server process of one test (Xvfb, dbus-daemon), started and stopped by its pid.
//
// The server is started through setpriv, which asks the kernel to kill it when the test process
// ends, so a test that aborts leaves no server behind (setpriv execs it: the pid stays). It is
// expected to write one line to descriptor 3 once it accepts connections (Xvfb -displayfd 3,
// dbus-daemon --print-address=3); the constructor returns that line, so no waiting or polling is
// needed.

#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace orvek::testing {

class PrivateServer {
public:
    // `arguments[0]` is searched in PATH.
    explicit PrivateServer(const std::vector<std::string>& arguments)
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
        std::vector<const char*> argv { "setpriv", "--pdeathsig", "KILL", "--" };
        for (const auto& argument : arguments) {
            argv.push_back(argument.c_str());
        }
        argv.push_back(nullptr);
        int spawned = posix_spawnp(&m_pid, "setpriv", &actions, nullptr, const_cast<char**>(argv.data()), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe[1]);
        if (spawned != 0) {
            ::close(pipe[0]);
            throw std::runtime_error("cannot start " + arguments.at(0));
        }
        // The line, then a line feed; end of input when the server failed to start.
        char c = 0;
        while (::read(pipe[0], &c, 1) == 1 && c != '\n') {
            m_readyLine += c;
        }
        ::close(pipe[0]);
        if (m_readyLine.empty()) {
            stop();
            throw std::runtime_error(arguments.at(0) + " did not start");
        }
    }
    ~PrivateServer() { stop(); }
    PrivateServer(const PrivateServer&) = delete;
    PrivateServer& operator=(const PrivateServer&) = delete;

    // What the server wrote once it was ready (without the line feed).
    const std::string& readyLine() const { return m_readyLine; }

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
    std::string m_readyLine;
};

} // namespace orvek::testing
