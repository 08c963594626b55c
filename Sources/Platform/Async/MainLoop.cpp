#include "Platform/Async/MainLoop.h"

#include "Platform/Async/Asio.h"
#include "Platform/Async/Executors.h"

namespace orvek::platform {

struct MainLoop::Impl {
    Impl()
        : work(asio::make_work_guard(io))
    {
    }
    asio::io_context io { 1 };
    asio::executor_work_guard<asio::io_context::executor_type> work;
};

MainLoop::MainLoop()
    : m_impl(std::make_unique<Impl>())
{
}

MainLoop::~MainLoop() = default;

MainLoop& MainLoop::shared()
{
    static MainLoop loop;
    return loop;
}

Executor MainLoop::executor() const
{
    // mainExecutor() answers with the test scheduler's main strand when one is installed; the
    // real loop's executor otherwise. Asking it here keeps the two in one place.
    return mainExecutor();
}

bool MainLoop::isCurrent() const
{
    return isRunningOn(executor());
}

void MainLoop::post(std::function<void()> work) const
{
    asio::post(executor(), std::move(work));
}

Timer MainLoop::scheduleOnce(std::chrono::nanoseconds delay, std::function<void()> action) const
{
    return Timer::once(executor(), delay, std::move(action));
}

Timer MainLoop::scheduleRepeating(std::chrono::nanoseconds interval, std::function<void()> action) const
{
    return Timer::repeating(executor(), interval, std::move(action));
}

void MainLoop::run()
{
    m_impl->io.restart();
    m_impl->io.run();
}

void MainLoop::stop()
{
    m_impl->io.stop();
}

void MainLoop::drain()
{
    m_impl->io.restart();
    m_impl->io.poll();
}

namespace detail {
Executor realMainExecutor()
{
    return MainLoop::shared().m_impl->io.get_executor();
}
} // namespace detail

} // namespace orvek::platform
