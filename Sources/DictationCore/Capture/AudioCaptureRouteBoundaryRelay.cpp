/*
 * Passes a route boundary first to the capture attempt and then to output maintenance. The handler
 * holds the attempt weakly and enters its actor for each boundary; maintenance starts only once
 * that handling has finished.
 */
#include "DictationCore/Capture/AudioCaptureRouteBoundaryRelay.h"

#include "DictationCore/Capture/AudioCapture.h"
#include "Platform/Async/Enter.h"
#include "Platform/Async/Task.h"

#include <utility>

namespace orvek {

namespace {

platform::Awaitable<void> handleBoundaryWhileAlive(
    std::weak_ptr<AudioCapture> weak, AudioRouteSnapshot snapshot, bool inputPublicationWasInvalidated)
{
    // The strong pointer taken here keeps the capture alive until the awaited handling ends.
    auto capture = weak.lock();
    if (!capture)
        co_return;
    auto handle = [snapshot = std::move(snapshot), inputPublicationWasInvalidated](AudioCapture& c) {
        return c.handleRouteBoundary(snapshot, inputPublicationWasInvalidated);
    };
    co_await platform::enter(capture, handle);
}

} // namespace

void AudioCaptureRouteBoundaryRelay::setHandler(Handler handler)
{
    std::lock_guard lock(m_lock);
    m_handler = std::move(handler);
}

void AudioCaptureRouteBoundaryRelay::relayTo(std::weak_ptr<AudioCapture> capture)
{
    // A strong pointer would let the relay keep the capture alive, while the service hands that
    // capture a callback that owns the relay.
    setHandler([capture = std::move(capture)](AudioRouteSnapshot snapshot, bool inputPublicationWasInvalidated) {
        return handleBoundaryWhileAlive(capture, std::move(snapshot), inputPublicationWasInvalidated);
    });
}

platform::Awaitable<bool> AudioCaptureRouteBoundaryRelay::publishCaptureFirst(AudioRouteSnapshot snapshot,
    std::chrono::nanoseconds detectedAt, bool inputPublicationWasInvalidated, OutputMaintenance outputMaintenance)
{
    // A copy taken under the lock: the attempt's handling may take long and must not hold it.
    Handler handler;
    {
        std::lock_guard lock(m_lock);
        handler = m_handler;
    }
    if (!handler)
        co_return false;
    // The snapshot is copied here because maintenance needs it afterwards. If the handler throws,
    // the exception reaches the awaiting caller and maintenance does not start.
    co_await handler(snapshot, inputPublicationWasInvalidated);
    if (outputMaintenance) {
        // The detached task owns its function and snapshot, since this coroutine may end before
        // the task runs.
        auto maintain = [outputMaintenance = std::move(outputMaintenance), snapshot = std::move(snapshot),
                            detectedAt]() -> platform::Awaitable<void> { co_await outputMaintenance(snapshot, detectedAt); };
        platform::Task<void>::detached(std::move(maintain));
    }
    co_return true;
}

} // namespace orvek
