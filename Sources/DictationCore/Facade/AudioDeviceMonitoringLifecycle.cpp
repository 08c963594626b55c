/*
 * Runs one audio device monitor at a time as a chain of awaited steps on the actor. Another start
 * or stop can run at each suspension, so both entry points raise the generation before they empty
 * the session and consumer slots, and a start compares its own number again after it resumes. A
 * start that was overtaken stops the session it made and leaves the slots alone, because they now
 * belong to the newer call.
 */
#include "DictationCore/Facade/AudioDeviceMonitoringLifecycle.h"

#include "Platform/Async/AsyncStream.h"
#include "Platform/Async/Cancellation.h"
#include "Platform/Async/Enter.h"
#include "Platform/Async/Task.h"

#include <utility>

namespace orvek {

using platform::Awaitable;

// The header only declares this type, which is why the destructor is defaulted in this file, where
// the unique_ptr can see the complete type.
struct AudioDeviceMonitoringLifecycle::ConsumerTask {
    platform::Task<void> task;
};

namespace {

// Takes the session by value so that the coroutine frame owns it until the stop returns, even
// though the slot is already empty.
Awaitable<void> stopMonitoring(std::shared_ptr<AudioDeviceMonitoringSession> session)
{
    co_await platform::enter(session, [](AudioDeviceMonitoringSession& s) { return s.stopMonitoring(); });
}

} // namespace

std::shared_ptr<AudioDeviceMonitoringLifecycle> AudioDeviceMonitoringLifecycle::create(MakeSession makeSession)
{
    return std::shared_ptr<AudioDeviceMonitoringLifecycle>(new AudioDeviceMonitoringLifecycle(std::move(makeSession)));
}

AudioDeviceMonitoringLifecycle::AudioDeviceMonitoringLifecycle(MakeSession makeSession)
    : m_makeSession(std::move(makeSession))
{
}

AudioDeviceMonitoringLifecycle::~AudioDeviceMonitoringLifecycle() = default;

bool AudioDeviceMonitoringLifecycle::hasActiveMonitor() const
{
    assertIsolated();
    // During a start the session is set well before the consumer task, so this stays false until
    // the start has finished.
    return m_service && m_consumerTask;
}

std::shared_ptr<AudioDeviceMonitoringSession> AudioDeviceMonitoringLifecycle::takeCurrentMonitor()
{
    // Both slots are emptied before the caller suspends, so an interleaved start or stop does not
    // pick up the same monitor again.
    auto previous = std::exchange(m_service, nullptr);
    if (auto consumer = std::exchange(m_consumerTask, nullptr))
        consumer->task.cancel();
    return previous;
}

Awaitable<bool> AudioDeviceMonitoringLifecycle::start(Emit emit)
{
    assertIsolated();
    auto self = shared_from_this();
    // For example, this start takes 1 and suspends, a stop raises the counter to 2, and
    // isCurrent() then compares 2 with 1 and fails.
    const auto generation = ++m_generation;
    auto isCurrent = [this, generation] { return m_generation == generation; };

    if (auto previous = takeCurrentMonitor())
        co_await stopMonitoring(previous);
    if (!isCurrent())
        co_return false;

    auto session = m_makeSession();
    // Stored before the next suspension so that an interleaved stop() can find this session.
    m_service = session;
    auto snapshot = co_await platform::enter(session, [](AudioDeviceMonitoringSession& s) { return s.captureSnapshot(); });
    if (!isCurrent()) {
        co_await stopMonitoring(session);
        co_return false;
    }
    emit(snapshot);

    bool started = true;
    try {
        co_await platform::enter(session, [](AudioDeviceMonitoringSession& s) { return s.startMonitoring(); });
    } catch (const std::exception&) {
        started = false;
    }
    if (!started) {
        // A newer start may have put its own session here, so the slot is cleared only while this
        // start is current.
        if (isCurrent())
            m_service = nullptr;
        co_return false;
    }
    if (!isCurrent()) {
        co_await stopMonitoring(session);
        co_return false;
    }
    auto stream = co_await platform::enter(session, [](AudioDeviceMonitoringSession& s) { return s.deviceStream(); });
    if (!isCurrent()) {
        co_await stopMonitoring(session);
        co_return false;
    }
    // Captures the stream and emit but not the lifecycle, so a running consumer does not keep the
    // lifecycle alive.
    auto forward = [stream, emit]() -> Awaitable<void> {
        while (auto next = co_await stream->next()) {
            if (platform::isTaskCancelled())
                co_return;
            emit(*next);
        }
    };
    // Nothing suspends between the last generation check and this store, so no other start or stop
    // can slip in between.
    m_consumerTask = std::make_unique<ConsumerTask>(ConsumerTask { platform::Task<void>::detached(std::move(forward)) });
    co_return true;
}

Awaitable<void> AudioDeviceMonitoringLifecycle::stop()
{
    assertIsolated();
    auto self = shared_from_this();
    ++m_generation;
    if (auto previous = takeCurrentMonitor())
        co_await stopMonitoring(previous);
}

} // namespace orvek
