#pragma once

// A one-shot continuation: a coroutine parks itself, hands out a Continuation, and resumes when
// some other code (any thread, any executor) calls resume() on it.
//
//   auto park = [this](Continuation<int> continuation) { m_waiter = continuation; };
//   auto onCancel = [](Continuation<int> continuation) { continuation.resumeThrowing(CancellationError()); };
//   int value = co_await withContinuation<int>(park, onCancel);
//
// (Lambdas that own captures are named first: see the compiler pitfall in Forward.h; the function
// refuses such temporaries at compile time.)
//
// Guarantees:
// - The coroutine resumes exactly once, always by a post to its own executor (never inside the
//   resume() call), so resume() may be called while holding a lock or from a real-time handoff's
//   consumer. The first resume wins; later ones return false and do nothing.
// - `park` runs on the awaiting coroutine's executor after it is suspended, so state it touches is
//   protected by that executor (an actor's strand), and a resume from within `park` is safe.
// - `onCancel` (optional) runs when the awaiting task is cancelled while parked (or was cancelled
//   already), posted to the awaiting coroutine's executor, and only while the continuation is not
//   yet resumed. It receives the continuation; it must not capture it (that would keep the waiter
//   alive for ever). Without a task (see Cancellation.h) it never runs.
// - A continuation dropped by every holder without being resumed resumes its coroutine with
//   AbandonedContinuationError, so a lost waiter fails loudly instead of hanging its task.
// - Under a TestScheduler, destroying the scheduler destroys the parked coroutine; a continuation
//   kept beyond it resumes nothing (resume() returns false) and its last drop posts nothing.
//
// Continuation handles are cheap to copy; all copies refer to the one parked coroutine.

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "Platform/Async/Asio.h"
#include "Platform/Async/TaskContext.h"
#include "Platform/Async/TestScheduler.h"
#include "Platform/Core/Error.h"

namespace orvek::platform {

// The error a parked coroutine receives when its continuation is dropped without a resume.
class AbandonedContinuationError : public Error {
public:
    AbandonedContinuationError()
        : Error("A suspended operation was abandoned without a result.")
    {
    }
};

namespace detail {

// The value a continuation carries: T, or std::monostate for void.
template <typename T>
using ContinuationValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <typename T>
class ContinuationCore final : public DiscardableResumption {
public:
    using Value = ContinuationValue<T>;

    // A move-only holder of Asio's completion handler.
    struct Resumer {
        virtual ~Resumer() = default;
        virtual void post(std::exception_ptr error, std::optional<Value> value) = 0;
    };

    template <typename Handler>
    struct HandlerResumer final : Resumer {
        explicit HandlerResumer(Handler h)
            : handler(std::move(h))
            , work(asio::prefer(asio::get_associated_executor(handler),
                  asio::execution::outstanding_work.tracked))
        {
        }
        void post(std::exception_ptr error, std::optional<Value> value) override
        {
            auto executor = work;
            asio::post(executor,
                [h = std::move(handler), error, value = std::move(value)]() mutable {
                    std::move(h)(error, value ? std::move(*value) : Value {});
                });
        }
        Handler handler;
        asio::any_io_executor work;
    };

    explicit ContinuationCore(std::unique_ptr<Resumer> resumer)
        : m_resumer(std::move(resumer))
    {
    }

    ~ContinuationCore()
    {
        // The last holder is gone: nothing can resume or register concurrently any more.
        if (!m_resumed) {
            withdrawCancellation(m_context, m_cancellationKey);
            post(m_resumer, std::make_exception_ptr(AbandonedContinuationError()), std::nullopt);
        }
    }

    bool resume(std::exception_ptr error, std::optional<Value> value)
    {
        std::weak_ptr<TaskContext> context;
        std::uint64_t key = 0;
        {
            std::lock_guard lock(m_mutex);
            if (m_resumed)
                return false;
            m_resumed = true;
            context = std::move(m_context);
            key = m_cancellationKey;
            // Posted under the lock (a post never runs the coroutine inline), so that a test
            // scheduler being destroyed either sees the resumption gone or drops it first.
            post(m_resumer, error, std::move(value));
        }
        withdrawCancellation(context, key);
        return true;
    }

    bool isResumed() const
    {
        std::lock_guard lock(m_mutex);
        return m_resumed;
    }

    void setCancellation(std::weak_ptr<TaskContext> context, std::uint64_t key)
    {
        std::lock_guard lock(m_mutex);
        m_context = std::move(context);
        m_cancellationKey = key;
    }

    // The executor's owner is going away (a TestScheduler's teardown): drops the coroutine without
    // resuming it; later resumes return false and the last drop posts nothing.
    void discardResumption() override
    {
        std::unique_ptr<Resumer> resumer;
        std::weak_ptr<TaskContext> context;
        std::uint64_t key = 0;
        {
            std::lock_guard lock(m_mutex);
            if (m_resumed)
                return;
            m_resumed = true;
            resumer = std::move(m_resumer);
            context = std::move(m_context);
            key = m_cancellationKey;
        }
        withdrawCancellation(context, key);
        // Destroying the handler unwinds the coroutine's frame, which may release this core or
        // resume other continuations: done without the lock.
        resumer.reset();
    }

private:
    static void withdrawCancellation(const std::weak_ptr<TaskContext>& context, std::uint64_t key)
    {
        if (auto c = context.lock(); c && key)
            c->removeHandler(key);
    }

    static void post(std::unique_ptr<Resumer>& resumer, std::exception_ptr error, std::optional<Value> value)
    {
        if (auto taken = std::move(resumer))
            taken->post(error, std::move(value));
    }

    mutable std::mutex m_mutex;
    bool m_resumed = false;
    std::unique_ptr<Resumer> m_resumer;
    std::weak_ptr<TaskContext> m_context;
    std::uint64_t m_cancellationKey = 0;
};

} // namespace detail

template <typename T>
class Continuation {
public:
    using Value = detail::ContinuationValue<T>;

    explicit Continuation(std::shared_ptr<detail::ContinuationCore<T>> core)
        : m_core(std::move(core))
    {
    }

    // Resumes the parked coroutine with a value (no argument for Continuation<void>).
    template <typename... Args>
    bool resume(Args&&... args) const
        requires(std::is_void_v<T> ? sizeof...(Args) == 0 : sizeof...(Args) == 1)
    {
        if constexpr (std::is_void_v<T>)
            return m_core->resume(nullptr, Value {});
        else
            return m_core->resume(nullptr, Value(std::forward<Args>(args)...));
    }

    // Resumes the parked coroutine by throwing `error` at its co_await.
    bool resumeThrowing(std::exception_ptr error) const { return m_core->resume(error, std::nullopt); }
    template <typename E>
        requires std::is_base_of_v<std::exception, E>
    bool resumeThrowing(E error) const
    {
        return resumeThrowing(std::make_exception_ptr(std::move(error)));
    }

    bool isResumed() const { return m_core->isResumed(); }

    friend bool operator==(const Continuation& a, const Continuation& b) { return a.m_core == b.m_core; }

private:
    std::shared_ptr<detail::ContinuationCore<T>> m_core;
};

namespace detail {

template <typename T>
Awaitable<T> withContinuationImpl(
    std::function<void(Continuation<T>)> park, std::function<void(Continuation<T>)> onCancel)
{
    using Core = ContinuationCore<T>;
    using Value = typename Core::Value;
    auto* current = TaskContext::current();
    std::shared_ptr<TaskContext> context = current ? current->shared_from_this() : nullptr;

    auto initiate = [&park, &onCancel, &context](auto handler) {
        using Handler = decltype(handler);
        auto executor = asio::get_associated_executor(handler);
        auto core = std::make_shared<Core>(
            std::make_unique<typename Core::template HandlerResumer<Handler>>(std::move(handler)));
        if (testSchedulerExists())
            trackForTestScheduler(asio::query(executor, asio::execution::context), core);
        if (context && onCancel) {
            std::weak_ptr<Core> weak = core;
            // A cancellation handler runs at most once, so it hands its own onCancel on.
            auto key = context->addHandler([weak, onCancel = std::move(onCancel), executor]() mutable {
                asio::post(executor, [weak, onCancel = std::move(onCancel)] {
                    if (auto core = weak.lock(); core && !core->isResumed())
                        onCancel(Continuation<T>(core));
                });
            });
            core->setCancellation(context, key);
        }
        park(Continuation<T>(std::move(core)));
    };
    Value value = co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, Value)>(
        std::move(initiate), asio::use_awaitable);
    if constexpr (!std::is_void_v<T>)
        co_return std::move(value);
    else
        static_cast<void>(value);
}

// GCC 12 destroys twice a temporary of aggregate type (a struct without constructors, or a lambda
// with captures) that is created in a statement containing co_await. A lambda that owns something
// (a shared_ptr, a string) and is written inline in `co_await withContinuation(...)` would be
// destroyed twice; name it in a statement of its own. Capture-less lambdas and lambdas capturing
// only references are harmless and allowed inline.
template <typename F>
constexpr bool safeInCoAwaitStatement
    = std::is_lvalue_reference_v<F> || std::is_trivially_destructible_v<std::remove_cvref_t<F>>;

} // namespace detail

// Suspends the calling coroutine until the continuation handed to `park` is resumed; returns the
// resumed value or throws the resumed error. See the header comment for the guarantees.
template <typename T, typename Park, typename OnCancel = std::nullptr_t>
Awaitable<T> withContinuation(Park&& park, OnCancel&& onCancel = nullptr)
{
    static_assert(detail::safeInCoAwaitStatement<Park>,
        "name this lambda before the co_await statement (GCC 12 destroys such temporaries twice)");
    static_assert(detail::safeInCoAwaitStatement<OnCancel>,
        "name this lambda before the co_await statement (GCC 12 destroys such temporaries twice)");
    std::function<void(Continuation<T>)> cancelHandler;
    if constexpr (!std::is_null_pointer_v<std::remove_cvref_t<OnCancel>>)
        cancelHandler = std::forward<OnCancel>(onCancel);
    return detail::withContinuationImpl<T>(std::function<void(Continuation<T>)>(std::forward<Park>(park)),
        std::move(cancelHandler));
}

} // namespace orvek::platform
