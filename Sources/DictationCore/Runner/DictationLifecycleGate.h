#pragma once

// The process's gate for whole dictation operations (start, stop, cancel, input switch), and the
// bookkeeping through which a running start learns that it was cancelled or asked to stop.
//
// The gate is first in, first out: withLock() waits its turn, runs its body, and on leaving hands
// the gate straight to the oldest waiter, so no newcomer can slip in between two queued callers.
//
// Intents move independently of the lock: a start records its intent before it waits for the
// gate, and a stop or cancel records theirs at once as well, so a start that holds the gate sees
// them at its checkpoints through isCancellationRequested() and isGracefulStopRequested().
// A new start intent supersedes every earlier one; an applied cancellation supersedes the current
// intent; an applied graceful stop marks the current intent only; close() is final.
// Two request identifiers match when both are absent or both are present and equal; a stop or
// cancel that names a request other than the active one changes nothing.
//
// Executor: an actor. Every member runs on its strand (callers use platform::enter()), except
// withLock(), which any coroutine awaits on its own executor: it enters the gate to queue and to
// leave, and runs the body on the caller's executor. The caller keeps the gate alive.

#include "Platform/Async/Actor.h"
#include "Platform/Async/Continuation.h"
#include "Platform/Async/Enter.h"

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>

namespace orvek {

// The identity of one start request. Not an aggregate: coroutines return it (see
// Platform/Async/Forward.h).
struct DictationStartIntent {
    DictationStartIntent(std::uint64_t generation, std::optional<std::string> requestID)
        : generation(generation)
        , requestID(std::move(requestID))
    {
    }

    // The gate's cancellation generation right after the intent was begun.
    std::uint64_t generation = 0;
    std::optional<std::string> requestID;

    bool operator==(const DictationStartIntent&) const = default;
};

class DictationLifecycleGate final : public platform::Actor {
public:
    // Waits for the gate, runs `body` and leaves the gate, also when the body throws (the error is
    // then rethrown). The body runs on the caller's executor.
    template <typename T>
    platform::Awaitable<T> withLock(std::function<platform::Awaitable<T>()> body)
    {
        co_await platform::enter(*this, acquire());
        std::exception_ptr failure;
        std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
        try {
            if constexpr (std::is_void_v<T>) {
                co_await body();
                value.emplace(true);
            } else {
                value.emplace(co_await body());
            }
        } catch (...) {
            failure = std::current_exception();
        }
        co_await platform::enter(*this, leave());
        if (failure)
            std::rethrow_exception(failure);
        if constexpr (!std::is_void_v<T>)
            co_return std::move(*value);
    }

    // Bumps the cancellation generation, makes `requestID` the active request and clears a
    // graceful stop; returns the new intent.
    platform::Awaitable<DictationStartIntent> beginStartIntent(std::optional<std::string> requestID);
    // True (and the generation bumped) unless a request identifier is given that is not the
    // active one.
    platform::Awaitable<bool> requestCancellation(std::optional<std::string> requestID);
    // True (and the current generation marked for a graceful stop) under the same rule.
    platform::Awaitable<bool> requestStop(std::optional<std::string> requestID);
    // Final: every intent counts as cancelled from now on.
    platform::Awaitable<void> close();
    platform::Awaitable<bool> isCancellationRequested(DictationStartIntent intent);
    platform::Awaitable<bool> isGracefulStopRequested(DictationStartIntent intent);

    // Inspection. Actor only.
    [[nodiscard]] bool isLocked() const { return m_isLocked; }
    [[nodiscard]] std::size_t waiterCount() const { return m_waiters.size(); }

private:
    // Marks the gate held, or queues the caller until release() hands the gate over.
    platform::Awaitable<void> acquire();
    // Hands the gate to the oldest waiter (the gate stays held) or marks it free.
    void release();
    platform::Awaitable<void> leave();
    [[nodiscard]] bool matchesActiveRequest(const std::optional<std::string>& requestID) const;

    bool m_isLocked = false;
    std::deque<platform::Continuation<void>> m_waiters;
    std::uint64_t m_cancellationGeneration = 0;
    std::optional<std::uint64_t> m_gracefulStopGeneration;
    std::optional<std::string> m_activeRequestID;
    bool m_isClosed = false;
};

} // namespace orvek
