#pragma once

// A child process started with posix_spawn (never through a shell).
//
// The child gets the given arguments (argv[0] is the program path), its standard input from the
// given descriptor (dup'ed onto 0 in the child only), its standard output on /dev/null and this
// process's standard error; it inherits the environment and the working folder. Descriptors
// marked close-on-exec in this process do not reach it.
//
// isRunning() asks waitpid(pid, WNOHANG) for this child only: it reaps the child once it has
// ended, and never installs a process-wide SIGCHLD handler that could take another child's
// status. Destroying the object neither signals nor waits for the child. One owner thread at a
// time; isRunning() locks, so it may be called from any thread.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace orvek::platform {

class SpawnedProcess {
public:
    // Starts the program; nothing when posix_spawn fails.
    [[nodiscard]] static std::unique_ptr<SpawnedProcess> spawn(
        const std::filesystem::path& program, const std::vector<std::string>& arguments, int standardInput);

    [[nodiscard]] bool isRunning();
    [[nodiscard]] pid_t pid() const { return m_pid; }

private:
    explicit SpawnedProcess(pid_t pid)
        : m_pid(pid)
    {
    }

    pid_t m_pid;
    std::mutex m_mutex;
    bool m_ended = false;
};

} // namespace orvek::platform
