#pragma once

// The executors of the process.
//
// - mainExecutor(): the main actor, the MainLoop's io_context run by the main thread.
// - workerExecutor(): the shared WorkerPool, for detached tasks and background actors' strands.
//   It runs handlers on several threads at once; put serial work on a strand (Actor, SerialQueue,
//   Task::detached do).
//
// Under a TestScheduler both name the scheduler's single-threaded io_context (the main one through
// a strand of its own, so MainLoop::isCurrent() still tells main work apart), and every handler runs
// on the test thread when the test asks.

#include <cstddef>
#include <memory>

#include "Platform/Async/Forward.h"

namespace orvek::platform {

Executor mainExecutor();
Executor workerExecutor();

// A new serial executor (an Asio strand) on `base`: its handlers run one at a time, in order.
Executor makeStrand(const Executor& base);

// Whether the calling thread is now running a handler of `executor` (for strands and io_contexts;
// false for other kinds).
bool isRunningOn(const Executor& executor);

// A fixed set of worker threads (an asio::thread_pool). WorkerPool::shared() is the process's pool,
// started on first use with one thread per core (at least two) and joined at exit. Tests that need
// real threads make their own and call join() to wait for every handler to finish.
class WorkerPool {
public:
    explicit WorkerPool(std::size_t threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    static WorkerPool& shared();

    Executor executor() const;
    // Waits until no work is left, then stops the threads. The pool accepts no work afterwards.
    void join();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

namespace detail {
// Used by TestScheduler: routes mainExecutor() and workerExecutor() to the given executors, or back
// to the real ones when `main` is null.
void setExecutorOverride(const Executor* main, const Executor* worker);
} // namespace detail

} // namespace orvek::platform
