#pragma once

// An asynchronous sequence of values with one consumer, like Swift's AsyncStream.
//
//   auto [stream, continuation] = AsyncStream<Block>::makeStream(AsyncStreamBuffering::unbounded());
//   continuation.setOnTermination([](AsyncStreamTermination how) { ... });
//   continuation.yield(block);     // producer: any thread
//   continuation.finish();
//   while (auto block = co_await stream.next()) { ... }   // consumer: one coroutine at a time
//
// Buffering (values yielded while the consumer is not waiting):
// - unbounded(): every value is kept; yield() answers enqueued.
// - bufferingNewest(n): at most n are kept; a yield into a full buffer drops the oldest buffered
//   value to make room and answers dropped (with n == 0 the new value itself is dropped).
// A yield after the stream terminated answers terminated and keeps nothing. A value handed straight
// to a waiting consumer is enqueued.
//
// Termination happens once, at the first of: finish() (handler gets `finished`), the consumer
// stopping (the AsyncStream object destroyed, or its task cancelled while it waits in next();
// handler gets `cancelled`). The termination handler runs on the thread that caused it, outside the
// stream's lock; set after termination it runs at once. After finish() the consumer still receives
// every buffered value, then next() returns nothing; after the consumer stopped, buffered values are
// discarded.
//
// unfolding(produce): a stream whose every value comes from one call of `produce` (an asynchronous
// function returning std::optional<T>); the first empty result ends it.
//
// Executors: yield() and finish() never run consumer code inline; the consumer resumes on its own
// executor. Producer and consumer may live on different threads; the stream locks internally.

#include <cassert>
#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "Platform/Async/Asio.h"
#include "Platform/Async/Cancellation.h"
#include "Platform/Async/Continuation.h"

namespace orvek::platform {

enum class AsyncStreamYieldResult { enqueued, dropped, terminated };
enum class AsyncStreamTermination { finished, cancelled };

struct AsyncStreamBuffering {
    static AsyncStreamBuffering unbounded() { return { std::numeric_limits<std::size_t>::max() }; }
    static AsyncStreamBuffering bufferingNewest(std::size_t limit) { return { limit }; }
    std::size_t limit;
};

namespace detail {

template <typename T>
class StreamCore {
public:
    explicit StreamCore(AsyncStreamBuffering buffering)
        : m_limit(buffering.limit)
    {
    }

    AsyncStreamYieldResult yield(T value)
    {
        std::optional<Continuation<std::optional<T>>> waiter;
        AsyncStreamYieldResult result = AsyncStreamYieldResult::enqueued;
        {
            std::lock_guard lock(m_mutex);
            if (m_termination)
                return AsyncStreamYieldResult::terminated;
            if (m_waiter) {
                waiter.swap(m_waiter);
            } else if (m_limit == 0) {
                return AsyncStreamYieldResult::dropped;
            } else {
                if (m_buffer.size() >= m_limit) {
                    m_buffer.pop_front();
                    result = AsyncStreamYieldResult::dropped;
                }
                m_buffer.push_back(std::move(value));
                return result;
            }
        }
        waiter->resume(std::optional<T>(std::move(value)));
        return result;
    }

    void finish() { terminate(AsyncStreamTermination::finished); }

    // The consumer stopped: terminate as cancelled and discard what is buffered.
    void stopConsuming()
    {
        terminate(AsyncStreamTermination::cancelled);
        std::deque<T> discarded;
        std::lock_guard lock(m_mutex);
        discarded.swap(m_buffer);
    }

    void setOnTermination(std::function<void(AsyncStreamTermination)> handler)
    {
        std::optional<AsyncStreamTermination> already;
        {
            std::lock_guard lock(m_mutex);
            already = m_termination;
            if (!already)
                m_onTermination = std::move(handler);
        }
        if (already && handler)
            handler(*already);
    }

    // The oldest buffered value, taken without parking; nothing when none is buffered.
    std::optional<T> takeBuffered()
    {
        std::lock_guard lock(m_mutex);
        if (m_buffer.empty())
            return std::nullopt;
        std::optional<T> ready(std::move(m_buffer.front()));
        m_buffer.pop_front();
        return ready;
    }

    // Called on the consumer's executor inside withContinuation's park.
    void park(Continuation<std::optional<T>> continuation)
    {
        // Nothing in `ready` after termination ends the stream.
        std::optional<T> ready;
        {
            std::lock_guard lock(m_mutex);
            assert(!m_waiter && "AsyncStream::next() awaited by two consumers at once");
            if (!m_buffer.empty()) {
                ready.emplace(std::move(m_buffer.front()));
                m_buffer.pop_front();
            } else if (!m_termination) {
                m_waiter.emplace(continuation);
                return;
            }
        }
        continuation.resume(std::move(ready));
    }

private:
    void terminate(AsyncStreamTermination how)
    {
        std::function<void(AsyncStreamTermination)> handler;
        std::optional<Continuation<std::optional<T>>> waiter;
        {
            std::lock_guard lock(m_mutex);
            if (m_termination)
                return;
            m_termination = how;
            handler.swap(m_onTermination);
            waiter.swap(m_waiter);
        }
        if (waiter)
            waiter->resume(std::nullopt);
        if (handler)
            handler(how);
    }

    const std::size_t m_limit;
    std::mutex m_mutex;
    std::deque<T> m_buffer;
    std::optional<AsyncStreamTermination> m_termination; // set once the stream terminated
    std::function<void(AsyncStreamTermination)> m_onTermination;
    std::optional<Continuation<std::optional<T>>> m_waiter;
};

template <typename T>
Awaitable<std::optional<T>> nextFromCore(std::shared_ptr<StreamCore<T>> core)
{
    if (isTaskCancelled()) {
        core->stopConsuming();
        co_return std::nullopt;
    }
    // A value already buffered needs no parking: the consumer is on its own executor already.
    if (auto ready = core->takeBuffered())
        co_return ready;
    auto park = [core](Continuation<std::optional<T>> continuation) { core->park(continuation); };
    auto onCancel = [](Continuation<std::optional<T>> continuation) { continuation.resume(std::nullopt); };
    auto value = co_await withContinuation<std::optional<T>>(park, onCancel);
    if (!value && isTaskCancelled())
        core->stopConsuming();
    co_return value;
}

// The state of an unfolding stream: its producer, and whether it returned nothing yet.
template <typename T>
struct Unfolding {
    std::function<Awaitable<std::optional<T>>()> produce;
    bool ended = false;
};

template <typename T>
Awaitable<std::optional<T>> nextFromProducer(std::shared_ptr<Unfolding<T>> unfolding)
{
    if (unfolding->ended)
        co_return std::nullopt;
    auto value = co_await unfolding->produce();
    if (!value)
        unfolding->ended = true;
    co_return value;
}

} // namespace detail

template <typename T>
class AsyncStream {
public:
    // The producer's side. Copies share the stream. Any thread.
    class Continuation {
    public:
        AsyncStreamYieldResult yield(T value) const { return m_core->yield(std::move(value)); }
        void finish() const { m_core->finish(); }
        void setOnTermination(std::function<void(AsyncStreamTermination)> handler) const
        {
            m_core->setOnTermination(std::move(handler));
        }

    private:
        friend class AsyncStream;
        explicit Continuation(std::shared_ptr<detail::StreamCore<T>> core)
            : m_core(std::move(core))
        {
        }
        std::shared_ptr<detail::StreamCore<T>> m_core;
    };

    static std::pair<AsyncStream, Continuation> makeStream(
        AsyncStreamBuffering buffering = AsyncStreamBuffering::unbounded())
    {
        auto core = std::make_shared<detail::StreamCore<T>>(buffering);
        AsyncStream stream;
        stream.m_core = core;
        return { std::move(stream), Continuation(core) };
    }

    static AsyncStream unfolding(std::function<Awaitable<std::optional<T>>()> produce)
    {
        AsyncStream stream;
        stream.m_unfolding = std::make_shared<detail::Unfolding<T>>();
        stream.m_unfolding->produce = std::move(produce);
        return stream;
    }

    AsyncStream() = default;
    AsyncStream(AsyncStream&& other) noexcept = default;
    AsyncStream& operator=(AsyncStream&& other) noexcept
    {
        if (this != &other) {
            stop();
            m_core = std::move(other.m_core);
            m_unfolding = std::move(other.m_unfolding);
        }
        return *this;
    }
    AsyncStream(const AsyncStream&) = delete;
    AsyncStream& operator=(const AsyncStream&) = delete;
    ~AsyncStream() { stop(); }

    // The next value, or nothing once the stream has ended. One consumer at a time; the stream
    // object must outlive the co_await.
    Awaitable<std::optional<T>> next()
    {
        if (m_unfolding)
            return detail::nextFromProducer<T>(m_unfolding);
        assert(m_core && "next() on an empty AsyncStream");
        return detail::nextFromCore<T>(m_core);
    }

private:
    void stop()
    {
        if (m_core)
            m_core->stopConsuming();
    }

    std::shared_ptr<detail::StreamCore<T>> m_core;
    std::shared_ptr<detail::Unfolding<T>> m_unfolding;
};

} // namespace orvek::platform
