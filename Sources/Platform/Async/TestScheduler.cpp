#include "Platform/Async/TestScheduler.h"

#include <algorithm>
#include <cassert>
#include <mutex>
#include <vector>

#include "Platform/Async/Asio.h"
#include "Platform/Async/Executors.h"

namespace orvek::platform {

namespace {

std::atomic<bool> schedulerExists { false };

// The parked resumptions of the scheduler's io_context. Entries of resumptions that ended are
// pruned as the list grows, so that long tests keep it small.
struct TrackedResumptions {
    std::mutex mutex;
    const asio::execution_context* context = nullptr;
    std::vector<std::weak_ptr<detail::DiscardableResumption>> entries;
    std::size_t pruneAt = minimumPruneSize;

    static constexpr std::size_t minimumPruneSize = 64;
};

TrackedResumptions& trackedResumptions()
{
    static TrackedResumptions tracked;
    return tracked;
}

// Drops every resumption still parked on the scheduler, until none is left (dropping one destroys
// its coroutine's frame, which may let go of other continuations), then stops tracking.
void discardTrackedResumptions()
{
    auto& tracked = trackedResumptions();
    for (;;) {
        std::vector<std::weak_ptr<detail::DiscardableResumption>> entries;
        {
            std::lock_guard lock(tracked.mutex);
            if (tracked.entries.empty()) {
                tracked.context = nullptr;
                tracked.pruneAt = TrackedResumptions::minimumPruneSize;
                return;
            }
            entries.swap(tracked.entries);
        }
        for (auto& entry : entries) {
            if (auto resumption = entry.lock())
                resumption->discardResumption();
        }
    }
}

} // namespace

namespace detail {

bool testSchedulerExists()
{
    return schedulerExists.load(std::memory_order_acquire);
}

void trackForTestScheduler(const asio::execution_context& context, std::weak_ptr<DiscardableResumption> resumption)
{
    auto& tracked = trackedResumptions();
    std::lock_guard lock(tracked.mutex);
    if (&context != tracked.context)
        return;
    if (tracked.entries.size() >= tracked.pruneAt) {
        std::erase_if(tracked.entries, [](const auto& entry) { return entry.expired(); });
        tracked.pruneAt = std::max(TrackedResumptions::minimumPruneSize, 2 * tracked.entries.size());
    }
    tracked.entries.push_back(std::move(resumption));
}

} // namespace detail

struct TestScheduler::Impl {
    Impl()
        : work(asio::make_work_guard(io))
        , main(asio::make_strand(io.get_executor()))
    {
    }
    asio::io_context io { 1 };
    asio::executor_work_guard<asio::io_context::executor_type> work;
    Executor main;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
};

TestScheduler::TestScheduler()
    : m_impl(std::make_unique<Impl>())
{
    [[maybe_unused]] bool existed = schedulerExists.exchange(true);
    assert(!existed && "only one TestScheduler at a time");
    {
        auto& tracked = trackedResumptions();
        std::lock_guard lock(tracked.mutex);
        tracked.context = &m_impl->io;
    }
    Executor worker = m_impl->io.get_executor();
    detail::setExecutorOverride(&m_impl->main, &worker);
    setVirtualTime(m_impl->clock);
}

TestScheduler::~TestScheduler()
{
    setVirtualTime(nullptr);
    detail::setExecutorOverride(nullptr, nullptr);
    // Withdraw the clock's pending waits first: the coroutines they would resume are abandoned
    // into the io_context, which then destroys them with the rest of the pending work.
    m_impl->clock->cancelAllWakes();
    // Then drop the coroutines parked in continuations, while the io_context still exists: their
    // frames are unwound into it and destroyed with it, and a continuation kept beyond the
    // scheduler has nothing left to post into it.
    discardTrackedResumptions();
    m_impl->work.reset();
    m_impl->io.stop();
    m_impl.reset();
    schedulerExists.store(false);
}

const std::shared_ptr<ManualClock>& TestScheduler::clock() const
{
    return m_impl->clock;
}

Executor TestScheduler::executor() const
{
    return m_impl->io.get_executor();
}

std::size_t TestScheduler::runUntilIdle()
{
    std::size_t total = 0;
    for (;;) {
        if (m_impl->io.stopped())
            m_impl->io.restart();
        auto ran = m_impl->io.poll();
        if (ran == 0)
            return total;
        total += ran;
    }
}

void TestScheduler::advance(std::chrono::nanoseconds by)
{
    runUntilIdle();
    auto& clock = *m_impl->clock;
    while (by > std::chrono::nanoseconds(0)) {
        auto next = clock.timeUntilNextWake();
        if (!next || *next > by)
            break;
        clock.advance(*next);
        by -= *next;
        runUntilIdle();
    }
    clock.advance(by);
    runUntilIdle();
}

} // namespace orvek::platform
