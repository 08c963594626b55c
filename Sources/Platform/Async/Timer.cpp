#include "Platform/Async/Timer.h"

#include <mutex>

#include "Platform/Async/Asio.h"

namespace orvek::platform {

struct Timer::State : std::enable_shared_from_this<Timer::State> {
    State(Executor e, std::chrono::nanoseconds i, bool r, std::function<void()> a,
        std::shared_ptr<const Clock> c, ClockKind k)
        : executor(std::move(e))
        , interval(i)
        , repeats(r)
        , action(std::move(a))
        , clock(std::move(c))
        , kind(k)
    {
    }

    void schedule()
    {
        std::weak_ptr<State> weak = weak_from_this();
        auto executorCopy = executor;
        auto next = clock->wake(kind, deadline, [weak, executorCopy] {
            asio::post(executorCopy, [weak] {
                if (auto state = weak.lock())
                    state->fire();
            });
        });
        std::lock_guard lock(mutex);
        wake = std::move(next);
    }

    void fire()
    {
        std::function<void()> run;
        {
            std::lock_guard lock(mutex);
            if (!active)
                return;
            run = action;
            if (repeats) {
                auto now = clock->now(kind);
                deadline += interval;
                if (deadline <= now)
                    deadline += ((now - deadline) / interval + 1) * interval;
            } else {
                active = false;
            }
        }
        if (repeats)
            schedule();
        run();
    }

    void cancel()
    {
        std::shared_ptr<ClockWake> pending;
        std::function<void()> dropped;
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
    const bool repeats;
    std::function<void()> action;
    const std::shared_ptr<const Clock> clock;
    const ClockKind kind;

    std::mutex mutex;
    bool active = true;
    std::chrono::nanoseconds deadline {};
    std::shared_ptr<ClockWake> wake;
};

namespace {
std::chrono::nanoseconds atLeastOneNanosecond(std::chrono::nanoseconds d)
{
    return std::max(d, std::chrono::nanoseconds(1));
}
} // namespace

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
    auto state = std::make_shared<State>(executor, delay, false, std::move(action), std::move(clock), kind);
    state->deadline = state->clock->now(kind) + delay;
    state->schedule();
    return Timer(std::move(state));
}

Timer Timer::repeating(const Executor& executor, std::chrono::nanoseconds interval,
    std::function<void()> action, std::shared_ptr<const Clock> clock, ClockKind kind)
{
    interval = atLeastOneNanosecond(interval);
    auto state = std::make_shared<State>(executor, interval, true, std::move(action), std::move(clock), kind);
    state->deadline = state->clock->now(kind) + interval;
    state->schedule();
    return Timer(std::move(state));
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
