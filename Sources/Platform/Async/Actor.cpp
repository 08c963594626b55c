#include "Platform/Async/Actor.h"

#include "Platform/Async/Asio.h"
#include "Platform/Async/Executors.h"
#include "Platform/Async/TaskContext.h"

namespace orvek::platform {

Actor::Actor()
    : Actor(workerExecutor())
{
}

Actor::Actor(const Executor& base)
    // The main loop is serial already, and all main-loop code belongs to the main
    // actor: a strand of its own would tell main-loop code apart that the product treats as one.
    : m_strand(std::make_shared<const Executor>(base == mainExecutor() ? base : makeStrand(base)))
    , m_outsideTasks(std::make_shared<const Executor>(detail::bindTaskContext(*m_strand, nullptr)))
{
}

Actor::~Actor() = default;

const Executor& Actor::executor() const
{
    return *m_strand;
}

bool Actor::isIsolated() const
{
    return isRunningOn(*m_strand);
}

} // namespace orvek::platform
