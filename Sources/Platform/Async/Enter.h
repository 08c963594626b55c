#pragma once

// enter(): the call of an actor's coroutine from any executor (see Actor.h).
//
//   co_await enter(*actor, actor->method(arguments));                  // the caller keeps actor alive
//   co_await enter(actorPtr, [](Service& s) { return s.method(); });   // keeps actorPtr alive
//
// The callee runs on the actor's strand in the caller's task (it sees the caller's cancellation);
// the caller resumes on its own executor with the callee's value, or its exception rethrown.

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "Platform/Async/Actor.h"
#include "Platform/Async/Asio.h"
#include "Platform/Async/Continuation.h"
#include "Platform/Async/Executors.h"
#include "Platform/Async/TaskContext.h"

namespace orvek::platform {

namespace detail {

// Asio's completion needs a default T beside an exception: for other T, a void coroutine on the
// strand stores the value instead.
template <typename T>
Awaitable<T> enterStoring(asio::any_io_executor executor, Awaitable<T> work)
{
    auto result = std::make_shared<std::optional<T>>();
    co_await asio::co_spawn(
        executor,
        [](Awaitable<T> w, std::shared_ptr<std::optional<T>> out) -> Awaitable<void> {
            out->emplace(co_await std::move(w));
        }(std::move(work), result),
        asio::use_awaitable);
    co_return std::move(**result);
}

// The executor is bound to the calling task when enter() is called; co_spawn then runs `work` on
// the strand and resumes the caller on its own executor with the value, without a coroutine of
// its own in between.
template <typename T>
Awaitable<T> spawnReturning(asio::any_io_executor executor, Awaitable<T> work)
{
    if constexpr (std::is_void_v<T> || std::is_default_constructible_v<T>)
        return asio::co_spawn(std::move(executor), std::move(work), asio::use_awaitable);
    else
        return enterStoring<T>(std::move(executor), std::move(work));
}

template <typename T>
Awaitable<T> enterOn(const Actor& actor, Awaitable<T> work)
{
    auto* current = TaskContext::current();
    return spawnReturning<T>(current ? bindTaskContext(actor.executor(), current->shared_from_this())
                                     : actor.executorOutsideTasks(),
        std::move(work));
}

// The same for a plain executor (the main loop, say) instead of an actor's strand.
template <typename T>
Awaitable<T> enterOn(const Executor& target, Awaitable<T> work)
{
    auto* current = TaskContext::current();
    return spawnReturning<T>(bindTaskContext(target, current ? current->shared_from_this() : nullptr), std::move(work));
}

} // namespace detail

// Runs `work` (a coroutine of `actor`) on the actor's strand and resumes the caller on its own
// executor. The caller keeps the actor alive.
template <typename T>
Awaitable<T> enter(const Actor& actor, Awaitable<T> work)
{
    return detail::enterOn<T>(actor, std::move(work));
}

namespace detail {
template <typename A, typename T>
Awaitable<T> enterKeeping(std::shared_ptr<A> actor, Awaitable<T> work)
{
    co_return co_await enterOn<T>(*actor, std::move(work));
}
} // namespace detail

// Calls `member(*actor)` on the actor's strand, keeping the actor alive until it returns.
// `member` is usually a capture-less lambda; one that owns captures must be a named variable
// (see the compiler pitfall in Forward.h).
template <typename A, typename Member>
auto enter(std::shared_ptr<A> actor, Member&& member) -> decltype(member(*actor))
{
    static_assert(detail::safeInCoAwaitStatement<Member>,
        "name this lambda before the co_await statement (GCC 12 destroys such temporaries twice)");
    auto work = member(*actor);
    using T = typename decltype(work)::value_type;
    return detail::enterKeeping<A, T>(std::move(actor), std::move(work));
}

} // namespace orvek::platform
