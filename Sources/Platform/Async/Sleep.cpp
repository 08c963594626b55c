#include "Platform/Async/Sleep.h"

#include "Platform/Async/Cancellation.h"
#include "Platform/Async/Continuation.h"

namespace orvek::platform {

Awaitable<void> sleepUntil(std::shared_ptr<const Clock> clock, ClockKind kind, std::chrono::nanoseconds deadline)
{
    checkCancellation();
    if (clock->now(kind) >= deadline)
        co_return;
    // The cancellation handler reaches the clock's wait only weakly: the wait (held by the clock)
    // owns the continuation, and nothing the task owns may own it back.
    auto pending = std::make_shared<std::weak_ptr<ClockWake>>();
    auto park = [&](Continuation<void> continuation) {
        *pending = clock->wake(kind, deadline, [continuation] { continuation.resume(); });
    };
    auto onCancel = [pending](Continuation<void> continuation) {
        if (auto wake = pending->lock())
            wake->cancel();
        continuation.resumeThrowing(CancellationError());
    };
    co_await withContinuation<void>(park, onCancel);
}

Awaitable<void> sleep(std::shared_ptr<const Clock> clock, ClockKind kind, std::chrono::nanoseconds duration)
{
    auto deadline = clock->now(kind) + duration;
    co_await sleepUntil(std::move(clock), kind, deadline);
}

Awaitable<void> sleep(ClockKind kind, std::chrono::nanoseconds duration)
{
    // Hands back the coroutine itself: no frame of its own per sleep.
    return sleep(SystemClock::shared(), kind, duration);
}

Awaitable<bool> sleepUnlessCancelled(std::shared_ptr<const Clock> clock, ClockKind kind, std::chrono::nanoseconds duration)
{
    try {
        co_await sleep(std::move(clock), kind, duration);
    } catch (const CancellationError&) {
        // Only ends the wait early; the task's flag below says why.
    }
    co_return !isTaskCancelled();
}

} // namespace orvek::platform
