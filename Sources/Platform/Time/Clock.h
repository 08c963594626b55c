#pragma once

// Every time read and every timed wait of the product goes through a Clock.
//
// Three kinds of time are kept apart, as the product needs them:
//   - wall:        calendar time (nanoseconds since 1970-01-01 UTC); may jump when the user sets it.
//   - continuous:  monotonic time that keeps counting while the machine sleeps (CLOCK_BOOTTIME).
//   - uptime:      monotonic time that stops while the machine sleeps (CLOCK_MONOTONIC).
//
// Product code receives a Clock (constructor parameter or environment object). Process-wide
// components that cannot receive one (the diagnostic logger) read defaultClock(), which tests may
// replace with setDefaultClock(). All members are safe to call from any thread.
//
// Waiting: Clock::wake() calls a handler once the clock of one kind reads at least a deadline. It
// is the single primitive under every sleep, timer and delayed dispatch of Platform/Async, so a
// clock that moves only when a test says so (ManualClock) also decides when those waits end.
//
// Virtual time: setVirtualTime(clock) makes the system clock itself (SystemClock::shared(), and
// with it defaultClock() unless a test replaced that) read and wait on the given ManualClock. The
// test scheduler of Platform/Async (TestScheduler) switches it on for its lifetime; tests then move
// time with TestScheduler::advance() and never sleep.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Platform/Time/Date.h"

namespace orvek::platform {

enum class ClockKind { wall, continuous, uptime };

// One pending wake of a clock: the handle its caller keeps to cancel it.
// The handler runs at most once. cancel() may be called from any thread, any number of times; once
// it returns, the handler will not start (it may still be running on the clock's thread when
// cancel() is called from elsewhere). cancel() drops the handler, and with it what it captured.
class ClockWake {
public:
    explicit ClockWake(std::function<void()> handler);

    void cancel();
    bool isCancelled() const;

    // Runs the handler unless it was cancelled or already ran. Called by clocks.
    void fire();

private:
    mutable std::mutex m_mutex;
    std::function<void()> m_handler;
    bool m_done = false;
    bool m_cancelled = false;
};

class Clock {
public:
    virtual ~Clock() = default;

    // The current reading of the given kind, as a duration since that kind's epoch.
    virtual std::chrono::nanoseconds now(ClockKind kind) const = 0;

    // Calls `handler` once now(kind) >= deadline. The handler runs on a thread of the clock (the
    // system clock's timer thread; for a ManualClock, the thread that moves it), possibly before
    // wake() returns when the deadline has already passed. It must be short and must not block:
    // the waits of Platform/Async only post their continuation from it.
    // The default implementation waits for the same distance on the system's clock of that kind.
    virtual std::shared_ptr<ClockWake> wake(
        ClockKind kind, std::chrono::nanoseconds deadline, std::function<void()> handler) const;

    // The wall clock as a Date.
    Date date() const;
    // Seconds of the given kind as a double (convenience for deadlines written in seconds).
    double seconds(ClockKind kind) const;
};

class ManualClock;

// Reads the operating system's clocks, or the virtual clock while virtual time is switched on.
// now() never locks or allocates (outside virtual time), so the real-time audio thread may call it.
// wake() uses one timer thread per process (timerfd on the clock of each kind), started on first use.
class SystemClock final : public Clock {
public:
    std::chrono::nanoseconds now(ClockKind kind) const override;
    std::shared_ptr<ClockWake> wake(
        ClockKind kind, std::chrono::nanoseconds deadline, std::function<void()> handler) const override;
    static std::shared_ptr<SystemClock> shared();
};

// A clock that moves only when told to. Each kind keeps its own reading; advance() moves all
// three together, set() moves one (for example the wall clock set back by the user).
// Waits end while the clock moves: advance() passes the pending deadlines in order, setting the
// readings to each deadline before running the handlers due there, on the calling thread.
// now() is lock-free; the other members lock.
class ManualClock : public Clock {
public:
    ManualClock();
    std::chrono::nanoseconds now(ClockKind kind) const override;
    std::shared_ptr<ClockWake> wake(
        ClockKind kind, std::chrono::nanoseconds deadline, std::function<void()> handler) const override;

    void advance(std::chrono::nanoseconds by);
    void set(ClockKind kind, std::chrono::nanoseconds value);
    void setDate(Date date);

    // How far the clock must move until the earliest pending wake is due (zero when one is due
    // already), or nothing when no wake is pending. Cancelled wakes do not count.
    std::optional<std::chrono::nanoseconds> timeUntilNextWake() const;

    // Withdraws every pending wake (their handlers are dropped unrun). For test teardown.
    void cancelAllWakes();

private:
    struct Pending {
        ClockKind kind;
        std::chrono::nanoseconds deadline;
        std::uint64_t order;
        std::shared_ptr<ClockWake> wake;
    };

    std::atomic<std::int64_t>& reading(ClockKind kind) const;
    // Removes and returns the wakes due now, earliest deadline first (then in order of request).
    std::vector<std::shared_ptr<ClockWake>> takeDueLocked();
    void fireDue();

    mutable std::atomic<std::int64_t> m_wall;
    mutable std::atomic<std::int64_t> m_continuous;
    mutable std::atomic<std::int64_t> m_uptime;
    mutable std::mutex m_mutex; // guards m_pending and m_order; serialises moves of the readings
    mutable std::vector<Pending> m_pending;
    mutable std::uint64_t m_order = 0;
};

// The process-wide clock used where no clock can be injected. Starts as the system clock.
std::shared_ptr<Clock> defaultClock();
// Replaces the process-wide clock; passing nullptr restores the system clock. For tests.
void setDefaultClock(std::shared_ptr<Clock> clock);

// Switches virtual time on (the system clock reads and waits on `clock`) or off (nullptr).
// For tests, normally through TestScheduler. The caller keeps `clock` alive until switching off.
void setVirtualTime(std::shared_ptr<ManualClock> clock);
// Whether virtual time is on.
bool isVirtualTime();

} // namespace orvek::platform
