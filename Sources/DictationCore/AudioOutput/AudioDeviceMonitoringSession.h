#pragma once

// One device-monitoring session of the dictation facade: an actor that lists the input devices and,
// while monitoring, reports the whole list again after every change.
//
// The facade makes one session per start of monitoring (a new CoreAudioService for the default
// journal location), stops the previous session first, reports the session's current list, starts
// monitoring (dropping the session when that throws), then reads deviceStream() and reports every
// snapshot the stream delivers until monitoring is stopped.
//
// Every member runs on the session's own executor: callers reach them with platform::enter().
// The stream has one consumer at a time; it ends when monitoring stops.

#include "DictationCore/AudioOutput/AudioDevice.h"
#include "Platform/Async/Actor.h"
#include "Platform/Async/Forward.h"

#include <memory>

namespace orvek {

class AudioDeviceMonitoringSession : public platform::Actor {
public:
    ~AudioDeviceMonitoringSession() override = default;

    // The current device list.
    virtual platform::Awaitable<DeviceListSnapshot> captureSnapshot() = 0;
    // Starts reporting changes on a new deviceStream(), whose first element is the current list.
    // Throws the session's error when it cannot start.
    virtual platform::Awaitable<void> startMonitoring() = 0;
    // Stops reporting and finishes the stream; does nothing when not monitoring.
    virtual platform::Awaitable<void> stopMonitoring() = 0;
    // The current stream of device lists (a finished one before the first start).
    virtual platform::Awaitable<std::shared_ptr<platform::AsyncStream<DeviceListSnapshot>>> deviceStream()
        = 0;

protected:
    using platform::Actor::Actor;
};

} // namespace orvek
