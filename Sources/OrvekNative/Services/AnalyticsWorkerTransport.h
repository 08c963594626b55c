#pragma once

// Streams analytics lines to the analytics worker, a child process whose standard input is our
// Unix-domain socket pair: one line per event (the encoded payload and "\n"), one way, never
// answered.
//
// The socket pair is made with SOCK_CLOEXEC, so no other child (permission probes, a second
// worker) inherits either end and the worker sees end of input as soon as we close ours. Linux
// has no per-socket "no SIGPIPE" option: every send passes MSG_NOSIGNAL (with MSG_DONTWAIT), so
// a dead worker can never end this process with SIGPIPE.
//
// send() may be called from any thread and returns at once; everything that touches the pending
// lines and the socket runs on the serial queue "ai.orvek.analytics.transport". At most 128 lines
// wait; a line is never interleaved with another; a would-block write retries once 0.05 s later;
// any other failure (or a worker that stopped running) drops everything pending. Queued blocks
// hold the transport weakly, so releasing it stops its retries; releasing it closes our end.

#include "CaptureCore/Services/AnalyticsPayload.h"
#include "Platform/Async/SerialQueue.h"
#include "Platform/Bundle/Bundle.h"
#include "Platform/Process/SpawnedProcess.h"

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace orvek {

class AnalyticsWorkerTransport : public std::enable_shared_from_this<AnalyticsWorkerTransport> {
public:
    static constexpr const char* workerPath = "Contents/Helpers/OrvekAnalytics.app/Contents/MacOS/OrvekAnalyticsWorker";
    static constexpr std::size_t maximumPending = 128;
    static constexpr std::chrono::milliseconds retryDelay { 50 };
    // The analytics client's two debug-logging switches, the only arguments passed on.
    static constexpr const char* debugEnabledSwitch = "-FIRDebugEnabled";
    static constexpr const char* debugDisabledSwitch = "-FIRDebugDisabled";

    // A transport with a running worker from the bundle, or nullptr when any step fails.
    // `arguments`: this process's command line, from which the debug switches are taken.
    // `supportRoot`: the application's support folder. The worker runs with its home in the
    // container "<supportRoot>/Library/Containers/<bundle identifier>/Data" (created with mode
    // 0700), the only home its start-up accepts; a bundle without an identifier starts it with
    // this process's home, which it refuses.
    [[nodiscard]] static std::shared_ptr<AnalyticsWorkerTransport> create(const platform::Bundle& bundle,
        const std::vector<std::string>& arguments, const std::filesystem::path& supportRoot);
    // The worker's container in the support folder.
    [[nodiscard]] static std::filesystem::path containerHome(
        const std::filesystem::path& supportRoot, const std::string& bundleIdentifier);
    ~AnalyticsWorkerTransport();

    void send(const AnalyticsPayload& payload);

    [[nodiscard]] bool isRunning() const;
    [[nodiscard]] pid_t workerPid() const;
    // Waits until what was queued before has run (for tests and orderly shutdown).
    void flush() const;
    // The number of lines waiting (queue only; for tests through flush()).
    [[nodiscard]] std::size_t pendingCount() const;
    // The parent's end of the socket (for tests that narrow its buffer).
    [[nodiscard]] int socket() const { return m_socket; }

private:
    AnalyticsWorkerTransport(std::unique_ptr<platform::SpawnedProcess> process, int socket);
    void drain();

    std::unique_ptr<platform::SpawnedProcess> m_process;
    int m_socket;
    std::unique_ptr<platform::SerialQueue> m_queue;
    // Touched only on m_queue.
    std::deque<std::vector<std::uint8_t>> m_pending;
    std::size_t m_offset = 0;
    bool m_retryScheduled = false;
};

} // namespace orvek
