// The two sources of invalidation while a capture runs: the hardware unit's configuration-change
// notifications and the route monitor's boundaries. Both mark the route for revalidation; while
// recording they hand over to the recording recovery, in any other state the next proof or the
// stop acts on the mark.

#include "DictationCore/Capture/AudioCapture.h"

#include "DictationCore/AudioOutput/AudioRoutePolicy.h"
#include "Platform/Async/Cancellation.h"
#include "Platform/Notifications/NotificationCenter.h"

namespace orvek {

void AudioCapture::startConfigurationChangeTask()
{
    assertIsolated();
    if (m_configurationChangeTask || stopOrCancellationSeen())
        return;
    auto* center = m_environment.notifications ? m_environment.notifications : &platform::NotificationCenter::defaultCenter();
    // Subscribed now, on the actor, so no change posted after this call is missed.
    auto notifications = std::make_shared<platform::AsyncStream<platform::Notification>>(
        center->notifications(PhysicalMicrophoneEngine::configurationChangeNotification));
    m_configurationChangeTask = platform::Task<void>::spawn(executor(),
        [weak = weak_from_this(), notifications]() -> platform::Awaitable<void> {
            while (auto notification = co_await notifications->next()) {
                if (platform::isTaskCancelled())
                    co_return;
                auto self = weak.lock();
                if (!self)
                    continue;
                // Only the capture knows its engines: the object is matched against the current
                // one, and anything else is reported as a change of another engine.
                auto engine = notification->isObject(self->m_audioEngine) ? self->m_audioEngine : nullptr;
                co_await self->handleConfigurationChange(engine);
            }
        });
}

platform::Awaitable<void> AudioCapture::handleConfigurationChange(std::shared_ptr<PhysicalMicrophoneEngine> engine)
{
    assertIsolated();
    if (stopOrCancellationSeen() || !engine || engine != m_audioEngine) {
        emitAudioDiagnostic("info", "engine_configuration_change_ignored");
        co_return;
    }
    ++m_configurationChangeGeneration;
    m_routeRequiresRevalidation = true;
    emitAudioDiagnostic("warning", "engine_configuration_changed");
    if (m_stateMachine.state == AudioCaptureLifecycleState::recording) {
        co_await recoverRecordingAfterRouteInvalidation("engine_configuration", true);
        co_return;
    }
    m_logger.warning({ "[AudioCapture][", [&] { return m_traceID; }, "] configuration changed generation=",
        [&] { return m_configurationChangeGeneration; }, " during state=", [&] { return m_stateMachine.state; },
        "; route marked dirty" });
}

platform::Awaitable<void> AudioCapture::handleRouteBoundary(AudioRouteSnapshot snapshot, bool inputPublicationWasInvalidated)
{
    assertIsolated();
    if (snapshot.sequence <= m_highestHandledRouteBoundarySequence) {
        emitAudioDiagnostic("info", "capture_route_boundary_ignored");
        co_return;
    }
    m_highestHandledRouteBoundarySequence = snapshot.sequence;
    if (m_stopIntentRequested) {
        emitAudioDiagnostic("info", "capture_route_boundary_ignored");
        co_return;
    }
    const bool running = engineRunning();
    const bool requiresRebuild = !running || AudioRouteInputSemanticPolicy::materiallyChangesInput(m_latestRoute, snapshot);
    if (!inputPublicationWasInvalidated && running && !requiresRebuild) {
        m_latestRoute = snapshot;
        emitAudioDiagnostic("info", "capture_hal_route_boundary_observed");
        co_return;
    }
    ++m_configurationChangeGeneration;
    m_routeRequiresRevalidation = true;
    emitAudioDiagnostic("warning", "capture_hal_route_boundary_received");
    if (m_stateMachine.state == AudioCaptureLifecycleState::recording)
        co_await recoverRecordingAfterRouteInvalidation("hal_route", requiresRebuild);
}

} // namespace orvek
