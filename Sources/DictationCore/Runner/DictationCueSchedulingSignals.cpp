/*
 * Each flag is read and written under its own mutex, and the signal settles under that mutex
 * whether its waiter returns at once, parks or is resumed. Whichever of wait() and resolve() takes
 * the lock second sees what the other did, so no wakeup is lost.
 */
#include "DictationCore/Runner/DictationCueSchedulingSignals.h"

#include "Platform/Async/Asio.h"

namespace orvek {

using platform::Awaitable;
using platform::Continuation;

Awaitable<void> DictationCueSchedulingSignal::wait()
{
    {
        std::lock_guard lock(m_lock);
        if (m_isResolved)
            co_return;
    }
    auto park = [this](Continuation<void> continuation) {
        {
            std::lock_guard lock(m_lock);
            // Checked again because resolve() may have run since the first look; a continuation
            // stored after that would never be resumed.
            if (!m_isResolved) {
                m_waiter = continuation;
                return;
            }
        }
        continuation.resume();
    };
    co_await platform::withContinuation<void>(park);
}

void DictationCueSchedulingSignal::resolve()
{
    std::optional<Continuation<void>> waiter;
    {
        std::lock_guard lock(m_lock);
        if (m_isResolved)
            return;
        m_isResolved = true;
        waiter.swap(m_waiter);
    }
    if (waiter)
        waiter->resume();
}

void DictationCueSchedulingAcceptance::markAccepted()
{
    std::lock_guard lock(m_lock);
    m_accepted = true;
}

bool DictationCueSchedulingAcceptance::isAccepted() const
{
    std::lock_guard lock(m_lock);
    return m_accepted;
}

void DictationFinalCueHALWriteBarrier::setSchedulingWasAccepted(bool accepted)
{
    std::lock_guard lock(m_lock);
    m_schedulingWasAccepted = accepted;
}

bool DictationFinalCueHALWriteBarrier::schedulingWasAccepted() const
{
    std::lock_guard lock(m_lock);
    return m_schedulingWasAccepted;
}

} // namespace orvek
