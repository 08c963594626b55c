#pragma once

// Sleeps of a task on a chosen clock.
//
//   co_await sleep(ClockKind::continuous, 250ms);          // the system clock (virtual in tests)
//   co_await sleep(clock, ClockKind::uptime, 20ms);        // an injected clock
//   co_await sleepUntil(clock, ClockKind::continuous, deadline);
//
// A sleep ends when the clock of that kind reads at least the deadline. It throws
// CancellationError at once when the task is cancelled before or during the sleep (the clock's
// wait is withdrawn), so a cancelled task's long sleep ends immediately and says so. The coroutine
// resumes on its own executor (an actor's strand stays its strand). Outside a task the sleep
// cannot be cancelled.
//
// Under a TestScheduler the system clock is virtual: a sleep ends when the test advances time
// past its deadline, after the work due earlier has run.

#include <chrono>
#include <memory>

#include "Platform/Async/Forward.h"
#include "Platform/Time/Clock.h"

namespace orvek::platform {

Awaitable<void> sleepUntil(std::shared_ptr<const Clock> clock, ClockKind kind, std::chrono::nanoseconds deadline);
Awaitable<void> sleep(std::shared_ptr<const Clock> clock, ClockKind kind, std::chrono::nanoseconds duration);
Awaitable<void> sleep(ClockKind kind, std::chrono::nanoseconds duration);

// As sleep(), for loops that simply stop when their task is cancelled: true when the whole
// duration passed, false (instead of throwing) when the task was cancelled.
Awaitable<bool> sleepUnlessCancelled(std::shared_ptr<const Clock> clock, ClockKind kind, std::chrono::nanoseconds duration);

} // namespace orvek::platform
