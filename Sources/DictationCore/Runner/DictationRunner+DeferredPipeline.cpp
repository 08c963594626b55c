// The deferred activation of the recognition pipeline: once the two leases arrive, install them,
// replay the spool into voice-activity detection from its first block, start streaming
// recognition on the speech chunks, and hand the results to the owner. Every step is guarded by
// the activation's generation and the identity of the session's spool, so an activation that a
// stop, cancel or newer activation overtook gives its work back instead of installing it.

#include "DictationCore/Runner/DictationRunner.h"

#include "DictationCore/Capture/DictationCapturedAudioSpool.h"
#include "DictationCore/Speech/CumulativeTranscriptStabilizer.h"
#include "DictationCore/Speech/VoiceChunkChannel.h"
#include "Platform/Async/Cancellation.h"

namespace orvek {

using platform::Awaitable;
using platform::Task;
using Outcome = DictationRunner::PipelineActivationOutcome;

namespace {

// An activation that was overtaken ends with this outcome, which carries no message because
// nothing is recorded as a failure.
Outcome cancelledOutcome()
{
    return Outcome { Outcome::Kind::cancelled, {} };
}

// Awaitable form of a plain getter, like the two below, for use with platform::enter(), so that
// the value is read on the strand of the object that owns it.
Awaitable<std::size_t> spoolRecordCount(DictationCapturedAudioSpool& spool)
{
    co_return spool.recordCount();
}

Awaitable<std::uint64_t> spoolAcceptedBytes(DictationCapturedAudioSpool& spool)
{
    co_return spool.acceptedBytes();
}

Awaitable<std::shared_ptr<VoiceChunkChannel>> outputChannelOf(VADService& service)
{
    co_return service.outputChannel();
}

} // namespace

// True while the activation may still change the runner. Other calls can run on the runner's
// strand during a co_await, so activateDeferredPipeline() asks again after its waits. The spool is
// compared by identity: an equal generation with another session's spool does not pass.
bool DictationRunner::deferredPipelineIsCurrent(
    const std::shared_ptr<DictationCapturedAudioSpool>& spool, std::uint64_t generation) const
{
    return !m_discardDeferredPipeline && !platform::isTaskCancelled() && m_pipelineActivationGeneration == generation
        && m_capturedAudioSpool == spool;
}

void DictationRunner::clearInstallationGeneration(std::uint64_t generation)
{
    // An overtaken activation leaves the mark of a newer one in place.
    if (m_pipelineInstallationGeneration == generation)
        m_pipelineInstallationGeneration.reset();
}

// Runs the activation in order: wait for the services, install the leases, attach the spool
// replay, bind voice-activity detection, start recognition, then report ready. Each stage that
// throws leaves its result empty and its text in failure, and the check after the stage turns that
// into a failed or a cancelled outcome.
Awaitable<Outcome> DictationRunner::activateDeferredPipeline(
    std::shared_ptr<DictationCapturedAudioSpool> spool, Task<PreparedPipelineServices> preparationTask, std::uint64_t generation)
{
    assertIsolated();
    emitAudioDiagnostic("info", "deferred_pipeline_prepare_started");
    std::optional<PreparedPipelineServices> services;
    std::string failure;
    try {
        services.emplace(co_await preparationTask.value());
    } catch (const std::exception& error) {
        failure = error.what();
    }
    // A newer activation may have stored its own task here by now, and that one must stay.
    if (m_pipelineActivationGeneration == generation)
        m_pipelinePreparationTask.reset();
    // An error from an overtaken preparation is only logged, so it cannot mark the current session
    // as failed.
    if (!services) {
        if (deferredPipelineIsCurrent(spool, generation))
            co_return recordDeferredPipelineFailure("model_prepare", failure);
        emitAudioDiagnostic("info", "deferred_pipeline_prepare_cancelled", { { "error", failure } });
        co_return cancelledOutcome();
    }
    if (!deferredPipelineIsCurrent(spool, generation)) {
        // The leases are not installed yet, so this coroutine still has to give them back itself.
        co_await releasePreparedPipelineServices(m_environment.vadCache, m_environment.asrCache, *services);
        emitAudioDiagnostic("info", "deferred_pipeline_install_cancelled");
        co_return cancelledOutcome();
    }

    // From here the leases belong to the runner; the teardown returns them.
    m_pipelineInstallationGeneration = generation;
    m_vadLease = services->vadLease;
    m_asrLease = services->asrLease;
    // Does not release the leases: they were installed on the runner just above, and returning
    // them here as well would return them twice.
    auto giveUp = [this, generation] {
        clearInstallationGeneration(generation);
        return cancelledOutcome();
    };
    // A step that failed: recorded while the activation is current, else given up.
    auto stepFailed = [this, generation, &spool, &failure, &giveUp](const std::string& stage) {
        if (!deferredPipelineIsCurrent(spool, generation))
            return giveUp();
        auto outcome = recordDeferredPipelineFailure(stage, failure);
        clearInstallationGeneration(generation);
        return outcome;
    };

    std::shared_ptr<platform::AsyncStream<CapturedAudioSamples>> replay;
    try {
        replay = std::make_shared<platform::AsyncStream<CapturedAudioSamples>>(
            co_await platform::enter(spool, [](DictationCapturedAudioSpool& s) { return s.replayStream(); }));
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (!replay)
        co_return stepFailed("spool_replay_attach");
    if (!deferredPipelineIsCurrent(spool, generation))
        co_return giveUp();

    std::shared_ptr<platform::AsyncStream<VADAudioChunk>> chunks;
    try {
        // The two settings are copied here on the runner's strand, because the callable runs on
        // the service's strand and must not read the runner's members.
        auto bind = [replay, suppression = m_initialAudioSuppressionMs, coalesce = m_lowLatencyFirstResult](VADService& s) {
            return s.filteredStream(std::move(*replay), suppression, coalesce);
        };
        auto streams = co_await platform::enter(services->vadLease.service, bind);
        chunks = std::make_shared<platform::AsyncStream<VADAudioChunk>>(std::move(streams.audioChunks));
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (!chunks)
        co_return stepFailed("vad_stream_bind");
    if (!deferredPipelineIsCurrent(spool, generation))
        co_return giveUp();
    // Started only after the check above, so an overtaken activation starts no observer.
    startVADEventObserver();

    std::shared_ptr<platform::AsyncStream<TranscriptionResult>> results;
    try {
        ASRStreamingOptions options;
        options.latency = m_lowLatencyFirstResult ? ASRStreamingOptions::Latency::fastFirstResult
                                                  : ASRStreamingOptions::Latency::standard;
        auto start = [chunks, options](ASRService& s) { return s.startStreaming(std::move(*chunks), options); };
        results = std::make_shared<platform::AsyncStream<TranscriptionResult>>(
            co_await platform::enter(services->asrLease.service, start));
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (!results)
        co_return stepFailed("asr_stream_bind");
    if (!deferredPipelineIsCurrent(spool, generation))
        co_return giveUp();

    std::weak_ptr<DictationRunner> weak = weak_from_this();
    // The consumer runs from here on, so results may reach the owner before the pipeline is marked
    // ready below. It holds the runner weakly and gets copies of the two callbacks it calls
    // directly.
    m_transcriptionTask = Task<void>::detached(
        [weak, results, timed = m_onTimedTranscription, fatal = m_onFatalAudioFailure]() -> Awaitable<void> {
            co_await consumeTranscriptionResults(weak, results, timed, fatal);
        });

    // The counts are read in two hops while the pump may still be appending, so a block spooled in
    // between can show up in the bytes but not in the records. Each hop is a wait and needs its
    // own check.
    auto queuedSamples = co_await platform::enter(spool, [](DictationCapturedAudioSpool& s) { return spoolRecordCount(s); });
    if (!deferredPipelineIsCurrent(spool, generation))
        co_return giveUp();
    auto queuedBytes = co_await platform::enter(spool, [](DictationCapturedAudioSpool& s) { return spoolAcceptedBytes(s); });
    if (!deferredPipelineIsCurrent(spool, generation))
        co_return giveUp();

    // A requested stop alone does not prevent this: the currency check ignores m_isStopping, and
    // the diagnostic below reports the stop instead.
    m_processingReady = true;
    emitAudioDiagnostic("info", "deferred_pipeline_ready",
        { { "queuedSampleCount", std::to_string(queuedSamples) }, { "queuedByteCount", std::to_string(queuedBytes) },
            { "stopAlreadyRequested", m_isStopping ? "true" : "false" } });
    clearInstallationGeneration(generation);
    co_return Outcome { Outcome::Kind::ready, {} };
}

// Stores the failure text, for example "Dictation processing failed at vad_stream_bind: timeout"
// for stage "vad_stream_bind" and message "timeout". Only a running session that is not stopping
// is also torn down; otherwise the stored text and the returned outcome are the whole effect.
// While the pipeline is being discarded nothing is stored.
Outcome DictationRunner::recordDeferredPipelineFailure(const std::string& stage, const std::string& message)
{
    assertIsolated();
    if (m_discardDeferredPipeline)
        return cancelledOutcome();
    auto text = "Dictation processing failed at " + stage + ": " + message;
    m_processingReady = false;
    m_pipelineActivationError = text;
    emitAudioDiagnostic("fault", "deferred_pipeline_failed",
        { { "stage", stage }, { "error", message }, { "stopAlreadyRequested", m_isStopping ? "true" : "false" } });
    if (m_isRunning && !m_isStopping) {
        // In a task of its own: the activation never waits for the teardown that cancels it.
        std::weak_ptr<DictationRunner> weak = weak_from_this();
        Task<void>::detached([weak, text]() -> Awaitable<void> {
            auto fail = [text](DictationRunner& r) { return r.failDeferredPipelineWhileRecording(text); };
            co_await withRunner<void>(weak, fail);
        });
    }
    return Outcome { Outcome::Kind::failed, text };
}

Awaitable<void> DictationRunner::failDeferredPipelineWhileRecording(std::string message)
{
    assertIsolated();
    // Checked again because this runs in a task of its own, and a stop may have begun since the
    // failure was recorded.
    if (!m_isRunning || m_isStopping || m_discardDeferredPipeline)
        co_return;
    m_fatalAudioFailureOccurred = true;
    m_captureStopResult = false;
    // Cleared before the first wait, so if the capture pump and the activation both fail, the
    // second call returns at the check above.
    m_isRunning = false;
    // The latch picks a single owner of the teardown; whoever gets false leaves the rest to that
    // owner.
    bool owner = co_await platform::enter(m_fatalTeardownLatch, [](DictationFatalTeardownLatch& l) { return l.begin(); });
    if (!owner)
        co_return;
    m_isStopping = true;
    co_await tearDownPipeline(true);
    // The owner hears of the failure after the teardown, while m_isStopping is still set; the
    // latch is finished last.
    if (m_onFatalAudioFailure)
        m_onFatalAudioFailure(message);
    m_isStopping = false;
    co_await platform::enter(m_fatalTeardownLatch, [](DictationFatalTeardownLatch& l) { return l.finish(); });
}

Awaitable<void> DictationRunner::consumeTranscriptionResults(std::weak_ptr<DictationRunner> weak,
    std::shared_ptr<platform::AsyncStream<TranscriptionResult>> results, OnTimedTranscription onTimedTranscription,
    OnFatalAudioFailure onFatalAudioFailure)
{
    // One stabilizer serves the whole stream, since each result is stabilized against what came
    // before it.
    CumulativeTranscriptStabilizer stabilizer;
    stabilizer.revisableWordCount = 12;
    stabilizer.minimumAnchorWordCount = 3;
    for (;;) {
        auto result = co_await results->next();
        if (!result)
            co_return;
        if (weak.expired() || platform::isTaskCancelled())
            co_return;
        // A result that carries a failure ends the loop, and its text is neither stabilized nor
        // delivered.
        if (result->failure) {
            // Not recorded as a pipeline failure: the recogniser's input ends and the owner hears
            // of it.
            co_await withRunner<void>(weak, [](DictationRunner& r) { return r.finishVoiceActivityOutputChannel(); });
            if (onFatalAudioFailure)
                onFatalAudioFailure(*result->failure);
            co_return;
        }
        auto stable = stabilizer.stabilize(result->text, result->hasRejectedSpeech);
        // Called on this task before the hop to the runner, so it does not pass the discard check
        // in deliverTranscription().
        if (onTimedTranscription)
            onTimedTranscription(stable, result->segments);
        auto deliver = [stable, delivered = *result](DictationRunner& r) { return r.deliverTranscription(stable, delivered); };
        // Waiting for each delivery before reading the next result keeps the results in order on
        // the runner.
        co_await withRunner<void>(weak, deliver);
    }
}

Awaitable<void> DictationRunner::deliverTranscription(std::string stable, TranscriptionResult result)
{
    assertIsolated();
    // A result may already have been on its way when the discard began; it must not replace the
    // latest text.
    if (m_discardDeferredPipeline)
        co_return;
    m_latestText = stable;
    if (m_onTranscription)
        m_onTranscription(stable, result.text, result.rawProviderText, result.isFinal, result.confidence,
            result.vadDurationMs, result.asrDurationMs, result.pipelineDurationMs);
}

Awaitable<void> DictationRunner::finishVoiceActivityOutputChannel()
{
    assertIsolated();
    // The copy keeps the lease usable across the two hops even if a teardown clears the member
    // meanwhile.
    auto lease = m_vadLease;
    if (!lease)
        co_return;
    auto channel = co_await platform::enter(lease->service, [](VADService& s) { return outputChannelOf(s); });
    if (channel)
        co_await platform::enter(channel, [](VoiceChunkChannel& c) { return c.finish(); });
}

// Waits for a preparation that no activation will use and returns its leases to the caches.
// Everything it needs is passed in and copied into the detached task, so the runner may be gone
// before the preparation ends.
void DictationRunner::scheduleAbandonedPipelinePreparationCleanup(Task<PreparedPipelineServices> preparationTask,
    std::optional<std::string> traceID, std::shared_ptr<DictationVADServiceCache> vadCache,
    std::shared_ptr<DictationASRServiceCache> asrCache, DiagnosticsHook diagnostics)
{
    Task<void>::detached([preparationTask, traceID, vadCache, asrCache, diagnostics]() -> Awaitable<void> {
        std::optional<PreparedPipelineServices> services;
        std::string failure;
        try {
            services.emplace(co_await preparationTask.value());
        } catch (const std::exception& error) {
            failure = error.what();
        }
        std::string event = "pipeline_preparation_abandoned_cleanup_finished";
        AudioDiagnosticFields fields;
        // A preparation that threw delivered no services, so there is nothing to release and only
        // its error text is reported.
        if (services) {
            co_await releasePreparedPipelineServices(vadCache, asrCache, *services);
            event = "pipeline_preparation_abandoned_leases_released";
        } else {
            fields["result"] = failure;
        }
        if (diagnostics)
            diagnostics("info", event, std::nullopt, fields);
        ActionSkillAudioDiagnostics::emit("info", event, traceID, std::nullopt, fields);
    });
}

} // namespace orvek
