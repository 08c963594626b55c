/*
 * Mutes the system output again once a burst of route changes has settled. cover() stores the
 * newest route and its sequence number on the guard and makes sure one worker runs; the worker
 * takes the number, pauses, and takes the route only if that number is still the latest. All of
 * this shared state is touched on the guard's strand, so the steps between two waits cannot
 * interleave with other calls. The worker generation ties a worker to one begin()/endAndDrain()
 * span, and a worker from an earlier span finds nothing to take.
 */
#include "DictationCore/Runner/DictationOutputMuteContinuity.h"

#include "DictationCore/Runner/DictationCuePlaybackService.h"
#include "Platform/Async/Cancellation.h"
#include "Platform/Async/Enter.h"
#include "Platform/Async/Sleep.h"

namespace orvek {

using platform::Awaitable;
using platform::ClockKind;

std::shared_ptr<DictationOutputMuteContinuity> DictationOutputMuteContinuity::create(
    std::shared_ptr<CoreAudioService> coreAudioService, SystemOutputMuteOwner owner, std::optional<std::string> traceID,
    std::shared_ptr<const platform::Clock> clock, DiagnosticsHook diagnostics)
{
    // The guard must be owned by a shared_ptr because startWorkerIfNeeded() calls
    // weak_from_this(). PrivateTag keeps outside code from using the constructor, which has to be
    // public for make_shared.
    return std::make_shared<DictationOutputMuteContinuity>(PrivateTag {}, std::move(coreAudioService), std::move(owner),
        std::move(traceID), std::move(clock), std::move(diagnostics));
}

DictationOutputMuteContinuity::DictationOutputMuteContinuity(PrivateTag, std::shared_ptr<CoreAudioService> coreAudioService,
    SystemOutputMuteOwner owner, std::optional<std::string> traceID, std::shared_ptr<const platform::Clock> clock,
    DiagnosticsHook diagnostics)
    : m_coreAudioService(std::move(coreAudioService))
    , m_owner(std::move(owner))
    , m_traceID(std::move(traceID))
    , m_clock(std::move(clock))
    , m_diagnostics(std::move(diagnostics))
{
}

void DictationOutputMuteContinuity::emit(std::string_view level, std::string_view event, AudioDiagnosticFields fields) const
{
    // The hook gets no trace identifier; only the direct emit below carries it.
    if (m_diagnostics)
        m_diagnostics(level, event, std::nullopt, fields);
    ActionSkillAudioDiagnostics::emit(level, event, m_traceID, std::nullopt, fields);
}

AudioDiagnosticFields DictationOutputMuteContinuity::routeFields(const AudioRouteSnapshot& snapshot)
{
    // There may be no default output device, in which case both device fields read "none". The
    // function is static, so the worker can build fields without holding the guard.
    const auto& output = snapshot.defaultOutputDevice;
    return {
        { "routeSequence", std::to_string(snapshot.sequence) },
        { "outputDeviceId", output ? std::to_string(output->id) : "none" },
        { "outputDeviceUid", output ? output->uid : "none" },
    };
}

Awaitable<void> DictationOutputMuteContinuity::begin()
{
    assertIsolated();
    if (m_workState.isActive)
        co_return;
    // Forgetting the last accepted sequence lets a new span accept numbers lower than those of the
    // previous one. A begin() on an active guard returns above and keeps them.
    ++m_workerGeneration;
    m_workState.isActive = true;
    m_workState.latestAcceptedSequence.reset();
    m_workState.pendingSequence.reset();
    m_latestPendingRoute.reset();
    emit("info", "system_output_continuity_guard_started");
}

Awaitable<void> DictationOutputMuteContinuity::cover(AudioRouteSnapshot snapshot, std::chrono::nanoseconds detectedAt)
{
    assertIsolated();
    if (!m_workState.isActive)
        co_return;
    // An unset latest sequence counts as 0, so the first accepted number is at least 1. After 7
    // was accepted, another 7 or a 6 is dropped and 8 passes.
    if (snapshot.sequence <= m_workState.latestAcceptedSequence.value_or(0))
        co_return;
    m_workState.latestAcceptedSequence = snapshot.sequence;
    m_workState.pendingSequence = snapshot.sequence;
    auto now = m_clock->now(ClockKind::continuous);
    // The fields are built before the snapshot is moved into the pending route below.
    auto fields = routeFields(snapshot);
    fields["route"] = snapshot.summary();
    fields["halCallbackToActorMs"] = std::to_string(millisecondsRounded(now - detectedAt));
    m_latestPendingRoute = PendingRoute { std::move(snapshot), detectedAt };
    emit("info", "system_output_route_boundary_detected", std::move(fields));
    startWorkerIfNeeded();
}

void DictationOutputMuteContinuity::startWorkerIfNeeded()
{
    // A running worker needs no wake-up: it looks for a pending sequence again after its pause or
    // its mute.
    if (m_workerTask || !m_workState.isActive)
        return;
    std::weak_ptr<DictationOutputMuteContinuity> weak = weak_from_this();
    auto generation = m_workerGeneration;
    m_workerTask = platform::Task<void>::spawn(executor(), [weak, generation]() -> Awaitable<void> {
        co_await runWorker(weak, generation);
    });
}

std::optional<std::uint64_t> DictationOutputMuteContinuity::takePendingSequence(std::uint64_t generation)
{
    if (generation != m_workerGeneration || !m_workState.isActive || platform::isTaskCancelled())
        return std::nullopt;
    return std::exchange(m_workState.pendingSequence, std::nullopt);
}

// Succeeds only if the sequence taken before the pause is still the latest. With change 5 at 0 ms
// and 6 at 50 ms, the wake at 120 ms finds 6 as the latest and returns nothing; the worker then
// takes 6, pauses until about 240 ms and mutes for that route.
std::optional<DictationOutputMuteContinuity::PendingRoute> DictationOutputMuteContinuity::takeRouteToMute(
    std::uint64_t generation, std::uint64_t sequence)
{
    if (generation != m_workerGeneration || platform::isTaskCancelled() || !m_workState.isActive
        || m_workState.latestAcceptedSequence != sequence || m_workState.pendingSequence
        || !m_latestPendingRoute || m_latestPendingRoute->snapshot.sequence != sequence)
        return std::nullopt;
    return std::exchange(m_latestPendingRoute, std::nullopt);
}

void DictationOutputMuteContinuity::workerDidEnd(std::uint64_t generation)
{
    // A worker that outlived its span must not clear the handle of a newer worker.
    if (generation == m_workerGeneration)
        m_workerTask.reset();
}

Awaitable<void> DictationOutputMuteContinuity::runWorker(std::weak_ptr<DictationOutputMuteContinuity> weak, std::uint64_t generation)
{
    std::shared_ptr<const platform::Clock> clock;
    if (auto self = weak.lock())
        clock = self->m_clock;
    else
        co_return;
    // The guard is locked only for short stretches between waits, so neither the pause nor the
    // mute keeps it alive.
    for (;;) {
        std::optional<std::uint64_t> sequence;
        if (auto self = weak.lock())
            sequence = self->takePendingSequence(generation);
        else
            co_return;
        // No wait lies between this check and workerDidEnd(), so a cover() cannot slip in and find
        // a worker that is about to end.
        if (!sequence)
            break;
        bool slept = co_await platform::sleepUnlessCancelled(clock, ClockKind::continuous, debounce);
        if (!slept)
            break;
        std::optional<PendingRoute> route;
        std::shared_ptr<CoreAudioService> service;
        SystemOutputMuteOwner owner;
        if (auto self = weak.lock()) {
            route = self->takeRouteToMute(generation, *sequence);
            service = self->m_coreAudioService;
            owner = self->m_owner;
        } else {
            co_return;
        }
        // A newer change arrived during the pause: pause again for it.
        if (!route)
            continue;
        auto fields = routeFields(route->snapshot);
        // Stays empty when the call threw; false means the mute was skipped, true that it was
        // done.
        std::optional<bool> muted;
        std::string failure;
        try {
            auto mute = [owner](CoreAudioService& s) {
                return s.muteSystemOutput(owner, CoreAudioService::ExistingLeaseReapply::whenNotSilent);
            };
            muted = co_await platform::enter(service, mute);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        // Counted from the detection of the change, so it includes the pause.
        auto elapsed = std::to_string(millisecondsRounded(clock->now(ClockKind::continuous) - route->detectedAt));
        auto self = weak.lock();
        if (!self)
            co_return;
        if (!muted) {
            fields["detectionToFailureMs"] = elapsed;
            fields["error"] = failure;
            self->emit("warning", "system_output_route_boundary_mute_best_effort_failed", std::move(fields));
        } else {
            fields["detectionToMuteMs"] = elapsed;
            self->emit("info", *muted ? "system_output_route_boundary_mute_best_effort_succeeded"
                                      : "system_output_route_boundary_mute_skipped_private_listening",
                std::move(fields));
        }
    }
    if (auto self = weak.lock())
        self->workerDidEnd(generation);
}

Awaitable<void> DictationOutputMuteContinuity::endAndDrain()
{
    assertIsolated();
    if (!m_workState.isActive && !m_workerTask)
        co_return;
    // The state is cleared before the wait below, so a worker that resumes finds its generation
    // outdated and takes no further route.
    m_workState.isActive = false;
    m_workState.pendingSequence.reset();
    m_latestPendingRoute.reset();
    ++m_workerGeneration;
    auto worker = std::exchange(m_workerTask, std::nullopt);
    if (worker) {
        worker->cancel();
        try {
            co_await worker->value();
        } catch (...) {
            // The worker reports its own failures; its end is all that matters here.
        }
    }
    emit("info", "system_output_continuity_guard_stopped");
}

} // namespace orvek
