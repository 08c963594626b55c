#pragma once

// The cross-process lock on the output recovery journal, and the one lease per journal that a
// process holds.
//
// SystemOutputRecoveryJournalLease takes an exclusive advisory lock (lockf) on the journal's lock
// file, "<journal file name>.lock" beside the journal (mode 0600), polling until a deadline while
// another process holds it. The lease keeps the lock until it is destroyed, then unlocks and closes
// the file.
//
// POSIX record locks belong to the process, not to a descriptor: a process that already holds the
// lock succeeds again, and closing ANY descriptor of the lock file drops the lock. So a process must
// never create two leases of one journal itself; it goes through
// SystemOutputRecoveryJournalProcessLeaseRegistry, which creates one lease per journal (keyed by the
// resolved path, so that no other spelling of the path opens a second descriptor) and keeps it until
// the process exits, when the operating system drops the lock.
//
// Creating a lease blocks the calling thread while it waits for another process (up to the time-out).
// The registry may be called from any thread.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

namespace orvek {

namespace platform {
class Clock;
}

class SystemOutputRecoveryJournalLease {
public:
    // How the lease waits between attempts: the clock whose uptime sets the deadline, and the call
    // that sleeps. Tests pass a manual clock and a sleep that advances it.
    struct Waiting {
        std::shared_ptr<const platform::Clock> clock;
        std::function<void(std::chrono::microseconds)> sleep;

        // The system's uptime clock and a real sleep of the calling thread.
        [[nodiscard]] static Waiting system();
    };

    // Creates the journal's folder (with missing parents; its error is thrown unchanged), opens the
    // lock file and takes the lock. Tries at once, then every retryDelay until waitTimeout has
    // passed; one attempt is always made, also with a time-out of 0 or less. Throws
    // SystemOutputRecoveryJournalError: posix for a failure to open, secure or lock the file, and
    // lockTimedOut when another process still holds the lock at the deadline.
    SystemOutputRecoveryJournalLease(const std::filesystem::path& journalURL,
        std::chrono::duration<double> waitTimeout, std::chrono::microseconds retryDelay,
        const Waiting& waiting = Waiting::system());

    // Unlocks the file and closes the descriptor.
    ~SystemOutputRecoveryJournalLease();

    SystemOutputRecoveryJournalLease(const SystemOutputRecoveryJournalLease&) = delete;
    SystemOutputRecoveryJournalLease& operator=(const SystemOutputRecoveryJournalLease&) = delete;

    // The open descriptor of the locked file.
    [[nodiscard]] int descriptor() const { return m_descriptor; }

    // The lock file of a journal: the journal's path with ".lock" appended to its file name.
    [[nodiscard]] static std::filesystem::path lockURL(const std::filesystem::path& journalURL);

private:
    int m_descriptor = -1;
};

// The process-wide leases, one per journal. Leases are added and never removed.
class SystemOutputRecoveryJournalProcessLeaseRegistry {
public:
    // The time between two attempts to take a lock that another process holds.
    static constexpr std::chrono::microseconds retryDelay { 50'000 };

    // The lease of the journal at the URL: the one this process already holds when there is one
    // (whatever spelling of the path was used), otherwise a new lease created with waitTimeout and
    // kept for the life of the process. The registry stays locked for the whole call, so a second
    // caller waits while the first waits for another process. A failure is thrown as the lease
    // throws it and nothing is kept, so the next call tries again. `waiting` paces a new lease's
    // attempts (tests pass virtual time).
    [[nodiscard]] static std::shared_ptr<SystemOutputRecoveryJournalLease> lease(const std::filesystem::path& url,
        std::chrono::duration<double> waitTimeout,
        const SystemOutputRecoveryJournalLease::Waiting& waiting = SystemOutputRecoveryJournalLease::Waiting::system());

    SystemOutputRecoveryJournalProcessLeaseRegistry() = delete;
};

} // namespace orvek
