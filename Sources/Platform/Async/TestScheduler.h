#pragma once

// Virtual time and a single-threaded scheduler for tests.
//
//   TestScheduler scheduler;                 // virtual time on, for this object's lifetime
//   auto task = Task<void>::spawn(mainExecutor(), work);
//   scheduler.runUntilIdle();                // runs every ready handler, on this thread
//   scheduler.advance(50ms);                 // moves time, running what falls due, in order
//   EXPECT_TRUE(task.isFinished());
//
// While a TestScheduler exists:
// - the system clock (SystemClock::shared(), and defaultClock() unless replaced) reads clock(), a
//   ManualClock, and every sleep, timer and delayed block waits on it;
// - mainExecutor() and workerExecutor() name the scheduler's one io_context, so the main loop,
//   actors, serial queues and detached tasks all run on the test thread, and only inside
//   runUntilIdle() / advance() / run().
// advance(by) runs the ready work, then repeatedly moves the clock to the next pending deadline
// (if it lies within `by`), fires what is due there in deadline order and runs the ready work
// again, and finally moves the clock to the end of the span. Work from other threads (a wake
// source signalled by a producer thread) is picked up by the next runUntilIdle().
// Only one TestScheduler may exist at a time. Destroying it discards work still pending: coroutines
// parked in a continuation (a withContinuation() wait, AsyncStream::next()) are destroyed with it,
// and a continuation kept beyond it (by a test's fake device) then resumes nothing when resumed or
// dropped.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>

#include "Platform/Async/Forward.h"

namespace asio {
class execution_context;
} // namespace asio
#include "Platform/Time/Clock.h"

namespace orvek::platform {

class TestScheduler {
public:
    TestScheduler();
    ~TestScheduler();
    TestScheduler(const TestScheduler&) = delete;
    TestScheduler& operator=(const TestScheduler&) = delete;

    const std::shared_ptr<ManualClock>& clock() const;
    // The io_context's executor (not serial: wrap it with makeStrand() for serial work).
    Executor executor() const;

    // Runs handlers until none is ready; returns how many ran.
    std::size_t runUntilIdle();
    // Moves virtual time forward by `by`, running due work in deadline order (see above).
    void advance(std::chrono::nanoseconds by);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

namespace detail {

// The resumption of a parked coroutine (a continuation's core), which the TestScheduler drops when
// it is destroyed: the coroutine's frame then goes while the scheduler's io_context still exists,
// and nothing is posted into it later.
class DiscardableResumption {
public:
    virtual void discardResumption() = 0;

protected:
    ~DiscardableResumption() = default;
};

// Whether a TestScheduler exists (one atomic load).
bool testSchedulerExists();
// Lets the TestScheduler drop `resumption` at its teardown if `context` is its io_context.
void trackForTestScheduler(const asio::execution_context& context, std::weak_ptr<DiscardableResumption> resumption);

} // namespace detail

} // namespace orvek::platform
