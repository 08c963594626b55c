// Playing one cue and vouching that it reached the current physical output.

#include "DictationCore/Runner/DictationCuePlaybackService.h"

#include "DictationCore/Capture/AudioCallGuards.h"
#include "Platform/Async/Asio.h"
#include "Platform/Async/Cancellation.h"
#include "Platform/Async/Sleep.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace orvek {

using namespace platform;

namespace {

constexpr const char* staleReason = "prepared player is unavailable or stale";
// A peak at or below this counts as silence.
constexpr float silenceThresholdDb = -80.0f;
// The playhead must be seen this close to the end.
constexpr double endTolerance = 0.05;
// Routes whose rates differ by no more than this are the same route.
constexpr double sampleRateTolerance = 5.0;

// The format must take exactly one double. Text beyond 63 characters is cut off.
std::string formatted(const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string optionalFrames(const std::optional<std::uint32_t>& value)
{
    return value ? std::to_string(*value) : "unknown";
}

// The device fields of a route, "unknown" without one.
void addRoute(AudioDiagnosticFields& fields, const std::string& prefix,
    const std::optional<DictationCuePhysicalOutputRouteToken>& route)
{
    fields[prefix + "DeviceId"] = route ? std::to_string(route->deviceID) : "unknown";
    fields[prefix + "DeviceUid"] = route ? route->deviceUID : "unknown";
    fields[prefix + "SampleRate"] = route ? formatted("%.0f", route->sampleRate) : "unknown";
}

// Two unknown routes do not match, since nothing then shows that the output stayed the same. On
// one device 44100 and 44104 Hz match, 44100 and 48000 Hz do not.
bool sameRoute(const std::optional<DictationCuePhysicalOutputRouteToken>& scheduled,
    const std::optional<DictationCuePhysicalOutputRouteToken>& completed)
{
    return scheduled && completed && scheduled->deviceID == completed->deviceID
        && scheduled->deviceUID == completed->deviceUID
        && std::fabs(scheduled->sampleRate - completed->sampleRate) <= sampleRateTolerance;
}

} // namespace

// Takes the prepared cue out of the cache, starts it, polls until it ends, waits for the device to
// play out its buffers and then checks everything again. It returns normally only if all final
// checks hold; a failed check ends in a DictationCuePlaybackError after the active slot has been
// cleaned up.
Awaitable<void> DictationCuePlaybackService::play(std::filesystem::path url, std::string kind,
    std::optional<std::string> traceID, std::optional<std::string>, std::function<void()> onScheduled,
    std::function<Awaitable<void>()> onVerifiedCompletion)
{
    assertIsolated();
    auto path = url.string();

    // Taking the prepared cue.
    auto callStart = now();
    // Must come before ensurePreparedCue(), because start() can raise the boundary generation that
    // the prepared cue is compared with. A false result does not end the call here, but the final
    // checks cannot pass without monitoring.
    bool monitoring = m_physicalOutputBoundaryMonitor->start();
    bool cacheHit = co_await ensurePreparedCue(url, traceID);

    // The lookup does not rely on the co_await above having left an entry in place; a missing one
    // is reported as stale.
    auto entry = m_preparedCueByPath.find(path);
    if (entry == m_preparedCueByPath.end())
        throw DictationCuePlaybackError::playbackDidNotStart(path, staleReason);
    auto prepared = entry->second;
    // A prepared player serves one playback. The copy taken above shares ownership of player and
    // data, so both outlive the erased entry.
    m_preparedCueByPath.erase(entry);
    auto fingerprint = assetFingerprint(url);
    // Checked once more after the cue is taken: the file may have been replaced or the output
    // changed since ensurePreparedCue() compared them.
    if (fingerprint.byteCount != prepared.fingerprint.byteCount
        || !(fingerprint.modificationTime == prepared.fingerprint.modificationTime)
        || prepared.outputRouteGeneration != m_outputRouteGeneration
        || prepared.physicalOutputBoundaryGeneration != m_physicalOutputBoundaryMonitor->generation())
        throw DictationCuePlaybackError::playbackDidNotStart(path, staleReason);

    // Setting up and starting; no suspension until the scheduled event, except the invalidation
    // that ends the call.
    auto player = prepared.player;
    // Stops an earlier cue before this one takes the slot. The number moves twice: from generation
    // 4, the interruption makes it 5 and this playback runs as 6.
    interruptActivePlaybackInternal(traceID);
    auto playGeneration = m_activeGeneration + 1;
    m_activeGeneration = playGeneration;
    // A new observer for this playback, so that a result left by an earlier cue cannot be taken
    // for this one's. It is attached before the start so that an early callback is not missed.
    auto observer = std::make_shared<DictationCuePlaybackObserver>();
    player->setDelegate(observer);
    // From frame zero, at the cue volume, without a fade.
    makeReady(*player);
    m_activePlayer = player;
    m_activeObserver = observer;
    // Kept for the final checks: an invalidation during the playback raises
    // m_outputRouteGeneration and so shows up as a difference.
    auto scheduledRouteGeneration = m_outputRouteGeneration;

    // Listener callbacks run on the monitor's own queue and can raise the generation while the
    // lines above run, so it is compared again right before the start. The invalidation leaves the
    // active slot alone, which is why the clean-up still has to follow it.
    if (m_physicalOutputBoundaryMonitor->generation() != prepared.physicalOutputBoundaryGeneration) {
        co_await invalidatePreparedOutputRoute(traceID);
        cleanupActivePlaybackIfMatching(player, playGeneration, false, traceID);
        throw DictationCuePlaybackError::playbackInterrupted(path);
    }

    auto playCallStart = now();
    bool started = false;
    auto raised = OrvekPlayAudioPlayer(player, started);
    auto playCallMs = millisecondsRounded(now() - playCallStart);
    // A raised error and a plain refusal to start are separate outcomes with the same clean-up;
    // only the first brings its own description.
    if (raised) {
        cleanupActivePlaybackIfMatching(player, playGeneration, false, traceID);
        throw DictationCuePlaybackError::playbackDidNotStart(path, raised->localizedDescription());
    }
    if (!started) {
        cleanupActivePlaybackIfMatching(player, playGeneration, false, traceID);
        throw DictationCuePlaybackError::playbackDidNotStart(path, "AVAudioPlayer rejected immediate playback");
    }
    // Runs once the player has accepted the start, directly on the actor, so polling begins after
    // it returns.
    if (onScheduled)
        onScheduled();

    // Read at the start because it serves twice: its route is the reference for the final
    // comparison, and its milliseconds are the drain wait after the player has finished.
    auto scheduledDrain = DictationCuePhysicalOutput::physicalOutputDrainReport(*m_environment.hardware);
    auto schedulingInstant = now();
    auto duration = player->duration();
    {
        AudioDiagnosticFields fields { { "kind", kind }, { "path", path },
            { "bytes", std::to_string(prepared.data ? prepared.data->size() : 0) },
            { "durationMs", formatted("%.1f", duration * 1000) },
            { "prepareMs", std::to_string(millisecondsRounded(schedulingInstant - callStart)) },
            { "preparedPlayerCacheHit", diagnosticFlag(cacheHit) }, { "playCallMs", std::to_string(playCallMs) },
            { "schedulingMode", "immediate_frame_zero" },
            { "preloadedAgeMs", std::to_string(millisecondsRounded(schedulingInstant - prepared.preparedAt)) },
            { "generation", std::to_string(playGeneration) }, { "captureIndependent", "true" },
            { "physicalOutputBoundaryMonitoring", diagnosticFlag(monitoring) },
            { "scheduledPhysicalOutputBoundaryGeneration", std::to_string(prepared.physicalOutputBoundaryGeneration) } };
        addRoute(fields, "scheduledOutput", scheduledDrain.route);
        emit("info", "immediate_cue_scheduled", traceID, fields);
    }
    // Two seconds of slack beyond the cue's length, in case no callback arrives: a cue of 0.4 s is
    // given up 2400 ms after schedulingInstant.
    auto deadline = schedulingInstant + std::chrono::milliseconds(std::llround((duration + 2.0) * 1000));

    // Waiting for the player.
    double largestPlayhead = 0;
    // Starts from the lowest level, so without a metered channel the cue counts as silent.
    float largestPeak = audioPlayerMinimumPeakPower;
    // The peaks are refreshed by updateMeters() first, and metering has to be on, which
    // makeReady() saw to.
    auto readMeters = [&] {
        player->updateMeters();
        for (std::uint32_t channel = 0; channel < player->numberOfChannels(); ++channel)
            largestPeak = std::max(largestPeak, player->peakPower(channel));
    };
    // Ends on a takeover, a stored result, the deadline or a cancellation. Leaving the loop does
    // not mean success; the reason is worked out again below.
    while (m_activePlayer == player && m_activeGeneration == playGeneration && !observer->storedResult()
        && now() < deadline && !isTaskCancelled()) {
        // Read before the sleep and kept as a maximum, so a currentTime that falls back once the
        // cue has ended does not lose the progress already seen.
        auto playhead = player->currentTime();
        readMeters();
        // A cancelled sleep is ignored here; the loop's own test sees the cancellation.
        (void)co_await sleepUnlessCancelled(m_environment.clock, ClockKind::continuous, pollInterval);
        largestPlayhead = std::max(largestPlayhead, playhead);
    }
    // One more reading takes in what happened after the last poll, which matters for a cue shorter
    // than the poll interval.
    largestPlayhead = std::max(largestPlayhead, player->currentTime());
    readMeters();

    // The verdict before the drain.
    bool generationCurrent = m_activeGeneration == playGeneration && m_activePlayer == player;
    // False both for a stored false and for no result at all, so a timeout needs no case of its
    // own.
    bool delegateFinishedSuccessfully = observer->storedResult() == true;
    // Needs sound as well as progress: a cue of 0.40 s must have been seen at 0.35 s or later with
    // a peak above -80 dB. For a cue shorter than 0.05 s the position is not tested.
    bool renderedNonSilentAudio
        = largestPeak > silenceThresholdDb && (duration - endTolerance < 0 || duration - endTolerance <= largestPlayhead);
    // Decides whether the drain wait is worthwhile. A playback that has already failed goes
    // straight to the final checks, which fail as well.
    bool verified = generationCurrent && delegateFinishedSuccessfully && renderedNonSilentAudio
        && m_outputRouteGeneration == scheduledRouteGeneration;
    std::optional<DictationCuePhysicalOutputDrainReport> drain;
    // The player reports its finish while the device may still hold samples in its buffers, so the
    // reported drain time is waited out before the cue is vouched for. A cancellation cuts the
    // sleep short and is caught by the check that follows.
    if (verified) {
        drain = scheduledDrain;
        AudioDiagnosticFields fields { { "kind", kind }, { "drainMs", std::to_string(drain->milliseconds) },
            { "outputDeviceId", drain->route ? std::to_string(drain->route->deviceID) : "unknown" },
            { "outputDeviceUid", drain->route ? drain->route->deviceUID : "unknown" },
            { "sampleRate", drain->sampleRate ? formatted("%.0f", *drain->sampleRate) : "unknown" },
            { "deviceLatencyFrames", optionalFrames(drain->deviceLatencyFrames) },
            { "safetyOffsetFrames", optionalFrames(drain->safetyOffsetFrames) },
            { "bufferFrameSize", optionalFrames(drain->bufferFrameSize) },
            { "variableBufferFrameSizeMaximum", optionalFrames(drain->variableBufferFrameSizeMaximum) },
            { "streamLatencyFrames", optionalFrames(drain->streamLatencyFrames) },
            { "usedFallback", diagnosticFlag(drain->usedFallback) } };
        emit("info", "dictation_cue_physical_output_drain_started", traceID, fields);
        (void)co_await sleepUnlessCancelled(
            m_environment.clock, ClockKind::continuous, std::chrono::milliseconds(drain->milliseconds));
    }

    // The final checks.
    generationCurrent = !isTaskCancelled() && m_activeGeneration == playGeneration && m_activePlayer == player;
    // Read again after the drain, since the actor may have handled a route change during that
    // sleep.
    auto completedRouteGeneration = m_outputRouteGeneration;
    bool outputRouteGenerationCurrent = completedRouteGeneration == scheduledRouteGeneration;
    // Waits for callbacks that are queued but not yet counted; generation() alone could miss a
    // change that has just happened. The wait blocks, and this call must not run on the monitor's
    // callback queue.
    auto completedBoundaryGeneration = m_physicalOutputBoundaryMonitor->generationAfterDrainingCallbacks();
    bool physicalOutputBoundaryGenerationCurrent
        = monitoring && prepared.physicalOutputBoundaryGeneration == completedBoundaryGeneration;
    // Asks the hardware directly, besides comparing generations, so another device or sample rate
    // is noticed even if no counter moved.
    auto completedRoute = DictationCuePhysicalOutput::currentPhysicalOutputRouteToken(*m_environment.hardware);
    bool physicalOutputRouteCurrent = sameRoute(scheduledDrain.route, completedRoute);
    bool success = outputRouteGenerationCurrent && physicalOutputBoundaryGenerationCurrent
        && delegateFinishedSuccessfully && renderedNonSilentAudio && generationCurrent && physicalOutputRouteCurrent;

    // A lambda, so that completionCallbackMs is taken when the event is sent. After a success that
    // is once onVerifiedCompletion has returned, and its running time is included.
    auto finishedFields = [&] {
        AudioDiagnosticFields fields { { "kind", kind }, { "path", path },
            { "delegateFinishedSuccessfully", diagnosticFlag(delegateFinishedSuccessfully) },
            { "completionCallbackMs", std::to_string(millisecondsRounded(now() - schedulingInstant)) },
            { "maximumObservedTimeMs", formatted("%.1f", largestPlayhead * 1000) },
            { "renderedNonSilentAudio", diagnosticFlag(renderedNonSilentAudio) },
            { "renderPeakDb", formatted("%.1f", largestPeak) }, { "generationCurrent", diagnosticFlag(generationCurrent) },
            { "outputRouteGenerationCurrent", diagnosticFlag(outputRouteGenerationCurrent) },
            { "physicalOutputRouteCurrent", diagnosticFlag(physicalOutputRouteCurrent) },
            { "physicalOutputBoundaryGenerationCurrent", diagnosticFlag(physicalOutputBoundaryGenerationCurrent) },
            { "physicalOutputBoundaryMonitoring", diagnosticFlag(monitoring) },
            { "scheduledOutputRouteGeneration", std::to_string(scheduledRouteGeneration) },
            { "completedOutputRouteGeneration", std::to_string(completedRouteGeneration) },
            { "completedPhysicalOutputBoundaryGeneration", std::to_string(completedBoundaryGeneration) },
            { "physicalOutputDrainMs", drain ? std::to_string(drain->milliseconds) : "0" },
            { "physicalOutputDrainFallback", diagnosticFlag(drain && drain->usedFallback) } };
        addRoute(fields, "scheduledOutput", scheduledDrain.route);
        addRoute(fields, "completedOutput", completedRoute);
        return fields;
    };

    if (success) {
        // Released, not stopped: the sound has played out. activeGeneration stays.
        m_activePlayer.reset();
        // The slot is emptied before onVerifiedCompletion runs, so the callback finds no active
        // cue and a preload waiting for this one can go on.
        m_activeObserver.reset();
        player->setDelegate(nullptr);
        if (onVerifiedCompletion)
            co_await onVerifiedCompletion();
        emit("info", "immediate_cue_finished", traceID, finishedFields());
        co_return;
    }

    emit("error", "immediate_cue_finished", traceID, finishedFields());
    // The order decides which error is thrown. A takeover, cancellation or earlier invalidation
    // comes first, then an output change, then the player's own result, so an interrupted cue is
    // not reported as a silent one.
    if (!generationCurrent || !outputRouteGenerationCurrent) {
        cleanupActivePlaybackIfMatching(player, playGeneration, false, traceID);
        throw DictationCuePlaybackError::playbackInterrupted(path);
    }
    // The output changed without an invalidation having been made, so it is made here; the other
    // prepared players were made for the old output too.
    if (!physicalOutputRouteCurrent || !physicalOutputBoundaryGenerationCurrent) {
        co_await invalidatePreparedOutputRoute(traceID);
        cleanupActivePlaybackIfMatching(player, playGeneration, false, traceID);
        throw DictationCuePlaybackError::playbackInterrupted(path);
    }
    cleanupActivePlaybackIfMatching(player, playGeneration, false, traceID);
    if (!delegateFinishedSuccessfully)
        throw DictationCuePlaybackError::playbackDidNotStart(
            path, "completion callback timed out or reported interruption");
    // The other checks have passed by now, so renderedNonSilentAudio must be false: the peak was
    // too low or the playhead was not seen near the end.
    throw DictationCuePlaybackError::renderedSilence(path);
}

} // namespace orvek
