#include "Platform/Async/TestScheduler.h"

#include <cassert>

#include "Platform/Async/Asio.h"
#include "Platform/Async/Executors.h"

namespace orvek::platform {

namespace {
std::atomic<bool> schedulerExists { false };
}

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
