#include "Platform/Async/Executors.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>

#include "Platform/Async/Asio.h"
#include "Platform/Async/MainLoop.h"
#include "Platform/Async/TaskContext.h"

namespace orvek::platform {

namespace {

struct Override {
    std::mutex mutex;
    std::optional<Executor> main;
    std::optional<Executor> worker;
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
    static WorkerPool pool(std::max(2u, std::thread::hardware_concurrency()));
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
    {
        auto& o = executorOverride();
        std::lock_guard lock(o.mutex);
        if (o.main)
            return *o.main;
    }
    return detail::realMainExecutor();
}

Executor workerExecutor()
{
    {
        auto& o = executorOverride();
        std::lock_guard lock(o.mutex);
        if (o.worker)
            return *o.worker;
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
    if (main) {
        o.main = *main;
        o.worker = *worker;
    } else {
        o.main.reset();
        o.worker.reset();
    }
}

} // namespace detail

} // namespace orvek::platform
