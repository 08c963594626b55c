#pragma once

// A race between an asynchronous main-loop operation and a time limit: run() answers the
// operation's result, or nothing when the limit passes first.
//
//   auto deadline = PermissionDeadline<bool>::create();
//   std::optional<bool> answer = co_await deadline->run(15s, operation);
//
// The operation is not cancelled when the limit passes first: it runs on to its end and its late
// result is dropped. When the operation wins, the timer is cancelled and its expiry changes
// nothing. The limit is kept on the given clock's uptime (virtual time under a TestScheduler).
//
// One instance serves one race: a second run() is a bug. `operation` must not throw; should it,
// the race ends at once with nothing. The running operation holds the object, so a late result
// always finds it; the timer holds it weakly (the waiting caller keeps it until the race ends).
//
// Executors: the main loop only. run() is awaited there, the operation and the timer run there,
// and the fields are touched only there, which makes the at-most-once resumption safe without a
// lock.

#include "Platform/Async/Continuation.h"
#include "Platform/Async/Executors.h"
#include "Platform/Async/MainLoop.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/Timer.h"
#include "Platform/Time/Clock.h"

#include <cassert>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace orvek {

template <typename T>
class PermissionDeadline : public std::enable_shared_from_this<PermissionDeadline<T>> {
public:
    using Operation = std::function<platform::Awaitable<T>()>;

    [[nodiscard]] static std::shared_ptr<PermissionDeadline> create(
        std::shared_ptr<const platform::Clock> clock = platform::SystemClock::shared())
    {
        return std::shared_ptr<PermissionDeadline>(new PermissionDeadline(std::move(clock)));
    }

    // `limit`: finite and not negative.
    platform::Awaitable<std::optional<T>> run(std::chrono::nanoseconds limit, Operation operation)
    {
        assert(platform::MainLoop::shared().isCurrent());
        assert(limit.count() >= 0);
        assert(!m_started);
        m_started = true;
        auto self = this->shared_from_this();
        auto park = [self, limit, operation = std::move(operation)](platform::Continuation<std::optional<T>> continuation) {
            self->m_continuation = continuation;
            auto work = [self, operation]() -> platform::Awaitable<void> {
                std::optional<T> result;
                try {
                    result = co_await operation();
                } catch (...) {
                }
                self->finish(std::move(result));
            };
            platform::Task<void>::spawn(platform::mainExecutor(), std::move(work));
            // Weak: the waiting caller keeps the object alive until the race is decided.
            std::weak_ptr<PermissionDeadline> weak = self;
            self->m_timeout = platform::Timer::once(
                platform::mainExecutor(), limit,
                [weak] {
                    if (auto alive = weak.lock())
                        alive->finish(std::nullopt);
                },
                self->m_clock);
        };
        co_return co_await platform::withContinuation<std::optional<T>>(park);
    }

private:
    explicit PermissionDeadline(std::shared_ptr<const platform::Clock> clock)
        : m_clock(std::move(clock))
    {
    }

    void finish(std::optional<T> value)
    {
        if (m_finished)
            return; // the later of the two results
        m_finished = true;
        m_timeout.cancel();
        if (auto continuation = std::exchange(m_continuation, std::nullopt))
            continuation->resume(std::move(value));
    }

    std::shared_ptr<const platform::Clock> m_clock;
    std::optional<platform::Continuation<std::optional<T>>> m_continuation;
    bool m_started = false;
    bool m_finished = false;
    platform::Timer m_timeout;
};

} // namespace orvek
