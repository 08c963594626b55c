/*
 * A flag and a list of parked continuations, both confined to the strand, make one caller the
 * owner of the teardown and hold others until it ends.
 */
#include "DictationCore/Runner/DictationFatalTeardownLatch.h"

#include "Platform/Async/Asio.h"

namespace orvek {

using platform::Awaitable;
using platform::Continuation;

Awaitable<bool> DictationFatalTeardownLatch::begin()
{
    assertIsolated();
    if (m_isInProgress)
        co_return false;
    m_isInProgress = true;
    co_return true;
}

Awaitable<void> DictationFatalTeardownLatch::waitIfNeeded()
{
    assertIsolated();
    if (!m_isInProgress)
        co_return;
    auto park = [this](Continuation<void> continuation) {
        // The teardown may have finished between the check and the parking.
        if (m_isInProgress)
            m_waiters.push_back(continuation);
        else
            continuation.resume();
    };
    co_await platform::withContinuation<void>(park);
}

Awaitable<void> DictationFatalTeardownLatch::finish()
{
    assertIsolated();
    if (!m_isInProgress)
        co_return;
    m_isInProgress = false;
    // The flag is lowered and the list emptied before the first resume, so a new begin() starts a
    // fresh round whose waiters this loop cannot touch.
    auto waiters = std::move(m_waiters);
    m_waiters.clear();
    for (auto& waiter : waiters)
        waiter.resume();
}

} // namespace orvek
