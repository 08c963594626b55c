#include "Platform/Time/Clock.h"

#include <cassert>
#include <ctime>

namespace orvek::platform {

namespace {

std::chrono::nanoseconds readPosixClock(clockid_t id)
{
    timespec ts {};
    clock_gettime(id, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

std::mutex& defaultClockMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<Clock>& defaultClockSlot()
{
    static std::shared_ptr<Clock> slot = SystemClock::shared();
    return slot;
}

} // namespace

Date Clock::date() const
{
    auto ns = now(ClockKind::wall);
    return Date::fromTimeIntervalSince1970(std::chrono::duration<double>(ns).count());
}

double Clock::seconds(ClockKind kind) const
{
    return std::chrono::duration<double>(now(kind)).count();
}

std::chrono::nanoseconds SystemClock::now(ClockKind kind) const
{
    switch (kind) {
    case ClockKind::wall:
        return readPosixClock(CLOCK_REALTIME);
    case ClockKind::continuous:
        return readPosixClock(CLOCK_BOOTTIME);
    case ClockKind::uptime:
        return readPosixClock(CLOCK_MONOTONIC);
    }
    assert(false && "unknown clock kind");
    return {};
}

std::shared_ptr<SystemClock> SystemClock::shared()
{
    static auto clock = std::make_shared<SystemClock>();
    return clock;
}

ManualClock::ManualClock()
    // A fixed, recognisable start: 2026-01-01 00:00:00 UTC on the wall clock, 1000 s on the others.
    : m_wall(std::chrono::seconds(1767225600))
    , m_continuous(std::chrono::seconds(1000))
    , m_uptime(std::chrono::seconds(1000))
{
}

std::chrono::nanoseconds ManualClock::now(ClockKind kind) const
{
    std::lock_guard lock(m_mutex);
    switch (kind) {
    case ClockKind::wall:
        return m_wall;
    case ClockKind::continuous:
        return m_continuous;
    case ClockKind::uptime:
        return m_uptime;
    }
    return {};
}

void ManualClock::advance(std::chrono::nanoseconds by)
{
    std::lock_guard lock(m_mutex);
    m_wall += by;
    m_continuous += by;
    m_uptime += by;
}

void ManualClock::set(ClockKind kind, std::chrono::nanoseconds value)
{
    std::lock_guard lock(m_mutex);
    switch (kind) {
    case ClockKind::wall:
        m_wall = value;
        break;
    case ClockKind::continuous:
        m_continuous = value;
        break;
    case ClockKind::uptime:
        m_uptime = value;
        break;
    }
}

void ManualClock::setDate(Date date)
{
    set(ClockKind::wall,
        std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::duration<double>(date.timeIntervalSince1970())));
}

std::shared_ptr<Clock> defaultClock()
{
    std::lock_guard lock(defaultClockMutex());
    return defaultClockSlot();
}

void setDefaultClock(std::shared_ptr<Clock> clock)
{
    std::lock_guard lock(defaultClockMutex());
    defaultClockSlot() = clock ? std::move(clock) : SystemClock::shared();
}

} // namespace orvek::platform
