#pragma once

// Keeps at most one device monitor alive for the dictation facade.
//
// start() stops the current monitor, makes a fresh session (makeSession), reports the session's
// current device list to `emit`, starts monitoring and then forwards every snapshot of the
// session's stream to `emit` from a consumer task, in stream order. stop() ends the monitor.
// Every start and stop raises `generation`; a start that finds it changed after any suspension
// gives up (returns false and stops its own session), so only the newest operation's monitor
// survives however starts and stops interleave. The hardware listeners of the previous session
// are removed before the next session is made.
//
// Failures: a session whose monitoring cannot start makes start() return false after the first
// report (the caller then gets no updates); the error itself is dropped.
//
// Executor: an actor (callers use platform::enter()). `emit` is called on the actor for the first
// report and from the consumer task for the later ones, one call at a time; it is never called
// after stop() once the consumer task has seen its cancellation (a report already being delivered
// may complete).

#include "DictationCore/AudioOutput/AudioDeviceMonitoringSession.h"
#include "Platform/Async/Actor.h"
#include "Platform/Async/Forward.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace orvek {

class AudioDeviceMonitoringLifecycle final : public platform::Actor,
                                             public std::enable_shared_from_this<AudioDeviceMonitoringLifecycle> {
public:
    using MakeSession = std::function<std::shared_ptr<AudioDeviceMonitoringSession>()>;
    using Emit = std::function<void(const DeviceListSnapshot&)>;

    [[nodiscard]] static std::shared_ptr<AudioDeviceMonitoringLifecycle> create(MakeSession makeSession);
    ~AudioDeviceMonitoringLifecycle() override;

    // True when monitoring runs on a fresh session.
    platform::Awaitable<bool> start(Emit emit);
    // Stops the current monitor, if any; returns once its session stopped monitoring.
    platform::Awaitable<void> stop();

    // Inspection. Actor only.
    [[nodiscard]] bool hasActiveMonitor() const;
    [[nodiscard]] std::uint64_t generation() const { return m_generation; }
    [[nodiscard]] const std::shared_ptr<AudioDeviceMonitoringSession>& service() const { return m_service; }

private:
    struct ConsumerTask;

    explicit AudioDeviceMonitoringLifecycle(MakeSession makeSession);

    // Takes the current session and consumer task out and cancels the task; returns the session.
    std::shared_ptr<AudioDeviceMonitoringSession> takeCurrentMonitor();

    MakeSession m_makeSession;
    std::uint64_t m_generation = 0;
    std::shared_ptr<AudioDeviceMonitoringSession> m_service;
    std::unique_ptr<ConsumerTask> m_consumerTask;
};

} // namespace orvek
