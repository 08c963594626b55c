/*
 * Turns the bytes of a descriptor into lines on a dedicated thread and hands them to an executor.
 * The thread polls the descriptor together with an eventfd, appends each chunk to a buffer that
 * only it touches, posts the lines it can cut and finishes by posting one end. The destructor
 * writes to the eventfd, joins the thread and only then closes the eventfd, so the thread never
 * polls a closed wake descriptor.
 */
#include "Platform/Process/LineReader.h"

#include "Platform/Async/Asio.h"

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace orvek::platform {

bool LineBuffer::append(std::span<const char> bytes)
{
    if (size() + bytes.size() > m_limit) {
        return false;
    }
    // Handed-out lines are dropped from the front only when they are the larger part, so that
    // cutting many short lines stays linear.
    if (m_start > 0 && m_start >= m_bytes.size() / 2) {
        // With 100 bytes stored, 60 of them handed out, the other 40 move to the front; with 30
        // handed out nothing moves.
        m_bytes.erase(0, m_start);
        m_start = 0;
    }
    m_bytes.append(bytes.data(), bytes.size());
    return true;
}

std::optional<std::string> LineBuffer::nextLine()
{
    // The search starts at the first byte not handed out: "ab\ncd" gives "ab" and leaves m_start
    // at 3. A lone line feed gives an empty string, which differs from nothing.
    auto feed = m_bytes.find('\n', m_start);
    if (feed == std::string::npos) {
        return std::nullopt;
    }
    std::string line = m_bytes.substr(m_start, feed - m_start);
    m_start = feed + 1;
    if (m_start == m_bytes.size()) {
        m_bytes.clear();
        m_start = 0;
    }
    return line;
}

struct LineReader::Impl {
    int descriptor = -1;
    int wake = -1; // eventfd written by the destructor to end a blocked poll
    std::size_t limit = 0;
    Executor executor;
    std::shared_ptr<Handlers> handlers;
    std::thread thread;

    void run()
    {
        LineBuffer buffer(limit);
        char chunk[65536];
        auto end = End::endOfInput;
        for (;;) {
            pollfd watched[2] = { { descriptor, POLLIN, 0 }, { wake, POLLIN, 0 } };
            if (::poll(watched, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                end = End::readError;
                break;
            }
            // Tested before the descriptor, so destruction wins over input that is also ready, and
            // that input stays unread.
            if (watched[1].revents != 0) {
                return; // the owner is going away: nothing more is posted
            }
            auto count = ::read(descriptor, chunk, sizeof chunk);
            if (count < 0) {
                if (errno == EINTR || errno == EAGAIN) {
                    continue;
                }
                end = End::readError;
                break;
            }
            // Leaves `end` at endOfInput, its starting value.
            if (count == 0) {
                break;
            }
            // The limit is tested on the whole buffer before any line is cut from it.
            if (!buffer.append(std::span<const char>(chunk, static_cast<std::size_t>(count)))) {
                end = End::overflow;
                break;
            }
            while (auto line = buffer.nextLine()) {
                // The copied shared_ptr keeps the handlers alive for posted work that runs after
                // the reader is gone.
                asio::post(executor, [handlers = handlers, line = std::move(*line)]() mutable {
                    handlers->line(std::move(line));
                });
            }
        }
        asio::post(executor, [handlers = handlers, end] { handlers->end(end); });
    }
};

std::unique_ptr<LineReader> LineReader::start(int descriptor, std::size_t limit, Executor executor, Handlers handlers)
{
    std::unique_ptr<LineReader> reader(new LineReader);
    auto impl = std::make_unique<Impl>();
    impl->descriptor = descriptor;
    impl->limit = limit;
    impl->executor = std::move(executor);
    impl->handlers = std::make_shared<Handlers>(std::move(handlers));
    impl->wake = ::eventfd(0, EFD_CLOEXEC);
    if (impl->wake < 0) {
        throw std::system_error(errno, std::generic_category(), "eventfd");
    }
    // Moving the unique_ptr below leaves the Impl at the same address, so the thread's pointer
    // stays valid.
    auto* raw = impl.get();
    impl->thread = std::thread([raw] { raw->run(); });
    reader->m_impl = std::move(impl);
    return reader;
}

LineReader::~LineReader()
{
    if (!m_impl) {
        return;
    }
    std::uint64_t one = 1;
    // Repeated after a signal: without this write the thread could stay in poll() and the join
    // would not return.
    while (::write(m_impl->wake, &one, sizeof one) < 0 && errno == EINTR) {
    }
    if (m_impl->thread.joinable()) {
        m_impl->thread.join();
    }
    ::close(m_impl->wake);
}

} // namespace orvek::platform
