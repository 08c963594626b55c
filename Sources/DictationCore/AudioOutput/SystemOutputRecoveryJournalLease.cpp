#include "DictationCore/AudioOutput/SystemOutputRecoveryJournalLease.h"

#include "DictationCore/AudioOutput/SystemOutputRecoveryJournalError.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Time/Clock.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace orvek {

namespace fs = std::filesystem;

namespace {

// Reads errno right after the failing call, closes the descriptor, then throws.
[[noreturn]] void closeAndThrow(int descriptor, const char* operation)
{
    int code = errno;
    ::close(descriptor);
    throw SystemOutputRecoveryJournalError::posix(operation, code);
}

// The registry's key: the lock file's path as the kernel resolves it, absolute, with every symbolic
// link of its existing folders and every "." and ".." resolved. Two spellings of one journal must
// meet under one key, because a second lease would open (and, when it fails or ends, close) a second
// descriptor of the lock file, and closing any descriptor drops the process's lock. ".." is resolved
// after the links before it, as the kernel does, not lexically.
std::string resolvedKey(const fs::path& url)
{
    auto lock = SystemOutputRecoveryJournalLease::lockURL(url);
    std::error_code error;
    auto absolute = fs::absolute(lock, error);
    fs::path resolved;
    if (!error)
        resolved = fs::weakly_canonical(absolute, error);
    if (error)
        return platform::files::resolvingSymlinksInPath(lock).string();
    return resolved.string();
}

} // namespace

SystemOutputRecoveryJournalLease::Waiting SystemOutputRecoveryJournalLease::Waiting::system()
{
    return { platform::SystemClock::shared(),
        [](std::chrono::microseconds delay) { std::this_thread::sleep_for(delay); } };
}

fs::path SystemOutputRecoveryJournalLease::lockURL(const fs::path& journalURL)
{
    auto lock = journalURL;
    lock += ".lock";
    return lock;
}

SystemOutputRecoveryJournalLease::SystemOutputRecoveryJournalLease(const fs::path& journalURL,
    std::chrono::duration<double> waitTimeout, std::chrono::microseconds retryDelay, const Waiting& waiting)
{
    auto folder = journalURL.parent_path();
    if (!folder.empty())
        platform::files::createDirectory(folder, platform::files::IntermediateDirectories::create);

    auto lockPath = lockURL(journalURL);
    int descriptor = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        int code = errno;
        throw SystemOutputRecoveryJournalError::posix("opening recovery journal lock", code);
    }
    // The file may exist already, created by someone else with wider permissions.
    if (::fchmod(descriptor, 0600) != 0)
        closeAndThrow(descriptor, "securing recovery journal lock");

    // A wait of 0 or less (or not a number) makes one attempt; absurdly long waits are capped at a
    // century so that the deadline cannot overflow.
    double waitSeconds
        = waitTimeout.count() > 0 ? std::min(waitTimeout.count(), 100.0 * 365 * 24 * 3600) : 0.0;
    auto deadline = waiting.clock->now(platform::ClockKind::uptime)
        + std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(waitSeconds));
    while (::lockf(descriptor, F_TLOCK, 0) != 0) {
        // Linux reports a lock held by another process as EACCES or EAGAIN (fcntl's two answers);
        // anything else is a real failure.
        int code = errno;
        if (code != EAGAIN && code != EACCES) {
            ::close(descriptor);
            throw SystemOutputRecoveryJournalError::posix("locking recovery journal", code);
        }
        if (waiting.clock->now(platform::ClockKind::uptime) >= deadline) {
            ::close(descriptor);
            throw SystemOutputRecoveryJournalError::lockTimedOut();
        }
        waiting.sleep(retryDelay);
    }
    m_descriptor = descriptor;
}

SystemOutputRecoveryJournalLease::~SystemOutputRecoveryJournalLease()
{
    if (m_descriptor < 0)
        return;
    ::lockf(m_descriptor, F_ULOCK, 0);
    ::close(m_descriptor);
}

std::shared_ptr<SystemOutputRecoveryJournalLease> SystemOutputRecoveryJournalProcessLeaseRegistry::lease(
    const fs::path& url, std::chrono::duration<double> waitTimeout, const SystemOutputRecoveryJournalLease::Waiting& waiting)
{
    static std::mutex lock;
    static std::map<std::string, std::shared_ptr<SystemOutputRecoveryJournalLease>> leases;

    auto key = resolvedKey(url);
    std::lock_guard guard(lock);
    if (auto found = leases.find(key); found != leases.end())
        return found->second;
    auto created = std::make_shared<SystemOutputRecoveryJournalLease>(url, waitTimeout, retryDelay, waiting);
    leases.emplace(std::move(key), created);
    return created;
}

} // namespace orvek
