/*
 * Recognises live speech by transcribing a growing audio window repeatedly, streaming partial
 * results and at most one final result. prepare() takes the state from Idle through Loading to
 * Ready, startStreaming() to Streaming, stopStreaming() back to Ready and teardown() to Idle. A
 * pass runs processGrowingAccumulator() as a detached task on a Pass, a set of copies, so it does
 * not touch the service's members, and its Window belongs to it alone. Chunks enter the window,
 * runInference() turns the window into text, commit() moves settled text out of it, and
 * flushRemaining() ends the pass.
 */
#include "DictationCore/Speech/ParakeetService.h"

#include "DictationCore/Speech/ASRServiceError.h"
#include "DictationCore/Speech/CumulativeTranscriptStabilizer.h"
#include "DictationCore/Speech/VoiceSampleTimeline.h"
#include "Platform/Async/Cancellation.h"
#include "Platform/Async/Enter.h"
#include "Platform/Text/Text.h"
#include "SupportCore/OrvekApplicationSupport.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

namespace orvek {

namespace {

using platform::Awaitable;
using platform::ClockKind;

const char* const loadFailurePrefix = "Parakeet model load failed: ";

double milliseconds(std::chrono::nanoseconds duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

// Everything a pass reads besides its own window.
struct Pass {
    platform::AsyncStream<VADAudioChunk> chunks;
    std::shared_ptr<platform::TransducerManager> manager;
    ParakeetServiceConfig config;
    platform::AsyncStream<TranscriptionResult>::Continuation continuation;
    OrvekDiagnosticLogger logger;
    std::shared_ptr<const platform::Clock> clock;
};

// The window state of one pass.
struct Window {
    std::vector<float> samples;
    // Where the window's samples lie on the capture timeline, so that token times (seconds from the
    // window's first sample) become capture times, the clock of the blocks and of the audio file.
    // Chunks without capture times leave the times in the window.
    VoiceSampleTimeline timeline;
    bool hasCaptureTimes = false;
    // Text whose audio has left the window; results put it before the window's own text.
    std::string committedText;
    // Window length at the last attempt, whether or not it gave text; the next attempt is due
    // stepSizeSamples after it.
    std::int64_t samplesAtLastInference = 0;
    // The window length when lastResult was recognised: what a commit of its text covers.
    std::int64_t samplesOfLastResult = 0;
    double vadDurationMs = 0;
    std::optional<std::chrono::nanoseconds> firstCaptureInstant;
    // Holds the window's text alone, without committedText, because commit() joins the two itself.
    std::optional<TranscriptionResult> lastResult;

    [[nodiscard]] std::int64_t length() const { return static_cast<std::int64_t>(samples.size()); }

    void append(const VADAudioChunk& chunk)
    {
        samples.insert(samples.end(), chunk.samples.begin(), chunk.samples.end());
        timeline.append(static_cast<std::int64_t>(chunk.samples.size()), chunk.sourceStartTime);
        hasCaptureTimes = hasCaptureTimes || chunk.sourceStartTime.has_value();
    }

    void placeOnCaptureTimeline(TranscriptionResult& result) const
    {
        if (hasCaptureTimes)
            timeline.placeOnCaptureTimeline(result.segments);
    }

    // Commits the latest window text and drops the audio it was recognised from.
    void commit()
    {
        if (lastResult && !lastResult->text.empty())
            committedText = joinAccumulatorTranscriptParts(committedText, lastResult->text);
        // With the default sizes and chunks of 16000 samples, attempts come at 32000, 64000 and so
        // on up to 160000, and the chunk that makes 176000 commits: 160000 samples go and 16000
        // stay. Had the attempt at 160000 failed, the last text would cover 128000, so 48000 would
        // stay and be transcribed again.
        const auto covered = lastResult ? samplesOfLastResult : samplesAtLastInference;
        const auto dropped = std::min(length(), covered);
        if (dropped > 0) {
            samples = std::vector<float>(samples.begin() + dropped, samples.end());
            // The timeline must lose the same number of samples, or later token times would map to
            // the wrong capture times.
            timeline.dropFirst(dropped);
        }
        lastResult.reset();
        samplesAtLastInference = 0;
        samplesOfLastResult = 0;
        vadDurationMs = 0;
    }

    [[nodiscard]] std::optional<double> pipelineDurationMs(const platform::Clock& clock) const
    {
        if (!firstCaptureInstant)
            return std::nullopt;
        return milliseconds(clock.now(ClockKind::continuous) - *firstCaptureInstant);
    }
};

// One transcription of `samples`: the window result, or nothing for empty text or a failure of
// the engine (logged).
Awaitable<std::optional<TranscriptionResult>> runInference(
    std::shared_ptr<Pass> pass, std::vector<float> samples, bool isFinal)
{
    platform::TransducerResult recognised;
    try {
        // The samples are the caller's copy, so the window keeps its audio for the next, longer
        // attempt.
        recognised = co_await pass->manager->transcribe(std::move(samples), platform::TransducerAudioSource::microphone);
    } catch (const std::exception& error) {
        pass->logger.error({ "[ParakeetASR] transcribe failed: ", [&] { return error.what(); } });
        co_return std::nullopt;
    }
    auto text = platform::trimmingWhitespaceAndNewlines(recognised.text);
    if (text.empty())
        co_return std::nullopt;
    TranscriptionResult result;
    result.text = std::move(text);
    result.isFinal = isFinal;
    result.confidence = recognised.confidence;
    if (recognised.tokenTimings) {
        for (const auto& token : *recognised.tokenTimings)
            result.segments.push_back({ token.token, token.startTime, token.endTime, token.confidence });
    }
    result.timestamp = pass->clock->date();
    co_return result;
}

// The final result with the committed text alone, when there is any.
void yieldCommittedOnly(Pass& pass, const Window& window)
{
    // Reached when the end of a pass brings no new text: earlier commits still get their final
    // result, and a pass that committed nothing yields none here.
    if (window.committedText.empty())
        return;
    TranscriptionResult result;
    result.text = window.committedText;
    result.isFinal = true;
    result.confidence = 1.0f;
    result.timestamp = pass.clock->date();
    result.vadDurationMs = window.vadDurationMs;
    result.asrDurationMs = 0;
    result.pipelineDurationMs = window.pipelineDurationMs(*pass.clock);
    pass.continuation.yield(std::move(result));
}

Awaitable<void> flushRemaining(std::shared_ptr<Pass> pass, Window& window)
{
    if (window.samples.empty()) {
        yieldCommittedOnly(*pass, window);
        co_return;
    }
    // A remainder of 5000 samples gets 11000 zeros to reach the default 16000. They go at the end,
    // so the speech keeps its position in the window.
    if (window.length() < pass->config.minSamplesForInference)
        window.samples.resize(static_cast<std::size_t>(pass->config.minSamplesForInference), 0.0f);
    const auto started = pass->clock->now(ClockKind::uptime);
    auto result = co_await runInference(pass, window.samples, true);
    if (result)
        window.placeOnCaptureTimeline(*result);
    if (!result) {
        yieldCommittedOnly(*pass, window);
        co_return;
    }
    // The whole window was transcribed again, so this text replaces that of the last partial
    // result; only committedText is put before it.
    result->text = joinAccumulatorTranscriptParts(window.committedText, result->text);
    result->timestamp = pass->clock->date();
    result->vadDurationMs = window.vadDurationMs;
    result->asrDurationMs = milliseconds(pass->clock->now(ClockKind::uptime) - started);
    result->pipelineDurationMs = window.pipelineDurationMs(*pass->clock);
    pass->continuation.yield(std::move(*result));
}

Awaitable<void> processGrowingAccumulator(std::shared_ptr<Pass> pass)
{
    const auto& config = pass->config;
    Window window;
    while (true) {
        auto chunk = co_await pass->chunks.next();
        // A cancelled pass leaves the loop as an ended stream does and still goes through
        // flushRemaining().
        if (!chunk || platform::isTaskCancelled())
            break;
        if (!window.firstCaptureInstant)
            window.firstCaptureInstant = chunk->captureInstant;
        window.append(*chunk);
        // Tested before the step check, so that the next attempt is decided on the shortened
        // window. A window of exactly maxAccumulatorSamples is not committed yet.
        if (window.length() > config.maxAccumulatorSamples)
            window.commit();
        else
            window.vadDurationMs += chunk->vadDurationMs;

        // The step is counted from zero in a new window, so with the default sizes the first
        // attempt comes at 32000 samples; the minimum decides only when the step is configured
        // below it.
        if (window.length() - window.samplesAtLastInference < config.stepSizeSamples
            || window.length() < config.minSamplesForInference)
            continue;
        if (platform::isTaskCancelled())
            break;
        const auto started = pass->clock->now(ClockKind::uptime);
        auto result = co_await runInference(pass, window.samples, false);
        if (result) {
            window.placeOnCaptureTimeline(*result);
            // Stored before the committed text is joined in below; stored later, commit() would
            // add that text a second time.
            window.lastResult = result;
            window.samplesOfLastResult = window.length();
            result->text = joinAccumulatorTranscriptParts(window.committedText, result->text);
            result->timestamp = pass->clock->date();
            result->vadDurationMs = window.vadDurationMs;
            result->asrDurationMs = milliseconds(pass->clock->now(ClockKind::uptime) - started);
            result->pipelineDurationMs = window.pipelineDurationMs(*pass->clock);
            pass->continuation.yield(std::move(*result));
        }
        // Moves on after a failed attempt too, so the engine is tried again after another step and
        // not on the very next chunk.
        window.samplesAtLastInference = window.length();
    }
    co_await flushRemaining(pass, window);
}

} // namespace

ParakeetService::ParakeetService(ParakeetServiceConfig config, std::shared_ptr<platform::TransducerEngine> engine,
    std::shared_ptr<SharedParakeetModelCache> modelCache, std::shared_ptr<const platform::Clock> clock)
    : m_config(config)
    , m_logger("ai.orvek.diagnostics", "ParakeetASR")
    , m_engine(std::move(engine))
    , m_modelCache(modelCache ? std::move(modelCache) : SharedParakeetModelCache::shared())
    , m_clock(std::move(clock))
{
}

ParakeetService::~ParakeetService()
{
    // The model lease stays with the shared model cache on this path; only teardown() returns it.
    if (auto* ready = std::get_if<Ready>(&m_state)) {
        // A destructor cannot await, so the cleanup runs in a detached task that holds the manager
        // itself and not this object.
        auto manager = ready->manager;
        platform::Task<void>::detached([manager]() -> Awaitable<void> { co_await manager->cleanup(); });
    } else if (auto* streaming = std::get_if<Streaming>(&m_state)) {
        streaming->task.cancel();
        auto task = streaming->task;
        auto manager = streaming->manager;
        platform::Task<void>::detached([task, manager]() -> Awaitable<void> {
            // The pass may still be using the manager after cancel(), so the cleanup waits for its
            // end.
            co_await task.value();
            co_await manager->cleanup();
        });
    }
}

Awaitable<bool> ParakeetService::isReady()
{
    assertIsolated();
    // Streaming counts as ready here, although startStreaming() accepts only Ready.
    co_return std::holds_alternative<Ready>(m_state) || std::holds_alternative<Streaming>(m_state);
}

Awaitable<void> ParakeetService::prepare()
{
    assertIsolated();
    // A call in any state but Idle returns at once. During Loading that is before the other call
    // has finished, so a plain return does not mean ready.
    if (!std::holds_alternative<Idle>(m_state))
        co_return;
    // Set before the first suspension, so that an overlapping call cannot load a second time. A
    // failure below must put Idle back, or later calls would return without preparing.
    m_state = Loading {};

    const auto folder = OrvekApplicationSupport::modelsURL() / modelFolderName;
    std::error_code existsError;
    if (!std::filesystem::exists(folder, existsError)) {
        m_state = Idle {};
        throw ASRServiceError::modelUnavailable("Parakeet model directory not found at: " + folder.string());
    }

    std::optional<SharedParakeetModelLease> lease;
    std::string failure;
    try {
        auto acquire = [folder, version = m_config.modelVersion](SharedParakeetModelCache& cache) {
            return cache.acquire(folder, version);
        };
        lease = co_await platform::enter(m_modelCache, acquire);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (!lease) {
        m_state = Idle {};
        throw ASRServiceError::modelLoadFailed(loadFailurePrefix + failure);
    }

    auto engine = m_engine ? m_engine : platform::processTransducerEngine();
    std::shared_ptr<platform::TransducerManager> manager;
    try {
        if (!engine)
            throw platform::TransducerEngineError(platform::TransducerEngineError::Kind::modelLoadFailed,
                "No on-device speech recognition engine is installed.");
        manager = engine->makeManager();
        co_await manager->initialize(lease->models);
    } catch (const std::exception& error) {
        failure = error.what();
        // initialize() can fail after makeManager() succeeded, so the pointer is cleared: a null
        // manager is the sign of failure below.
        manager.reset();
    }
    if (!manager) {
        auto release = [returned = *lease](SharedParakeetModelCache& cache) { return cache.release(returned); };
        co_await platform::enter(m_modelCache, release);
        m_state = Idle {};
        throw ASRServiceError::modelLoadFailed(loadFailurePrefix + failure);
    }
    m_modelLease = std::move(lease);
    m_state = Ready { std::move(manager) };
}

Awaitable<platform::AsyncStream<TranscriptionResult>> ParakeetService::startStreaming(
    platform::AsyncStream<VADAudioChunk> audioChunks, ASRStreamingOptions)
{
    assertIsolated();
    auto* ready = std::get_if<Ready>(&m_state);
    if (!ready)
        throw ASRServiceError::notReady();
    auto [results, continuation] = platform::AsyncStream<TranscriptionResult>::makeStream(
        platform::AsyncStreamBuffering::unbounded());

    auto pass = std::make_shared<Pass>(Pass { std::move(audioChunks), ready->manager, m_config, continuation, m_logger, m_clock });
    auto task = platform::Task<void>::detached([pass]() -> Awaitable<void> {
        co_await processGrowingAccumulator(pass);
        // Comes after the final flush, so the reader gets the last result before the stream ends.
        pass->continuation.finish();
    });
    // No co_await comes between the state check and this line, so ready still points into m_state;
    // the manager is copied into the new state before the old one is replaced.
    m_state = Streaming { ready->manager, task, continuation };
    co_return std::move(results);
}

Awaitable<void> ParakeetService::stopStreaming()
{
    assertIsolated();
    auto* streaming = std::get_if<Streaming>(&m_state);
    if (!streaming)
        co_return;
    // Copied because the state may be replaced during the wait, which would leave the pointer
    // dangling. The pass runs until its chunk stream ends, so the caller must end that stream or
    // this wait goes on.
    auto task = streaming->task;
    auto manager = streaming->manager;
    co_await task.value();
    // Another call may have ended this pass meanwhile; only the pass awaited here is ended.
    streaming = std::get_if<Streaming>(&m_state);
    if (!streaming || !streaming->task.isFinished())
        co_return;
    m_state = Ready { manager };
}

Awaitable<void> ParakeetService::teardown()
{
    assertIsolated();
    // The order matters: the pass must be over before its manager is cleaned up, and the models go
    // back only after that. On an idle service the steps find neither manager nor lease and change
    // nothing.
    co_await stopStreaming();
    if (auto* ready = std::get_if<Ready>(&m_state)) {
        auto manager = ready->manager;
        co_await manager->cleanup();
    }
    if (m_modelLease) {
        auto lease = std::move(*m_modelLease);
        // Cleared before the suspension, so an overlapping teardown() finds no lease and cannot
        // return it twice.
        m_modelLease.reset();
        auto release = [lease](SharedParakeetModelCache& cache) { return cache.release(lease); };
        co_await platform::enter(m_modelCache, release);
    }
    m_state = Idle {};
}

} // namespace orvek
