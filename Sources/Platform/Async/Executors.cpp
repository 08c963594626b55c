#include "Platform/Async/Executors.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "Platform/Async/Asio.h"
#include "Platform/Async/MainLoop.h"
#include "Platform/Async/TaskContext.h"
#include "Platform/Core/Processors.h"

namespace orvek::platform {

namespace {

// `active` is read without the lock, so that outside tests mainExecutor() and workerExecutor()
// (asked on every post to the main loop) take no lock.
struct Override {
    std::atomic<bool> active { false };
    std::mutex mutex;
    Executor main;
    Executor worker;
};

Override& executorOverride()
{
    static Override o;
    return o;
}

} // namespace

struct WorkerPool::Impl {
    explicit Impl(std::size_t threads)
        : pool(threads)
    {
    }
    asio::thread_pool pool;
};

WorkerPool::WorkerPool(std::size_t threads)
    : m_impl(std::make_unique<Impl>(std::max<std::size_t>(threads, 1)))
{
}

WorkerPool::~WorkerPool()
{
    m_impl->pool.stop();
    m_impl->pool.join();
}

WorkerPool& WorkerPool::shared()
{
    // One thread per core the process may run on (at least two): more threads than cores only add
    // wake-ups (each posted step wakes an idle thread) and switches between them.
    static WorkerPool pool(std::max<std::size_t>(2, coresOffered()));
    return pool;
}

Executor WorkerPool::executor() const
{
    return m_impl->pool.get_executor();
}

void WorkerPool::join()
{
    m_impl->pool.join();
}

Executor mainExecutor()
{
    if (auto& o = executorOverride(); o.active.load(std::memory_order_acquire)) {
        std::lock_guard lock(o.mutex);
        if (o.main)
            return o.main;
    }
    return detail::realMainExecutor();
}

Executor workerExecutor()
{
    if (auto& o = executorOverride(); o.active.load(std::memory_order_acquire)) {
        std::lock_guard lock(o.mutex);
        if (o.worker)
            return o.worker;
    }
    return WorkerPool::shared().executor();
}

Executor makeStrand(const Executor& base)
{
    return asio::make_strand(detail::unwrapTaskExecutor(base));
}

bool isRunningOn(const Executor& executor)
{
    auto inner = detail::unwrapTaskExecutor(executor);
    if (auto* strand = detail::executorTarget<asio::strand<asio::any_io_executor>>(inner))
        return strand->running_in_this_thread();
    if (auto* strand = detail::executorTarget<asio::strand<asio::io_context::executor_type>>(inner))
        return strand->running_in_this_thread();
    if (auto* io = detail::executorTarget<asio::io_context::executor_type>(inner))
        return io->running_in_this_thread();
    if (auto* pool = detail::executorTarget<asio::thread_pool::executor_type>(inner))
        return pool->running_in_this_thread();
    return false;
}

namespace detail {

void setExecutorOverride(const Executor* main, const Executor* worker)
{
    auto& o = executorOverride();
    std::lock_guard lock(o.mutex);
    o.main = main ? *main : Executor();
    o.worker = main ? *worker : Executor();
    o.active.store(main != nullptr, std::memory_order_release);
}

} // namespace detail

} // namespace orvek::platform
