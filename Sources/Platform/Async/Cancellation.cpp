/*
 * Keeps a per-thread pointer to the current task's context, which the cancellation checks read and
 * ScopedTaskContext sets and restores. Cancelling a context sets its flag and runs the handlers
 * registered so far, once; a handler added later runs immediately in its caller. Executors carry a
 * context by being wrapped.
 */
#include "Platform/Async/Cancellation.h"

#include "Platform/Async/TaskContext.h"

namespace orvek::platform {

namespace {
thread_local detail::TaskContext* currentContext = nullptr;
}

CancellationError::CancellationError()
    : Error("The task was cancelled.")
{
}

bool isTaskCancelled()
{
    auto* context = detail::TaskContext::current();
    return context && context->isCancelled();
}

void checkCancellation()
{
    if (isTaskCancelled())
        throw CancellationError();
}

namespace detail {

void TaskContext::cancel()
{
    std::vector<std::pair<std::uint64_t, std::function<void()>>> handlers;
    {
        std::lock_guard lock(m_mutex);
        if (m_cancelled.exchange(true, std::memory_order_acq_rel))
            return;
        handlers.swap(m_handlers);
    }
    // Called after the unlock, so a handler may itself call addHandler() or removeHandler()
    // without deadlocking.
    for (auto& [key, handler] : handlers)
        handler();
}

std::uint64_t TaskContext::addHandler(std::function<void()> handler)
{
    {
        std::lock_guard lock(m_mutex);
        // Checked under the mutex cancel() holds, so a handler is either in the swapped list or
        // run below.
        if (!m_cancelled.load(std::memory_order_acquire)) {
            auto key = m_nextKey++;
            m_handlers.emplace_back(key, std::move(handler));
            return key;
        }
    }
    handler();
    return 0;
}

void TaskContext::removeHandler(std::uint64_t key)
{
    // Declared before the lock, so the handler's captures are destroyed after the unlock.
    std::function<void()> removed;
    std::lock_guard lock(m_mutex);
    for (auto it = m_handlers.begin(); it != m_handlers.end(); ++it) {
        if (it->first == key) {
            removed = std::move(it->second);
            m_handlers.erase(it);
            break;
        }
    }
}

TaskContext* TaskContext::current()
{
    return currentContext;
}

ScopedTaskContext::ScopedTaskContext(TaskContext* context)
    : m_previous(currentContext)
{
    currentContext = context;
}

ScopedTaskContext::~ScopedTaskContext()
{
    currentContext = m_previous;
}

asio::any_io_executor bindTaskContext(const asio::any_io_executor& inner, std::shared_ptr<TaskContext> context)
{
    // Unwrapping first makes rebinding replace the earlier context instead of nesting wrappers.
    return TaskExecutor(unwrapTaskExecutor(inner), std::move(context));
}

asio::any_io_executor unwrapTaskExecutor(const asio::any_io_executor& executor)
{
    if (auto* wrapped = executorTarget<TaskExecutor>(executor))
        return wrapped->inner();
    return executor;
}

} // namespace detail

} // namespace orvek::platform
