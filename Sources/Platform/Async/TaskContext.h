#pragma once

// Internal: the per-task state behind cancellation, and the executor wrapper that makes it visible
// to the code a task runs. Used by the runtime's own templates; product code uses Cancellation.h.
//
// Every handler of a task runs through a TaskExecutor, which sets the calling thread's current
// task context for the duration of the handler. Asio resumes a coroutine only through the executor
// it runs on, so inside a task the current context is always that task's.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "Platform/Async/Asio.h"
#include "Platform/Async/Forward.h"

namespace orvek::platform::detail {

class TaskContext : public std::enable_shared_from_this<TaskContext> {
public:
    bool isCancelled() const { return m_cancelled.load(std::memory_order_acquire); }

    // Sets the flag and runs the registered handlers on the calling thread, once.
    void cancel();

    // Registers a handler for cancel(). When the task is already cancelled the handler runs at
    // once on the calling thread and 0 is returned; otherwise a key for removeHandler().
    std::uint64_t addHandler(std::function<void()> handler);
    void removeHandler(std::uint64_t key);

    // The context of the task running on this thread, or null.
    static TaskContext* current();

private:
    friend class ScopedTaskContext;

    std::atomic<bool> m_cancelled { false };
    std::mutex m_mutex;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> m_handlers;
    std::uint64_t m_nextKey = 1;
};

// Makes `context` the current one on this thread for its lifetime (restoring the previous one).
class ScopedTaskContext {
public:
    explicit ScopedTaskContext(TaskContext* context);
    ~ScopedTaskContext();
    ScopedTaskContext(const ScopedTaskContext&) = delete;
    ScopedTaskContext& operator=(const ScopedTaskContext&) = delete;

private:
    TaskContext* m_previous;
};

// An executor that runs every function of `inner` with `context` current. Forwards Asio's
// executor properties to `inner`, so it converts to asio::any_io_executor.
// It never runs a function inline (every execute is a post, whatever blocking property is asked
// for): a coroutine resumed from another actor's handler then runs after that handler, not nested
// inside it while the other actor's strand is still held.
class TaskExecutor {
public:
    TaskExecutor(asio::any_io_executor inner, std::shared_ptr<TaskContext> context)
        : m_inner(std::move(inner))
        , m_context(std::move(context))
    {
    }

    template <typename Property>
        requires asio::can_query<const asio::any_io_executor&, Property>::value
    decltype(auto) query(const Property& property) const
    {
        return asio::query(m_inner, property);
    }

    template <typename Property>
        requires asio::can_require<const asio::any_io_executor&, Property>::value
    TaskExecutor require(const Property& property) const
    {
        return TaskExecutor(asio::require(m_inner, property), m_context);
    }

    template <typename Property>
        requires asio::can_prefer<const asio::any_io_executor&, Property>::value
    TaskExecutor prefer(const Property& property) const
    {
        return TaskExecutor(asio::prefer(m_inner, property), m_context);
    }

    template <typename Function>
    void execute(Function&& function) const
    {
        asio::require(m_inner, asio::execution::blocking.never).execute([context = m_context, f = std::forward<Function>(function)]() mutable {
            ScopedTaskContext scope(context.get());
            std::move(f)();
        });
    }

    friend bool operator==(const TaskExecutor& a, const TaskExecutor& b) noexcept
    {
        return a.m_inner == b.m_inner && a.m_context == b.m_context;
    }
    friend bool operator!=(const TaskExecutor& a, const TaskExecutor& b) noexcept { return !(a == b); }

    const asio::any_io_executor& inner() const { return m_inner; }

private:
    asio::any_io_executor m_inner;
    std::shared_ptr<TaskContext> m_context;
};

// The executor of type T inside `executor`, or null. (Asio 1.22's any_executor::target() does not
// check the type itself.)
template <typename T>
const T* executorTarget(const asio::any_io_executor& executor)
{
    if (!executor || executor.target_type() != typeid(T))
        return nullptr;
    return executor.target<T>();
}

// `inner` bound to `context` (which may be null: code run there is outside any task).
asio::any_io_executor bindTaskContext(const asio::any_io_executor& inner, std::shared_ptr<TaskContext> context);

// The executor under a possible TaskExecutor wrapper.
asio::any_io_executor unwrapTaskExecutor(const asio::any_io_executor& executor);

} // namespace orvek::platform::detail
