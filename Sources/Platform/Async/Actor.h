#pragma once

// Actors: objects whose state is owned by one serial executor (an Asio strand).
//
//   class RouteService : public platform::Actor, public std::enable_shared_from_this<RouteService> {
//   public:
//       Awaitable<Snapshot> refresh();          // runs on the actor's strand
//   };
//   // from any coroutine, on any executor (Enter.h):
//   Snapshot s = co_await enter(service, [](RouteService& s) { return s.refresh(); });
//
// Guarantees:
// - Code of one actor never runs on two threads at once: enter() and Task::spawn(executor()) run
//   it on the actor's strand.
// - Re-entrancy, as in Swift: a coroutine of the actor that is suspended at a co_await releases the
//   strand, so other calls of the same actor run meanwhile. State read before a co_await must be
//   checked again after it.
// - enter() (Enter.h) resumes the caller on the caller's own executor, runs the callee in the caller's task
//   (it sees the task's cancellation), and passes the callee's value or exception back.
// - An actor-only member starts with assertIsolated() (a debug assertion).
//
// Where the strand lives: on the worker pool by default, or on any executor given at construction.
// Actor(mainExecutor()) is the main actor itself (no strand of its own): it is isolated wherever
// main-loop code runs. Under a TestScheduler every strand is on the test
// thread; tests interleave calls deterministically with TestScheduler::advance().

#include <cassert>
#include <memory>

#include "Platform/Async/Forward.h"

namespace orvek::platform {

class Actor {
public:
    // A strand on the worker pool.
    Actor();
    // A strand on `base`; with mainExecutor(), the main loop itself.
    explicit Actor(const Executor& base);
    virtual ~Actor();

    // The actor's strand.
    const Executor& executor() const;
    // The strand as code outside any task runs on it (see TaskContext.h), made once: enter() from
    // outside a task then binds nothing per call.
    const Executor& executorOutsideTasks() const { return *m_outsideTasks; }
    // Whether the calling code runs on the actor's strand.
    bool isIsolated() const;
    void assertIsolated() const { assert(isIsolated() && "actor member called off the actor's strand"); }

private:
    std::shared_ptr<const Executor> m_strand;
    std::shared_ptr<const Executor> m_outsideTasks;
};

} // namespace orvek::platform
