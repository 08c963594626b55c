#pragma once

// The dictation runner: the actor that carries one dictation session (one microphone recording)
// from its start cue to its end cue. One runner per start; never reused.
//
// The runner has no state enumeration: its life is the set of flags, optional task handles and
// optional leases below (declared in that order), all changed only by its own operations.
//
// Choices every part of the runner keeps:
// - Environment: the runner's services come from one Environment object (capture service
//   factory, spool factory, the voice-activity and recogniser caches, the cue player, the clock and
//   a test-only diagnostics hook). Environment::live() wires the process-wide instances.
// - Capture seam: the runner reaches the microphone only through DictationRunnerCaptureService and
//   DictationRunnerCapture (DictationRunnerCapture.h), built by the environment's factory. Tests
//   script faults through it; they use the real spool and the caches with the speech test engines.
// - Test access: tests reach private operations and fields through the one friend
//   DictationRunnerTestAccess, so each operation can be tested on its own.
// - Tasks: every background task holds the runner through a weak_ptr and locks it for each hop onto
//   the runner's strand (withRunner()); a task whose runner is gone ends at its next step without
//   calling the owner. Task handles live in runner fields, so that stop and teardown can cancel
//   them. Destroying a runner cancels nothing and returns no lease: leases go back to their caches
//   only through the runner's own operations.
// - Clocks: every instant, timing and sleep is on the environment clock's continuous time; host
//   times (the unmute proof's boundary) are its uptime in nanoseconds, the clock of the captured
//   blocks' sourceStartTime. Tests run the clock on virtual time.
// - Diagnostics: every event goes through emitAudioDiagnostic(), which adds `elapsedMs` (continuous
//   time since construction) and hands the event to ActionSkillAudioDiagnostics, which keeps only
//   level and name; the environment's hook sees the fields as well.
//
// Executor: an actor. Every member runs on its strand (callers use platform::enter()); each await
// frees the strand, so operations interleave and re-read the fields they depend on after a wait.
// The acceptance object and the barrier are touched from the cue player's callbacks outside the
// strand and guard themselves. Create runners with create(); hold them with shared_ptr.

#include "DictationCore/AudioOutput/CoreAudioService.h"
#include "DictationCore/Capture/ActionSkillAudioDiagnostics.h"
#include "DictationCore/Capture/AudioCaptureConfiguration.h"
#include "DictationCore/Capture/AudioCaptureReports.h"
#include "DictationCore/Capture/CapturedAudioSamples.h"
#include "DictationCore/Runner/DictationCuePlaybackService.h"
#include "DictationCore/Runner/DictationCueSchedulingSignals.h"
#include "DictationCore/Runner/DictationFatalTeardownLatch.h"
#include "DictationCore/Runner/DictationOutputMuteContinuity.h"
#include "DictationCore/Runner/DictationRunnerCapture.h"
#include "DictationCore/Runner/DictationRunnerStopResult.h"
#include "DictationCore/Speech/DictationASRServiceCache.h"
#include "DictationCore/Speech/DictationVADServiceCache.h"
#include "DictationCore/Speech/TranscriptionResult.h"
#include "Platform/Async/Actor.h"
#include "Platform/Async/Continuation.h"
#include "Platform/Async/Enter.h"
#include "Platform/Async/Task.h"
#include "Platform/Time/Clock.h"
#include "SupportCore/OrvekDiagnosticLogger.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace orvek {

class DictationCapturedAudioSpool;

class DictationRunner final : public platform::Actor, public std::enable_shared_from_this<DictationRunner> {
public:
    // Sees every runner event with its session identifier and all its fields (elapsedMs included),
    // before the audio diagnostics drop them. Nothing in the application sets it; tests do.
    using DiagnosticsHook = std::function<void(std::string_view level, std::string_view event,
        const std::optional<std::string>& sessionID, const AudioDiagnosticFields& fields)>;

    struct Environment {
        // Builds the runner's own capture service, with the capture configuration.
        std::function<std::shared_ptr<DictationRunnerCaptureService>(const AudioCaptureConfiguration&)> makeCaptureService;
        // Creates the session's captured-audio spool (trace identifier, maximum sample bytes); throws
        // the spool's error.
        std::function<std::shared_ptr<DictationCapturedAudioSpool>(std::optional<std::string>, std::uint64_t)> makeSpool;
        std::shared_ptr<DictationVADServiceCache> vadCache;
        std::shared_ptr<DictationASRServiceCache> asrCache;
        std::shared_ptr<DictationCuePlaybackService> cuePlayer;
        std::shared_ptr<const platform::Clock> clock = platform::SystemClock::shared();
        DiagnosticsHook diagnostics = {};

        // The process-wide caches and cue player, spools in the system temporary folder and the system
        // clock. The capture service factory makes the microphone capture service on the facade's
        // audio hardware, input units and microphone permission (DictationAPI::configure()); it throws
        // std::logic_error when called before those were configured.
        [[nodiscard]] static Environment live();
    };

    // The owner's callbacks and queries. The plain functions are called on the runner's strand,
    // except where a field's comment says otherwise.
    using OnTranscription = std::function<void(std::string stabilizedText, std::string rawText,
        std::optional<std::string> rawProviderText, bool isFinal, float confidence, std::optional<double> vadDurationMs,
        std::optional<double> asrDurationMs, std::optional<double> pipelineDurationMs)>;
    // On the capture pump's task, once per block before it is spooled; the block it returns is spooled.
    using OnCapturedAudio = std::function<platform::Awaitable<CapturedAudioSamples>(CapturedAudioSamples)>;
    // On the result consumer's task.
    using OnTimedTranscription = std::function<void(std::string text, std::vector<TranscriptionSegment> segments)>;
    using OnRms = std::function<void(float level, float speakingThreshold)>;
    using OnNoSpeechDetected = std::function<void()>;
    // On the task of the failing path.
    using OnFatalAudioFailure = std::function<void(std::string message)>;
    using AsyncQuery = std::function<platform::Awaitable<bool>()>;

    // The initialiser's arguments, in their order; each is stored in the field of the same name.
    struct Arguments {
        std::optional<std::string> traceID;
        std::string provider;
        std::optional<std::string> whisperModelName;
        double initialAudioSuppressionMs = 0;
        bool transcriptionEnabled = false;
        bool lowLatencyFirstResult = false;
        std::shared_ptr<CoreAudioService> coreAudioService;
        std::optional<std::filesystem::path> startCueURL;
        std::optional<std::filesystem::path> endCueURL;
        bool shouldMuteSystemOutput = false;
        OnTranscription onTranscription;
        OnCapturedAudio onCapturedAudio;
        OnTimedTranscription onTimedTranscription;
        OnRms onRms;
        OnNoSpeechDetected onNoSpeechDetected;
        OnFatalAudioFailure onFatalAudioFailure;
        AsyncQuery beforeStartCue;
        AsyncQuery isStartCancellationRequested;
        AsyncQuery isGracefulStopRequested;
    };

    // The two leases a pipeline preparation hands over; whoever holds the value owns both until it
    // installs them or gives them back with releasePreparedPipelineServices().
    struct PreparedPipelineServices {
        PreparedPipelineServices(DictationVADServiceLease vadLease, DictationASRServiceLease asrLease)
            : vadLease(std::move(vadLease))
            , asrLease(std::move(asrLease))
        {
        }
        DictationVADServiceLease vadLease;
        DictationASRServiceLease asrLease;
    };

    // How a deferred pipeline activation ended.
    // Not an aggregate: coroutines return it (see Platform/Async/Forward.h).
    struct PipelineActivationOutcome {
        enum class Kind { failed, ready, cancelled };
        PipelineActivationOutcome(Kind kind, std::string failure)
            : kind(kind)
            , failure(std::move(failure))
        {
        }
        Kind kind = Kind::cancelled;
        // The full failure text of `failed`.
        std::string failure;

        bool operator==(const PipelineActivationOutcome&) const = default;
    };

    // The capture's dropped-block check at the stop boundary and the spool's cap (2 GiB of samples).
    static constexpr std::uint64_t spoolMaximumBytes = 2'147'483'648ull;
    static constexpr std::chrono::milliseconds cueRetryDelay { 80 };
    static constexpr std::chrono::milliseconds outputRestoreRetryDelay { 80 };
    static constexpr std::chrono::seconds noSpeechTimeout { 10 };

    // A constructed runner: nothing held, every flag false, no task.
    [[nodiscard]] static std::shared_ptr<DictationRunner> create(Arguments arguments, Environment environment);
    ~DictationRunner() override;
    DictationRunner(const DictationRunner&) = delete;
    DictationRunner& operator=(const DictationRunner&) = delete;

    // A stop that arrived while the start still runs: marks it, cuts a playing start cue off and
    // closes a capture still pending its start. Does nothing once the session committed.
    platform::Awaitable<void> requestGracefulStopDuringStart();

    // Read by the owner after start() returned. Actor only.
    [[nodiscard]] const std::optional<AudioCaptureReadinessReport>& readiness() const { return m_readiness; }
    [[nodiscard]] bool startCuePlayed() const { return m_startCuePlayed; }
    [[nodiscard]] bool processingReady() const { return m_processingReady; }
    [[nodiscard]] bool gracefulStopCompletedDuringStart() const { return m_gracefulStopCompletedDuringStart; }

    // MARK: Facade operations

    // Closes only the microphone side of the session for the facade's capture stop: runs the
    // capture stop transaction (muted, sealed, closed, end cue) and answers whether it completed.
    // When the capture was already closed, answers false after a fatal failure, else the recorded
    // capture stop result, else whether the system output is restored. The session stays for stop().
    platform::Awaitable<bool> stopCaptureForFinalization();
    // Moves the running session's capture to the input device `uid`, making it the system default
    // through `setSystemDefault`; false while stopping, before the session runs or without capture.
    platform::Awaitable<bool> switchInputDevice(std::string uid, DictationRunnerCapture::SetSystemDefault setSystemDefault);

private:
    friend struct DictationRunnerTestAccess;
    struct PrivateTag { };

public:
    DictationRunner(PrivateTag, Arguments arguments, Environment environment);

private:
    // MARK: Tasks and diagnostics

    // Runs `member(runner)` on the runner's strand when the runner still exists; nothing otherwise.
    // For a void member the value is true when it ran. A member that owns what it captures is named
    // before the co_await statement (GCC 12 destroys such a temporary twice).
    template <typename T, typename Member>
    static platform::Awaitable<std::optional<std::conditional_t<std::is_void_v<T>, bool, T>>> withRunner(
        std::weak_ptr<DictationRunner> weak, Member&& member)
    {
        static_assert(platform::detail::safeInCoAwaitStatement<Member>,
            "name this function before the co_await statement (GCC 12 destroys such temporaries twice)");
        return withLiveRunner<T>(std::move(weak), std::remove_cvref_t<Member>(std::forward<Member>(member)));
    }
    template <typename T, typename Member>
    static platform::Awaitable<std::optional<std::conditional_t<std::is_void_v<T>, bool, T>>> withLiveRunner(
        std::weak_ptr<DictationRunner> weak, Member member)
    {
        auto runner = weak.lock();
        if (!runner)
            co_return std::nullopt;
        if constexpr (std::is_void_v<T>) {
            co_await platform::enter(runner, member);
            co_return true;
        } else {
            co_return co_await platform::enter(runner, member);
        }
    }

    // Without a session identifier: the readiness report's, once stored.
    void emitAudioDiagnostic(std::string_view level, std::string_view event,
        std::optional<std::string> sessionID, AudioDiagnosticFields fields);
    void emitAudioDiagnostic(std::string_view level, std::string_view event, AudioDiagnosticFields fields = {})
    {
        emitAudioDiagnostic(level, event, std::nullopt, std::move(fields));
    }
    [[nodiscard]] static AudioDiagnosticFields cueMetadata(
        const std::optional<std::filesystem::path>& url, const std::string& prefix);
    [[nodiscard]] std::optional<std::string> readinessSessionID() const;

    // MARK: Pipeline services preparation

    // Leases the voice-activity service and the recogniser at once, in two child tasks; see the
    // source for the order in which a failure gives back what was obtained.
    [[nodiscard]] static platform::Task<PreparedPipelineServices> makePipelinePreparationTask(
        std::shared_ptr<DictationVADServiceCache> vadCache, std::shared_ptr<DictationASRServiceCache> asrCache,
        std::string provider, std::optional<std::string> whisperModelName);
    // The voice-activity lease first, then the recogniser's.
    static platform::Awaitable<void> releasePreparedPipelineServices(std::shared_ptr<DictationVADServiceCache> vadCache,
        std::shared_ptr<DictationASRServiceCache> asrCache, PreparedPipelineServices services);

    // MARK: Observers and no-speech timer

    // Speech from the installed voice-activity service cancels the no-speech timer.
    void startVADEventObserver();
    void startCaptureFailureObserver(platform::AsyncStream<AudioCaptureFatalFailure> failures);
    platform::Awaitable<void> handleFatalCaptureFailure(AudioCaptureFatalFailure failure);
    platform::Awaitable<void> cancelFailureObserverAndJoinFatalTeardown();
    void startMicSilenceTimer();

    // MARK: Deferred pipeline activation

    platform::Awaitable<PipelineActivationOutcome> activateDeferredPipeline(
        std::shared_ptr<DictationCapturedAudioSpool> spool, platform::Task<PreparedPipelineServices> preparationTask,
        std::uint64_t generation);
    // Whether an activation of `spool` and `generation` may still act.
    [[nodiscard]] bool deferredPipelineIsCurrent(
        const std::shared_ptr<DictationCapturedAudioSpool>& spool, std::uint64_t generation) const;
    void clearInstallationGeneration(std::uint64_t generation);
    PipelineActivationOutcome recordDeferredPipelineFailure(const std::string& stage, const std::string& message);
    platform::Awaitable<void> failDeferredPipelineWhileRecording(std::string message);
    // The result consumer of one activation; not on the runner's strand.
    static platform::Awaitable<void> consumeTranscriptionResults(std::weak_ptr<DictationRunner> weak,
        std::shared_ptr<platform::AsyncStream<TranscriptionResult>> results, OnTimedTranscription onTimedTranscription,
        OnFatalAudioFailure onFatalAudioFailure);
    platform::Awaitable<void> deliverTranscription(std::string stable, TranscriptionResult result);
    platform::Awaitable<void> finishVoiceActivityOutputChannel();
    // Waits in a task of its own for a preparation nobody will install and gives its leases back;
    // reports its two events itself (no elapsedMs).
    static void scheduleAbandonedPipelinePreparationCleanup(platform::Task<PreparedPipelineServices> preparationTask,
        std::optional<std::string> traceID, std::shared_ptr<DictationVADServiceCache> vadCache,
        std::shared_ptr<DictationASRServiceCache> asrCache, DiagnosticsHook diagnostics);

    // MARK: End cue surface and pipeline teardown

    [[nodiscard]] bool claimEndSurfacePresentation(const std::string& context);
    platform::Awaitable<void> tearDownPipeline(bool cancelFailureObserver);

    // MARK: Capture spool pump

    // Starts the task that moves every block of `samples`, in capture order, into `spool`: the
    // owner's onCapturedAudio first (on the pump's task), then the append (even when the runner is
    // gone), then on the runner the threshold calibration, the speech mark and onRms. The spool's
    // producer side is finished once, whichever way the pump ends. The task holds `runner` weakly
    // and runs on no actor; the start stores it in capturePumpTask.
    [[nodiscard]] static platform::Task<void> startCaptureSpoolPump(platform::AsyncStream<CapturedAudioSamples> samples,
        std::shared_ptr<DictationCapturedAudioSpool> spool, std::weak_ptr<DictationRunner> runner);
    static platform::Awaitable<void> runCaptureSpoolPump(std::shared_ptr<platform::AsyncStream<CapturedAudioSamples>> samples,
        std::shared_ptr<DictationCapturedAudioSpool> spool, std::weak_ptr<DictationRunner> runner);
    // One spooled block's level, on the runner: the calibrated threshold once it is known, the
    // first block above the speech level, then onRms.
    void captureSpoolPumpDidSpool(float level, std::optional<float> calibratedThreshold);
    platform::Awaitable<void> captureSpoolPumpDidFinish();
    void captureSpoolPumpDidFail(const std::string& message);

    // MARK: Stop, stop transaction and cancel

public:
    // Ends the session: closes the microphone at a verified boundary and plays the end cue while
    // the pipeline drains what was captured, then returns the final text and the two verdicts.
    // Never throws.
    platform::Awaitable<DictationRunnerStopResult> stop();
    // Ends the session and throws its result away: the microphone is closed the same way, then the
    // whole pipeline is torn down and the text cleared.
    platform::Awaitable<void> cancel();
    // Closes the microphone as fast as possible (no end cue, no route wait) so that the system
    // output can be restored at shutdown; true when the runner holds no capture any more.
    platform::Awaitable<bool> closeInputForEmergencyOutputRestore();

private:
    // The microphone taken out of the runner at the stop boundary. Not an aggregate: coroutines
    // return it (see Platform/Async/Forward.h).
    struct CaptureStopTransaction {
        CaptureStopTransaction(std::shared_ptr<DictationRunnerCapture> capture, bool inputMuteVerified, bool sampleStreamSealed)
            : capture(std::move(capture))
            , inputMuteVerified(inputMuteVerified)
            , sampleStreamSealed(sampleStreamSealed)
        {
        }
        std::shared_ptr<DictationRunnerCapture> capture;
        bool inputMuteVerified = false;
        bool sampleStreamSealed = false;
        // Both flags: the boundary was closed cleanly.
        [[nodiscard]] bool isClean() const { return inputMuteVerified && sampleStreamSealed; }
    };

    // Mutes and seals the input at once; none when the runner held no capture or lost it while
    // waiting for a fatal teardown.
    platform::Awaitable<std::optional<CaptureStopTransaction>> beginCaptureStopTransaction();
    void checkCaptureDataLossAtStopBoundary(const CaptureTapObservation& observation);
    // Closes the hardware, recovers the output and plays the end cue; true when complete.
    platform::Awaitable<bool> finishCaptureStopTransaction(CaptureStopTransaction transaction);
    platform::Awaitable<bool> finishCaptureStopTransactionInsideCueWindow(CaptureStopTransaction transaction);
    // The audio side of a running stop: the transaction's result, or the state another path left.
    platform::Awaitable<bool> finishRunningStopAudio(std::optional<CaptureStopTransaction> transaction);
    platform::Awaitable<DictationRunnerStopResult> stopRunningSession(std::optional<CaptureStopTransaction> transaction);
    platform::Awaitable<DictationRunnerStopResult> stopInactiveSession(std::optional<CaptureStopTransaction> transaction);

    // MARK: Start cue and input handoff

    using CueCallback = std::function<void()>;
    using CueCompletion = std::function<platform::Awaitable<void>()>;
    platform::Awaitable<bool> playImmediateCueIfConfigured(std::optional<std::filesystem::path> url, std::string kind,
        CueCallback onSchedulingResolved, CueCallback onSchedulingAccepted, CueCompletion onVerifiedCompletion);
    // The start stop check before a start cue attempt: (graceful stop, cancellation, fatal).
    struct StartStopCheck {
        bool gracefulStopRequested = false;
        bool cancellationRequested = false;
        bool fatalAudioFailureOccurred = false;
        [[nodiscard]] bool any() const { return gracefulStopRequested || cancellationRequested || fatalAudioFailureOccurred; }
        [[nodiscard]] AudioDiagnosticFields fields() const;
    };
    platform::Awaitable<StartStopCheck> startCueStopCheck();
    // Answers the owner's graceful-stop query unless the flag is already set; a true answer sets it.
    platform::Awaitable<bool> gracefulStopRequestedDuringStartOrQuery();
    platform::Awaitable<bool> completeStartCueAndOutputHandoff(CueCallback onSchedulingResolved);
    platform::Awaitable<void> completeStartCueOutputHandoffAfterPlayback();
    platform::Awaitable<bool> prepareOutputBeforeInitialInputSettle();
    platform::Awaitable<bool> outputPreparationStopRequested();

    // MARK: System output protection

    platform::Awaitable<bool> muteCurrentSystemOutput(std::string context);
    platform::Awaitable<bool> verifyRuntimeSystemOutputMute(std::string context);
    platform::Awaitable<bool> restoreSystemOutputIfNeeded(std::string context, bool requireAllProfiles, bool forceVerification);
    platform::Awaitable<bool> restoreAllOwnedSystemOutputsForStopIfNeeded(std::string context);
    platform::Awaitable<std::optional<SystemOutputRestoreOutcome>> finalizeFastRestoredSystemOutputsWithoutHALWrites(std::string context);
    // (cueCompleted, outputRestored).
    platform::Awaitable<std::pair<bool, bool>> playClaimedEndCueThenVerifyOutputRecovery(bool outputRestored, std::string context);
    [[nodiscard]] bool runnerOwnedOutputRestoreMayProceed(const std::string& context);
    // A pause between restore attempts; a cancelled pause ends early and is no error.
    platform::Awaitable<void> restorePause();

public:
    // MARK: Start sequence

    // Takes the session from nothing to recording: the spool, the muted capture, the spool pump,
    // the owner's surface, the start cue with the input handoff, the unmute proof and the commit,
    // which leaves the recognition pipeline to the deferred activation. True when the session
    // records, and when a stop that arrived after the unmute was carried out; false when the
    // start was cancelled, stopped before the unmute or failed, and then the runner has been
    // cleaned up. Never throws. Called once per runner.
    platform::Awaitable<bool> start();

private:
    // Asks the owner whether the start was cancelled or a graceful stop arrived. True: the start
    // is over and the stop or the teardown has already run; false: the start goes on. `stage`
    // names the step in events and output contexts.
    platform::Awaitable<bool> abortStartIfCancellationRequested(std::string stage);
    // The start's part after the cue task was made: preparation, the handoff's verdict, the unmute
    // proof, the commit and a late graceful stop.
    platform::Awaitable<bool> finishStartAfterCueScheduled(platform::Task<bool> cueTask,
        std::shared_ptr<DictationRunnerCapture> capture, std::shared_ptr<DictationCapturedAudioSpool> spool);
    // Step of the commit: the activation task of generation `generation` over the spool.
    void startPipelineActivationTask(std::shared_ptr<DictationCapturedAudioSpool> spool,
        platform::Task<PreparedPipelineServices> preparationTask, std::uint64_t generation);
    // A stop transaction begun and finished inside the start, or, when the capture was already
    // taken, the join of a fatal teardown and the output restore.
    platform::Awaitable<void> runCaptureStopTransactionDuringStart();

    // MARK: Fields, in declaration order

    Environment m_environment;

    // Services and identity.
    OrvekDiagnosticLogger m_logger;
    std::optional<std::string> m_traceID;
    // Continuous time at construction: the base of `elapsedMs`.
    std::chrono::nanoseconds m_diagnosticStartedAt;
    std::shared_ptr<DictationRunnerCaptureService> m_captureService;
    std::shared_ptr<CoreAudioService> m_coreAudioService;
    SystemOutputMuteOwner m_outputMuteOwner;
    std::shared_ptr<DictationOutputMuteContinuity> m_outputMuteContinuity;

    // Configuration (set once).
    std::string m_provider;
    bool m_transcriptionEnabled;
    std::optional<std::string> m_whisperModelName;
    double m_initialAudioSuppressionMs;
    bool m_lowLatencyFirstResult;
    AsyncQuery m_beforeStartCue;
    std::optional<std::filesystem::path> m_startCueURL;
    std::optional<std::filesystem::path> m_endCueURL;
    bool m_shouldMuteSystemOutput;

    // Leases and capture.
    std::optional<DictationASRServiceLease> m_asrLease;
    std::shared_ptr<DictationRunnerCapture> m_capture;
    std::optional<DictationVADServiceLease> m_vadLease;

    // Callbacks to the owner.
    OnTranscription m_onTranscription;
    OnCapturedAudio m_onCapturedAudio;
    OnTimedTranscription m_onTimedTranscription;
    OnRms m_onRms;
    OnNoSpeechDetected m_onNoSpeechDetected;
    OnFatalAudioFailure m_onFatalAudioFailure;
    AsyncQuery m_isStartCancellationRequested;
    AsyncQuery m_isGracefulStopRequested;

    // Task handles and the spool.
    std::optional<platform::Task<void>> m_transcriptionTask;
    std::optional<platform::Task<void>> m_rmsTask;
    std::optional<platform::Task<void>> m_vadEventTask;
    std::optional<platform::Task<void>> m_silenceTask;
    std::optional<platform::Task<void>> m_captureFailureTask;
    std::optional<platform::Task<void>> m_capturePumpTask;
    std::shared_ptr<DictationCapturedAudioSpool> m_capturedAudioSpool;
    std::optional<platform::Task<PreparedPipelineServices>> m_pipelinePreparationTask;
    std::optional<platform::Task<PipelineActivationOutcome>> m_pipelineActivationTask;

    // Pipeline bookkeeping.
    std::uint64_t m_pipelineActivationGeneration = 0;
    std::optional<std::uint64_t> m_pipelineInstallationGeneration;
    std::optional<std::string> m_pipelineActivationError;
    bool m_discardDeferredPipeline = false;
    std::optional<std::uint64_t> m_captureDropBaseline;
    bool m_captureDataLossDetected = false;

    // Lifecycle flags.
    bool m_isStopping = false;
    bool m_gracefulStopRequestedDuringStart = false;
    std::shared_ptr<DictationFatalTeardownLatch> m_fatalTeardownLatch = std::make_shared<DictationFatalTeardownLatch>();
    bool m_fatalAudioFailureOccurred = false;
    bool m_hasDetectedSpeech = false;
    float m_speakingThreshold = 0.35f;
    std::string m_latestText;
    bool m_isRunning = false;

    // Output and start/stop state.
    bool m_activeSystemOutputIsMuted = false;
    bool m_outputMuteOwnerMayHaveLeases = false;
    std::shared_ptr<DictationFinalCueHALWriteBarrier> m_finalCueHALWriteBarrier
        = std::make_shared<DictationFinalCueHALWriteBarrier>();
    bool m_startCueOutputHandoffSucceeded = false;
    std::shared_ptr<DictationCueSchedulingAcceptance> m_startCueSchedulingAcceptance
        = std::make_shared<DictationCueSchedulingAcceptance>();
    bool m_didCommitRunningSession = false;
    bool m_endSurfacePresentationWasClaimed = false;
    std::optional<AudioCaptureReadinessReport> m_readiness;
    bool m_startCuePlayed = false;
    bool m_processingReady = false;
    bool m_gracefulStopCompletedDuringStart = false;
    std::optional<platform::Task<bool>> m_outputRecoveryBaselineTask;
    std::optional<bool> m_captureStopResult;
};

} // namespace orvek
