// The two ways a Whisper pass cuts its chunks into windows, and the end of a pass.

#include "DictationCore/Speech/CumulativeTranscriptStabilizer.h"
#include "DictationCore/Speech/WhisperAccumulator.h"
#include "DictationCore/Speech/WhisperAudioNormalization.h"
#include "DictationCore/Speech/WhisperFinalization.h"
#include "DictationCore/Speech/WhisperStreaming.h"
#include "Platform/Async/Cancellation.h"

#include <algorithm>
#include <chrono>

namespace orvek {

namespace {

using platform::Awaitable;
using platform::ClockKind;

// A pause between chunks longer than this commits the accumulator.
constexpr double pauseCommitSeconds = 1.0;
// A rescue decode replaces the tail only when it ends this much later than the last result.
constexpr double rescueMargin = 0.1;

// Keeps the fraction: 1,500,000 ns becomes 1.5 ms.
double streamingMilliseconds(std::chrono::nanoseconds duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

using Accumulated = WhisperAccumulator;

// Runs one pass from its first chunk to its final result. Both strategies collect samples in an
// accumulator, decode windows through decode(), and hand what is left to flushRemaining(). A
// failure result is yielded and ends the pass.
class PassRunner {
public:
    explicit PassRunner(std::shared_ptr<WhisperPass> pass)
        : m_pass(std::move(pass))
        , m_config(m_pass->config)
        , m_clock(*m_pass->clock)
        , m_language(WhisperTranscriptionLanguage::fromRawValue(m_config.language.value_or("auto")))
    {
    }

    Awaitable<void> run()
    {
        if (m_config.strategy == WhisperProcessingStrategy::fixedBatch)
            co_await processFixedBatch();
        else
            co_await processGrowingAccumulator();
    }

private:
    [[nodiscard]] std::chrono::nanoseconds now() const { return m_clock.now(ClockKind::uptime); }

    // Measured on the continuous clock, unlike the decode time, which uses uptime; the capture
    // instant must therefore come from the continuous clock too.
    [[nodiscard]] std::optional<double> pipelineMs(const Accumulated& state) const
    {
        if (!state.firstCaptureInstant)
            return std::nullopt;
        return streamingMilliseconds(m_clock.now(ClockKind::continuous) - *state.firstCaptureInstant);
    }

    // All decodes of the pass go through here, so the single language controller sees the windows
    // in order and carries its choice from one to the next.
    std::optional<TranscriptionResult> decode(std::vector<float> samples, const VoiceSampleTimeline& timeline, bool isFinal)
    {
        auto normalized = WhisperAudioNormalization::prepare(std::move(samples));
        return WhisperService::runInference(
            normalized, timeline, m_pass->runtime, m_config, m_language, isFinal, m_pass->logger, m_clock);
    }

    // Appends silence up to the minimum: with a minimum of 16000, 12000 samples get 4000 zeros.
    // The timeline is not extended, and longer input is returned unchanged.
    std::vector<float> padded(std::vector<float> samples) const
    {
        if (static_cast<std::int64_t>(samples.size()) < m_config.minSamplesForInference)
            samples.resize(static_cast<std::size_t>(m_config.minSamplesForInference), 0.0f);
        return samples;
    }

    void yield(TranscriptionResult result) { m_pass->continuation.yield(std::move(result)); }

    Awaitable<void> processFixedBatch()
    {
        Accumulated state;
        // At least 1, since a batch of 0 would make the inner loop run forever without removing a
        // sample.
        const auto batch = std::max<std::int64_t>(m_config.batchSizeSamples, 1);
        while (true) {
            auto chunk = co_await m_pass->chunks.next();
            if (!chunk || platform::isTaskCancelled())
                break;
            if (!state.firstCaptureInstant)
                state.firstCaptureInstant = chunk->captureInstant;
            state.vadDurationMs += chunk->vadDurationMs;
            state.samples.insert(state.samples.end(), chunk->samples.begin(), chunk->samples.end());
            // One chunk can fill several windows: 50000 samples with a batch of 16000 give three
            // windows and leave 2000 for the next chunk or the flush.
            while (state.length() >= batch) {
                if (platform::isTaskCancelled())
                    co_return;
                std::vector<float> window(state.samples.begin(), state.samples.begin() + batch);
                state.samples.erase(state.samples.begin(), state.samples.begin() + batch);
                const auto started = now();
                // The empty timeline means that this strategy does not use the chunks' source
                // start times.
                auto result = decode(std::move(window), VoiceSampleTimeline {}, false);
                if (result && result->failure) {
                    yield(std::move(*result));
                    co_return;
                }
                if (result) {
                    result->vadDurationMs = state.vadDurationMs;
                    result->asrDurationMs = streamingMilliseconds(now() - started);
                    result->pipelineDurationMs = pipelineMs(state);
                    result->rawProviderText = result->text;
                    result->timestamp = m_clock.date();
                    yield(std::move(*result));
                }
                // Both values describe the chunks gathered since the previous window. A second
                // window cut from the same chunk therefore reports no pipeline duration and a VAD
                // time of 0.
                state.firstCaptureInstant.reset();
                state.vadDurationMs = 0;
            }
        }
        flushRemaining(state);
    }

    // A pause commit; false when a failure ended the pass.
    bool commitAtPause(Accumulated& state)
    {
        // Decodes the whole accumulator once more, padded because a short phrase before the pause
        // may be below the inference minimum.
        auto result = decode(padded(state.samples), state.timeline, false);
        if (result && result->failure) {
            yield(std::move(*result));
            return false;
        }
        if (result) {
            state.committedText = joinAccumulatorTranscriptParts(state.committedText, result->text);
            state.committedSegments = state.committedWith(result->segments);
            // Taken before the text is replaced by the joined one, so the raw text holds this
            // decode only.
            result->rawProviderText = result->text;
            result->text = state.committedText;
            result->segments = state.committedSegments;
            result->timestamp = m_clock.date();
            yield(std::move(*result));
        }
        state.clearAfterPause();
        return true;
    }

    // Decodes the accumulator again from its start each time it has grown by a step, so every
    // result replaces the uncommitted text of the one before. Audio leaves the accumulator only
    // through a pause commit or a length commit, after which its text counts as committed and is
    // put in front of later results.
    Awaitable<void> processGrowingAccumulator()
    {
        Accumulated state;
        // For a fast first result the step is the inference minimum itself, so the first decode
        // does not wait for a full regular step.
        const auto step = m_pass->options.latency == ASRStreamingOptions::Latency::fastFirstResult
            ? m_config.minSamplesForInference
            : m_config.stepSizeSamples;
        while (true) {
            auto chunk = co_await m_pass->chunks.next();
            if (!chunk || platform::isTaskCancelled())
                break;
            // A gap can be measured only with a start time on the new chunk and earlier audio to
            // compare it with.
            if (chunk->sourceStartTime && !state.timeline.spans.empty() && !state.samples.empty()) {
                const auto& last = state.timeline.spans.back();
                // A last span that starts at 3.0 s and lasts 0.5 s ends at 3.5 s: a chunk at 4.6 s
                // commits, one at 4.5 s does not, as the gap must exceed 1 s.
                const double end = last.sourceStart + static_cast<double>(last.count) / recognitionSampleRate;
                if (*chunk->sourceStartTime - end > pauseCommitSeconds && !commitAtPause(state))
                    co_return;
            }
            // Checked before the chunk is added, so the commit covers only the older audio.
            if (state.length() + static_cast<std::int64_t>(chunk->samples.size()) > m_config.maxAccumulatorSamples)
                state.commitForLength(m_config.useDTWAlignment, m_config.finalTailOverlapSamples);
            if (!state.firstCaptureInstant)
                state.firstCaptureInstant = chunk->captureInstant;
            // The timeline and the samples must grow by the same count, or later decodes would map
            // their times to the wrong source positions.
            state.timeline.append(static_cast<std::int64_t>(chunk->samples.size()), chunk->sourceStartTime);
            state.samples.insert(state.samples.end(), chunk->samples.begin(), chunk->samples.end());
            state.vadDurationMs += chunk->vadDurationMs;

            // With a step of 8000 and the last decode at 16000 samples, the next one waits for
            // 24000; the minimum applies as well.
            if (state.length() - state.samplesAtLastInference < step || state.length() < m_config.minSamplesForInference)
                continue;
            if (platform::isTaskCancelled())
                break;
            const auto started = now();
            auto result = decode(state.samples, state.timeline, false);
            if (result && result->failure) {
                yield(std::move(*result));
                co_return;
            }
            // Must come before the committed text is joined in: lastResult is joined with that
            // text again at the flush, which would otherwise repeat it.
            state.recordDecode(result);
            if (result) {
                result->text = joinAccumulatorTranscriptParts(state.committedText, result->text);
                result->segments = state.committedWith(result->segments);
                result->vadDurationMs = state.vadDurationMs;
                result->asrDurationMs = streamingMilliseconds(now() - started);
                result->pipelineDurationMs = pipelineMs(state);
                result->rawProviderText = state.lastResult->text;
                result->timestamp = m_clock.date();
                yield(std::move(*result));
            }
        }
        // Reached when the chunks end and also when a cancellation breaks the loop.
        flushRemaining(state);
    }

    // The final result built from a decoded text and segments (the rows of the end of a pass).
    TranscriptionResult finalRow(const Accumulated& state, std::string text, float confidence,
        std::vector<TranscriptionSegment> segments, bool hasRejectedSpeech, double asrMs, std::optional<std::string> raw) const
    {
        // Adds the committed segments itself but takes the text as it is, so callers pass text
        // already joined with the committed text and segments that are not.
        TranscriptionResult result;
        result.text = std::move(text);
        result.isFinal = true;
        result.confidence = confidence;
        result.segments = state.committedWith(segments);
        result.hasRejectedSpeech = hasRejectedSpeech;
        result.timestamp = m_clock.date();
        result.vadDurationMs = state.vadDurationMs;
        result.asrDurationMs = asrMs;
        result.pipelineDurationMs = pipelineMs(state);
        result.rawProviderText = std::move(raw);
        return result;
    }

    // Ends the pass by repeating what is known as a final result, with a decode time of 0 because
    // nothing was decoded.
    void yieldWithoutNewText(const Accumulated& state)
    {
        const auto& last = state.lastResult;
        auto text = joinAccumulatorTranscriptParts(state.committedText, last ? last->text : "");
        // With no text at all no final result is sent; the consumer just sees the stream finish.
        if (text.empty())
            return;
        std::optional<std::string> raw;
        if (last)
            raw = last->rawProviderText.value_or(last->text);
        yield(finalRow(state, std::move(text), last ? last->confidence : 1.0f,
            last ? last->segments : std::vector<TranscriptionSegment> {}, last && last->hasRejectedSpeech, 0, std::move(raw)));
    }

    // Closes the pass with at most one result: the last result again, a merged tail, a fresh
    // decode of everything, or a failure.
    void flushRemaining(Accumulated& state)
    {
        if (state.samples.empty()) {
            yieldWithoutNewText(state);
            return;
        }
        const auto& last = state.lastResult;
        const auto plan = makeWhisperFinalizationPlan(
            state.length(), state.samplesAtLastInference, m_config.finalTailOverlapSamples, last.has_value());
        // No start index means that the plan asks for no further decode, so the last result is
        // reissued as final.
        if (last && !plan.inferenceStartIndex) {
            yield(finalRow(state, joinAccumulatorTranscriptParts(state.committedText, last->text), last->confidence,
                last->segments, last->hasRejectedSpeech, 0, last->rawProviderText.value_or(last->text)));
            return;
        }
        const std::int64_t start = plan.inferenceStartIndex.value_or(0);
        // Merging needs an earlier result and a tail that starts past the first sample; otherwise
        // the decode covers the whole accumulator and stands alone.
        const bool merging = last && start > 0;
        std::vector<float> tail(state.samples.begin() + (merging ? start : 0), state.samples.end());
        tail = padded(std::move(tail));
        const auto started = now();
        auto tailTimeline = state.timeline;
        // Shifts the timeline so that its zero is the first sample of the tail.
        tailTimeline.dropFirst(start);
        auto result = decode(std::move(tail), tailTimeline, true);
        if (!result) {
            yieldWithoutNewText(state);
            return;
        }
        if (result->failure) {
            yield(std::move(*result));
            return;
        }

        bool rescued = false;
        // The short tail gave no text but may hold speech that needs more context, so the whole
        // accumulator is decoded instead.
        if (merging && result->text.empty() && result->hasRejectedSpeech && !last->text.empty()) {
            auto rescue = decode(state.samples, state.timeline, true);
            if (rescue && rescue->failure) {
                yield(std::move(*rescue));
                return;
            }
            if (rescue && !rescue->hasRejectedSpeech && !rescue->segments.empty()) {
                const double lastEnd = last->segments.empty() ? 0 : last->segments.back().endTime;
                // If the last result ends at 4.0 s, a rescue ending at 4.05 s is ignored, while
                // one ending at 4.2 s replaces the tail.
                if (rescue->segments.back().endTime > lastEnd + rescueMargin) {
                    result = std::move(rescue);
                    rescued = true;
                }
            }
        }

        std::string text = result->text;
        std::vector<TranscriptionSegment> segments = result->segments;
        // The tail may overlap audio already decoded, so it is merged rather than appended. A
        // rescue covers everything and must not be merged, or text would appear twice.
        if (merging && !rescued) {
            text = mergeWhisperTail(last->text, result->text);
            segments = VoiceSampleTimeline::merging(last->segments, result->segments);
        }
        // The decode time runs from before the tail decode, so it includes a rescue.
        yield(finalRow(state, joinAccumulatorTranscriptParts(state.committedText, text), result->confidence, std::move(segments),
            result->hasRejectedSpeech, streamingMilliseconds(now() - started), result->rawProviderText.value_or(result->text)));
    }

    // Declared first because the two references below point into the pass, which has to be alive
    // before and after them.
    std::shared_ptr<WhisperPass> m_pass;
    const WhisperServiceConfig& m_config;
    const platform::Clock& m_clock;
    WhisperLanguageController m_language;
};

} // namespace

// The runner lives in this coroutine's frame, which keeps it valid while run() is suspended.
Awaitable<void> processWhisperPass(std::shared_ptr<WhisperPass> pass)
{
    PassRunner runner(std::move(pass));
    co_await runner.run();
}

} // namespace orvek
