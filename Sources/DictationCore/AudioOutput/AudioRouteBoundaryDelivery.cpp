/*
 * Chains detached tasks so that each accepted boundary awaits its predecessor before running the
 * handler. The lock guards the highest sequence and the tail together, which keeps the chain in
 * the order of acceptance.
 */
#include "DictationCore/AudioOutput/AudioRouteBoundaryDelivery.h"

#include "Platform/Async/Task.h"

#include <optional>
#include <utility>

namespace orvek {

// The task of the last accepted boundary; the next one waits for it.
struct AudioRouteBoundaryDelivery::Tail {
    platform::Task<void> task;
};

AudioRouteBoundaryDelivery::AudioRouteBoundaryDelivery(Handler handler)
    : m_handler(std::make_shared<const Handler>(std::move(handler)))
{
}

AudioRouteBoundaryDelivery::~AudioRouteBoundaryDelivery() = default;

bool AudioRouteBoundaryDelivery::enqueue(const AudioRouteSnapshot& snapshot,
    std::chrono::nanoseconds detectedAt, bool inputPublicationWasInvalidated)
{
    std::lock_guard lock(m_lock);
    // Gaps are fine: after 5, a 7 is accepted, and then 6 or 7 is dropped. The mark starts at 0,
    // so a snapshot with sequence 0 is never accepted.
    if (snapshot.sequence <= m_highestEnqueuedSequence)
        return false;
    m_highestEnqueuedSequence = snapshot.sequence;
    std::optional<platform::Task<void>> previous;
    if (m_deliveryTail)
        previous = m_deliveryTail->task;
    auto task = platform::Task<void>::detached(
        [previous = std::move(previous), handler = m_handler, snapshot, detectedAt,
            inputPublicationWasInvalidated]() -> platform::Awaitable<void> {
            if (previous) {
                // Only the end of the previous delivery matters, not how it ended.
                try {
                    // An exception escaping here would end this task before its own handler ran.
                    co_await previous->value();
                } catch (...) {
                }
            }
            co_await (*handler)(snapshot, detectedAt, inputPublicationWasInvalidated);
        });
    m_deliveryTail = std::make_unique<Tail>(Tail { std::move(task) });
    return true;
}

platform::Awaitable<void> AudioRouteBoundaryDelivery::waitForDeliveryTail()
{
    std::optional<platform::Task<void>> tail;
    {
        // The lock covers only the copy of the task and is released before the wait, so enqueue()
        // can go on; boundaries accepted later are not waited for.
        std::lock_guard lock(m_lock);
        if (m_deliveryTail)
            tail = m_deliveryTail->task;
    }
    if (!tail)
        co_return;
    try {
        co_await tail->value();
    } catch (...) {
    }
}

} // namespace orvek
