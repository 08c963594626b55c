/*
 * Starts a child with posix_spawn and follows it to its end. launch() gathers streams, arguments,
 * environment and session into one spawn call and reports failure by throwing; spawn() wraps it
 * and returns null instead. Afterwards isRunning() and both waits learn of the end through
 * reapLocked(), which stores the termination once under m_mutex. terminate() takes the same lock,
 * so its signal cannot overlap with this object's reaping.
 */
#include "Platform/Process/SpawnedProcess.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace orvek::platform {

namespace {

// Closes a descriptor of the spawn when it goes out of scope.
struct SpawnDescriptor {
    // Negative means nothing to close: never opened, or handed on to another owner.
    int value = -1;
    ~SpawnDescriptor()
    {
        if (value >= 0)
            ::close(value);
    }
};

// Adds what one output stream of the child needs; false when an action cannot be added or a pipe
// is asked for without a descriptor.
bool addSpawnStream(posix_spawn_file_actions_t& actions, int target, SpawnOptions::Stream stream, int pipeEnd)
{
    switch (stream) {
    case SpawnOptions::Stream::inherited:
        return true;
    case SpawnOptions::Stream::nullDevice:
        return posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_WRONLY, 0) == 0;
    case SpawnOptions::Stream::pipe:
        return pipeEnd >= 0 && posix_spawn_file_actions_adddup2(&actions, pipeEnd, target) == 0;
    }
    return false;
}

// A pidfd for the child, or -1 when the system headers or the kernel have no pidfd_open;
// waitUntilExit() then sleeps in short steps instead.
int openPidDescriptor(pid_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    static_cast<void>(pid);
    return -1;
#endif
}

} // namespace

ProcessLaunchError::ProcessLaunchError(int errorNumber, std::filesystem::path program)
    : Error("The helper program could not be started.")
    , errorNumber(errorNumber)
    , program(std::move(program))
{
}

std::unique_ptr<SpawnedProcess> SpawnedProcess::spawn(const std::filesystem::path& program,
    const std::vector<std::string>& arguments, int standardInput, const Environment& environmentOverrides)
{
    // Only a failed launch becomes null; other exceptions, such as std::bad_alloc, pass through.
    try {
        return launch(program, arguments,
            SpawnOptions { .standardInput = standardInput, .environmentOverrides = environmentOverrides });
    } catch (const ProcessLaunchError&) {
        return nullptr;
    }
}

std::unique_ptr<SpawnedProcess> SpawnedProcess::launch(
    const std::filesystem::path& program, const std::vector<std::string>& arguments, const SpawnOptions& options)
{
    if (options.standardError == SpawnOptions::Stream::pipe)
        throw ProcessLaunchError(EINVAL, program);
    // This process's copy of the writing end is closed on every way out. Were it kept open,
    // readOutput() would not see end of file after the child's end.
    SpawnDescriptor readEnd, writeEnd;
    if (options.standardOutput == SpawnOptions::Stream::pipe) {
        int ends[2];
        // Close-on-exec keeps both original ends out of the child; the duplicate made on its
        // standard output is what it writes to.
        if (::pipe2(ends, O_CLOEXEC) != 0)
            throw ProcessLaunchError(errno, program);
        readEnd.value = ends[0];
        writeEnd.value = ends[1];
    }

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        throw ProcessLaunchError(ENOMEM, program);
    // The && chain stops at the first action that cannot be added; the spawn below is then
    // skipped.
    bool ok = (!options.standardInput
                  || posix_spawn_file_actions_adddup2(&actions, *options.standardInput, STDIN_FILENO) == 0)
        && addSpawnStream(actions, STDOUT_FILENO, options.standardOutput, writeEnd.value)
        && addSpawnStream(actions, STDERR_FILENO, options.standardError, -1);
    std::vector<std::string> storage;
    storage.push_back(program.string());
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    // argv points into `storage`, which must not change from here until the spawn.
    std::vector<char*> argv;
    for (auto& argument : storage) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    // This process's environment with the overrides set over it.
    std::vector<std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        std::string_view variable(*entry);
        // Compares the name before '=': an override of PATH drops the inherited "PATH=/bin", so
        // the child gets the variable once. An entry without '=' is compared whole.
        if (!options.environmentOverrides.contains(std::string(variable.substr(0, variable.find('=')))))
            variables.emplace_back(variable);
    }
    for (const auto& [name, value] : options.environmentOverrides) {
        variables.push_back(name + "=" + value);
    }
    std::vector<char*> envp;
    for (auto& variable : variables) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        throw ProcessLaunchError(ENOMEM, program);
    }
    if (options.newSession)
        ok = ok && posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID) == 0;
    pid_t pid = -1;
    // Reported when preparation failed and posix_spawn never ran.
    int failure = EINVAL;
    if (ok) {
        // posix_spawn returns its error number rather than setting errno. It does not search PATH,
        // so a bare name is looked up in the working folder.
        failure = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
        ok = failure == 0;
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (!ok)
        throw ProcessLaunchError(failure, program);

    // The reading end never blocks: readOutput() takes what waits in the pipe.
    if (readEnd.value >= 0)
        ::fcntl(readEnd.value, F_SETFL, ::fcntl(readEnd.value, F_GETFL) | O_NONBLOCK);
    // The pipe's reading end now belongs to the new object; -1 keeps the guard from closing it.
    int output = readEnd.value;
    readEnd.value = -1;
    return std::unique_ptr<SpawnedProcess>(new SpawnedProcess(pid, openPidDescriptor(pid), output));
}

SpawnedProcess::SpawnedProcess(pid_t pid, int pidDescriptor, int output)
    : m_pid(pid)
    , m_pidDescriptor(pidDescriptor)
    , m_output(output)
{
}

SpawnedProcess::~SpawnedProcess()
{
    for (int descriptor : { m_pidDescriptor, m_output }) {
        if (descriptor >= 0)
            ::close(descriptor);
    }
}

bool SpawnedProcess::reapLocked()
{
    // Once stored, the termination is final: asking waitpid again would fail, and a known status
    // would turn into `lost`.
    if (m_termination)
        return true;
    int status = 0;
    pid_t result;
    do {
        result = ::waitpid(m_pid, &status, WNOHANG);
    } while (result < 0 && errno == EINTR);
    // With WNOHANG, zero means the child exists but has not ended.
    if (result == 0)
        return false;
    if (result < 0) {
        // No longer our child to wait for: it has ended, but its status went elsewhere.
        m_termination = ProcessTermination { ProcessTermination::Reason::lost, -1 };
    } else if (WIFEXITED(status)) {
        m_termination = ProcessTermination { ProcessTermination::Reason::exit, WEXITSTATUS(status) };
    } else {
        // Stopped children are not asked for (no WUNTRACED), so a status that is not an exit is a
        // fatal signal.
        m_termination = ProcessTermination { ProcessTermination::Reason::uncaughtSignal, WTERMSIG(status) };
    }
    return true;
}

bool SpawnedProcess::isRunning()
{
    std::lock_guard lock(m_mutex);
    return !reapLocked();
}

ProcessTermination SpawnedProcess::waitUntilExit()
{
    // Waits in slices: 24 hours are 86,400,000 ms, which fits the int that poll() takes.
    while (!waitUntilExit(std::chrono::hours(24))) {
    }
    std::lock_guard lock(m_mutex);
    return *m_termination;
}

bool SpawnedProcess::waitUntilExit(std::chrono::nanoseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        {
            // Held only for the check, so terminate() and isRunning() can get in while this thread
            // blocks.
            std::lock_guard lock(m_mutex);
            if (reapLocked())
                return true;
        }
        // Rounded up: with 0.4 ms left it waits 1 ms, where rounding down to 0 would give up
        // before the deadline.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        if (m_pidDescriptor >= 0) {
            // The pidfd turns readable when the child ends; the loop then reaps it.
            pollfd watched { m_pidDescriptor, POLLIN, 0 };
            // The result is not needed: after an event, a timeout or a signal, the loop asks
            // waitpid and the clock again.
            static_cast<void>(::poll(&watched, 1, static_cast<int>(left.count())));
        } else {
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
        }
    }
}

void SpawnedProcess::terminate()
{
    std::lock_guard lock(m_mutex);
    // Not yet reaped, so the number is still this child's (a zombie at worst).
    if (!m_termination)
        ::kill(m_pid, SIGTERM);
}

std::vector<std::uint8_t> SpawnedProcess::readOutput(std::size_t limit)
{
    std::vector<std::uint8_t> bytes;
    if (m_output < 0)
        return bytes;
    std::uint8_t chunk[4096];
    while (bytes.size() < limit) {
        // Never reads past the limit: for 5000 bytes waiting and a limit of 5000 it asks for 4096,
        // then 904.
        auto wanted = std::min(sizeof chunk, limit - bytes.size());
        auto count = ::read(m_output, chunk, wanted);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break; // end of file, or nothing more waiting (EAGAIN)
        bytes.insert(bytes.end(), chunk, chunk + count);
    }
    return bytes;
}

} // namespace orvek::platform
