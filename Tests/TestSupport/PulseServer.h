#pragma once

// A private PulseAudio server for one test, stopped by its pid.
//
//   PulseServer server;                          // speaker (null sink) and mic (USB pipe source)
//   auto hardware = AudioHardwarePulse::create(server.address());
//   server.control({ "load-module", "module-null-source", "source_name=quiet" });
//
// The server and the programs run against it have their own HOME, XDG_RUNTIME_DIR,
// PULSE_RUNTIME_PATH and TMPDIR in a temporary folder (nothing of theirs outlives the test). The
// server runs without the default script (-n), never exits by itself, and allows root (it only
// warns), so it runs in a container with no other sound server. Its modules load in the order
// given, the native protocol last: once its socket exists, the devices exist too. The constructor
// waits for that socket with inotify (bounded), then for `pactl info` to answer.
//
// The null sink "speaker" runs at 48 kHz, the rate of the cue sounds: a sink at another rate that
// is idle switches to a new stream's rate (a real rate change every listener hears).
// The pipe source "mic" reads 48 kHz mono FLOAT32LE from micFifo(). It has no clock of its own: it
// delivers what is written as fast as it is written, and nothing without a writer.

#include "TestSupport/TemporaryDirectory.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace orvek::testing {

class PulseServer {
public:
    PulseServer()
    {
        auto dir = m_folder.path().string();
        // Started through setpriv, which asks the kernel to kill the server when the test process
        // ends, so a test that aborts leaves no server behind (setpriv execs it: the pid stays).
        std::vector<std::string> arguments { "setpriv", "--pdeathsig", "KILL", "--", "pulseaudio", "-n",
            "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no", "--system=no",
            "--log-target=stderr", "--log-level=error",
            "-L", "module-null-sink sink_name=speaker rate=48000 sink_properties=device.description=Speaker", "-L",
            "module-pipe-source source_name=mic file=" + dir
                + "/mic.fifo format=float32le rate=48000 channels=1 "
                  "source_properties='device.bus=usb device.form_factor=microphone "
                  "device.description=Microphone'",
            "-L", "module-native-protocol-unix socket=" + dir + "/native auth-anonymous=1" };

        int watch = ::inotify_init1(IN_CLOEXEC);
        if (watch < 0 || ::inotify_add_watch(watch, dir.c_str(), IN_CREATE) < 0)
            throw std::runtime_error("inotify failed");
        m_pid = spawn(arguments, serverEnvironment(), m_folder / "server.log");
        bool ready = waitForSocket(watch);
        ::close(watch);
        if (!ready || control({ "info" }).empty()) {
            stop();
            throw std::runtime_error("pulseaudio did not start; see " + (m_folder / "server.log").string());
        }
    }
    ~PulseServer() { stop(); }
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    std::string address() const { return "unix:" + (m_folder / "native").string(); }
    std::filesystem::path micFifo() const { return m_folder / "mic.fifo"; }
    const std::filesystem::path& folder() const { return m_folder.path(); }
    pid_t pid() const { return m_pid; }

    // Runs pactl against this server and returns what it printed (empty when it failed).
    std::string control(const std::vector<std::string>& arguments) const
    {
        std::vector<std::string> command { "pactl" };
        command.insert(command.end(), arguments.begin(), arguments.end());
        return run(command);
    }

    // Runs a client program of pulseaudio-utils against this server; its standard output.
    std::string run(const std::vector<std::string>& command) const
    {
        auto output = m_folder / "command.out";
        pid_t pid = spawn(command, clientEnvironment(), output, output);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return {};
        std::string text;
        if (FILE* file = std::fopen(output.c_str(), "r")) {
            char buffer[4096];
            std::size_t n = 0;
            while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
                text.append(buffer, n);
            std::fclose(file);
        }
        return text.empty() ? std::string("\n") : text;
    }

    // Starts a client program in the background (standard output to `output`); stop it with
    // stopProcess().
    pid_t start(const std::vector<std::string>& command, const std::filesystem::path& output) const
    {
        return spawn(command, clientEnvironment(), output, m_folder / "client.log");
    }

    static void stopProcess(pid_t pid)
    {
        if (pid <= 0)
            return;
        ::kill(pid, SIGTERM);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    }

    // Ends the server at once (SIGKILL), as a crash would.
    void kill()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            int status = 0;
            while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) { }
            m_pid = -1;
        }
    }

private:
    std::vector<std::string> serverEnvironment() const
    {
        auto dir = m_folder.path().string();
        std::vector<std::string> environment { "HOME=" + dir, "XDG_RUNTIME_DIR=" + dir,
            "PULSE_RUNTIME_PATH=" + dir, "TMPDIR=" + dir };
        if (const char* path = std::getenv("PATH"))
            environment.push_back(std::string("PATH=") + path);
        return environment;
    }

    std::vector<std::string> clientEnvironment() const
    {
        auto environment = serverEnvironment();
        environment.push_back("PULSE_SERVER=" + address());
        return environment;
    }

    static pid_t spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
        const std::filesystem::path& output, std::optional<std::filesystem::path> errors = std::nullopt)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, (errors ? *errors : output).c_str(),
            O_WRONLY | O_CREAT | (errors ? O_TRUNC : O_APPEND), 0600);
        std::vector<char*> argv;
        for (const auto& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const auto& entry : environment)
            envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
        pid_t pid = -1;
        int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
            throw std::runtime_error("cannot start " + arguments.front());
        return pid;
    }

    // The socket appears once every module before it has loaded. Bounded: 30 s without it means
    // the server failed.
    bool waitForSocket(int watch)
    {
        auto socket = m_folder / "native";
        for (int round = 0; round < 300; ++round) {
            if (std::filesystem::exists(socket))
                return true;
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return false;
            }
            pollfd descriptor { watch, POLLIN, 0 };
            if (::poll(&descriptor, 1, 100) > 0) {
                char events[4096];
                [[maybe_unused]] auto ignored = ::read(watch, events, sizeof events);
            }
        }
        return std::filesystem::exists(socket);
    }

    void stop()
    {
        stopProcess(m_pid);
        m_pid = -1;
    }

    TemporaryDirectory m_folder;
    pid_t m_pid = -1;
};

} // namespace orvek::testing
