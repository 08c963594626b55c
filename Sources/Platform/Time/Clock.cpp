#include "Platform/Time/Clock.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <ctime>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <thread>
#include <unistd.h>

namespace orvek::platform {

namespace {

clockid_t posixClock(ClockKind kind)
{
    switch (kind) {
    case ClockKind::wall:
        return CLOCK_REALTIME;
    case ClockKind::continuous:
        return CLOCK_BOOTTIME;
    case ClockKind::uptime:
        return CLOCK_MONOTONIC;
    }
    assert(false && "unknown clock kind");
    return CLOCK_MONOTONIC;
}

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

// Virtual time: the pointer is read lock-free by SystemClock; the owner slot keeps the clock alive.
std::atomic<ManualClock*> virtualClock { nullptr };

std::mutex& virtualClockMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<ManualClock>& virtualClockOwner()
{
    static std::shared_ptr<ManualClock> owner;
    return owner;
}

// The timer thread behind SystemClock::wake(). One timerfd per clock kind is armed (absolute time)
// at the earliest pending deadline of that kind; an eventfd ends the thread at process exit.
// timerfd on CLOCK_BOOTTIME keeps counting through system sleep, so a wait on the continuous clock
// ends on time after a resume, unlike a monotonic timer.
class WakeThread {
public:
    static WakeThread& shared()
    {
        static WakeThread thread;
        return thread;
    }

    void add(ClockKind kind, std::chrono::nanoseconds deadline, std::shared_ptr<ClockWake> wake)
    {
        std::lock_guard lock(m_mutex);
        auto& queue = m_queues[index(kind)];
        queue.push_back({ deadline, m_order++, std::move(wake) });
        std::push_heap(queue.begin(), queue.end(), later);
        if (queue.front().order == m_order - 1)
            arm(kind);
    }

    ~WakeThread()
    {
        std::uint64_t one = 1;
        // A failed write leaves nothing to recover at exit; the join below would then hang, so
        // only join when the thread was told to stop.
        if (::write(m_stopFd, &one, sizeof one) == sizeof one && m_thread.joinable())
            m_thread.join();
        else if (m_thread.joinable())
            m_thread.detach();
        for (int fd : m_timerFds)
            ::close(fd);
        ::close(m_stopFd);
    }

private:
    struct Entry {
        std::chrono::nanoseconds deadline;
        std::uint64_t order;
        std::shared_ptr<ClockWake> wake;
    };

    static bool later(const Entry& a, const Entry& b)
    {
        return a.deadline != b.deadline ? a.deadline > b.deadline : a.order > b.order;
    }
    static std::size_t index(ClockKind kind) { return static_cast<std::size_t>(kind); }

    WakeThread()
    {
        for (ClockKind kind : { ClockKind::wall, ClockKind::continuous, ClockKind::uptime })
            m_timerFds[index(kind)] = ::timerfd_create(posixClock(kind), TFD_CLOEXEC | TFD_NONBLOCK);
        m_stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        m_thread = std::thread([this] { run(); });
    }

    // Arms the timerfd of `kind` at its earliest deadline (called with m_mutex held).
    void arm(ClockKind kind)
    {
        auto& queue = m_queues[index(kind)];
        itimerspec setting {};
        if (!queue.empty()) {
            auto deadline = std::max(queue.front().deadline, std::chrono::nanoseconds(1));
            setting.it_value.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(deadline).count();
            setting.it_value.tv_nsec = (deadline % std::chrono::seconds(1)).count();
        }
        ::timerfd_settime(m_timerFds[index(kind)], TFD_TIMER_ABSTIME, &setting, nullptr);
    }

    void run()
    {
        pollfd fds[4];
        for (std::size_t i = 0; i < 3; ++i)
            fds[i] = { m_timerFds[i], POLLIN, 0 };
        fds[3] = { m_stopFd, POLLIN, 0 };
        for (;;) {
            if (::poll(fds, 4, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (fds[3].revents)
                return;
            std::vector<std::shared_ptr<ClockWake>> due;
            {
                std::lock_guard lock(m_mutex);
                for (ClockKind kind : { ClockKind::wall, ClockKind::continuous, ClockKind::uptime }) {
                    // A kind whose timer did not expire has nothing due: its timerfd is armed at
                    // its earliest deadline.
                    if (!fds[index(kind)].revents)
                        continue;
                    std::uint64_t expirations = 0;
                    // Nothing to read (EAGAIN) when the deadline moved since poll() returned.
                    [[maybe_unused]] auto n = ::read(m_timerFds[index(kind)], &expirations, sizeof expirations);
                    auto& queue = m_queues[index(kind)];
                    auto now = readPosixClock(posixClock(kind));
                    while (!queue.empty() && queue.front().deadline <= now) {
                        std::pop_heap(queue.begin(), queue.end(), later);
                        due.push_back(std::move(queue.back().wake));
                        queue.pop_back();
                    }
                    arm(kind);
                }
            }
            for (auto& wake : due)
                wake->fire();
        }
    }

    std::mutex m_mutex;
    std::vector<Entry> m_queues[3];
    std::uint64_t m_order = 0;
    int m_timerFds[3] {};
    int m_stopFd = -1;
    std::thread m_thread;
};

} // namespace

ClockWake::ClockWake(std::function<void()> handler)
    : m_handler(std::move(handler))
{
}

void ClockWake::cancel()
{
    std::function<void()> dropped;
    std::lock_guard lock(m_mutex);
    m_done = true;
    m_cancelled = true;
    dropped.swap(m_handler);
    // `dropped` is destroyed after the lock is released (declared first), so a handler whose
    // captures call back into this wake cannot deadlock.
}

bool ClockWake::isCancelled() const
{
    std::lock_guard lock(m_mutex);
    return m_cancelled;
}

void ClockWake::fire()
{
    std::function<void()> handler;
    {
        std::lock_guard lock(m_mutex);
        if (m_done)
            return;
        m_done = true;
        handler.swap(m_handler);
    }
    if (handler)
        handler();
}

std::shared_ptr<ClockWake> Clock::wake(
    ClockKind kind, std::chrono::nanoseconds deadline, std::function<void()> handler) const
{
    auto system = SystemClock::shared();
    return system->wake(kind, system->now(kind) + (deadline - now(kind)), std::move(handler));
}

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
    if (auto* clock = virtualClock.load(std::memory_order_acquire))
        return clock->now(kind);
    return readPosixClock(posixClock(kind));
}

std::shared_ptr<ClockWake> SystemClock::wake(
    ClockKind kind, std::chrono::nanoseconds deadline, std::function<void()> handler) const
{
    if (auto* clock = virtualClock.load(std::memory_order_acquire))
        return clock->wake(kind, deadline, std::move(handler));
    auto wake = std::make_shared<ClockWake>(std::move(handler));
    WakeThread::shared().add(kind, deadline, wake);
    return wake;
}

std::shared_ptr<SystemClock> SystemClock::shared()
{
    static auto clock = std::make_shared<SystemClock>();
    return clock;
}

ManualClock::ManualClock()
    // A fixed, recognisable start: 2026-01-01 00:00:00 UTC on the wall clock, 1000 s on the others.
    : m_wall(std::chrono::nanoseconds(std::chrono::seconds(1767225600)).count())
    , m_continuous(std::chrono::nanoseconds(std::chrono::seconds(1000)).count())
    , m_uptime(std::chrono::nanoseconds(std::chrono::seconds(1000)).count())
{
}

std::atomic<std::int64_t>& ManualClock::reading(ClockKind kind) const
{
    switch (kind) {
    case ClockKind::wall:
        return m_wall;
    case ClockKind::continuous:
        return m_continuous;
    case ClockKind::uptime:
        break;
    }
    return m_uptime;
}

std::chrono::nanoseconds ManualClock::now(ClockKind kind) const
{
    return std::chrono::nanoseconds(reading(kind).load(std::memory_order_acquire));
}

std::shared_ptr<ClockWake> ManualClock::wake(
    ClockKind kind, std::chrono::nanoseconds deadline, std::function<void()> handler) const
{
    auto wake = std::make_shared<ClockWake>(std::move(handler));
    bool due = false;
    {
        std::lock_guard lock(m_mutex);
        if (deadline <= now(kind))
            due = true;
        else
            m_pending.push_back({ kind, deadline, m_order++, wake });
    }
    if (due)
        wake->fire();
    return wake;
}

std::vector<std::shared_ptr<ClockWake>> ManualClock::takeDueLocked()
{
    std::vector<Pending> due;
    auto split = std::stable_partition(m_pending.begin(), m_pending.end(),
        [this](const Pending& p) { return p.deadline > now(p.kind); });
    due.assign(std::make_move_iterator(split), std::make_move_iterator(m_pending.end()));
    m_pending.erase(split, m_pending.end());
    // Earliest first, measured as how long ago each became due; ties keep the order of request.
    std::sort(due.begin(), due.end(), [this](const Pending& a, const Pending& b) {
        auto overdueA = now(a.kind) - a.deadline;
        auto overdueB = now(b.kind) - b.deadline;
        return overdueA != overdueB ? overdueA > overdueB : a.order < b.order;
    });
    std::vector<std::shared_ptr<ClockWake>> wakes;
    for (auto& p : due)
        wakes.push_back(std::move(p.wake));
    return wakes;
}

void ManualClock::fireDue()
{
    std::vector<std::shared_ptr<ClockWake>> due;
    {
        std::lock_guard lock(m_mutex);
        due = takeDueLocked();
    }
    for (auto& wake : due)
        wake->fire();
}

std::optional<std::chrono::nanoseconds> ManualClock::timeUntilNextWake() const
{
    std::lock_guard lock(m_mutex);
    std::optional<std::chrono::nanoseconds> next;
    for (const auto& p : m_pending) {
        if (p.wake->isCancelled())
            continue;
        auto distance = std::max(p.deadline - now(p.kind), std::chrono::nanoseconds(0));
        if (!next || distance < *next)
            next = distance;
    }
    return next;
}

void ManualClock::advance(std::chrono::nanoseconds by)
{
    // Step from deadline to deadline so that each handler sees the clock at its own deadline, and
    // a wake requested by a handler for a point inside the remaining span is still passed.
    while (by > std::chrono::nanoseconds(0)) {
        auto step = by;
        if (auto next = timeUntilNextWake(); next && *next < step)
            step = *next;
        {
            std::lock_guard lock(m_mutex);
            for (auto* r : { &m_wall, &m_continuous, &m_uptime })
                r->fetch_add(step.count(), std::memory_order_acq_rel);
        }
        by -= step;
        fireDue();
    }
    fireDue();
}

void ManualClock::cancelAllWakes()
{
    std::vector<Pending> pending;
    {
        std::lock_guard lock(m_mutex);
        pending.swap(m_pending);
    }
    for (auto& p : pending)
        p.wake->cancel();
}

void ManualClock::set(ClockKind kind, std::chrono::nanoseconds value)
{
    {
        std::lock_guard lock(m_mutex);
        reading(kind).store(value.count(), std::memory_order_release);
    }
    fireDue();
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

void setVirtualTime(std::shared_ptr<ManualClock> clock)
{
    std::lock_guard lock(virtualClockMutex());
    virtualClock.store(clock.get(), std::memory_order_release);
    virtualClockOwner() = std::move(clock);
}

bool isVirtualTime()
{
    return virtualClock.load(std::memory_order_acquire) != nullptr;
}

} // namespace orvek::platform
