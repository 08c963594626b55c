/*
 * Exercises the file lock that lets one process at a time own a recovery journal, and the registry
 * that shares one lease per journal inside a process. Helper processes hold or probe the lock, so
 * the results show what a competing process would see. Waiting runs on a manual clock, which makes
 * retry counts and deadlines exact without real delays. The tests cover timing out, taking over,
 * file permissions, system errors and differing spellings of one path.
 */
#include "DictationCore/AudioOutput/SystemOutputRecoveryJournalLease.h"

#include "DictationCore/AudioOutput/SystemOutputRecoveryJournalError.h"
#include "Platform/Files/CocoaError.h"
#include "Platform/Time/Clock.h"
#include "RecoveryJournalTestSupport.h"

#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <sys/stat.h>

using namespace orvek;
using namespace std::chrono_literals;
using orvek::testing::LockHolderProcess;
using orvek::testing::LockProbe;
using orvek::testing::probeLockFromAnotherProcess;
using orvek::testing::TemporaryFolder;

namespace fs = std::filesystem;

namespace {

// Virtual waiting: each sleep advances a manual clock and is counted; `onSleep` lets a test act
// between attempts.
struct VirtualWaiting {
    // Shared with the Waiting value given to the lease, so both sides see the same time advance.
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    int sleeps = 0;
    std::function<void(int)> onSleep;

    // The returned callback captures this object by pointer, so the object must stay in place and
    // outlive the lease constructor that uses it.
    SystemOutputRecoveryJournalLease::Waiting waiting()
    {
        return { clock, [this](std::chrono::microseconds delay) {
                    // Any test using this helper must pass 50 ms as its retry interval.
                    EXPECT_EQ(delay, 50ms);
                    clock->advance(delay);
                    ++sleeps;
                    // Runs after the count goes up, so the first call receives 1, and before the
                    // lease makes its next attempt.
                    if (onSleep)
                        onSleep(sleeps);
                } };
    }
    std::chrono::nanoseconds elapsed(std::chrono::nanoseconds start) const
    {
        return clock->now(platform::ClockKind::uptime) - start;
    }
};

// Passes only if the body throws a journal error of the given kind and code. Exceptions of other
// types are not caught here and fail the test through GoogleTest. The code defaults to 0 for kinds
// that carry no errno.
template <typename Body>
void expectJournalError(SystemOutputRecoveryJournalError::Kind kind, Body&& body, std::int32_t code = 0)
{
    try {
        body();
        ADD_FAILURE() << "no error thrown";
    } catch (const SystemOutputRecoveryJournalError& error) {
        EXPECT_EQ(error.kind(), kind) << error.what();
        EXPECT_EQ(error.code(), code) << error.what();
    }
}

// Uses lstat so that a symbolic link would be reported itself, not its target. The mask drops the
// file type and keeps the permission, set-ID and sticky bits.
mode_t journalModeOf(const fs::path& path)
{
    struct stat info { };
    EXPECT_EQ(::lstat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
}

} // namespace

TEST(SystemOutputRecoveryJournalLeaseTest, LockHeldByAnotherProcessTimesOutAtTheDeadline)
{
    TemporaryFolder folder;
    auto journal = folder.path() / "App Runtime" / "State" / "action_skill_output_recovery.json";
    auto lockFile = SystemOutputRecoveryJournalLease::lockURL(journal);
    EXPECT_EQ(lockFile.filename(), "action_skill_output_recovery.json.lock");
    // The folder must exist before the helper process can lock a file in it, as no lease has been
    // made yet to create it.
    fs::create_directories(journal.parent_path());
    LockHolderProcess holder(lockFile);

    // Waits are not shortened to fit the deadline. With 0.12 s, attempts at 0, 50 and 100 ms are
    // each followed by a full wait, and the attempt at 150 ms is the last, giving 3 sleeps. A NaN
    // time-out behaves like 0.
    struct Case {
        std::chrono::duration<double> waitTimeout;
        int sleeps;
    };
    // Attempts at 0, 50 ms, ..., 3 s: 61 attempts with 60 waits between them. A time-out of 0 or
    // less still makes the one attempt.
    for (auto [waitTimeout, sleeps] : { Case { 3s, 60 }, Case { 0.12s, 3 }, Case { 0s, 0 }, Case { -1s, 0 },
             Case { std::chrono::duration<double>(std::numeric_limits<double>::quiet_NaN()), 0 } }) {
        VirtualWaiting virtualTime;
        auto start = virtualTime.clock->now(platform::ClockKind::uptime);
        expectJournalError(SystemOutputRecoveryJournalError::Kind::lockTimedOut, [&] {
            SystemOutputRecoveryJournalLease lease(journal, waitTimeout, 50ms, virtualTime.waiting());
        });
        EXPECT_EQ(virtualTime.sleeps, sleeps) << waitTimeout.count();
        EXPECT_EQ(virtualTime.elapsed(start), sleeps * 50ms);
    }
    // Timing out leaves the lock file in place; the other process still has it locked.
    EXPECT_TRUE(fs::exists(lockFile));
    EXPECT_EQ(SystemOutputRecoveryJournalError::lockTimedOut().errorDescription(),
        "Timed out waiting for the previous helper's output recovery journal lock.");
}

TEST(SystemOutputRecoveryJournalLeaseTest, TakesTheLockOnceTheOtherProcessLetsGoAndHoldsItUntilDestroyed)
{
    TemporaryFolder folder;
    auto journal = folder.path() / "State" / "journal.json";
    auto lockFile = SystemOutputRecoveryJournalLease::lockURL(journal);
    fs::create_directories(journal.parent_path());
    // An earlier lock file readable by others is narrowed to the owner.
    {
        std::ofstream(lockFile).put('x');
    }
    // Set explicitly because the mode of a newly created file depends on the umask.
    fs::permissions(lockFile, fs::perms(0644));

    LockHolderProcess holder(lockFile);
    VirtualWaiting virtualTime;
    // Letting go during the third wait means the fourth attempt, at 150 ms of virtual time,
    // succeeds. The release must be complete when the call returns, since virtual waits give the
    // helper no real time to catch up.
    virtualTime.onSleep = [&](int sleeps) {
        if (sleeps == 3)
            holder.release();
    };
    {
        // The lease lives only in this inner scope, so the probe after it shows that destruction
        // frees the lock.
        SystemOutputRecoveryJournalLease lease(journal, 3s, 50ms, virtualTime.waiting());
        EXPECT_EQ(virtualTime.sleeps, 3);
        EXPECT_GE(lease.descriptor(), 0);
        EXPECT_EQ(journalModeOf(lockFile), 0600u);
        EXPECT_EQ(probeLockFromAnotherProcess(lockFile), LockProbe::heldElsewhere);
    }
    EXPECT_EQ(probeLockFromAnotherProcess(lockFile), LockProbe::locked);
}

TEST(SystemOutputRecoveryJournalLeaseTest, CreatesTheFolderAndALockFileOnlyTheOwnerCanRead)
{
    TemporaryFolder folder;
    auto journal = folder.path() / "App Runtime" / "State" / "action_skill_output_recovery.json";
    // One attempt is enough on a free lock, so a zero time-out still succeeds. Both missing folder
    // levels are created on the way.
    SystemOutputRecoveryJournalLease lease(journal, 0s, 50ms);
    EXPECT_TRUE(fs::is_directory(journal.parent_path()));
    EXPECT_EQ(journalModeOf(SystemOutputRecoveryJournalLease::lockURL(journal)), 0600u);
    // Taking the lease creates the lock file but never the journal itself.
    EXPECT_FALSE(fs::exists(journal));
}

TEST(SystemOutputRecoveryJournalLeaseTest, ReportsSystemFailuresWithTheirErrno)
{
    TemporaryFolder folder;
    auto journal = folder.path() / "journal.json";
    // A lock file that is a symbolic link is refused rather than followed.
    fs::create_symlink(folder.path() / "elsewhere", SystemOutputRecoveryJournalLease::lockURL(journal));
    expectJournalError(
        SystemOutputRecoveryJournalError::Kind::posix,
        [&] { SystemOutputRecoveryJournalLease lease(journal, 0s, 50ms); }, ELOOP);
    // The link's target does not exist, so a followed link would have created it.
    EXPECT_FALSE(fs::exists(folder.path() / "elsewhere"));

    // The folder cannot be made under a file; that error is passed on as it is.
    {
        std::ofstream(folder.path() / "plain").put('x');
    }
    EXPECT_THROW(
        SystemOutputRecoveryJournalLease(folder.path() / "plain" / "State" / "journal.json", 0s, 50ms),
        platform::CocoaError);

    // The number 40 and the wording are Linux's for ELOOP, so this expected text is specific to
    // that platform.
    auto error = SystemOutputRecoveryJournalError::posix("opening recovery journal lock", ELOOP);
    EXPECT_EQ(error.operation(), "opening recovery journal lock");
    EXPECT_EQ(error.errorDescription(),
        "Failed while opening recovery journal lock: Too many levels of symbolic links (errno 40).");
}

TEST(SystemOutputRecoveryJournalProcessLeaseRegistryTest, OneLeasePerJournalWhateverTheSpelling)
{
    TemporaryFolder folder;
    auto journal = folder.path() / "App Runtime" / "State" / "action_skill_output_recovery.json";
    auto lease = SystemOutputRecoveryJournalProcessLeaseRegistry::lease(journal, 0s);
    ASSERT_NE(lease, nullptr);

    fs::create_directory_symlink(folder.path() / "App Runtime", folder.path() / "Linked");
    // Tidying the text alone would match the second spelling to the first, but the third goes
    // through a symbolic link and matches only if links are resolved.
    const fs::path spellings[] = {
        journal,
        folder.path() / "App Runtime" / "." / "State" / ".." / "State" / "action_skill_output_recovery.json",
        folder.path() / "Linked" / "State" / "action_skill_output_recovery.json",
    };
    // Compares pointers: each spelling must return the very same lease object, not an equal one.
    for (const auto& spelling : spellings)
        EXPECT_EQ(SystemOutputRecoveryJournalProcessLeaseRegistry::lease(spelling, 0s), lease) << spelling;

    // No second descriptor was opened and closed, so the process still holds the lock.
    EXPECT_EQ(probeLockFromAnotherProcess(SystemOutputRecoveryJournalLease::lockURL(journal)),
        LockProbe::heldElsewhere);
}

TEST(SystemOutputRecoveryJournalProcessLeaseRegistryTest, AFailedLeaseIsNotKeptSoTheNextCallTriesAgain)
{
    TemporaryFolder folder;
    auto journal = folder.path() / "State" / "journal.json";
    fs::create_directories(journal.parent_path());
    auto lockFile = SystemOutputRecoveryJournalLease::lockURL(journal);
    {
        // The helper lives only in this scope, so the lock is free again before the second call.
        LockHolderProcess holder(lockFile);
        expectJournalError(SystemOutputRecoveryJournalError::Kind::lockTimedOut,
            [&] { (void)SystemOutputRecoveryJournalProcessLeaseRegistry::lease(journal, 0s); });
    }
    // A remembered failure would surface here; instead a single new attempt gets the lock.
    auto lease = SystemOutputRecoveryJournalProcessLeaseRegistry::lease(journal, 0s);
    EXPECT_EQ(probeLockFromAnotherProcess(lockFile), LockProbe::heldElsewhere);
}
