#pragma once

// A one-shot or repeating timer whose action runs on a chosen executor.
//
// The deadline is kept on a Clock (by default the system clock's uptime, which is virtual time
// under a TestScheduler), so tests fire timers with TestScheduler::advance().
// A repeating timer keeps its cadence: each deadline is the previous one plus the interval; when
// the executor falls behind by whole intervals, the missed ticks are skipped, not run in a burst.
//
// The Timer object owns the timer: destroying it or calling cancel() stops it. Called on the
// timer's executor, cancel() guarantees the action does not run again; from another thread the
// action may be running at that moment. Movable, not copyable. Members are safe from any thread.

#include <chrono>
#include <functional>
#include <memory>

#include "Platform/Async/Forward.h"
#include "Platform/Time/Clock.h"

namespace orvek::platform {

class Timer {
public:
    Timer() = default;
    ~Timer();
    Timer(Timer&&) noexcept;
    Timer& operator=(Timer&&) noexcept;
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    [[nodiscard]] static Timer once(const Executor& executor, std::chrono::nanoseconds delay,
        std::function<void()> action, std::shared_ptr<const Clock> clock = SystemClock::shared(),
        ClockKind kind = ClockKind::uptime);
    [[nodiscard]] static Timer repeating(const Executor& executor, std::chrono::nanoseconds interval,
        std::function<void()> action, std::shared_ptr<const Clock> clock = SystemClock::shared(),
        ClockKind kind = ClockKind::uptime);

    void cancel();
    // Whether the timer will still fire (a fired one-shot timer is no longer active).
    bool isActive() const;

private:
    struct State;
    explicit Timer(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};

} // namespace orvek::platform
