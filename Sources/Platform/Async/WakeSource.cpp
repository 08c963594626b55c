#include "Platform/Async/WakeSource.h"

#include <asio/posix/stream_descriptor.hpp>
#include <atomic>
#include <cerrno>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>

#include "Platform/Async/Asio.h"
#include "Platform/Async/Executors.h"
#include "Platform/Async/SerialQueue.h"

namespace orvek::platform {

// `pending` sums the signalled values; `armed` is true from the signal that wrote the eventfd
// until the handler run that consumes it begins, so at most one write is outstanding.
struct WakeSource::State : std::enable_shared_from_this<WakeSource::State> {
    State(std::shared_ptr<SerialQueue::State> q, const Executor& base, std::function<void(std::uint64_t)> h)
        : queue(std::move(q))
        , watcher(makeStrand(base))
        , handler(std::move(h))
        , eventFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
        , descriptor(watcher)
    {
        if (eventFd < 0)
            throw std::system_error(errno, std::generic_category(), "eventfd");
        // The descriptor gets its own copy of the file, so that cancel() can stop watching while
        // a real-time thread may still write to eventFd.
        int watched = ::dup(eventFd);
        if (watched < 0) {
            int error = errno;
            ::close(eventFd);
            throw std::system_error(error, std::generic_category(), "dup");
        }
        descriptor.assign(watched);
    }

    ~State()
    {
        ::close(eventFd);
    }

    // On `watcher`.
    void watch()
    {
        descriptor.async_wait(asio::posix::stream_descriptor::wait_read,
            [self = shared_from_this()](const std::error_code& error) {
                if (error || self->cancelled.load(std::memory_order_acquire))
                    return;
                std::uint64_t count = 0;
                // Resets the eventfd; EAGAIN only if another read beat us, which cannot happen.
                [[maybe_unused]] auto n = ::read(self->descriptor.native_handle(), &count, sizeof count);
                SerialQueue::enqueue(self->queue, [self] { self->run(); });
                self->watch();
            });
    }

    // On the queue.
    void run()
    {
        // Disarm before taking the sum: a signal that lands after this point writes the eventfd
        // again and gets a run of its own; one that landed before is in the sum.
        armed.store(false, std::memory_order_seq_cst);
        auto value = pending.exchange(0, std::memory_order_acq_rel);
        if (value == 0 || cancelled.load(std::memory_order_acquire))
            return;
        handler(value);
    }

    std::shared_ptr<SerialQueue::State> queue;
    Executor watcher;
    std::function<void(std::uint64_t)> handler;
    int eventFd;
    asio::posix::stream_descriptor descriptor;
    std::atomic<std::uint64_t> pending { 0 };
    std::atomic<bool> armed { false };
    std::atomic<bool> cancelled { false };
};

WakeSource::WakeSource(const SerialQueue& queue, std::function<void(std::uint64_t)> handler)
    : m_state(std::make_shared<State>(queue.m_state, queue.baseExecutor(), std::move(handler)))
{
    asio::dispatch(m_state->watcher, [state = m_state] { state->watch(); });
}

WakeSource::~WakeSource()
{
    cancel();
}

void WakeSource::signal(std::uint64_t value) noexcept
{
    auto& state = *m_state;
    if (state.cancelled.load(std::memory_order_relaxed))
        return;
    state.pending.fetch_add(value, std::memory_order_acq_rel);
    if (!state.armed.exchange(true, std::memory_order_seq_cst)) {
        std::uint64_t one = 1;
        // eventfd writes of 8 bytes do not fail short; EAGAIN (counter saturated) cannot happen
        // with one outstanding write.
        [[maybe_unused]] auto n = ::write(state.eventFd, &one, sizeof one);
    }
}

void WakeSource::cancel()
{
    if (m_state->cancelled.exchange(true, std::memory_order_acq_rel))
        return;
    asio::dispatch(m_state->watcher, [state = m_state] {
        std::error_code ignored;
        state->descriptor.cancel(ignored);
    });
}

} // namespace orvek::platform
