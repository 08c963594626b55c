#pragma once

// A private D-Bus message bus for one test: started on a socket in its own temporary folder with
// a configuration that activates no services, stopped by its pid.
//
//   DBusDaemon bus;
//   WorkspaceDesktop workspace(spawner, bus.address());
//
// The constructor returns once the daemon accepts connections (it prints its address only then).

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace orvek::testing {

class DBusDaemon {
public:
    DBusDaemon()
    {
        char pattern[] = "/tmp/orvek-dbus-XXXXXX";
        if (!::mkdtemp(pattern)) {
            throw std::runtime_error("mkdtemp failed");
        }
        m_folder = pattern;
        auto configuration = m_folder / "bus.conf";
        std::ofstream(configuration) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\""
                                        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                        "<busconfig><type>session</type><listen>unix:path="
            + (m_folder / "bus").string()
            + "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
              "<allow own=\"*\"/></policy></busconfig>\n";
        int pipe[2];
        if (::pipe(pipe) != 0) {
            throw std::runtime_error("pipe failed");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, pipe[0]);
        posix_spawn_file_actions_adddup2(&actions, pipe[1], 3);
        std::string configurationArgument = "--config-file=" + configuration.string();
        // setpriv asks the kernel to kill the daemon when the test process ends (it execs it).
        const char* arguments[] = { "setpriv", "--pdeathsig", "KILL", "--", "dbus-daemon", configurationArgument.c_str(),
            "--nofork", "--nopidfile", "--print-address=3", nullptr };
        int spawned = posix_spawnp(&m_pid, "setpriv", &actions, nullptr, const_cast<char**>(arguments), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe[1]);
        if (spawned != 0) {
            ::close(pipe[0]);
            throw std::runtime_error("cannot start dbus-daemon");
        }
        char c = 0;
        while (::read(pipe[0], &c, 1) == 1 && c != '\n') {
            m_address += c;
        }
        ::close(pipe[0]);
        if (m_address.empty()) {
            stop();
            throw std::runtime_error("dbus-daemon did not start");
        }
    }
    ~DBusDaemon() { stop(); }
    DBusDaemon(const DBusDaemon&) = delete;
    DBusDaemon& operator=(const DBusDaemon&) = delete;

    const std::string& address() const { return m_address; }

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
        std::error_code error;
        std::filesystem::remove_all(m_folder, error);
    }

    pid_t m_pid = -1;
    std::filesystem::path m_folder;
    std::string m_address;
};

} // namespace orvek::testing
