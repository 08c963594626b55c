#pragma once

// A unit of asynchronous work with its own cancellation flag, like a Swift Task.
//
//   auto task = Task<int>::spawn(actor.executor(), [self = shared_from_this()]() -> Awaitable<int> {
//       co_await sleep(ClockKind::continuous, 1s);
//       co_return 42;
//   });
//   task.cancel();                       // any thread
//   int value = co_await task.value();   // rethrows the task's error (CancellationError, ...)
//
// Executors:
// - spawn(executor, work): attached to an executor: the task's code runs there (an actor's
//   strand, the main loop). The coroutine itself never runs on two threads at once, whatever the
//   executor; actor state is still only touched on its actor's strand (use enter()).
// - detached(work): runs on a new strand of the worker pool, tied to no actor.
// In both cases the task's code resumes on that executor after every co_await, and actor calls it
// makes with enter() run in this task (they see its cancellation).
//
// Guarantees: the work starts after spawn() returns (never inside it). Dropping every Task handle
// neither cancels nor stops the work. cancel() sets the flag seen by isTaskCancelled() inside the
// task and ends its cancellable waits (see Cancellation.h); it does not stop code that ignores it.
// value() waits for the end of the task whatever happens to the awaiting task (awaiting does not
// propagate cancellation, as the product's "stop waits for the task, it does not cancel it").
// Priorities are not modelled: every worker task shares the pool.
//
// The work is a callable returning Awaitable<T> (kept alive until the work ends, so lambda
// captures are safe) or an Awaitable<T> itself (a member coroutine: keep its object alive, e.g. by
// spawning a lambda that captures shared_from_this()).
//
// In tests: run the TestScheduler until idle (or advance it), then isFinished() and result().

#include <cassert>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "Platform/Async/Asio.h"
#include "Platform/Async/Continuation.h"
#include "Platform/Async/Executors.h"
#include "Platform/Async/TaskContext.h"

namespace orvek::platform {

namespace detail {

template <typename T>
struct TaskState {
    using Value = ContinuationValue<T>;

    std::shared_ptr<TaskContext> context = std::make_shared<TaskContext>();
    std::mutex mutex;
    bool finished = false;
    std::optional<Value> value;
    std::exception_ptr error;
    std::vector<Continuation<void>> waiters;

    void complete(std::exception_ptr e)
    {
        std::vector<Continuation<void>> woken;
        {
            std::lock_guard lock(mutex);
            finished = true;
            error = e;
            woken.swap(waiters);
        }
        for (auto& waiter : woken)
            waiter.resume();
    }

    T take()
    {
        std::lock_guard lock(mutex);
        if (error)
            std::rethrow_exception(error);
        if constexpr (!std::is_void_v<T>)
            return *value;
    }
};

template <typename T>
Awaitable<T> awaitTask(std::shared_ptr<TaskState<T>> state)
{
    auto park = [state](Continuation<void> continuation) {
        {
            std::lock_guard lock(state->mutex);
            if (!state->finished) {
                state->waiters.push_back(continuation);
                return;
            }
        }
        continuation.resume();
    };
    co_await withContinuation<void>(park);
    co_return state->take();
}

// Ends a task's state with the error its body threw, or none.
template <typename T>
struct TaskCompletion {
    std::shared_ptr<TaskState<T>> state;
    void operator()(std::exception_ptr error) const { state->complete(error); }
};

template <typename T>
void startTask(const Executor& executor, const std::shared_ptr<TaskState<T>>& state, Awaitable<void> body)
{
    asio::co_spawn(bindTaskContext(executor, state->context), std::move(body), TaskCompletion<T> { state });
}

} // namespace detail

template <typename T = void>
class Task {
public:
    Task() = default;

    template <typename Work>
    static Task spawn(const Executor& executor, Work work)
    {
        Task task;
        task.m_state = std::make_shared<detail::TaskState<T>>();
        // The work becomes a coroutine of its own here, so the spawn below depends only on T:
        // Asio's spawning machinery is instantiated once per value type, not once per call site.
        detail::startTask<T>(executor, task.m_state, run(task.m_state, std::move(work)));
        return task;
    }

    template <typename Work>
    static Task detached(Work work)
    {
        return spawn(makeStrand(workerExecutor()), std::move(work));
    }

    // Sets the task's cancellation flag and ends its cancellable waits. Any thread.
    void cancel() const
    {
        if (m_state)
            m_state->context->cancel();
    }
    bool isCancelled() const { return m_state && m_state->context->isCancelled(); }
    bool isFinished() const
    {
        if (!m_state)
            return false;
        std::lock_guard lock(m_state->mutex);
        return m_state->finished;
    }
    explicit operator bool() const { return m_state != nullptr; }
    // The same task (copies of one handle), or both empty.
    friend bool operator==(const Task& first, const Task& second) { return first.m_state == second.m_state; }

    // Waits for the task to end; its value, or its error rethrown.
    Awaitable<T> value() const { return detail::awaitTask<T>(m_state); }

    // The value of a finished task (its error rethrown). For tests and for code that checked
    // isFinished(); calling it earlier is a bug.
    T result() const
    {
        if (!isFinished())
            throw std::logic_error("Task::result() called before the task finished");
        return m_state->take();
    }

private:
    // Starts lazily: the work is first called on the task's executor, after spawn() returned.
    template <typename Work>
    static Awaitable<void> run([[maybe_unused]] std::shared_ptr<detail::TaskState<T>> state, Work work)
    {
        if constexpr (std::is_void_v<T>) {
            co_await invoke(work);
        } else {
            auto value = co_await invoke(work);
            std::lock_guard lock(state->mutex);
            state->value.emplace(std::move(value));
        }
    }

    template <typename Work>
    static Awaitable<T> invoke(Work& work)
    {
        if constexpr (std::is_invocable_v<Work&>)
            return work();
        else
            return std::move(work);
    }

    std::shared_ptr<detail::TaskState<T>> m_state;
};

} // namespace orvek::platform
