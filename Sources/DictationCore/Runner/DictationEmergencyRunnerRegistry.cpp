/*
 * Keeps one shared pointer on the actor's strand; current() hands out a copy, which keeps the
 * runner alive even after a later clear() or replacement.
 */
#include "DictationCore/Runner/DictationEmergencyRunnerRegistry.h"

#include "Platform/Async/Asio.h"

namespace orvek {

using platform::Awaitable;

Awaitable<void> DictationEmergencyRunnerRegistry::register_(std::shared_ptr<DictationRunner> runner)
{
    assertIsolated();
    m_runner = std::move(runner);
    co_return;
}

Awaitable<void> DictationEmergencyRunnerRegistry::clear(std::shared_ptr<DictationRunner> ifMatching)
{
    assertIsolated();
    // A null argument matches only an empty registration, so it changes nothing.
    if (m_runner == ifMatching)
        m_runner.reset();
    co_return;
}

Awaitable<std::shared_ptr<DictationRunner>> DictationEmergencyRunnerRegistry::current()
{
    assertIsolated();
    co_return m_runner;
}

} // namespace orvek
