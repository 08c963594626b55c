/*
 * Runs the transport against a real stub process and judges it by the lines that process writes to
 * its log. Each test gets a temporary bundle with its own copy of the stub, which learns the log's
 * path from an environment variable set before launch. A test sends payloads, flushes until none
 * are pending, then releases the transport so that the worker meets end of input and exits. The
 * log is read only after that exit has been waited for, since it may be incomplete before. Other
 * cases cover the worker's home, the cap on pending lines, a missing or dead worker, and sockets
 * inherited by other children.
 */
#include "OrvekNative/Services/AnalyticsWorkerTransport.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Process/SpawnedProcess.h"
#include "TestSupport/ScopedEnvironmentVariable.h"
#include "TestSupport/TemporaryDirectory.h"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvek {
namespace {

namespace files = platform::files;

class AnalyticsWorkerTransportTest : public ::testing::Test {
protected:
    AnalyticsWorkerTransportTest()
        : m_log(ORVEK_STUB_WORKER_LOG_NAME, (folder / "worker.log").c_str())
    {
        // The stub is copied to the place inside the bundle where the transport looks for its
        // worker. A copy lets a test change its permissions or delete it without touching the
        // built stub.
        auto worker = folder / "Orvek.app" / AnalyticsWorkerTransport::workerPath;
        files::createDirectory(worker.parent_path(), files::IntermediateDirectories::create);
        std::filesystem::copy_file(ORVEK_STUB_WORKER, worker);
    }

    // The information dictionary is empty, so this bundle has no identifier and the worker gets no
    // container.
    platform::Bundle bundle() const { return platform::Bundle(folder / "Orvek.app", platform::Json::object()); }
    std::filesystem::path support() const { return folder / "support"; }

    // Reads the log, or with a suffix a file beside it, such as ".arguments" or ".home". A file
    // that does not exist gives an empty list rather than an error.
    std::vector<std::string> lines(const std::string& suffix = "") const
    {
        std::vector<std::string> result;
        std::ifstream file((folder / "worker.log").string() + suffix);
        for (std::string line; std::getline(file, line);) {
            result.push_back(line);
        }
        return result;
    }

    // Releases the transport and waits for the worker to end at end of input.
    static int releaseAndWait(std::shared_ptr<AnalyticsWorkerTransport>& transport)
    {
        // A single flush may leave lines pending when the socket is full, so tests that count
        // lines drain the queue before calling this.
        transport->flush();
        // The pid has to be read before the reset, because the caller's pointer is empty
        // afterwards.
        pid_t pid = transport->workerPid();
        transport.reset();
        int status = 0;
        ::waitpid(pid, &status, 0);
        return status;
    }

    static constexpr const char* ORVEK_STUB_WORKER_LOG_NAME = "ORVEK_STUB_WORKER_LOG";
    // Must stay declared before m_log: members are built in declaration order, and m_log's value
    // is a path inside this folder.
    orvek::testing::TemporaryDirectory folder;

private:
    orvek::testing::ScopedEnvironmentVariable m_log;
};

// A distinct valid payload for each i below 672.
AnalyticsPayload copied(int i)
{
    static const char* retention[] = { "0", "1", "3", "7", "14", "30", "other" };
    static const char* appearance[] = { "system", "light", "dark" };
    // The index is split like a number with mixed digits: 7 retentions, 3 appearances and five
    // switches, so 7 × 3 × 32 = 672 combinations. For i = 100, 100 % 7 = 2 gives "3", 14 % 3 = 2
    // gives "dark", and only gestures is on, since 100 / 84 = 1 is odd.
    auto onOff = [i](int divisor) { return std::string((i / divisor) % 2 ? "on" : "off"); };
    return AnalyticsPayload(ProductEvent::settingsSnapshot,
        { { "retention_days", retention[i % 7] }, { "appearance", appearance[(i / 7) % 3] }, { "ai_cleanup", onOff(21) },
            { "ai_summary", onOff(42) }, { "gestures", onOff(84) }, { "manual_capture", onOff(168) },
            { "automatic_capture", onOff(336) } });
}

TEST_F(AnalyticsWorkerTransportTest, LinesArriveWholeAndInOrder)
{
    auto transport = AnalyticsWorkerTransport::create(bundle(),
        { "/opt/OrvekNative", "--electron-helper", "-FIRDebugEnabled", "--snapshot", "-FIRDebugDisabled",
            "-FIRDebugEnabled" },
        support());
    ASSERT_TRUE(transport);
    // A small send buffer forces partial writes; lines must still arrive whole.
    int small = 1024;
    ::setsockopt(transport->socket(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    // A hundred lines stay below the cap of 128, so none may be dropped even if the worker has
    // read nothing yet.
    for (int i = 0; i < 100; ++i) {
        transport->send(copied(i));
    }
    transport->send(AnalyticsPayload(ProductEvent::recordingBlocked, { { "x", "y" } })); // invalid: dropped
    // Drain until nothing waits (retries after would-block run 50 ms apart on the real clock).
    while (transport->pendingCount() > 0) {
        transport->flush();
    }
    EXPECT_EQ(WEXITSTATUS(releaseAndWait(transport)), 0);
    auto received = lines();
    ASSERT_EQ(received.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(received[static_cast<std::size_t>(i)], *copied(i).encoded());
    }
    // Of the six launch arguments only the debug switches are passed on, with their order and the
    // repeated one kept.
    EXPECT_EQ(lines(".arguments"),
        (std::vector<std::string> { "-FIRDebugEnabled", "-FIRDebugDisabled", "-FIRDebugEnabled" }));
}

TEST_F(AnalyticsWorkerTransportTest, TheWorkerRunsInItsContainerWhenTheBundleHasAnIdentifier)
{
    // Set before the worker starts, and unlike any container path, so the two launches below can
    // be told apart by the home each worker reports.
    orvek::testing::ScopedEnvironmentVariable home("HOME", "/home/elsewhere");
    auto transport = AnalyticsWorkerTransport::create(
        platform::Bundle(folder / "Orvek.app", platform::Json { { "CFBundleIdentifier", "com.mivoscorp.orvek" } }),
        {}, support());
    ASSERT_TRUE(transport);
    releaseAndWait(transport);
    auto container = support() / "Library" / "Containers" / "com.mivoscorp.orvek" / "Data";
    EXPECT_EQ(lines(".home"), std::vector<std::string> { container.string() });
    struct stat status {};
    ASSERT_EQ(::stat(container.c_str(), &status), 0);
    // The mask leaves just the permission bits, without the file type. Only the owner may enter
    // the container.
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    // Without an identifier there is no container: the worker keeps this process's home.
    transport = AnalyticsWorkerTransport::create(bundle(), {}, support());
    ASSERT_TRUE(transport);
    releaseAndWait(transport);
    EXPECT_EQ(lines(".home"), std::vector<std::string> { "/home/elsewhere" });
}

TEST_F(AnalyticsWorkerTransportTest, AStalledWorkerCapsThePendingLinesAt128)
{
    // Opening a FIFO to read waits until someone opens it to write. The stub is held there and
    // reads nothing from its socket until the test opens the other end.
    auto gate = folder / "gate";
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    orvek::testing::ScopedEnvironmentVariable stall("ORVEK_STUB_WORKER_GATE", gate.c_str());
    auto transport = AnalyticsWorkerTransport::create(bundle(), {}, support());
    ASSERT_TRUE(transport);
    int small = 1024;
    ::setsockopt(transport->socket(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    // 400 is more than the small socket buffer and the 128 pending places can hold together, and
    // still below 672, so every payload is distinct and a gap or swap would show.
    for (int i = 0; i < 400; ++i) {
        transport->send(copied(i));
    }
    // Once the queue is full a further line is dropped, and those already waiting stay. The check
    // at the end relies on this, as the lines received must be an unbroken run from the first one
    // sent.
    EXPECT_EQ(transport->pendingCount(), AnalyticsWorkerTransport::maximumPending);
    // Let the worker read: the pending lines follow what the socket already held, in order.
    ::close(::open(gate.c_str(), O_WRONLY));
    while (transport->pendingCount() > 0) {
        transport->flush();
    }
    releaseAndWait(transport);
    auto received = lines();
    ASSERT_GE(received.size(), 128u);
    // The count is the 128 pending lines plus however many the socket had taken, which varies, so
    // only its bounds are checked.
    ASSERT_LT(received.size(), 400u);
    for (std::size_t i = 0; i < received.size(); ++i) {
        EXPECT_EQ(received[i], *copied(static_cast<int>(i)).encoded());
    }
}

TEST_F(AnalyticsWorkerTransportTest, MissingOrNotExecutableWorkerGivesNoTransport)
{
    auto worker = folder / "Orvek.app" / AnalyticsWorkerTransport::workerPath;
    // The file is still there but has lost its execute bits, which must fail in the same way as
    // the missing file below.
    files::setPosixPermissions(worker, 0644);
    EXPECT_FALSE(AnalyticsWorkerTransport::create(bundle(), {}, support()));
    files::removeItem(worker);
    EXPECT_FALSE(AnalyticsWorkerTransport::create(bundle(), {}, support()));
}

TEST_F(AnalyticsWorkerTransportTest, DeadWorkerNeitherSignalsNorKeepsLines)
{
    auto transport = AnalyticsWorkerTransport::create(bundle(), {}, support());
    ASSERT_TRUE(transport);
    ::kill(transport->workerPid(), SIGKILL);
    // Wait for the death without reaping it, so the transport's own check sees it end.
    siginfo_t info {};
    ::waitid(P_PID, static_cast<id_t>(transport->workerPid()), &info, WEXITED | WNOWAIT);
    // Writing to a socket whose peer has gone can raise SIGPIPE, which by default ends the
    // process. Reaching the checks below shows that the sends did not raise it here.
    for (int i = 0; i < 5; ++i) {
        transport->send(copied(i));
    }
    transport->flush();
    EXPECT_EQ(transport->pendingCount(), 0u);
    EXPECT_FALSE(transport->isRunning());
}

TEST_F(AnalyticsWorkerTransportTest, OtherChildrenDoNotHoldTheSocketOpen)
{
    auto transport = AnalyticsWorkerTransport::create(bundle(), {}, support());
    ASSERT_TRUE(transport);
    // Another child started while the transport lives: it must not inherit our end.
    int fds[2];
    // Close-on-exec keeps cat from inheriting the write end of its own input. With a copy of that
    // end open it would never see end of input, and the last wait would hang.
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    auto other = platform::SpawnedProcess::spawn("/bin/cat", {}, fds[0]);
    ASSERT_TRUE(other);
    transport->send(copied(1));
    // If cat had inherited the transport's end of the socket, the worker would not see end of
    // input, and this would show up as a hang in the wait rather than as a failed check.
    EXPECT_EQ(WEXITSTATUS(releaseAndWait(transport)), 0); // ends at end of input although cat runs
    EXPECT_EQ(lines().size(), 1u);
    ::close(fds[1]); // cat ends at end of its own input
    ::close(fds[0]);
    int status = 0;
    ::waitpid(other->pid(), &status, 0);
}

} // namespace
} // namespace orvek
