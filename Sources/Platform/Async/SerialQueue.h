#pragma once

// A serial queue of blocks, for the places that use dispatch queues instead of actors.
//
//   SerialQueue queue("com.mivoscorp.orvek.dictation.audio-route-monitor");
//   queue.async([] { ... });                  // runs later, in order
//   queue.asyncAfter(10ms, [] { ... });       // runs once the uptime clock moved on by 10 ms
//   int n = queue.sync([] { return 1; });     // runs now, in order after what was queued before
//   if (queue.isCurrent()) ...                // "am I on this queue" (a queue-specific key)
//
// Guarantees:
// - Blocks run one at a time, in the order they were queued, on threads of the base executor (the
//   worker pool by default); isCurrent() is true inside them.
// - sync() runs its block on the calling thread and returns its value (or rethrows its exception).
//   Called from a block of this same queue it runs inline at once. Called elsewhere it waits for
//   the blocks queued before it; when no thread is running the queue, the caller runs those blocks
//   itself, so sync() also works under a TestScheduler, on the single test thread. A caller that
//   waits for another thread takes the queue over when that thread lets go, so sync() returns even
//   when the base executor's only thread is the caller's own.
// - Two queues that sync() into each other deadlock, as dispatch queues do.
// - A block given to async() or asyncAfter() must not throw: the process ends if one does, as with
//   a dispatch queue. sync() passes its own block's exception to its caller.
// - Blocks queued before the SerialQueue object is destroyed still run.
// Quality-of-service classes are not modelled. All members are safe from any thread.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "Platform/Async/Forward.h"
#include "Platform/Time/Clock.h"

namespace orvek::platform {

class SerialQueue {
public:
    // A queue on the worker pool.
    explicit SerialQueue(std::string label);
    // A queue whose blocks run on `base`, with delays measured on `clock`.
    SerialQueue(std::string label, const Executor& base,
        std::shared_ptr<const Clock> clock = SystemClock::shared());
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const;
    bool isCurrent() const;

    void async(std::function<void()> block) const;
    void asyncAfter(std::chrono::nanoseconds delay, std::function<void()> block) const;

    void sync(const std::function<void()>& block) const;
    template <typename F>
        requires(!std::is_void_v<std::invoke_result_t<F&>>)
    std::invoke_result_t<F&> sync(F block) const
    {
        std::optional<std::invoke_result_t<F&>> result;
        sync(std::function<void()>([&] { result.emplace(block()); }));
        return std::move(*result);
    }

    // How many sync() callers now wait for another thread to let the queue go (a snapshot, for
    // tests that need a caller to be waiting).
    std::size_t waitingSyncCallers() const;

    // The executor the queue's blocks run on.
    const Executor& baseExecutor() const;

    struct State;

private:
    friend class WakeSource;
    // Queues `block` on the queue that `state` belongs to (for owners that may outlive the object).
    static void enqueue(const std::shared_ptr<State>& state, std::function<void()> block);

    std::shared_ptr<State> m_state;
};

} // namespace orvek::platform
