/*
 * Runs an action when a clock reaches a deadline, once or at a steady cadence. The clock's wake
 * posts a tick to the executor; the tick checks that the timer is still active, moves the deadline
 * on, registers the next wake and then calls the action. Wakes and posted ticks hold weak
 * references to the shared state, so they do nothing once it is gone. A mutex orders ticks against
 * cancellation, which may come from another thread.
 */
#include "Platform/Async/Timer.h"

#include <algorithm>
#include <mutex>

#include "Platform/Async/Asio.h"

namespace orvek::platform {

// A one-shot timer has no interval. The action is shared so that a tick runs its own reference to
// it: cancel() may drop the timer's reference meanwhile (even from inside the action) without
// destroying the running action, and a tick does not copy it.
struct Timer::State : std::enable_shared_from_this<Timer::State> {
    State(Executor e, std::chrono::nanoseconds firstDelay, std::chrono::nanoseconds i, std::function<void()> a,
        std::shared_ptr<const Clock> c, ClockKind k)
        : executor(std::move(e))
        , interval(i)
        , action(std::make_shared<const std::function<void()>>(std::move(a)))
        , clock(std::move(c))
        , kind(k)
        , deadline(clock->now(kind) + firstDelay)
    {
    }

    static Timer start(const Executor& executor, std::chrono::nanoseconds firstDelay,
        std::chrono::nanoseconds interval, std::function<void()> action, std::shared_ptr<const Clock> clock,
        ClockKind kind)
    {
        // The state must be owned by a shared_ptr before schedule() runs: inside the constructor
        // weak_from_this() would be empty and no tick would ever fire.
        auto state = std::make_shared<State>(executor, firstDelay, interval, std::move(action), std::move(clock), kind);
        state->schedule();
        return Timer(std::move(state));
    }

    bool repeats() const { return interval > std::chrono::nanoseconds(0); }

    void schedule()
    {
        // The executor is captured by value because the callback may run after the state is gone.
        auto next = clock->wake(kind, deadline, [weak = weak_from_this(), executor = executor] {
            asio::post(executor, [weak] {
                if (auto state = weak.lock())
                    state->fire();
            });
        });
        std::lock_guard lock(mutex);
        wake = std::move(next);
    }

    void fire()
    {
        std::shared_ptr<const std::function<void()>> run;
        {
            std::lock_guard lock(mutex);
            if (!active)
                return;
            run = action;
            if (repeats()) {
                auto now = clock->now(kind);
                deadline += interval;
                // Skips missed ticks while staying on the original grid. With interval 10,
                // deadline 100 and now 135, the deadline becomes 110, then gains (25 / 10 + 1) *
                // 10 = 30 and lands on 140.
                if (deadline <= now)
                    deadline += ((now - deadline) / interval + 1) * interval;
            } else {
                active = false;
            }
        }
        // Runs unlocked, since schedule() takes the mutex itself. Registering the next wake before
        // the action lets a cancel() inside the action withdraw it.
        if (repeats())
            schedule();
        (*run)();
    }

    void cancel()
    {
        // Declared before the lock so that they are destroyed after it is released: destroying the
        // action may run destructors of captured objects that call back into this timer.
        std::shared_ptr<ClockWake> pending;
        std::shared_ptr<const std::function<void()>> dropped;
        {
            std::lock_guard lock(mutex);
            active = false;
            pending = std::move(wake);
            dropped = std::move(action);
        }
        if (pending)
            pending->cancel();
    }

    const Executor executor;
    const std::chrono::nanoseconds interval;
    std::shared_ptr<const std::function<void()>> action;
    const std::shared_ptr<const Clock> clock;
    const ClockKind kind;

    std::mutex mutex;
    bool active = true;
    // Must stay declared after clock and kind, because its initialiser reads both.
    std::chrono::nanoseconds deadline;
    std::shared_ptr<ClockWake> wake;
};

Timer::Timer(std::shared_ptr<State> state)
    : m_state(std::move(state))
{
}

Timer::~Timer()
{
    cancel();
}

Timer::Timer(Timer&&) noexcept = default;

Timer& Timer::operator=(Timer&& other) noexcept
{
    if (this != &other) {
        cancel();
        m_state = std::move(other.m_state);
    }
    return *this;
}

Timer Timer::once(const Executor& executor, std::chrono::nanoseconds delay, std::function<void()> action,
    std::shared_ptr<const Clock> clock, ClockKind kind)
{
    return State::start(executor, delay, std::chrono::nanoseconds(0), std::move(action), std::move(clock), kind);
}

Timer Timer::repeating(const Executor& executor, std::chrono::nanoseconds interval,
    std::function<void()> action, std::shared_ptr<const Clock> clock, ClockKind kind)
{
    // At least one nanosecond, so that the cadence always moves on.
    interval = std::max(interval, std::chrono::nanoseconds(1));
    return State::start(executor, interval, interval, std::move(action), std::move(clock), kind);
}

void Timer::cancel()
{
    if (m_state)
        m_state->cancel();
}

bool Timer::isActive() const
{
    if (!m_state)
        return false;
    std::lock_guard lock(m_state->mutex);
    return m_state->active;
}

} // namespace orvek::platform
