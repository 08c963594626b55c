#pragma once

// One capture attempt: the actor that owns one physical-microphone input graph from its muted
// start to its stop.
//
// The capture service makes a fresh AudioCapture for every start attempt and at once runs its
// muted start, which leaves the attempt in `cueReady` with the input gate provably closed; the
// dictation runner plays its start cue, then opens the input with the unmute proof, records, and
// ends with mute, seal and stop. One tap control, handoff, sample pool and packet ring serve every
// hardware engine of the attempt; only the engine is replaced when the graph is rebuilt.
//
// Re-entrancy (the rule every member follows): the capture is an actor whose calls interleave at
// every co_await. Nothing that awaited work needs is held across a suspension (no lock, no
// borrowed reference), and after every wait a member reads again what it depends on: the
// stop-intent flag, task cancellation, the engine object, the configuration generation, the route
// sequence and the gate word. Two places would deadlock if the actor were held while waiting: the
// stop awaiting the route monitor's delivery tail while that delivery awaits handleRouteBoundary()
// on this same capture, and the capture service's route relay awaiting the capture. Both only
// work because a suspended member releases the actor's strand.
//
// Threads: every member runs on the actor's strand (callers use platform::enter()), except
//   - failCloseInputPublicationForStop(), which touches only atomics and may be called from any
//     thread (the dictation runner calls it outside the actor);
//   - the two route monitor callbacks made at construction, which run on the monitor's queues and
//     touch only the tap control's and the handoff's atomics;
//   - the sample stream's termination handler, which only starts a task that stops the capture;
//   - the audio thread and the drain queue, which touch only the tap control, the handoff, the
//     pool and the ring.
//
// Clocks: every instant and poll of the capture is on the continuous clock of the environment
// (captureInstant of the samples is the same clock); sourceStartTime of the samples and the
// publication boundary are host time (seconds or ticks of the uptime-based host clock). The two
// are never mixed.
//
// Diagnostics: log lines go to the "AudioCapture" category; they begin "[AudioCapture][" followed
// by the trace identifier, which the logger writes as "[omitted]". Audio diagnostic events go to
// ActionSkillAudioDiagnostics, which keeps only their level and name; the environment's
// `diagnostics` hook (tests) sees the fields as well.
//
// Lifetime: create() only; hold it with shared_ptr. Destruction stops the hardware and the route
// monitor that a missing stop left behind, without finishing the streams.

#include "DictationCore/AudioOutput/AudioRouteMonitor.h"
#include "DictationCore/AudioOutput/AudioRouteSnapshot.h"
#include "DictationCore/Capture/ActionSkillAudioDiagnostics.h"
#include "DictationCore/Capture/AudioCaptureConfiguration.h"
#include "DictationCore/Capture/AudioCaptureError.h"
#include "DictationCore/Capture/AudioCaptureReports.h"
#include "DictationCore/Capture/AudioCaptureStateMachine.h"
#include "DictationCore/Capture/CaptureTapControl.h"
#include "DictationCore/Capture/CaptureTapHandoff.h"
#include "DictationCore/Capture/CapturedAudioSamples.h"
#include "DictationCore/Capture/PhysicalMicrophoneEngine.h"
#include "Platform/Async/Actor.h"
#include "Platform/Async/AsyncStream.h"
#include "Platform/Async/Task.h"
#include "Platform/AudioEngine/AudioFormat.h"
#include "Platform/AudioEngine/AudioPCMBuffer.h"
#include "Platform/AudioHardware/AudioHardware.h"
#include "Platform/AudioHardware/AudioInputUnit.h"
#include "Platform/Time/Clock.h"
#include "SupportCore/OrvekDiagnosticLogger.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvek::platform {
class NotificationCenter;
}

namespace orvek {

class AudioCapture final : public platform::Actor, public std::enable_shared_from_this<AudioCapture> {
public:
    using SampleContinuation = platform::AsyncStream<CapturedAudioSamples>::Continuation;
    using FailureContinuation = platform::AsyncStream<AudioCaptureFatalFailure>::Continuation;
    // (snapshot, continuous-clock instant of detection, whether input publication was invalidated).
    using RouteBoundaryCallback
        = std::function<platform::Awaitable<void>(AudioRouteSnapshot, std::chrono::nanoseconds, bool)>;
    // Awaited before every opening of the input gate; false fails that opening.
    using BeforeRuntimeInputUnmute = std::function<platform::Awaitable<bool>()>;
    // Awaited once by the muted start, after the engine started and before the first buffer wait.
    using BeforeInitialRouteSettle = std::function<platform::Awaitable<void>()>;
    // Makes the device of the UID the system default input; true on success.
    using SetSystemDefault = std::function<platform::Awaitable<bool>(std::string uid)>;
    // Sees each audio diagnostic event with its fields (tests).
    using DiagnosticsHook
        = std::function<void(std::string_view level, std::string_view event, const AudioDiagnosticFields& fields)>;

    // What the capture runs on.
    struct Environment {
        // The route monitor's hardware.
        std::shared_ptr<platform::AudioHardware> hardware;
        // Where the physical microphone engines make their units.
        std::shared_ptr<platform::AudioInputUnitSystem> inputUnits;
        // Every instant and poll (continuous time) and the handoff's drain wait (uptime).
        std::shared_ptr<const platform::Clock> clock = platform::SystemClock::shared();
        // Where the engines post their configuration changes; the process's centre when null.
        platform::NotificationCenter* notifications = nullptr;
        // The handoff's short blocking sleep while it waits for the producer to drain (a real
        // sleep when empty; tests pass one that moves virtual time).
        CaptureTapHandoff::Sleep drainSleep = {};
        DiagnosticsHook diagnostics = {};
    };

    // The proof token of the last verified muted input.
    struct PreparedInputUnmute {
        std::weak_ptr<PhysicalMicrophoneEngine> engineIdentity;
        std::uint64_t configurationGeneration = 0;
        std::uint64_t routeSequence = 0;
        std::uint64_t gateGeneration = 0;
        std::uint64_t rawSequence = 0;
    };

    static constexpr std::chrono::milliseconds pollInterval { 20 };
    static constexpr std::chrono::milliseconds bindingDeadline { 1000 };
    static constexpr double requestedTapBufferDurationSeconds = 0.1;
    // An applied gain at or below this counts as silent, at or above fullGain as fully open.
    static constexpr float silentGain = 0.0001f;
    static constexpr float fullGain = 0.9999f;
    // The handoff holds this many buffers between the audio thread and the drain queue. The
    // hardware delivers a buffer about every 10 ms, so 256 packets let the drain fall 2.5 s behind
    // before a buffer is lost; the slots are not cleared, so memory is touched only as far as the
    // buffers reach.
    static constexpr std::int64_t samplePoolSlotCount = 256;
    static constexpr std::int64_t samplePoolSlotCapacity = 131'072;
    static constexpr std::int64_t packetRingCapacity = 256;

    // Builds the attempt in `idle` with the gate closed and nothing started; never fails.
    [[nodiscard]] static std::shared_ptr<AudioCapture> create(Environment environment,
        std::optional<std::string> traceID, std::string sessionID, std::int64_t attempt,
        AudioCaptureConfiguration configuration, std::optional<std::filesystem::path> startCueURL,
        std::optional<std::filesystem::path> endCueURL, SampleContinuation continuation,
        FailureContinuation failureContinuation, RouteBoundaryCallback onRouteBoundary,
        BeforeRuntimeInputUnmute beforeRuntimeInputUnmute);
    ~AudioCapture() override;
    AudioCapture(const AudioCapture&) = delete;
    AudioCapture& operator=(const AudioCapture&) = delete;

    // MARK: Operations of the capture service and the dictation runner (the actor's strand)

    // The muted start: route monitor, cue preload, muted engine, first muted buffer, stable route;
    // ends in `cueReady`. Throws AudioCaptureError.
    platform::Awaitable<AudioCaptureReadinessReport> prepareMutedInput(BeforeInitialRouteSettle beforeInitialRouteSettle);
    // Proves (or re-proves) the muted input before the start cue and stores a fresh proof token.
    platform::Awaitable<void> prepareInputUnmuteBeforeStartCue();
    // Opens the gate and proves a fully unmuted delivery; ends in `recording`. With a host time,
    // nothing captured before it is published.
    platform::Awaitable<void> unmuteAndVerify(std::optional<std::uint64_t> afterHostTime);

    // Any thread: no new sample is published and the gate closes; never fails.
    void failCloseInputPublicationForStop();
    // Records the stop intent, closes the gate and proves silence within the bounded time.
    platform::Awaitable<void> muteInputForStop();
    // Drains and finishes the sample stream when the input is provably closed.
    [[nodiscard]] bool sealSampleStreamForStop();
    // Stops and releases the hardware, optionally waits for the route, stops the monitor and ends
    // both streams. Never fails; every caller gets the one report of the one stop.
    platform::Awaitable<AudioCaptureStopReport> stopAndWaitForRoute(bool waitForRoute);

    // Route boundaries relayed by the capture service.
    platform::Awaitable<void> handleRouteBoundary(AudioRouteSnapshot snapshot, bool inputPublicationWasInvalidated);
    // The user picked another microphone while recording; true when the recording now runs on it.
    platform::Awaitable<bool> switchInputDevice(std::string uid, SetSystemDefault setSystemDefault);

    // MARK: Observation (the actor's strand, except the atomics behind tapControl())

    [[nodiscard]] AudioCaptureLifecycleState state() const { return m_stateMachine.state; }
    [[nodiscard]] const std::string& sessionID() const { return m_sessionID; }
    [[nodiscard]] std::int64_t attempt() const { return m_attempt; }
    [[nodiscard]] CaptureTapControl& tapControl() const { return *m_tapControl; }
    [[nodiscard]] const std::shared_ptr<PhysicalMicrophoneEngine>& audioEngine() const { return m_audioEngine; }
    [[nodiscard]] const std::shared_ptr<AudioRouteMonitor>& routeMonitor() const { return m_routeMonitor; }
    [[nodiscard]] bool stopIntentRequested() const { return m_stopIntentRequested; }

private:
    friend struct AudioCaptureTestAccess;

    AudioCapture(Environment environment, std::optional<std::string> traceID, std::string sessionID,
        std::int64_t attempt, AudioCaptureConfiguration configuration,
        std::optional<std::filesystem::path> startCueURL, std::optional<std::filesystem::path> endCueURL,
        SampleContinuation continuation, FailureContinuation failureContinuation,
        BeforeRuntimeInputUnmute beforeRuntimeInputUnmute);
    void installRouteMonitor(RouteBoundaryCallback onRouteBoundary);
    void installTerminationHandler();

    // MARK: Members and construction
    void transition(AudioCaptureLifecycleState target);
    // Moves to `failed`, dropping a refusal.
    void transitionToFailedIgnoringRefusal();
    void rememberPreparedInputUnmute();
    void emitAudioDiagnostic(std::string_view level, std::string_view event, const AudioDiagnosticFields& fields = {}) const;
    [[nodiscard]] std::chrono::nanoseconds now() const;
    [[nodiscard]] bool stopOrCancellationSeen() const;
    [[nodiscard]] bool gateClosedAndSilent() const;
    [[nodiscard]] bool gateFullyOpen() const;
    [[nodiscard]] float appliedGain() const;
    [[nodiscard]] bool engineRunning() const;
    [[nodiscard]] std::string currentRouteSummary();
    [[nodiscard]] std::shared_ptr<PhysicalMicrophoneEngine> makeEngine() const;
    // The refusal of every start, rebuild and binding step once a stop has begun.
    static constexpr const char* cancelledByStop = "Configuration recovery cancelled by stop";

    // MARK: Buffer and gate waits
    platform::Awaitable<bool> waitForRawBuffer(std::uint64_t after, std::chrono::nanoseconds timeout);
    platform::Awaitable<bool> waitForDeliveredFullyUnmutedBuffer(
        std::uint64_t after, std::uint64_t gateGeneration, std::chrono::nanoseconds timeout);
    platform::Awaitable<bool> waitForGateToMute(std::chrono::nanoseconds timeout);

    // MARK: Engine start and exact input binding
    AudioRouteDeviceSnapshot approvedDefaultInput(const AudioRouteSnapshot& route, std::string_view operation) const;
    void validateBoundInputSource(const AudioRouteSnapshot& route);
    platform::Awaitable<void> startCurrentEngine(bool muted);
    void cleanUpFailedCurrentEngineStart();
    platform::Awaitable<std::uint32_t> waitForExactInputBinding(
        std::shared_ptr<PhysicalMicrophoneEngine> inputNode, AudioRouteDeviceSnapshot requestedInput);
    platform::Awaitable<void> waitForUsableEngineFormats(std::shared_ptr<PhysicalMicrophoneEngine> inputNode);
    void installTap(PhysicalMicrophoneEngine& engine, const platform::AudioFormat& hardwareInputFormat);
    // The unit's current device; 0 without a unit or when the read fails.
    [[nodiscard]] std::uint32_t reportedCurrentDevice(const PhysicalMicrophoneEngine& engine) const;
    // The tap no longer delivers to the handoff: producer off, the engine's delivering flag off.
    void removeTapFromCurrentEngine();

    // MARK: Stop
    platform::Awaitable<AudioCaptureStopReport> performStop(bool waitForRoute);
    [[nodiscard]] AudioCaptureStopReport storedStopReport() const;

    // MARK: Muted graph rebuild and muted route proof
    platform::Awaitable<void> rebuildMutedGraph();
    // The route monitor's stable route; its error becomes routeDidNotSettle.
    platform::Awaitable<AudioRouteSnapshot> waitForStableRouteOrThrow();
    platform::Awaitable<void> ensureMutedRouteReady();
    // One pass of the proof: accepted, or what the next pass needs.
    enum class MutedRouteProof { accepted, recheck, rebuild };
    platform::Awaitable<MutedRouteProof> mutedRouteProofPass();

    // MARK: Configuration changes and route boundaries
    void startConfigurationChangeTask();
    platform::Awaitable<void> handleConfigurationChange(std::shared_ptr<PhysicalMicrophoneEngine> engine);

    // MARK: Cue assets
    void preloadCueAssetsIfNeeded();
    [[nodiscard]] std::shared_ptr<platform::AudioPCMBuffer> decodeCueBuffer(const std::filesystem::path& url) const;
    void applyCueFades(platform::AudioPCMBuffer& buffer) const;

    // MARK: Unmute proof
    [[nodiscard]] bool consumePreparedInputUnmute(bool requiresNewInput);
    void enforceMutedInputBestEffort();
    // Whether validateBoundInputSource() accepts the route; a rejection is logged.
    [[nodiscard]] bool boundInputSourceAccepted(const AudioRouteSnapshot& route);

    // MARK: Recording recovery and input device switch
    platform::Awaitable<void> recoverRecordingAfterRouteInvalidation(std::string trigger, bool requiresInputGraphRebuild);
    platform::Awaitable<void> revalidateExistingMutedInputGraph();
    platform::Awaitable<void> restoreInputAfterRejectedSwitch(std::optional<std::string> previousUID);
    // From `recovering` (entered when needed): rebuild the muted graph and prove the unmute. The
    // error of either, or none; a stop seen after the rebuild skips the unmute (callers look).
    platform::Awaitable<std::exception_ptr> rebuildAndVerifyUnmute();
    // Closes the gate in a new generation and stops the producer (release).
    void silenceInputForRecovery();
    // Whether a stop or cancellation means a failure is the stop's, not the recording's.
    [[nodiscard]] bool stopHasTakenOver() const;
    // Fails the recording closed: one fatal failure, failure stream finished, `failed`, sample
    // stream finished.
    void failRecording(const std::string& message);

    const Environment m_environment;
    const OrvekDiagnosticLogger m_logger;
    const std::optional<std::string> m_traceID;
    const std::string m_sessionID;
    const std::int64_t m_attempt;
    const AudioCaptureConfiguration m_configuration;
    const std::vector<std::filesystem::path> m_cueURLs;
    const BeforeRuntimeInputUnmute m_beforeRuntimeInputUnmute;

    std::optional<SampleContinuation> m_continuation;
    std::optional<FailureContinuation> m_failureContinuation;

    std::shared_ptr<CaptureTapControl> m_tapControl;
    std::shared_ptr<CaptureTapHandoff> m_tapHandoff;

    std::shared_ptr<PhysicalMicrophoneEngine> m_audioEngine;
    bool m_tapInstalled = false;
    std::optional<platform::AudioFormat> m_activeProcessedInputFormat;
    bool m_voiceProcessingEnabled = false;
    std::optional<std::string> m_boundInputUID;
    std::optional<platform::Task<void>> m_configurationChangeTask;
    std::uint64_t m_configurationChangeGeneration = 0;

    std::shared_ptr<AudioRouteMonitor> m_routeMonitor;
    std::optional<AudioRouteSnapshot> m_latestRoute;
    std::uint64_t m_highestHandledRouteBoundarySequence = 0;
    bool m_routeRequiresRevalidation = false;
    std::optional<bool> m_stopRouteDidSettle;

    AudioCaptureStateMachine m_stateMachine;
    bool m_stopIntentRequested = false;
    std::optional<PreparedInputUnmute> m_preparedInputUnmute;
    // The one stop of the attempt; later callers await its report.
    std::optional<platform::Task<AudioCaptureStopReport>> m_stopTask;

    std::map<std::string, std::shared_ptr<platform::AudioPCMBuffer>> m_cueBuffersByPath;
    std::map<std::string, std::string> m_cueLoadErrorsByPath;
    std::optional<platform::AudioFormat> m_cueSourceFormat;
};

} // namespace orvek
