#include "Platform/Process/SpawnedProcess.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace orvek::platform {

std::unique_ptr<SpawnedProcess> SpawnedProcess::spawn(
    const std::filesystem::path& program, const std::vector<std::string>& arguments, int standardInput)
{
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        return nullptr;
    }
    bool ok = posix_spawn_file_actions_adddup2(&actions, standardInput, STDIN_FILENO) == 0
        && posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0) == 0;
    std::vector<std::string> storage;
    storage.push_back(program.string());
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : storage) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (ok) {
        ok = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0;
    }
    posix_spawn_file_actions_destroy(&actions);
    if (!ok) {
        return nullptr;
    }
    return std::unique_ptr<SpawnedProcess>(new SpawnedProcess(pid));
}

bool SpawnedProcess::isRunning()
{
    std::lock_guard lock(m_mutex);
    if (m_ended) {
        return false;
    }
    int status = 0;
    pid_t result;
    do {
        result = ::waitpid(m_pid, &status, WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result == 0) {
        return true;
    }
    // Reaped now, or no longer our child to wait for: either way it is not running.
    m_ended = true;
    return false;
}

} // namespace orvek::platform
