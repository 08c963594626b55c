#pragma once

// Helpers of the recovery journal tests: a temporary folder per test, and other processes that
// hold or probe the journal's lock (POSIX record locks only conflict between processes).

#include "TestSupport/TemporaryDirectory.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvek::testing {

// The journal tests' temporary folder is the shared one.
using TemporaryFolder = TemporaryDirectory;

// A child process that holds the lock of a file until release() or destruction. The constructor
// returns once the child holds the lock.
class LockHolderProcess {
public:
    explicit LockHolderProcess(const std::filesystem::path& lockFile)
    {
        int ready[2];
        int control[2];
        if (::pipe(ready) != 0 || ::pipe(control) != 0)
            throw std::runtime_error("pipe failed");
        m_pid = ::fork();
        if (m_pid < 0)
            throw std::runtime_error("fork failed");
        if (m_pid == 0) {
            // Child: only async-signal-safe calls until _exit.
            ::close(ready[0]);
            ::close(control[1]);
            int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT, 0600);
            if (fd < 0 || ::lockf(fd, F_LOCK, 0) != 0)
                ::_exit(2);
            char byte = 'L';
            if (::write(ready[1], &byte, 1) != 1)
                ::_exit(3);
            // Holds the lock until the parent writes or closes its end.
            while (::read(control[0], &byte, 1) < 0 && errno == EINTR) { }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(control[0]);
        m_control = control[1];
        char byte = 0;
        ssize_t count;
        do {
            count = ::read(ready[0], &byte, 1);
        } while (count < 0 && errno == EINTR);
        ::close(ready[0]);
        if (count != 1)
            throw std::runtime_error("lock holder did not take the lock");
    }
    ~LockHolderProcess() { release(); }
    LockHolderProcess(const LockHolderProcess&) = delete;
    LockHolderProcess& operator=(const LockHolderProcess&) = delete;

    // Ends the child, which drops its lock; returns once it has exited.
    void release()
    {
        if (m_pid <= 0)
            return;
        ::close(m_control);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) { }
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    int m_control = -1;
};

enum class LockProbe { locked, heldElsewhere, failed };

// Whether another process can take the lock of the file right now.
inline LockProbe probeLockFromAnotherProcess(const std::filesystem::path& lockFile)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        int fd = ::open(lockFile.c_str(), O_RDWR);
        if (fd < 0)
            ::_exit(2);
        if (::lockf(fd, F_TLOCK, 0) == 0)
            ::_exit(0);
        ::_exit(errno == EAGAIN || errno == EACCES ? 1 : 2);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    if (!WIFEXITED(status))
        return LockProbe::failed;
    switch (WEXITSTATUS(status)) {
    case 0:
        return LockProbe::locked;
    case 1:
        return LockProbe::heldElsewhere;
    default:
        return LockProbe::failed;
    }
}

} // namespace orvek::testing
