#pragma once

// Keeps the system output muted across output route changes while a dictation session holds the
// mute (only when the runner's output muting is on; the application never turns it on, so on its
// path cover() and endAndDrain() return at once).
//
// Between begin() and endAndDrain() every route change with a rising sequence number is accepted;
// a worker waits until 120 ms (continuous clock) passed without a newer change and then mutes the
// default output once, best effort, under the session's owner name. A burst of changes therefore
// costs one mute, of the route the last change reported. Equal, older and zero sequences are
// ignored, and so is everything before begin().
//
// Generations: begin() and a working endAndDrain() advance the worker generation (wrapping); a
// worker compares its own after every wait and stops touching the guard once it differs.
// endAndDrain() cancels the worker and waits for it: a pause ends at once, a mute in flight
// completes first, so when it returns no guard mute is in flight or still to come.
//
// Diagnostics go straight to ActionSkillAudioDiagnostics with the trace identifier (no elapsedMs);
// the hook, when set, sees them with their fields. Nothing throws.
//
// Executor: an actor. The worker is a task on the guard's strand that holds the guard weakly and
// ends when it is gone; its mute runs on the core audio service's strand.

#include "DictationCore/AudioOutput/AudioRouteSnapshot.h"
#include "DictationCore/AudioOutput/CoreAudioService.h"
#include "DictationCore/Capture/ActionSkillAudioDiagnostics.h"
#include "Platform/Async/Actor.h"
#include "Platform/Async/Task.h"
#include "Platform/Time/Clock.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvek {

struct DictationOutputMuteContinuityWorkState {
    bool isActive = false;
    std::optional<std::uint64_t> latestAcceptedSequence;
    // None, or equal to latestAcceptedSequence.
    std::optional<std::uint64_t> pendingSequence;
};

class DictationOutputMuteContinuity final : public platform::Actor,
                                            public std::enable_shared_from_this<DictationOutputMuteContinuity> {
public:
    using DiagnosticsHook = std::function<void(std::string_view level, std::string_view event,
        const std::optional<std::string>& sessionID, const AudioDiagnosticFields& fields)>;

    struct PendingRoute {
        AudioRouteSnapshot snapshot;
        // Continuous time of the change's detection.
        std::chrono::nanoseconds detectedAt {};
    };

    static constexpr std::chrono::milliseconds debounce { 120 };

    // An idle guard.
    [[nodiscard]] static std::shared_ptr<DictationOutputMuteContinuity> create(
        std::shared_ptr<CoreAudioService> coreAudioService, SystemOutputMuteOwner owner,
        std::optional<std::string> traceID, std::shared_ptr<const platform::Clock> clock, DiagnosticsHook diagnostics = {});

    platform::Awaitable<void> begin();
    platform::Awaitable<void> cover(AudioRouteSnapshot snapshot, std::chrono::nanoseconds detectedAt);
    platform::Awaitable<void> endAndDrain();

    // Inspection. Actor only.
    [[nodiscard]] const DictationOutputMuteContinuityWorkState& workState() const { return m_workState; }
    [[nodiscard]] std::uint64_t workerGeneration() const { return m_workerGeneration; }
    [[nodiscard]] bool hasWorker() const { return m_workerTask.has_value(); }

private:
    friend struct DictationOutputMuteContinuityTestAccess;
    struct PrivateTag { };

public:
    DictationOutputMuteContinuity(PrivateTag, std::shared_ptr<CoreAudioService> coreAudioService,
        SystemOutputMuteOwner owner, std::optional<std::string> traceID,
        std::shared_ptr<const platform::Clock> clock, DiagnosticsHook diagnostics);

private:
    void startWorkerIfNeeded();
    static platform::Awaitable<void> runWorker(std::weak_ptr<DictationOutputMuteContinuity> weak, std::uint64_t generation);
    // Takes pendingSequence while the worker's generation is current and the guard active.
    [[nodiscard]] std::optional<std::uint64_t> takePendingSequence(std::uint64_t generation);
    // After the pause: the route to mute, when nothing newer arrived.
    [[nodiscard]] std::optional<PendingRoute> takeRouteToMute(std::uint64_t generation, std::uint64_t sequence);
    void workerDidEnd(std::uint64_t generation);
    void emit(std::string_view level, std::string_view event, AudioDiagnosticFields fields = {}) const;
    [[nodiscard]] static AudioDiagnosticFields routeFields(const AudioRouteSnapshot& snapshot);

    std::shared_ptr<CoreAudioService> m_coreAudioService;
    SystemOutputMuteOwner m_owner;
    std::optional<std::string> m_traceID;
    DictationOutputMuteContinuityWorkState m_workState;
    std::optional<PendingRoute> m_latestPendingRoute;
    std::optional<platform::Task<void>> m_workerTask;
    std::uint64_t m_workerGeneration = 0;
    std::shared_ptr<const platform::Clock> m_clock;
    DiagnosticsHook m_diagnostics;
};

} // namespace orvek
