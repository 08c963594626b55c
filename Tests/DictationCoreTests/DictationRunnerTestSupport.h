/*
 * Opens the runner's private state to tests and builds the surroundings a runner needs. The
 * fixture hands its capture service, caches, cue player and clock to each runner it makes, and
 * appends both runner diagnostics and capture calls to one list. A test adjusts settings first,
 * then makes a runner, gives it a capture or a pump where needed, and works on its fields inside
 * withRunner. Longer operations are spawned as tasks and move as the test advances the scheduler.
 * State that callbacks touch is held through shared pointers, so a test can change it after the
 * runner was made.
 */
#pragma once

// The dictation runner on models and virtual time: the core audio service and the cue player on
// one hardware model (scripted cue players), the recogniser and voice-activity caches on the
// speech test engines, a scripted capture behind the runner's capture seam, and every runner event
// recorded with its session identifier and fields.

#include "DictationCore/Runner/DictationRunner.h"

#include "CoreAudioServiceMutingTestSupport.h"
#include "DictationCore/Capture/AudioCaptureError.h"
#include "DictationCore/Capture/DictationCapturedAudioSpool.h"
#include "DictationCore/Speech/ParakeetService.h"
#include "DictationCore/Speech/VADService.h"
#include "Platform/AudioEngine/OutputStreamAudioPlayer.h"
#include "Platform/AudioEngine/ScriptedAudioPlayer.h"
#include "Platform/Async/Sleep.h"
#include "Platform/Speech/VoiceActivityTestEngine.h"
#include "TestSupport/SoundFile.h"
#include "TransducerTestSupport.h"

#include <algorithm>
#include <functional>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace orvek {

// The runner's private operations and fields, for tests.
struct DictationRunnerTestAccess {
    using Runner = DictationRunner;
    using Services = DictationRunner::PreparedPipelineServices;

    static void emit(Runner& r, std::string_view level, std::string_view event, std::optional<std::string> sessionID,
        AudioDiagnosticFields fields)
    {
        r.emitAudioDiagnostic(level, event, std::move(sessionID), std::move(fields));
    }
    static AudioDiagnosticFields cueMetadata(const std::optional<std::filesystem::path>& url, const std::string& prefix)
    {
        return Runner::cueMetadata(url, prefix);
    }
    static platform::Task<Services> makePipelinePreparationTask(std::shared_ptr<DictationVADServiceCache> vad,
        std::shared_ptr<DictationASRServiceCache> asr, std::string provider)
    {
        return Runner::makePipelinePreparationTask(std::move(vad), std::move(asr), std::move(provider), std::nullopt);
    }
    static platform::Awaitable<void> release(std::shared_ptr<DictationVADServiceCache> vad,
        std::shared_ptr<DictationASRServiceCache> asr, Services services)
    {
        return Runner::releasePreparedPipelineServices(std::move(vad), std::move(asr), std::move(services));
    }
    static void startMicSilenceTimer(Runner& r) { r.startMicSilenceTimer(); }
    static platform::Awaitable<bool> muteCurrentSystemOutput(Runner& r, std::string context)
    {
        return r.muteCurrentSystemOutput(std::move(context));
    }
    static platform::Awaitable<bool> verifyRuntimeSystemOutputMute(Runner& r, std::string context)
    {
        return r.verifyRuntimeSystemOutputMute(std::move(context));
    }
    static platform::Awaitable<bool> restoreSystemOutputIfNeeded(
        Runner& r, std::string context, bool requireAllProfiles, bool forceVerification)
    {
        return r.restoreSystemOutputIfNeeded(std::move(context), requireAllProfiles, forceVerification);
    }
    static platform::Awaitable<bool> restoreAllOwnedSystemOutputsForStopIfNeeded(Runner& r, std::string context)
    {
        return r.restoreAllOwnedSystemOutputsForStopIfNeeded(std::move(context));
    }
    static platform::Awaitable<std::optional<SystemOutputRestoreOutcome>> finalizeFastRestoredSystemOutputs(
        Runner& r, std::string context)
    {
        return r.finalizeFastRestoredSystemOutputsWithoutHALWrites(std::move(context));
    }
    static platform::Awaitable<std::pair<bool, bool>> playClaimedEndCue(Runner& r, bool outputRestored, std::string context)
    {
        return r.playClaimedEndCueThenVerifyOutputRecovery(outputRestored, std::move(context));
    }
    static platform::Awaitable<bool> completeStartCueAndOutputHandoff(Runner& r, std::function<void()> onSchedulingResolved)
    {
        return r.completeStartCueAndOutputHandoff(std::move(onSchedulingResolved));
    }
    static platform::Awaitable<bool> prepareOutputBeforeInitialInputSettle(Runner& r)
    {
        return r.prepareOutputBeforeInitialInputSettle();
    }
    static bool startCuePlayed(Runner& r) { return r.m_startCuePlayed; }
    static platform::Awaitable<void> tearDownPipeline(Runner& r, bool cancelFailureObserver)
    {
        return r.tearDownPipeline(cancelFailureObserver);
    }
    static platform::Awaitable<void> cancelFailureObserverAndJoinFatalTeardown(Runner& r)
    {
        return r.cancelFailureObserverAndJoinFatalTeardown();
    }
    static void startCaptureFailureObserver(Runner& r, platform::AsyncStream<AudioCaptureFatalFailure> failures)
    {
        r.startCaptureFailureObserver(std::move(failures));
    }
    // The commit's part of the activation: a new generation, its preparation and activation tasks.
    static void commitWithActivation(Runner& r, platform::Task<Services> preparation)
    {
        // Must run on the runner, since it writes the fields directly. The generation is raised
        // before the activation starts and is passed to it by value, which is how an older
        // activation can be told from the current one. The discard flag is reset here, so a test
        // that wants to discard has to set it after this call.
        r.m_isRunning = true;
        r.m_didCommitRunningSession = true;
        r.m_discardDeferredPipeline = false;
        auto generation = ++r.m_pipelineActivationGeneration;
        r.m_pipelineInstallationGeneration.reset();
        r.m_pipelinePreparationTask = preparation;
        startActivation(r, preparation, generation);
    }
    static void startActivation(Runner& r, platform::Task<Services> preparation, std::uint64_t generation)
    {
        // The detached task holds the runner weakly, so a waiting activation does not keep it
        // alive. The spool and the preparation are captured by copy and stay usable even after the
        // runner has replaced its own handles.
        std::weak_ptr<Runner> weak = r.weak_from_this();
        auto spool = r.m_capturedAudioSpool;
        r.m_pipelineActivationTask = platform::Task<Runner::PipelineActivationOutcome>::detached(
            [weak, spool, preparation, generation]() -> platform::Awaitable<Runner::PipelineActivationOutcome> {
                auto activate = [spool, preparation, generation](Runner& runner) {
                    return runner.activateDeferredPipeline(spool, preparation, generation);
                };
                auto outcome = co_await Runner::withRunner<Runner::PipelineActivationOutcome>(weak, activate);
                // An empty answer from withRunner is turned into a cancelled outcome, so whoever
                // awaits the task gets an outcome either way.
                co_return outcome ? *outcome : Runner::PipelineActivationOutcome(Runner::PipelineActivationOutcome::Kind::cancelled, {});
            });
    }
    static platform::Awaitable<void> consumeResults(std::weak_ptr<Runner> weak,
        std::shared_ptr<platform::AsyncStream<TranscriptionResult>> results, Runner::OnTimedTranscription timed,
        Runner::OnFatalAudioFailure fatal)
    {
        return Runner::consumeTranscriptionResults(std::move(weak), std::move(results), std::move(timed), std::move(fatal));
    }
    // These accessors return references to the live fields, so tests both read and assign through
    // them. Use them inside a visit to the runner, and copy a value such as a task handle if it is
    // needed later.
    static auto& pipelinePreparationTask(Runner& r) { return r.m_pipelinePreparationTask; }
    static auto& pipelineActivationTask(Runner& r) { return r.m_pipelineActivationTask; }
    static auto& pipelineActivationGeneration(Runner& r) { return r.m_pipelineActivationGeneration; }
    static auto& pipelineActivationError(Runner& r) { return r.m_pipelineActivationError; }
    static auto& captureFailureTask(Runner& r) { return r.m_captureFailureTask; }
    static auto& transcriptionTask(Runner& r) { return r.m_transcriptionTask; }
    static auto& vadEventTask(Runner& r) { return r.m_vadEventTask; }
    static auto& vadLease(Runner& r) { return r.m_vadLease; }
    static auto& asrLease(Runner& r) { return r.m_asrLease; }
    static auto& captureStopResult(Runner& r) { return r.m_captureStopResult; }
    static auto& latestText(Runner& r) { return r.m_latestText; }
    static bool& isStopping(Runner& r) { return r.m_isStopping; }
    static bool& discardDeferredPipeline(Runner& r) { return r.m_discardDeferredPipeline; }
    static bool& didCommitRunningSession(Runner& r) { return r.m_didCommitRunningSession; }
    static bool& endSurfacePresentationWasClaimed(Runner& r) { return r.m_endSurfacePresentationWasClaimed; }
    static bool& processingReady(Runner& r) { return r.m_processingReady; }
    static double initialAudioSuppressionMs(Runner& r) { return r.m_initialAudioSuppressionMs; }
    // The capture pump, attached as the start attaches it, and the stop's fields.
    static void startCaptureSpoolPump(
        Runner& r, platform::AsyncStream<CapturedAudioSamples> samples, std::shared_ptr<DictationCapturedAudioSpool> spool)
    {
        // The same spool goes to the runner and to the pump, so the activation replays exactly
        // what the pump stores. The pump gets a weak reference to the runner.
        r.m_capturedAudioSpool = spool;
        r.m_capturePumpTask = Runner::startCaptureSpoolPump(std::move(samples), spool, r.weak_from_this());
    }
    static platform::Awaitable<void> captureSpoolPumpDidFinish(Runner& r) { return r.captureSpoolPumpDidFinish(); }
    static float& speakingThreshold(Runner& r) { return r.m_speakingThreshold; }
    static bool& captureDataLossDetected(Runner& r) { return r.m_captureDataLossDetected; }
    static auto& captureDropBaseline(Runner& r) { return r.m_captureDropBaseline; }
    static bool& gracefulStopCompletedDuringStart(Runner& r) { return r.m_gracefulStopCompletedDuringStart; }
    static bool& transcriptionEnabled(Runner& r) { return r.m_transcriptionEnabled; }
    // The facade's capture stop: the transaction begun and finished, the session left running.
    static platform::Awaitable<bool> stopCaptureTransaction(Runner& r)
    {
        auto transaction = co_await r.beginCaptureStopTransaction();
        // No transaction means there is nothing to finish, and the answer is false.
        if (!transaction)
            co_return false;
        co_return co_await r.finishCaptureStopTransaction(*transaction);
    }
    // Whether the runner holds any task handle, lease, capture or spool.
    static bool holdsAnything(Runner& r)
    {
        // Looks at handles, leases, the capture and the spool, not at flags or stored results,
        // which may outlast a teardown. A new field that owns something has to be added here
        // before the teardown tests can notice it being left behind.
        return r.m_transcriptionTask || r.m_rmsTask || r.m_vadEventTask || r.m_silenceTask || r.m_captureFailureTask
            || r.m_capturePumpTask || r.m_pipelinePreparationTask || r.m_pipelineActivationTask || r.m_vadLease
            || r.m_asrLease || r.m_capture || r.m_capturedAudioSpool;
    }
    static auto& silenceTask(Runner& r) { return r.m_silenceTask; }
    static auto& readiness(Runner& r) { return r.m_readiness; }
    static auto& capture(Runner& r) { return r.m_capture; }
    static auto& capturePumpTask(Runner& r) { return r.m_capturePumpTask; }
    static auto& capturedAudioSpool(Runner& r) { return r.m_capturedAudioSpool; }
    static auto& captureService(Runner& r) { return r.m_captureService; }
    static auto& outputMuteContinuity(Runner& r) { return r.m_outputMuteContinuity; }
    static auto& outputMuteOwner(Runner& r) { return r.m_outputMuteOwner; }
    static bool& isRunning(Runner& r) { return r.m_isRunning; }
    static bool& hasDetectedSpeech(Runner& r) { return r.m_hasDetectedSpeech; }
    static bool& fatalAudioFailureOccurred(Runner& r) { return r.m_fatalAudioFailureOccurred; }
    static bool& gracefulStopRequestedDuringStart(Runner& r) { return r.m_gracefulStopRequestedDuringStart; }
    static bool& startCueOutputHandoffSucceeded(Runner& r) { return r.m_startCueOutputHandoffSucceeded; }
    static bool& activeSystemOutputIsMuted(Runner& r) { return r.m_activeSystemOutputIsMuted; }
    static bool& outputMuteOwnerMayHaveLeases(Runner& r) { return r.m_outputMuteOwnerMayHaveLeases; }
    static auto& finalCueHALWriteBarrier(Runner& r) { return r.m_finalCueHALWriteBarrier; }
    static auto& startCueSchedulingAcceptance(Runner& r) { return r.m_startCueSchedulingAcceptance; }
    static auto& outputRecoveryBaselineTask(Runner& r) { return r.m_outputRecoveryBaselineTask; }
};

namespace testing {

// One started capture, scripted by the test. Records the calls it gets, in order.
class ScriptedCapture final : public DictationRunnerCapture {
public:
    // Holds method names, plus "stopped", which marks the end of the hardware stop as distinct
    // from the call to it.
    std::vector<std::string> calls;
    // The error the next unmute throws (every unmute while set).
    std::optional<AudioCaptureError> unmuteError;
    // Stays set after it was thrown, so each later mute throws as well until the test clears it.
    std::optional<AudioCaptureError> muteError;
    // False scripts a refused seal: the call is recorded but the sample stream stays open until
    // the hardware stop.
    bool sealAnswer = true;
    CaptureTapObservation observation;
    std::optional<std::uint64_t> unmuteAfterHostTime;
    // Sees each call's name as it is made.
    std::function<void(const std::string&)> onCall;
    // How long the hardware stop takes (virtual time).
    std::chrono::milliseconds stopDuration { 0 };
    // What the hardware stop reports.
    AudioCaptureStopReport stopReport { .route = std::nullopt, .routeDidSettle = true, .inputHardwareClosed = true };
    // The capture's sample stream, when a test feeds one: a successful seal finishes it, and so does
    // the hardware stop (also after a refused seal).
    std::optional<platform::AsyncStream<CapturedAudioSamples>::Continuation> samples;
    // The fatal-failure stream of a started capture.
    std::optional<platform::AsyncStream<AudioCaptureFatalFailure>::Continuation> failures;

    // One block of 1,600 mono frames at 16 kHz, every sample `level`.
    static CapturedAudioSamples block(float level = 0, std::int64_t frames = 1600)
    {
        CapturedAudioSamples samples;
        samples.sampleRate = 16000;
        samples.channelCount = 1;
        samples.frameCount = frames;
        // With one channel the planar buffer has as many values as frames; the default 1600 frames
        // last 0.1 s at 16 kHz.
        samples.planarSamples.assign(static_cast<std::size_t>(frames), level);
        samples.normalizedRMS = normalizedRMSLevel(level);
        return samples;
    }

    void record(const std::string& call)
    {
        // Records before the caller does anything else, so a call that goes on to throw or wait is
        // still listed. The callback is optional and runs second, when the call is already in the
        // list.
        calls.push_back(call);
        if (onCall)
            onCall(call);
    }

    platform::Awaitable<void> prepareInputUnmuteBeforeStartCue() override
    {
        record("prepareInputUnmuteBeforeStartCue");
        co_return;
    }
    platform::Awaitable<void> unmuteAndVerify(std::optional<std::uint64_t> afterHostTime) override
    {
        record("unmuteAndVerify");
        // Keeps the value of the latest call only, including the case of no time given.
        unmuteAfterHostTime = afterHostTime;
        if (unmuteError)
            throw *unmuteError;
        co_return;
    }
    platform::Awaitable<bool> switchInputDevice(std::string, SetSystemDefault) override
    {
        record("switchInputDevice");
        co_return true;
    }
    void failCloseInputPublicationForStop() override { record("failCloseInputPublicationForStop"); }
    platform::Awaitable<void> muteInputForStop() override
    {
        record("muteInputForStop");
        if (muteError)
            throw *muteError;
        co_return;
    }
    platform::Awaitable<bool> sealSampleStreamForStop() override
    {
        record("sealSampleStreamForStop");
        // A refused seal must not finish the stream, as its consumer would otherwise end although
        // the runner was told the seal failed. The stream is optional because many tests feed no
        // samples.
        if (sealAnswer && samples)
            samples->finish();
        co_return sealAnswer;
    }
    platform::Awaitable<AudioCaptureStopReport> stopAndWaitForRoute(bool) override
    {
        record("stopAndWaitForRoute");
        // A zero duration skips the sleep, so the stop then completes without waiting for the
        // clock.
        if (stopDuration.count() > 0)
            co_await platform::sleep(platform::ClockKind::continuous, stopDuration);
        record("stopped");
        // May meet a stream the seal has already finished. It also closes the one left open by a
        // refused seal, so a pump reading from it comes to its end.
        if (samples)
            samples->finish();
        co_return stopReport;
    }
    CaptureTapObservation latestTapObservation() const override { return observation; }
};

// Starts `capture` muted: awaits the route-settle hook, takes `startDuration` of virtual time,
// then hands the capture over with its first muted (all-zero) block already delivered, or throws
// `startError`, or the cancellation of a graceful stop that arrived meanwhile.
class ScriptedCaptureService final : public DictationRunnerCaptureService {
public:
    std::vector<std::string> calls;
    std::shared_ptr<ScriptedCapture> capture = std::make_shared<ScriptedCapture>();
    // Thrown once the start duration has passed, and it takes precedence over a cancellation that
    // arrived in the meantime.
    std::optional<AudioCaptureError> startError;
    std::chrono::milliseconds startDuration { 0 };
    bool adoptAnswer = true;
    bool startCancelled = false;
    // The session ID here is the one events carry when they are emitted without their own after
    // the runner has taken over this report.
    AudioCaptureReadinessReport readiness { .sessionID = "capture-session",
        .attempt = 1,
        .firstBufferLatencyMilliseconds = 12,
        .voiceProcessingEnabled = false,
        .inputSampleRate = 16000,
        .inputChannelCount = 1,
        .route = {} };
    BeforeRuntimeInputUnmute beforeRuntimeInputUnmute;

    platform::Awaitable<DictationStartedCapture> startCapture(std::optional<std::string>, std::optional<std::filesystem::path>,
        std::optional<std::filesystem::path>, OnOutputRouteChange, BeforeInitialRouteSettle beforeInitialRouteSettle,
        BeforeRuntimeInputUnmute beforeUnmute) override
    {
        calls.push_back("startCapture");
        // Kept so that a test can call the hook later; this start does not call it itself.
        beforeRuntimeInputUnmute = beforeUnmute;
        // Awaited before the scripted duration and before either failure, so the runner's
        // route-settle work has finished even when the start goes on to throw.
        co_await beforeInitialRouteSettle();
        if (startDuration.count() > 0)
            co_await platform::sleep(platform::ClockKind::continuous, startDuration);
        if (startError)
            throw *startError;
        // Read after the wait, so that a graceful stop arriving during startDuration takes effect.
        // With a duration of zero, the hook above is the one place where it can still come in.
        if (startCancelled)
            throw AudioCaptureError::invalidState("Capture start cancelled by a graceful stop");
        auto [samples, samplesContinuation] = platform::AsyncStream<CapturedAudioSamples>::makeStream(
            platform::AsyncStreamBuffering::unbounded());
        auto [failures, failuresContinuation] = platform::AsyncStream<AudioCaptureFatalFailure>::makeStream(
            platform::AsyncStreamBuffering::unbounded());
        // The continuations stay with the scripted capture, while the matching streams go to the
        // runner. A test can therefore feed samples or failures after the start through the
        // capture.
        capture->samples = samplesContinuation;
        capture->failures = failuresContinuation;
        // Yielded before the streams are handed over; the unbounded buffer keeps the block until
        // the runner begins to read.
        capture->samples->yield(ScriptedCapture::block());
        co_return DictationStartedCapture(capture, std::move(samples), std::move(failures), readiness);
    }
    platform::Awaitable<bool> adoptStartedCapture(std::shared_ptr<DictationRunnerCapture>) override
    {
        calls.push_back("adoptStartedCapture");
        // A refused adoption ends the sample stream, so a pump already reading it does not wait
        // for samples that will not come.
        if (!adoptAnswer && capture->samples)
            capture->samples->finish();
        co_return adoptAnswer;
    }
    platform::Awaitable<bool> closePendingStartCaptureForGracefulStop() override
    {
        calls.push_back("closePendingStartCaptureForGracefulStop");
        // This is what turns a start still in progress into a cancelled one. The emergency close
        // below records its call and leaves the flag alone, so the scripted start is not cancelled
        // by it.
        startCancelled = true;
        co_return true;
    }
    platform::Awaitable<bool> closePendingStartCaptureForEmergency() override
    {
        calls.push_back("closePendingStartCaptureForEmergency");
        co_return true;
    }
};

// One 16 kHz block that the voice-activity test engine scores as speech (a loud carrier outside
// the recogniser's vocabulary) and that carries one word the transducer test engine hears. The
// block's own level is `normalizedRMS`.
inline CapturedAudioSamples speechBlock(const std::string& word, float normalizedRMS = 0.9f)
{
    // The given level is stored apart from the samples, which are loud whatever it says. With a
    // level of 0.0 the block counts as quiet by its own measure and can still be scored as speech
    // by the engine.
    CapturedAudioSamples block;
    block.sampleRate = 16000;
    block.channelCount = 1;
    block.frameCount = 4096;
    block.normalizedRMS = normalizedRMS;
    block.planarSamples.assign(4096, 0.9f);
    const auto level = platform::TransducerTestEngine::levelOf(word);
    // Overwrites samples 1000 to 1199 of the 4096 with the word's level and leaves the carrier on
    // both sides. The block lasts 0.256 s at 16 kHz.
    std::fill_n(block.planarSamples.begin() + 1000, 200, level);
    return block;
}

// One entry of the common event list. Runner diagnostics fill all four members; capture calls have
// the level "capture", a name with the prefix "capture.", and neither a session ID nor fields.
struct RecordedRunnerEvent {
    std::string level;
    std::string event;
    std::optional<std::string> sessionID;
    AudioDiagnosticFields fields;
};

class DictationRunnerFixture : public CoreAudioServiceMutingFixture {
public:
    using Access = DictationRunnerTestAccess;
    using Runner = DictationRunner;
    using Script = platform::ScriptedAudioPlayer::Script;

    DictationRunnerFixture()
    {
        // Puts capture calls into the same list as the runner's events, which lets a test ask
        // whether a cue came before or after the hardware stop. The prefix keeps the call names
        // apart from the runner's own.
        captureService->capture->onCall = [events = events](const std::string& call) {
            events->push_back({ "capture", "capture." + call, std::nullopt, {} });
        };
        OrvekApplicationSupport::configureModels(temp.path() / "Models");
        makeService();
        // One output that both the output service and the cue player can work with.
        cueSpeakers = model->addDevice({ .uid = "CueSpeakers",
            .name = "Speakers",
            .nominalSampleRate = 48000,
            .outputStreams = { { 2, platform::fourCC("spkr"), 128 } },
            .volume = 0.5f,
            .muted = false,
            .actualSampleRate = 48000,
            .outputLatency = 512,
            .outputSafetyOffset = 64,
            .outputBufferFrameSize = 512 });
        // Makes this device the default from the outset, so runners made by the tests find it as
        // the current output.
        model->setDefaultOutputDevice(cueSpeakers);
    }

    // The speech models of the test engines, so that both caches can prepare their services.
    void writeSpeechModels(bool vad = true, bool asr = true)
    {
        // An omitted model is left absent, which is how tests make a preparation fail. Files from
        // an earlier call are not removed, so the Models folder must be deleted to go from present
        // to absent.
        if (vad) {
            auto folder = temp.path() / "Models" / VADService::modelFolderName;
            std::filesystem::create_directories(folder);
            std::ofstream(folder / platform::VoiceActivityTestEngine::modelFileName) << "weights";
        }
        if (asr) {
            auto folder = temp.path() / "Models" / ParakeetService::modelFolderName;
            std::filesystem::create_directories(folder);
            std::ofstream(folder / platform::TransducerTestEngine::modelFileName) << "weights";
        }
    }

    Runner::Environment runnerEnvironment()
    {
        Runner::Environment environment;
        // Runners of one test all receive the same capture service, so its call lists and its
        // scripted capture carry over from one runner to the next.
        environment.makeCaptureService = [service = captureService](const AudioCaptureConfiguration&) { return service; };
        environment.makeSpool = [folder = temp.path()](std::optional<std::string> traceID, std::uint64_t maximumBytes) {
            return DictationCapturedAudioSpool::create(std::move(traceID), maximumBytes, folder);
        };
        // Copied when the runner is made: caches replaced afterwards reach only runners made
        // later.
        environment.vadCache = vadCache;
        environment.asrCache = asrCache;
        environment.cuePlayer = cuePlayer;
        environment.clock = clock;
        environment.diagnostics = [events = events](std::string_view level, std::string_view event,
                                      const std::optional<std::string>& sessionID, const AudioDiagnosticFields& fields) {
            events->push_back({ std::string(level), std::string(event), sessionID, fields });
        };
        // Comes last so that the hook can override any part set above. The check is needed because
        // calling an empty std::function throws.
        if (adjustEnvironment)
            adjustEnvironment(environment);
        return environment;
    }

    // A runner with the recorder's settings unless `adjust` changes them; the owner's queries answer
    // from `cancellationRequested` and `gracefulStopRequested`.
    std::shared_ptr<Runner> makeRunner(std::function<void(Runner::Arguments&)> adjust = {})
    {
        Runner::Arguments arguments;
        arguments.traceID = "trace";
        arguments.provider = "parakeet";
        arguments.transcriptionEnabled = true;
        arguments.coreAudioService = service;
        // The counter and the two flags below are shared objects, so a test can change an answer
        // or read the count while the runner is in use.
        arguments.onNoSpeechDetected = [count = noSpeechCount] { ++*count; };
        arguments.isStartCancellationRequested = [flag = cancellationRequested]() -> platform::Awaitable<bool> { co_return *flag; };
        arguments.isGracefulStopRequested = [flag = gracefulStopRequested]() -> platform::Awaitable<bool> { co_return *flag; };
        // Applied after the defaults, so a test can replace any of them.
        if (adjust)
            adjust(arguments);
        return Runner::create(std::move(arguments), runnerEnvironment());
    }

    // Gives the runner the capture, a pump task and a spool, as the start sequence leaves them
    // before the start cue.
    void attachCapture(const std::shared_ptr<Runner>& runner)
    {
        auto spool = DictationCapturedAudioSpool::create("trace", 1024, temp.path());
        // A pump task that has nothing to do: the runner has a handle to wait for or drop, but no
        // audio reaches the spool. Tests that need audio call pumpCapturedAudio as well.
        auto pump = platform::Task<void>::detached([]() -> platform::Awaitable<void> { co_return; });
        withRunner(runner, [&](Runner& r) {
            Access::capture(r) = captureService->capture;
            Access::capturePumpTask(r) = pump;
            Access::capturedAudioSpool(r) = spool;
        });
    }

    // Feeds the runner's capture pump from a sample stream of the test, as the start attaches it: a
    // fresh spool and the pump over the stream, which the scripted capture finishes at the stop.
    platform::AsyncStream<CapturedAudioSamples>::Continuation pumpCapturedAudio(
        const std::shared_ptr<Runner>& runner, std::uint64_t spoolBytes = Runner::spoolMaximumBytes)
    {
        auto [stream, continuation] = platform::AsyncStream<CapturedAudioSamples>::makeStream(
            platform::AsyncStreamBuffering::unbounded());
        // The scripted capture gets one copy of the continuation and the test another. The test
        // yields through its copy, and the seal or the hardware stop finishes the stream through
        // the other. The runner's capture field is not set here, so attachCapture has to supply it
        // for a teardown or stop to reach that finish.
        captureService->capture->samples.emplace(continuation);
        auto spool = DictationCapturedAudioSpool::create("trace", spoolBytes, temp.path());
        auto shared = std::make_shared<platform::AsyncStream<CapturedAudioSamples>>(std::move(stream));
        withRunner(runner, [&](Runner& r) { Access::startCaptureSpoolPump(r, std::move(*shared), spool); });
        return continuation;
    }

    std::filesystem::path writeCue(const std::string& name)
    {
        auto path = temp.path() / name;
        // The flag is read as each file is written. A cue written before
        // playCuesLikeASoundServer() therefore holds plain text and no sound, so a test that wants
        // real playback has to make that call first.
        if (*realCuePlayers)
            writeSoundFile(path, sineTone(0.3, 48000, 1, 0.5f, 880), 48000, 1, SF_FORMAT_CAF | SF_FORMAT_FLOAT);
        else
            std::ofstream(path, std::ios::binary) << "cue sound bytes";
        return path;
    }

    // Cues decoded and played through the model's output streams, which behave as PulseAudio's
    // do: a stream starting or stopping reports the whole output device changed, and a flush
    // overtakes the drain pending before it. Cue files written from here on are real sounds.
    void playCuesLikeASoundServer()
    {
        *realCuePlayers = true;
        model->setStreamActivityEvents(true);
        model->output().setFlushOvertakesDrains(true);
    }

    // Runs a member of the runner (a callable taking the runner, returning its awaitable) to its end.
    template <typename T, typename Member>
    T onRunner(const std::shared_ptr<Runner>& runner, Member member)
    {
        return runActorMember<T>(scheduler, runner, member);
    }
    // Starts a member of the runner in a task of its own, without running the scheduler.
    template <typename T, typename Member>
    platform::Task<T> spawnOnRunner(const std::shared_ptr<Runner>& runner, Member member)
    {
        // The closure holds a strong reference, so the runner lives at least until its member has
        // been entered and run. The member is copied into a std::function and must therefore be
        // copyable.
        std::function<platform::Awaitable<T>()> work = [runner, member]() { return platform::enter(runner, member); };
        return platform::Task<T>::spawn(platform::mainExecutor(), std::move(work));
    }
    template <typename Body>
    void withRunner(const std::shared_ptr<Runner>& runner, Body body)
    {
        // The body has run by the time this returns, which is why tests can capture locals by
        // reference and read them on the next line. A fatal assertion inside a body leaves only
        // that body.
        runOnActor(scheduler, runner, body);
    }

    // The runner events of one name, in order, and all names.
    std::vector<RecordedRunnerEvent> runnerEvents(const std::string& name) const
    {
        // Returns copies taken at this moment; events recorded later call for a new query.
        std::vector<RecordedRunnerEvent> found;
        for (const auto& event : *events)
            if (event.event == name)
                found.push_back(event);
        return found;
    }
    std::vector<std::string> runnerEventNames() const
    {
        // Includes the capture calls, so a position in this list orders them against the runner's
        // events.
        std::vector<std::string> names;
        for (const auto& event : *events)
            names.push_back(event.event);
        return names;
    }

    template <typename Cache>
    bool claimed(const std::shared_ptr<Cache>& cache)
    {
        bool result = false;
        // The claim is read on the cache's own actor, as other work may be using the cache at the
        // time.
        runOnActor(scheduler, cache, [&](Cache& c) { result = c.isLeaseClaimed(); });
        return result;
    }

    // Declared first, so it is destroyed after the other members of this class. The spools, cue
    // files and models of a test all lie under its folder.
    TemporaryDirectory temp;
    // Changes the environment of the runners made from here on.
    std::function<void(Runner::Environment&)> adjustEnvironment;
    AudioObjectID cueSpeakers = 0;
    // Shared with the diagnostics and capture callbacks, which keep the list valid for as long as
    // they exist. It gathers the events of all runners in a test, so a test that loops over rows
    // clears it in between.
    std::shared_ptr<std::vector<RecordedRunnerEvent>> events = std::make_shared<std::vector<RecordedRunnerEvent>>();
    std::shared_ptr<ScriptedCaptureService> captureService = std::make_shared<ScriptedCaptureService>();
    std::shared_ptr<bool> cancellationRequested = std::make_shared<bool>(false);
    std::shared_ptr<bool> gracefulStopRequested = std::make_shared<bool>(false);
    std::shared_ptr<int> noSpeechCount = std::make_shared<int>(0);

    // Cue players follow `cueScript` when they are made.
    // The first `refusingPlayers` players made refuse to play.
    std::shared_ptr<Script> cueScript = std::make_shared<Script>();
    std::shared_ptr<int> refusingPlayers = std::make_shared<int>(0);
    // Set by playCuesLikeASoundServer().
    std::shared_ptr<bool> realCuePlayers = std::make_shared<bool>(false);
    // The factory is called for each player, so a changed script, count or flag affects the next
    // player without a new service. It refers to the hardware model weakly and does not keep it
    // alive. The members it captures are declared above it because members are initialised in
    // order of declaration.
    std::shared_ptr<DictationCuePlaybackService> cuePlayer = DictationCuePlaybackService::create({ model,
        [script = cueScript, refusing = refusingPlayers, clock = clock, real = realCuePlayers,
            hardware = std::weak_ptr(model)](std::vector<std::uint8_t> bytes) -> std::shared_ptr<platform::AudioPlayer> {
            if (*real)
                return platform::OutputStreamAudioPlayer::create(std::move(bytes), hardware.lock());
            // Works on a copy, so a refusal changes this player and not the script for those that
            // follow.
            auto playerScript = *script;
            if (*refusing > 0) {
                // Counts down as players are made: with 2, the first and second refuse and the
                // third follows the script. Real players return above and do not use up the count.
                --*refusing;
                playerScript.play = platform::ScriptedAudioPlayer::PlayAnswer::refuses;
            }
            return std::make_shared<platform::ScriptedAudioPlayer>(playerScript, clock);
        },
        clock });

    std::shared_ptr<platform::VoiceActivityTestEngine> vadEngine = std::make_shared<platform::VoiceActivityTestEngine>();
    std::shared_ptr<platform::TransducerTestEngine> asrEngine = std::make_shared<platform::TransducerTestEngine>();
    // Captured by makeASRCache, so recogniser caches made later still share this one model cache.
    // Replacing asrCache does not replace it.
    std::shared_ptr<SharedParakeetModelCache> modelCache = std::make_shared<SharedParakeetModelCache>(
        [engine = asrEngine](std::filesystem::path folder, platform::TransducerModelVersion version) {
            return engine->loadModels(std::move(folder), version);
        });
    // Calls a member function during initialisation, which works because the engine it captures is
    // declared earlier. The same holds for the recogniser cache with its engine and model cache;
    // moving either line up would capture an empty pointer.
    std::shared_ptr<DictationVADServiceCache> vadCache = makeVADCache();
    std::shared_ptr<DictationASRServiceCache> asrCache = makeASRCache();

    // Fresh caches, with nothing prepared.
    std::shared_ptr<DictationVADServiceCache> makeVADCache()
    {
        return std::make_shared<DictationVADServiceCache>(
            [engine = vadEngine] { return std::make_shared<VADService>(VADServiceConfig::default_(), engine); }, clock);
    }
    std::shared_ptr<DictationASRServiceCache> makeASRCache()
    {
        return std::make_shared<DictationASRServiceCache>(
            [engine = asrEngine, models = modelCache](const std::string&, const std::optional<std::string>&) -> std::shared_ptr<ASRService> {
                // The factory ignores both of its arguments and builds the same service for any
                // provider. The error for an unknown provider in the preparation tests therefore
                // does not come from here.
                return std::make_shared<ParakeetService>(ParakeetServiceConfig::default_(), engine, models);
            },
            clock);
    }
};

} // namespace testing
} // namespace orvek
