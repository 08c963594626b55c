#pragma once

// Every time read of the product goes through a Clock.
//
// Three kinds of time are kept apart, as the product needs them:
//   - wall:        calendar time (nanoseconds since 1970-01-01 UTC); may jump when the user sets it.
//   - continuous:  monotonic time that keeps counting while the machine sleeps (CLOCK_BOOTTIME).
//   - uptime:      monotonic time that stops while the machine sleeps (CLOCK_MONOTONIC).
//
// Product code receives a Clock (constructor parameter or environment object). Process-wide
// components that cannot receive one (the diagnostic logger) read defaultClock(), which tests may
// replace with setDefaultClock(). All members are safe to call from any thread.

#include <chrono>
#include <memory>
#include <mutex>

#include "Platform/Time/Date.h"

namespace orvek::platform {

enum class ClockKind { wall, continuous, uptime };

class Clock {
public:
    virtual ~Clock() = default;

    // The current reading of the given kind, as a duration since that kind's epoch.
    virtual std::chrono::nanoseconds now(ClockKind kind) const = 0;

    // The wall clock as a Date.
    Date date() const;
    // Seconds of the given kind as a double (convenience for deadlines written in seconds).
    double seconds(ClockKind kind) const;
};

// Reads the operating system's clocks.
class SystemClock final : public Clock {
public:
    std::chrono::nanoseconds now(ClockKind kind) const override;
    static std::shared_ptr<SystemClock> shared();
};

// A clock that moves only when told to. Each kind keeps its own reading; advance() moves all
// three together, set() moves one (for example the wall clock set back by the user).
class ManualClock : public Clock {
public:
    ManualClock();
    std::chrono::nanoseconds now(ClockKind kind) const override;

    void advance(std::chrono::nanoseconds by);
    void set(ClockKind kind, std::chrono::nanoseconds value);
    void setDate(Date date);

private:
    mutable std::mutex m_mutex;
    std::chrono::nanoseconds m_wall;
    std::chrono::nanoseconds m_continuous;
    std::chrono::nanoseconds m_uptime;
};

// The process-wide clock used where no clock can be injected. Starts as the system clock.
std::shared_ptr<Clock> defaultClock();
// Replaces the process-wide clock; passing nullptr restores the system clock. For tests.
void setDefaultClock(std::shared_ptr<Clock> clock);

} // namespace orvek::platform
