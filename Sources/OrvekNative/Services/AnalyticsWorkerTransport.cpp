/*
 * Starts a helper executable whose standard input is one end of a socket pair, then writes encoded
 * payloads to the other end, one per line. create() does the steps that can fail and gives the
 * constructor a running process and an open socket. From there send() encodes on the caller's
 * thread and hands the bytes to the serial queue, where drain() writes as much as the socket takes
 * and leaves the rest for a delayed retry. The pending lines, the offset into the first one and
 * the retry flag are shared by these steps without a lock, because the queue runs them one at a
 * time.
 */
#include "OrvekNative/Services/AnalyticsWorkerTransport.h"

#include <cerrno>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvek {

std::filesystem::path AnalyticsWorkerTransport::containerHome(
    const std::filesystem::path& supportRoot, const std::string& bundleIdentifier)
{
    return supportRoot / "Library" / "Containers" / bundleIdentifier / "Data";
}

std::shared_ptr<AnalyticsWorkerTransport> AnalyticsWorkerTransport::create(const platform::Bundle& bundle,
    const std::vector<std::string>& arguments, const std::filesystem::path& supportRoot)
{
    std::filesystem::path worker = bundle.bundleURL() / workerPath;
    std::error_code error;
    // With the error_code overload a missing path simply counts as no regular file instead of
    // throwing.
    if (!std::filesystem::is_regular_file(worker, error) || ::access(worker.c_str(), X_OK) != 0) {
        return nullptr;
    }
    platform::Environment environment;
    if (auto identifier = bundle.bundleIdentifier(); identifier && !identifier->empty()) {
        auto home = containerHome(supportRoot, *identifier);
        // The call clears the error left by the file check above when it succeeds. The chmod also
        // covers a folder that already existed with a wider mode.
        std::filesystem::create_directories(home, error);
        // The container holds the installation identifier: the user's alone.
        if (error || ::chmod(home.c_str(), 0700) != 0) {
            return nullptr;
        }
        environment["HOME"] = home.string();
    }
    int fds[2] = { -1, -1 };
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        return nullptr;
    }
    std::vector<std::string> passed;
    for (const auto& argument : arguments) {
        if (argument == debugEnabledSwitch || argument == debugDisabledSwitch) {
            passed.push_back(argument);
        }
    }
    auto process = platform::SpawnedProcess::spawn(worker, passed, fds[1], environment);
    // The child has its own copy on its standard input; ours is closed either way.
    ::close(fds[1]);
    if (!process) {
        ::close(fds[0]);
        return nullptr;
    }
    // make_shared cannot reach the private constructor. Shared ownership is required because
    // send() and drain() use weak_from_this().
    return std::shared_ptr<AnalyticsWorkerTransport>(new AnalyticsWorkerTransport(std::move(process), fds[0]));
}

AnalyticsWorkerTransport::AnalyticsWorkerTransport(std::unique_ptr<platform::SpawnedProcess> process, int socket)
    : m_process(std::move(process))
    , m_socket(socket)
    , m_queue(std::make_unique<platform::SerialQueue>("ai.orvek.analytics.transport"))
{
}

// Queued blocks hold a strong reference while they use the socket, so none can be inside drain()
// when it is closed here.
AnalyticsWorkerTransport::~AnalyticsWorkerTransport()
{
    ::close(m_socket);
}

bool AnalyticsWorkerTransport::isRunning() const
{
    return m_process->isRunning();
}

pid_t AnalyticsWorkerTransport::workerPid() const
{
    return m_process->pid();
}

void AnalyticsWorkerTransport::flush() const
{
    // Returning does not mean the lines were sent: drain() may have left them waiting for a retry.
    m_queue->sync([] { });
}

std::size_t AnalyticsWorkerTransport::pendingCount() const
{
    return m_queue->sync([this] { return m_pending.size(); });
}

void AnalyticsWorkerTransport::send(const AnalyticsPayload& payload)
{
    auto line = payload.encoded();
    if (!line) {
        return;
    }
    std::vector<std::uint8_t> bytes(line->begin(), line->end());
    bytes.push_back('\n');
    std::weak_ptr<AnalyticsWorkerTransport> weak = weak_from_this();
    m_queue->async([weak, bytes = std::move(bytes)]() mutable {
        auto self = weak.lock();
        // The newest line is the one dropped: with 128 waiting, the 129th is discarded and the
        // older ones stay. A partly written first line still counts.
        if (!self || !self->m_process->isRunning() || self->m_pending.size() >= maximumPending) {
            return;
        }
        self->m_pending.push_back(std::move(bytes));
        self->drain();
    });
}

void AnalyticsWorkerTransport::drain()
{
    // The offset belongs to the first line, so both are reset together; a stale offset would start
    // the next line in its middle.
    auto dropAll = [this] {
        m_pending.clear();
        m_offset = 0;
    };
    if (!m_process->isRunning()) {
        dropAll();
        return;
    }
    while (!m_pending.empty()) {
        const auto& line = m_pending.front();
        // A stream socket may take part of a line. If 600 of 1000 bytes are taken, m_offset
        // becomes 600 and the next pass sends the remaining 400.
        ssize_t written = ::send(m_socket, line.data() + m_offset, line.size() - m_offset, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (written > 0) {
            m_offset += static_cast<std::size_t>(written);
            if (m_offset == line.size()) {
                m_pending.pop_front();
                m_offset = 0;
            }
            continue;
        }
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Each send() during the wait calls drain() and may block again; the flag keeps those
            // calls from piling up further retries.
            if (!m_retryScheduled) {
                m_retryScheduled = true;
                std::weak_ptr<AnalyticsWorkerTransport> weak = weak_from_this();
                m_queue->asyncAfter(retryDelay, [weak] {
                    if (auto self = weak.lock()) {
                        self->m_retryScheduled = false;
                        self->drain();
                    }
                });
            }
            return;
        }
        dropAll();
        return;
    }
}

} // namespace orvek
