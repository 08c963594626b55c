#pragma once

// The relay between one capture attempt's route boundaries and the caller's output maintenance.
//
// The capture service makes one relay per attempt. The attempt's route-boundary callback hands
// every boundary to publishCaptureFirst(), which lets the attempt handle it first (through the
// handler the service installs once the attempt exists) and then starts the caller's output
// maintenance in a task of its own, so that a slow output step never holds up the next boundary.
// A boundary that arrives before the handler is installed is not relayed at all.
//
// Executors: any. The route monitor calls publishCaptureFirst() on its delivery tasks while the
// service installs the handler on its actor; the lock guards only the handler and is never held
// across a wait. The output-maintenance task runs on a strand of the worker pool; nobody awaits or
// cancels it.

#include "DictationCore/AudioOutput/AudioRouteSnapshot.h"
#include "Platform/Async/Forward.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace orvek {

class AudioCapture;

class AudioCaptureRouteBoundaryRelay {
public:
    // The attempt's own handling: (snapshot, whether the input publication was invalidated).
    using Handler = std::function<platform::Awaitable<void>(AudioRouteSnapshot, bool)>;
    // The caller's output maintenance: (snapshot, continuous-clock instant of detection).
    using OutputMaintenance = std::function<platform::Awaitable<void>(AudioRouteSnapshot, std::chrono::nanoseconds)>;

    // Replaces the handler. Any thread.
    void setHandler(Handler handler);
    // Installs the attempt's own handling: while `capture` exists, each boundary is awaited on its
    // handleRouteBoundary(); once it is gone the handler does nothing (the maintenance still runs).
    void relayTo(std::weak_ptr<AudioCapture> capture);

    // Awaits the handler with the boundary, then starts the output maintenance without awaiting
    // it. Without a handler nothing runs. True when the boundary was relayed.
    platform::Awaitable<bool> publishCaptureFirst(AudioRouteSnapshot snapshot, std::chrono::nanoseconds detectedAt,
        bool inputPublicationWasInvalidated, OutputMaintenance outputMaintenance);

private:
    std::mutex m_lock;
    Handler m_handler;
};

} // namespace orvek
