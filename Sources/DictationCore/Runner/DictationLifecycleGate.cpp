/*
 * Two independent pieces of state share one strand: a held flag with its queue of waiters, and a
 * generation counter with the active request. acquire() and release() move only the first, while
 * starts, stops and cancels move only the second. An intent is a snapshot of the counter, so
 * comparing numbers later tells a start whether it still counts.
 */
#include "DictationCore/Runner/DictationLifecycleGate.h"

namespace orvek {

using platform::Awaitable;
using platform::Continuation;

Awaitable<void> DictationLifecycleGate::acquire()
{
    assertIsolated();
    if (!m_isLocked) {
        m_isLocked = true;
        co_return;
    }
    // The parking runs on this strand right after the caller suspended, so the queue keeps the
    // order in which callers arrived.
    auto park = [this](Continuation<void> continuation) { m_waiters.push_back(continuation); };
    co_await platform::withContinuation<void>(park);
}

void DictationLifecycleGate::release()
{
    assertIsolated();
    if (m_waiters.empty()) {
        m_isLocked = false;
        return;
    }
    // The held flag stays true through the handover, because the resumed acquire() returns without
    // setting it.
    auto next = m_waiters.front();
    m_waiters.pop_front();
    next.resume();
}

Awaitable<void> DictationLifecycleGate::leave()
{
    release();
    co_return;
}

bool DictationLifecycleGate::matchesActiveRequest(const std::optional<std::string>& requestID) const
{
    return requestID == m_activeRequestID;
}

Awaitable<DictationStartIntent> DictationLifecycleGate::beginStartIntent(std::optional<std::string> requestID)
{
    assertIsolated();
    // From generation 0, a start gets intent 1; a cancellation then raises the counter to 2, and
    // intent 1 reads as cancelled.
    ++m_cancellationGeneration;
    m_activeRequestID = requestID;
    m_gracefulStopGeneration.reset();
    co_return DictationStartIntent(m_cancellationGeneration, std::move(requestID));
}

Awaitable<bool> DictationLifecycleGate::requestCancellation(std::optional<std::string> requestID)
{
    assertIsolated();
    if (requestID && !matchesActiveRequest(requestID))
        co_return false;
    ++m_cancellationGeneration;
    co_return true;
}

Awaitable<bool> DictationLifecycleGate::requestStop(std::optional<std::string> requestID)
{
    assertIsolated();
    if (requestID && !matchesActiveRequest(requestID))
        co_return false;
    // The counter stays put, so the intent remains valid; a later cancellation moves it past this
    // mark and overrides the graceful stop.
    m_gracefulStopGeneration = m_cancellationGeneration;
    co_return true;
}

Awaitable<void> DictationLifecycleGate::close()
{
    assertIsolated();
    m_isClosed = true;
    ++m_cancellationGeneration;
    co_return;
}

Awaitable<bool> DictationLifecycleGate::isCancellationRequested(DictationStartIntent intent)
{
    assertIsolated();
    co_return m_isClosed || intent.generation != m_cancellationGeneration || !matchesActiveRequest(intent.requestID);
}

Awaitable<bool> DictationLifecycleGate::isGracefulStopRequested(DictationStartIntent intent)
{
    assertIsolated();
    if (m_isClosed || intent.generation != m_cancellationGeneration || !matchesActiveRequest(intent.requestID))
        co_return false;
    co_return m_gracefulStopGeneration == intent.generation;
}

} // namespace orvek
