#pragma once

// The main actor: one io_context, run by the main thread.
//
// The application's main() calls MainLoop::shared().run(), which returns after stop(). Everything
// the product keeps on the main thread (app model, controllers, session store) runs as handlers
// and coroutines on executor(). post() and the timers may be called from any thread; the work and
// the timer actions always run on the main loop.
//
// Under a TestScheduler, executor() is a strand of the scheduler's io_context: main-loop work runs
// on the test thread when the test runs the scheduler, and run() must not be called.

#include <chrono>
#include <functional>
#include <memory>

#include "Platform/Async/Forward.h"
#include "Platform/Async/Timer.h"

namespace orvek::platform {

namespace detail {
// The real loop's executor, whatever the test scheduler says (for mainExecutor()).
Executor realMainExecutor();
} // namespace detail

class MainLoop {
public:
    static MainLoop& shared();

    Executor executor() const;
    // Whether the calling code runs on the main loop (the "main thread" check).
    bool isCurrent() const;

    void post(std::function<void()> work) const;
    // Timers on the uptime clock whose actions run on the main loop (see Timer.h).
    [[nodiscard]] Timer scheduleOnce(std::chrono::nanoseconds delay, std::function<void()> action) const;
    [[nodiscard]] Timer scheduleRepeating(std::chrono::nanoseconds interval, std::function<void()> action) const;

    // Runs the loop on the calling thread (the main thread) until stop().
    void run();
    // Makes run() return once the handler running now (if any) is done. Any thread.
    void stop();
    // Runs every handler that is ready, and those they make ready, without waiting for timers or
    // input; returns when none is left. For the end of the process: after the last owner of a
    // task has cancelled it, this lets the task finish and free what it holds.
    void drain();

    ~MainLoop();

private:
    MainLoop();
    friend Executor detail::realMainExecutor();
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace orvek::platform
