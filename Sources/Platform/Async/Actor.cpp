#include "Platform/Async/Actor.h"

#include "Platform/Async/Asio.h"
#include "Platform/Async/Executors.h"

namespace orvek::platform {

Actor::Actor()
    : Actor(workerExecutor())
{
}

Actor::Actor(const Executor& base)
    : m_strand(std::make_shared<const Executor>(makeStrand(base)))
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
