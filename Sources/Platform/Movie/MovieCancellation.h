#pragma once

// How a long movie operation (an export, a combination) learns that it should stop: a flag that
// cancel() sets, and optionally a probe asked at every check (for example whether the task that
// runs the operation was cancelled). Copies share one flag and probe.
//
// cancel() and isCancelled() may be called from any thread and do not lock; the probe is called on
// the thread that runs the operation.

#include <atomic>
#include <functional>
#include <memory>

namespace orvek::platform {

class MovieCancellation {
public:
    MovieCancellation()
        : m_state(std::make_shared<State>())
    {
    }

    explicit MovieCancellation(std::function<bool()> probe)
        : m_state(std::make_shared<State>())
    {
        m_state->probe = std::move(probe);
    }

    void cancel() const { m_state->flag.store(true, std::memory_order_relaxed); }

    [[nodiscard]] bool isCancelled() const
    {
        return m_state->flag.load(std::memory_order_relaxed) || (m_state->probe && m_state->probe());
    }

private:
    struct State {
        std::atomic<bool> flag { false };
        std::function<bool()> probe;
    };
    std::shared_ptr<State> m_state;
};

} // namespace orvek::platform
