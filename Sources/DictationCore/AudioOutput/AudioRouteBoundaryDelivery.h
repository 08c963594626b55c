#pragma once

// Hands route boundaries of the audio route monitor to its asynchronous boundary handler, one at a
// time and in increasing sequence order.
//
// enqueue() accepts a snapshot only when its sequence is above every sequence accepted before
// (a later or repeated number is dropped) and starts a detached task that first waits for the task
// of the previous boundary to end and then awaits the handler. Handlers therefore never overlap,
// and each starts only after the one before it has returned. A task already started keeps what it
// needs and still runs after the delivery and its monitor are gone.
//
// enqueue() may be called from any thread; the route monitor calls it on its state queue. The
// handler runs on a worker task, never on the caller's thread and never inside enqueue().

#include "DictationCore/AudioOutput/AudioRouteSnapshot.h"
#include "Platform/Async/Forward.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace orvek {

class AudioRouteBoundaryDelivery {
public:
    // (snapshot, detection instant on the continuous clock, inputPublicationWasInvalidated).
    using Handler = std::function<platform::Awaitable<void>(
        AudioRouteSnapshot, std::chrono::nanoseconds, bool inputPublicationWasInvalidated)>;

    explicit AudioRouteBoundaryDelivery(Handler handler);
    ~AudioRouteBoundaryDelivery();
    AudioRouteBoundaryDelivery(const AudioRouteBoundaryDelivery&) = delete;
    AudioRouteBoundaryDelivery& operator=(const AudioRouteBoundaryDelivery&) = delete;

    // True when the boundary was accepted, false when it was dropped as stale.
    bool enqueue(const AudioRouteSnapshot& snapshot, std::chrono::nanoseconds detectedAt,
        bool inputPublicationWasInvalidated);

    // Waits for the delivery of the newest accepted boundary, taken under the lock, and so for
    // every boundary accepted before this call; returns at once when there is none. How the
    // handler ended does not matter. The caller keeps no lock of its own across the wait.
    platform::Awaitable<void> waitForDeliveryTail();

private:
    struct Tail;

    std::mutex m_lock;
    // Shared with every delivery task, so that a task outlives the delivery.
    std::shared_ptr<const Handler> m_handler;
    std::uint64_t m_highestEnqueuedSequence = 0;
    std::unique_ptr<Tail> m_deliveryTail;
};

} // namespace orvek
