/*
 * Moves captured blocks through level reporting, resampling and initial suppression into a chunk
 * channel, either directly or by way of a frame buffer and the detector. One detached task per run
 * does this work and hands chunks over on the channel's actor, so in hand-over mode a slow reader
 * holds the run back. The service keeps the state that decides which calls are accepted and
 * switches it between ready and streaming around a run. The detector is reused from run to run,
 * while resampler, stream state, pre-roll and tail count start afresh.
 */
#include "DictationCore/Speech/VADService.h"

#include "DictationCore/Speech/CapturedAudioSamplesPCMBuffer.h"
#include "DictationCore/Speech/StreamingAudioResampler.h"
#include "DictationCore/Speech/VADFrameBuffer.h"
#include "DictationCore/Speech/VADRunDiagnostics.h"
#include "DictationCore/Speech/VADServiceError.h"
#include "Platform/Async/Cancellation.h"
#include "Platform/Async/Enter.h"
#include "SupportCore/OrvekApplicationSupport.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <filesystem>
#include <system_error>
#include <utility>

namespace orvek {

namespace {

using platform::Awaitable;

constexpr std::int64_t frameSize = platform::VoiceActivityDetector::frameSize;
constexpr std::size_t rmsBufferLimit = 8;

// Everything one run owns besides its local variables.
struct Run {
    platform::AsyncStream<CapturedAudioSamples> samples;
    std::shared_ptr<platform::VoiceActivityDetector> detector; // null: pass-through
    VADServiceConfig config;
    std::shared_ptr<VoiceChunkChannel> channel;
    // Set by filteredStream() before the task starts; the run dereferences it without a check.
    std::optional<platform::AsyncStream<float>::Continuation> rms;
    double initialAudioSuppressionMs = 0;
    // Set only together with a detector, so a pass-through run announces no speech.
    std::optional<platform::AsyncStream<VADEvent>::Continuation> events;
    OrvekDiagnosticLogger logger { "ai.orvek.diagnostics", "VADService" };
    std::shared_ptr<const platform::Clock> clock;
};

// Completes when the channel's yield() does. In hand-over mode that is when the reader has taken
// the chunk or the channel has finished, which paces the run; in coalescing mode the chunk is
// queued or merged without waiting.
Awaitable<void> handOver(std::shared_ptr<VoiceChunkChannel> channel, VADAudioChunk chunk)
{
    auto member = [chunk = std::move(chunk)](VoiceChunkChannel& c) mutable { return c.yield(std::move(chunk)); };
    co_await platform::enter(channel, member);
}

// The block's 16 kHz samples, or nothing (logged) when it cannot be converted.
std::optional<std::vector<float>> resample(
    const CapturedAudioSamples& block, StreamingAudioResampler& converter, const OrvekDiagnosticLogger& logger)
{
    auto buffer = makePCMBuffer(block);
    if (!buffer) {
        logger.error("[VADService] Invalid owned capture frame");
        return std::nullopt;
    }
    try {
        return converter.resampleBuffer(*buffer);
    } catch (const StreamingAudioResampler::ResamplingError& error) {
        logger.error({ "[VADService] Audio conversion failed: ", [&] { return error.what(); } });
        return std::nullopt;
    }
}

// The initial suppression: the first samples of a run that never reach detection.
class Suppression {
public:
    // Rounds up to whole samples, so that no part of the requested time gets through: 0.1 ms at 16
    // kHz is 1.6 samples and drops 2. A negative time counts as 0.
    explicit Suppression(double milliseconds)
        : m_remaining(static_cast<std::int64_t>(std::ceil(std::max(milliseconds, 0.0) * recognitionSampleRate / 1000)))
    {
    }

    // The block's chunk after the suppression, or nothing when nothing is left of it.
    std::optional<VADAudioChunk> chunk(const CapturedAudioSamples& block, std::vector<float> samples)
    {
        // With 2400 samples to suppress (150 ms) and resampled blocks of 1600, the first block
        // vanishes, the second loses 800 samples and starts 0.05 s later, and the third passes
        // whole.
        std::int64_t dropped = 0;
        if (m_remaining >= 1) {
            dropped = std::min<std::int64_t>(static_cast<std::int64_t>(samples.size()), m_remaining);
            samples.erase(samples.begin(), samples.begin() + dropped);
            m_remaining -= dropped;
        }
        if (samples.empty())
            return std::nullopt;
        VADAudioChunk chunk;
        chunk.samples = std::move(samples);
        // The capture instant stays that of the block even when its front was cut off; only the
        // start time moves.
        chunk.captureInstant = block.captureInstant;
        if (block.sourceStartTime)
            chunk.sourceStartTime = *block.sourceStartTime + static_cast<double>(dropped) / recognitionSampleRate;
        return chunk;
    }

private:
    std::int64_t m_remaining;
};

// The next usable chunk of the block stream: levels yielded, unusable blocks skipped. Nothing at
// the end of the stream or when the run's task was cancelled.
Awaitable<std::optional<VADAudioChunk>> nextChunk(
    std::shared_ptr<Run> run, StreamingAudioResampler& resampler, Suppression& suppression, bool& ended)
{
    while (true) {
        // Looked at before each read, so that a cancelled run stops even while the stream still
        // has blocks.
        if (platform::isTaskCancelled()) {
            ended = true;
            co_return std::nullopt;
        }
        auto block = co_await run->samples.next();
        if (!block) {
            ended = true;
            co_return std::nullopt;
        }
        // Sent before conversion and suppression, so that the level reader also hears of blocks
        // that give no chunk.
        run->rms->yield(block->normalizedRMS);
        // A failed conversion has been logged in resample(); a conversion without samples is
        // skipped silently.
        auto samples = resample(*block, resampler, run->logger);
        if (!samples || samples->empty())
            continue;
        if (auto chunk = suppression.chunk(*block, std::move(*samples)))
            co_return chunk;
    }
}

// Hands over each chunk whole and unframed, so chunk sizes follow the capture blocks. nextChunk()
// returns nothing only after it has set `ended`, which means an empty result also closes the loop.
Awaitable<void> processPassthrough(std::shared_ptr<Run> run)
{
    StreamingAudioResampler resampler;
    Suppression suppression(run->initialAudioSuppressionMs);
    bool ended = false;
    while (!ended) {
        auto chunk = co_await nextChunk(run, resampler, suppression, ended);
        if (chunk)
            co_await handOver(run->channel, std::move(*chunk));
    }
}

// The flag is set even without an event continuation, because the closing diagnostics read it as
// well.
void announceSpeech(Run& run, bool& speechSeen)
{
    if (speechSeen)
        return;
    if (run.events)
        run.events->yield(VADEvent::speechDetected);
    speechSeen = true;
}

// Routes each frame by two variables: `speaking` holds from the detector's start event to its end
// event, and `tailRemaining` counts the frames still owed after an end. Either one forwards the
// frame; otherwise it joins the pre-roll. With a tail of 3 and an end event on frame 10, frames
// 10, 11 and 12 are forwarded and frame 13 goes to the pre-roll, unless speech starts again.
Awaitable<void> processWithVAD(std::shared_ptr<Run> run)
{
    const auto& config = run->config;
    // The reference holds across suspensions because this coroutine keeps `run`, which shares
    // ownership of the detector.
    auto& detector = *run->detector;
    StreamingAudioResampler resampler;
    Suppression suppression(run->initialAudioSuppressionMs);
    // Carries the detector's context from frame to frame. Each result replaces it, so frames have
    // to be classified in order, one at a time.
    auto streamState = detector.makeStreamState();
    VADFrameBuffer frames;
    std::deque<VADAudioChunk> preRoll;
    bool speaking = false;
    std::int64_t tailRemaining = 0;
    bool speechSeen = false;
    std::int64_t classifiedFrames = 0;
    std::int64_t forwardedChunks = 0;

    bool ended = false;
    while (!ended) {
        auto chunk = co_await nextChunk(run, resampler, suppression, ended);
        if (!chunk)
            continue;
        frames.append(std::move(*chunk));
        // A chunk can give several frames or none. From an empty buffer, 10000 continuous samples
        // give two frames of 4096, and the other 1808 wait for the next chunk.
        while (auto frame = frames.popFrame(frameSize, false)) {
            // Only a frame cut short at a break in the timeline is short; the detector gets zeros
            // after it, the chunk keeps its own samples.
            auto input = frame->samples;
            input.resize(static_cast<std::size_t>(frameSize), 0.0f);
            auto started = run->clock->now(platform::ClockKind::uptime);
            std::optional<platform::VADStreamEvent> event;
            // When the detector throws, `event` stays empty, the stream state is not replaced and
            // the frame is not counted as classified. `speaking` and `tailRemaining` then route it
            // as they stood.
            try {
                auto result = co_await detector.processStreamingChunk(std::move(input), streamState, config.segmentationConfig);
                streamState = std::move(result.state);
                event = result.event;
                frame->vadDurationMs = std::chrono::duration<double, std::milli>(
                    run->clock->now(platform::ClockKind::uptime) - started).count();
                ++classifiedFrames;
            } catch (const std::exception& error) {
                run->logger.error({ "[VADService] VAD processing failed: ", [&] { return error.what(); } });
            }

            if (event && event->kind == platform::VADStreamEvent::Kind::speechStart) {
                announceSpeech(*run, speechSeen);
                // The early frames go out before the current one, which keeps the channel in
                // capture order.
                for (auto& early : preRoll) {
                    // These frames were timed when they were classified as silence; cleared here,
                    // the detector time of the forwarded audio counts from the start frame on.
                    early.vadDurationMs = 0;
                    co_await handOver(run->channel, std::move(early));
                    ++forwardedChunks;
                }
                // The elements have been moved from; left in place, they would be forwarded again
                // as empty shells at the next start.
                preRoll.clear();
                speaking = true;
                // A start during a running tail cancels what is left of it, since `speaking` now
                // forwards the frames.
                tailRemaining = 0;
            } else if (event && event->kind == platform::VADStreamEvent::Kind::speechEnd) {
                speaking = false;
                tailRemaining = config.tailBufferCount;
            }

            if (speaking || tailRemaining >= 1) {
                co_await handOver(run->channel, std::move(*frame));
                ++forwardedChunks;
                if (!speaking)
                    --tailRemaining;
            } else {
                preRoll.push_back(std::move(*frame));
                // With a limit of 4, a fifth waiting frame pushes out the oldest. The clamp
                // matters for a negative limit: without it the loop would call pop_front() on an
                // empty deque.
                while (static_cast<std::int64_t>(preRoll.size()) > std::max<std::int64_t>(config.preRollBufferCount, 0))
                    preRoll.pop_front();
            }
        }
    }

    // Flushing takes the samples that were too few for a full frame. A cancelled run gives them
    // up.
    auto rest = platform::isTaskCancelled() ? std::nullopt : frames.popFrame(frameSize, true);
    // Inside speech or its tail the remainder needs no classification and goes out at its real
    // length, without padding.
    if (rest && (speaking || tailRemaining >= 1)) {
        co_await handOver(run->channel, std::move(*rest));
        ++forwardedChunks;
    } else if (rest) {
        // Did the recording end in speech the detector has not confirmed yet?
        auto unclassified = static_cast<std::int64_t>(rest->samples.size());
        // The padded copy is for the detector alone; `rest` keeps the real samples for the reader.
        // A remainder of 1000 samples gets 3096 zeros.
        auto trailing = makeTrailingVADClassificationFrame({ rest->samples }, frameSize);
        std::optional<float> probability;
        bool evaluated = false;
        if (!trailing) {
            ActionSkillAudioDiagnostics::emit("info", "vad_final_partial_frame", std::nullopt, std::nullopt,
                vadFinalPartialFrameFields(unclassified, 0, std::nullopt));
        } else {
            try {
                // Checked on both sides of the detector call, so that a result arriving after a
                // cancellation is not used. `evaluated` then stays false, and neither recovery nor
                // the partial-frame event follows.
                platform::checkCancellation();
                // Only the probability of this result is used; its event and state are dropped, as
                // no frame comes after it.
                auto result = co_await detector.processStreamingChunk(trailing->samples, streamState, config.segmentationConfig);
                platform::checkCancellation();
                probability = result.probability;
                evaluated = true;
            } catch (const platform::CancellationError&) {
            } catch (const std::exception& error) {
                ActionSkillAudioDiagnostics::emit("error", "vad_final_partial_frame_failed", std::nullopt, std::nullopt,
                    { { "error", error.what() } });
            }
        }
        if (evaluated) {
            const float threshold = platform::VoiceActivityDetector::onsetThreshold(config.vadConfig, config.segmentationConfig);
            std::int64_t recovered = 0;
            // A probability that is NaN or infinite counts as no speech.
            if (std::isfinite(*probability) && *probability >= threshold) {
                // Pre-roll first, then the remainder, to keep capture order. With 4 waiting frames
                // `recovered` ends at 5.
                std::vector<VADAudioChunk> candidates(preRoll.begin(), preRoll.end());
                candidates.push_back(std::move(*rest));
                for (auto& candidate : candidates) {
                    co_await handOver(run->channel, std::move(candidate));
                    ++forwardedChunks;
                    ++recovered;
                }
                // Has no effect when an earlier utterance of this run was already announced.
                announceSpeech(*run, speechSeen);
            }
            // Reported below the threshold too, with 0 recovered chunks.
            ActionSkillAudioDiagnostics::emit("info", "vad_final_partial_frame", std::nullopt, std::nullopt,
                vadFinalPartialFrameFields(unclassified, recovered, probability));
        }
    }
    // Also reached after a cancellation. `classifiedFrames` covers the frames of the loop above,
    // not the padded last one.
    ActionSkillAudioDiagnostics::emit("info", "vad_filtering_complete", std::nullopt, std::nullopt,
        vadFilteringCompleteFields(classifiedFrames, forwardedChunks, speechSeen));
}

} // namespace

VADService::VADService(VADServiceConfig config, std::shared_ptr<platform::VoiceActivityDetectorEngine> engine,
    std::shared_ptr<const platform::Clock> clock)
    : m_config(std::move(config))
    , m_logger("ai.orvek.diagnostics", "VADService")
    , m_engine(std::move(engine))
    , m_clock(std::move(clock))
{
}

// A failed load leaves the state idle but the new event stream in place; the next prepare()
// replaces both of its ends.
platform::Awaitable<void> VADService::prepare()
{
    assertIsolated();
    if (!std::holds_alternative<Idle>(m_state))
        co_return;
    auto [stream, continuation] = platform::AsyncStream<VADEvent>::makeStream();
    m_eventStream = std::move(stream);
    m_eventContinuation = continuation;
    if (!m_config.vadEnabled) {
        m_state = ReadyPassthrough {};
        co_return;
    }
    // The load is synchronous: the whole preparation is one turn of the actor.
    auto path = OrvekApplicationSupport::modelsURL() / modelFolderName;
    // With an error code argument, a path that cannot be examined counts as missing instead of
    // throwing a filesystem error.
    std::error_code error;
    if (!std::filesystem::exists(path, error))
        throw VADServiceError::modelUnavailable("Silero VAD model not found at: " + path.string());
    auto engine = m_engine ? m_engine : platform::processVoiceActivityDetectorEngine();
    if (!engine)
        throw VADServiceError::modelLoadFailed("Failed to load Silero VAD: No on-device voice activity engine is installed.");
    std::shared_ptr<platform::VoiceActivityModel> model;
    try {
        model = engine->loadModel(path, m_config.vadConfig.computeUnits);
    } catch (const std::exception& loadError) {
        throw VADServiceError::modelLoadFailed(std::string("Failed to load Silero VAD: ") + loadError.what());
    }
    m_state = Ready { engine->makeDetector(m_config.vadConfig, std::move(model)) };
}

// Streaming counts as not ready, which is how a second run is refused until stopStreaming() has
// restored the state.
bool VADService::isReady() const
{
    assertIsolated();
    return std::holds_alternative<Ready>(m_state) || std::holds_alternative<ReadyPassthrough>(m_state);
}

// Packs all that the task needs into a Run, starts the task and enters streaming. Nothing suspends
// between the ready check and the state change, so two calls cannot both start a run.
platform::Awaitable<VADService::FilteredStreams> VADService::filteredStream(
    platform::AsyncStream<CapturedAudioSamples> samples, double initialAudioSuppressionMs, bool coalescePendingAudio)
{
    assertIsolated();
    // Checked before anything is replaced: a refused call leaves the current run's channel in
    // place, so finishing the service's channel still stops the flow of that run.
    if (!isReady())
        throw VADServiceError::notReady();

    auto channel = std::make_shared<VoiceChunkChannel>(
        coalescePendingAudio ? VoiceChunkChannel::Mode::coalescing : VoiceChunkChannel::Mode::handOver);
    m_outputChannel = channel;
    auto [rms, rmsContinuation] = platform::AsyncStream<float>::makeStream(
        platform::AsyncStreamBuffering::bufferingNewest(rmsBufferLimit));

    auto run = std::make_shared<Run>();
    run->samples = std::move(samples);
    run->config = m_config;
    run->channel = channel;
    run->rms = rmsContinuation;
    run->initialAudioSuppressionMs = initialAudioSuppressionMs;
    run->logger = m_logger;
    run->clock = m_clock;
    std::shared_ptr<platform::VoiceActivityDetector> manager;
    // The detector is copied out of the state because assigning Streaming below destroys Ready;
    // stopStreaming() builds Ready again from that copy.
    if (auto* ready = std::get_if<Ready>(&m_state)) {
        manager = ready->manager;
        run->detector = manager;
        run->events = m_eventContinuation;
    }
    // Captures the run and not the service, so the task neither keeps the service alive nor
    // touches its state off the actor.
    auto task = platform::Task<void>::detached([run]() -> platform::Awaitable<void> {
        try {
            if (run->detector)
                co_await processWithVAD(run);
            else
                co_await processPassthrough(run);
        } catch (const std::exception& error) {
            run->logger.error({ "[VADService] Detection run failed: ", [&] { return error.what(); } });
        }
        // Placed after the catch so that a failed run also ends both streams; otherwise their
        // readers would go on waiting.
        co_await platform::enter(run->channel, [](VoiceChunkChannel& c) { return c.finish(); });
        run->rms->finish();
    });
    m_state = Streaming { task, manager };

    FilteredStreams streams { VoiceChunkChannel::makeStream(channel), std::move(rms) };
    co_return streams;
}

platform::Awaitable<void> VADService::stopStreaming()
{
    assertIsolated();
    auto* streaming = std::get_if<Streaming>(&m_state);
    if (!streaming)
        co_return;
    // Copied before the wait: other members can run on the actor meanwhile and replace the state,
    // which would leave `streaming` dangling.
    auto task = streaming->task;
    auto manager = streaming->manager;
    co_await task.value();
    // Another call may have ended this run meanwhile; only the run that was awaited is ended here.
    streaming = std::get_if<Streaming>(&m_state);
    if (!streaming || !streaming->task.isFinished())
        co_return;
    // The same detector goes back into the ready state, so the next run needs no model load.
    if (manager)
        m_state = Ready { manager };
    else
        m_state = ReadyPassthrough {};
}

platform::Awaitable<void> VADService::teardown()
{
    assertIsolated();
    // Comes first so that a run still working through its blocks can announce speech before the
    // event stream ends.
    co_await stopStreaming();
    if (m_eventContinuation) {
        m_eventContinuation->finish();
        m_eventContinuation.reset();
    }
    m_state = Idle {};
}

platform::AsyncStream<VADEvent> VADService::takeEventStream()
{
    assertIsolated();
    if (m_eventStream) {
        // Moving out leaves the optional engaged; the reset is what sends later calls to the
        // finished stream.
        auto stream = std::move(*m_eventStream);
        m_eventStream.reset();
        return stream;
    }
    auto [finished, continuation] = platform::AsyncStream<VADEvent>::makeStream();
    continuation.finish();
    // A structured binding is not moved implicitly on return, hence the explicit move.
    return std::move(finished);
}

} // namespace orvek
