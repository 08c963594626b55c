#pragma once

// Makes the items of a sequence ahead of their consumer, on a thread of its own, and hands them
// over in sequence order.
//
//   Prefetcher<Frame> frames(samples.size(), 2, [&](std::size_t index) { return read(index); });
//   while (...) { Frame frame = frames.next(); ... }
//
// Guarantees:
// - produce(0), produce(1), ... run one after another, in order, on the prefetcher's thread, each
//   at most once; produce(i) starts only once the consumer has taken item i - ahead (so at most
//   `ahead` finished items wait, plus the one being made). Item i is what produce(i) returned: the
//   consumer sees exactly what a loop calling produce itself would see, whatever the scheduling.
// - An exception thrown by produce(i) is rethrown by the next() that takes item i; nothing after
//   it is produced.
// - Destruction (the consumer done early, after an error or a cancellation) waits for a running
//   produce call to return, starts no other, and joins the thread.
// The constructor and next() are for one consumer thread. `produce` must be safe to run beside the
// consumer: it shares nothing with it but what it returns. Items are moved out of the thread.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <variant>

#include <cassert>

namespace orvek::platform {

template <typename T> class Prefetcher {
public:
    Prefetcher(std::size_t count, std::size_t ahead, std::function<T(std::size_t index)> produce)
        : m_count(count)
        , m_ahead(ahead > 0 ? ahead : 1)
        , m_produce(std::move(produce))
        , m_thread([this] { run(); })
    {
    }

    ~Prefetcher()
    {
        {
            std::lock_guard lock(m_lock);
            m_stopping = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

    Prefetcher(const Prefetcher&) = delete;
    Prefetcher& operator=(const Prefetcher&) = delete;

    // The next item, waiting for it when it is not made yet. Precondition: fewer than `count`
    // items taken so far.
    T next()
    {
        std::unique_lock lock(m_lock);
        assert(m_taken < m_count && "Prefetcher::next past the last item");
        m_changed.wait(lock, [this] { return !m_ready.empty(); });
        auto slot = std::move(m_ready.front());
        m_ready.pop_front();
        ++m_taken;
        lock.unlock();
        m_changed.notify_all();
        if (auto* error = std::get_if<std::exception_ptr>(&slot)) {
            std::rethrow_exception(*error);
        }
        return std::move(std::get<T>(slot));
    }

private:
    using Slot = std::variant<T, std::exception_ptr>;

    void run()
    {
        for (std::size_t index = 0; index < m_count; ++index) {
            {
                std::unique_lock lock(m_lock);
                m_changed.wait(lock, [&] { return m_stopping || index < m_taken + m_ahead; });
                if (m_stopping) {
                    return;
                }
            }
            Slot slot = produceSlot(index);
            const bool failed = std::holds_alternative<std::exception_ptr>(slot);
            {
                std::lock_guard lock(m_lock);
                m_ready.push_back(std::move(slot));
            }
            m_changed.notify_all();
            if (failed) {
                return;
            }
        }
    }

    Slot produceSlot(std::size_t index)
    {
        try {
            return Slot(std::in_place_index<0>, m_produce(index));
        } catch (...) {
            return Slot(std::in_place_index<1>, std::current_exception());
        }
    }

    const std::size_t m_count;
    const std::size_t m_ahead;
    std::function<T(std::size_t)> m_produce;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<Slot> m_ready; // made, not yet taken, in order
    std::size_t m_taken = 0;
    bool m_stopping = false;
    std::thread m_thread; // last: started once everything above is ready
};

} // namespace orvek::platform
