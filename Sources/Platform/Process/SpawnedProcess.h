#pragma once

// A child process started with posix_spawn (never through a shell).
//
// spawn() gives the child the given arguments (argv[0] is the program path), its standard input
// from the given descriptor (dup'ed onto 0 in the child only), its standard output on /dev/null
// and this process's standard error. launch() chooses each of the three streams (SpawnOptions):
// inherited, the null device, or (standard output only) a pipe this object reads, and whether the
// child starts a session of its own (setsid: no controlling terminal, its own process group, so
// it outlives this process's session and is not reached by signals sent to this process's
// group). In both forms
// the child inherits the environment (with the given variables set over it) and the working
// folder, and descriptors marked close-on-exec in this process do not reach it.
//
// Reaping: isRunning() and the waits ask waitpid(pid, WNOHANG) for this child only; whichever
// sees the end first reaps the child and keeps its termination, and no process-wide SIGCHLD
// handler is ever installed that could take another child's status. The waits block on a pidfd
// of the child (Linux 5.3 and later; where the kernel has none they look again every 10 ms).
// terminate() sends SIGTERM only while the child is not yet reaped, so it never reaches a process
// that later took over the number; after the child's end it does nothing.
//
// The output pipe: readOutput() takes what the child wrote without blocking, so it is meant for
// after the child's end, when everything it wrote waits in the pipe; a child that writes more
// than the pipe holds (64 KiB on Linux) blocks until it is read or ended.
//
// Destroying the object neither signals nor waits for the child; it closes this side of the pipe.
// One owner thread at a time; isRunning() and terminate() lock, so they may be called from any
// thread.

#include "Platform/Core/Error.h"
#include "Platform/Process/Environment.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace orvek::platform {

struct SpawnOptions {
    enum class Stream { inherited, nullDevice, pipe };

    // The descriptor dup'ed onto the child's standard input; nothing: inherited.
    std::optional<int> standardInput;
    Stream standardOutput = Stream::nullDevice;
    // inherited or nullDevice (a pipe is refused).
    Stream standardError = Stream::inherited;
    // Variables set in the child's environment, replacing inherited ones of the same name.
    Environment environmentOverrides {};
    // The child leads a new session (POSIX_SPAWN_SETSID).
    bool newSession = false;
};

// The program could not be started: posix_spawn's error (errno) and the program's path travel as
// fields for the log; what() is one sentence for the user.
class ProcessLaunchError : public Error {
public:
    ProcessLaunchError(int errorNumber, std::filesystem::path program);

    int errorNumber;
    std::filesystem::path program; // for the log
};

// How a child ended.
struct ProcessTermination {
    enum class Reason {
        exit, // `status` is the exit status
        uncaughtSignal, // `status` is the signal's number
        lost, // the child was reaped elsewhere (SIGCHLD ignored): its status is unknown
    };

    Reason reason = Reason::exit;
    int status = 0;

    [[nodiscard]] bool isSuccess() const { return reason == Reason::exit && status == 0; }

    bool operator==(const ProcessTermination&) const = default;
};

class SpawnedProcess {
public:
    // Starts the program; nothing when posix_spawn fails. `environmentOverrides`: as in SpawnOptions.
    [[nodiscard]] static std::unique_ptr<SpawnedProcess> spawn(const std::filesystem::path& program,
        const std::vector<std::string>& arguments, int standardInput, const Environment& environmentOverrides = {});
    // Starts the program with the given streams; throws ProcessLaunchError when it cannot start.
    [[nodiscard]] static std::unique_ptr<SpawnedProcess> launch(
        const std::filesystem::path& program, const std::vector<std::string>& arguments, const SpawnOptions& options);

    ~SpawnedProcess();
    SpawnedProcess(const SpawnedProcess&) = delete;
    SpawnedProcess& operator=(const SpawnedProcess&) = delete;

    [[nodiscard]] bool isRunning();
    [[nodiscard]] pid_t pid() const { return m_pid; }

    // Blocks until the child has ended; how it ended.
    ProcessTermination waitUntilExit();
    // Blocks until the child has ended or `limit` has passed (on the monotonic clock); whether it
    // has ended.
    [[nodiscard]] bool waitUntilExit(std::chrono::nanoseconds limit);
    // Asks the child to end (SIGTERM); nothing once it is reaped.
    void terminate();

    // What the child wrote to its output pipe and is waiting there, up to `limit` bytes: the read
    // stops at end of file, at the limit, or when nothing more is waiting (a process the child
    // started may still hold the pipe open). Empty without a pipe.
    [[nodiscard]] std::vector<std::uint8_t> readOutput(std::size_t limit);

private:
    SpawnedProcess(pid_t pid, int pidDescriptor, int output);

    // Reaps the child when it has ended; whether it has. With the lock held.
    bool reapLocked();

    pid_t m_pid;
    int m_pidDescriptor = -1;
    int m_output = -1;
    std::mutex m_mutex;
    std::optional<ProcessTermination> m_termination;
};

} // namespace orvek::platform
