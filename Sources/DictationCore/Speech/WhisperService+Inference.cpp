// The decode of one Whisper window: language observation and decision, the full decode with the
// segment speech filter, the recovery decode with token alignment, and the result.

#include "ASRShared/SharedWhisperInferenceGate.h"
#include "DictationCore/Speech/VADAudioChunk.h"
#include "DictationCore/Speech/WhisperDecodeRecovery.h"
#include "DictationCore/Speech/WhisperSegmentSpeechFilter.h"
#include "DictationCore/Speech/WhisperService.h"
#include "DictationCore/Speech/WhisperTokenAlignment.h"
#include "Platform/Text/Text.h"

#include <algorithm>
#include <limits>
#include <string>

namespace orvek {

namespace {

using platform::WhisperEngine;

// Marked final because a failure ends the pass: the streaming loops yield this result and stop.
TranscriptionResult failureResult(std::string failure, const platform::Clock& clock)
{
    TranscriptionResult result;
    result.failure = std::move(failure);
    result.isFinal = true;
    result.confidence = 0;
    result.timestamp = clock.date();
    return result;
}

// One window's decoding, with everything the decodes share.
class WindowDecoder {
public:
    WindowDecoder(const std::vector<float>& samples, const VoiceSampleTimeline& timeline, const WhisperService::Runtime& runtime,
        const WhisperServiceConfig& config, bool isFinal, const OrvekDiagnosticLogger& logger, const platform::Clock& clock)
        : m_samples(samples)
        , m_timeline(timeline)
        , m_engine(*runtime.engine)
        , m_context(runtime.context)
        , m_state(runtime.inferenceState)
        , m_config(config)
        , m_isFinal(isFinal)
        , m_logger(logger)
        , m_clock(clock)
        , m_duration(static_cast<double>(samples.size()) / recognitionSampleRate)
    {
    }

    [[nodiscard]] double duration() const { return m_duration; }

    std::optional<WhisperLanguageObservation> observeLanguage()
    {
        // With a fixed language the detection pass would be wasted work, so the controller gets no
        // observation.
        if ((m_config.language && *m_config.language != "auto") || m_samples.empty())
            return std::nullopt;
        const int threads = std::max(m_config.threadCount, 1);
        // Detection reads the mel spectrogram held in the state, so this has to come before
        // langAutoDetect().
        if (m_engine.pcmToMel(m_context, m_state, m_samples, threads) != 0)
            return std::nullopt;
        const int maxId = m_engine.langMaxId();
        if (maxId < 0)
            return std::nullopt;
        // Language ids run from 0 to maxId inclusive, hence one slot more than maxId: a maxId of
        // 99 needs 100 slots.
        std::vector<float> probabilities(static_cast<std::size_t>(maxId) + 1, 0.0f);
        const int id = m_engine.langAutoDetect(m_context, m_state, 0, threads, probabilities);
        // The range check is what keeps the index into probabilities valid below.
        if (id < 0 || id > maxId)
            return std::nullopt;
        auto code = m_engine.langString(id);
        if (!code)
            return std::nullopt;
        // The speech duration is the length of the whole window handed in, not a measure of the
        // voiced part.
        return WhisperLanguageObservation { *code, probabilities[static_cast<std::size_t>(id)], m_duration };
    }

    // Runs one full decode and builds the result from accepted segments only. With DTW, segments
    // are judged one by one after the decode and get their times from token alignment; without it,
    // they are judged in groups while decoding and keep the engine's own times. Each call
    // overwrites the results held in the shared state, so what is needed must be copied out before
    // the next call.
    TranscriptionResult decode(bool disableTimestamps, const std::string& language)
    {
        const bool dtw = m_config.useDTWAlignment;
        auto params = m_engine.fullDefaultParams();
        params.threadCount = m_config.threadCount;
        params.noContext = true;
        params.noTimestamps = disableTimestamps;
        params.singleSegment = disableTimestamps;
        params.printSpecial = false;
        params.printProgress = false;
        params.printRealtime = false;
        params.printTimestamps = false;
        params.tokenTimestamps = !dtw;
        // Without DTW, a maximum length of 1 together with splitting on words yields segments of
        // about one word, which gives word-level times. With DTW the segments stay whole, because
        // the alignment cuts them later.
        params.maxLength = dtw ? 0 : 1;
        params.splitOnWord = !dtw;
        params.language = language;
        params.suppressNonSpeechTokens = true;
        // No temperature fallback in the recovery decode: it makes a single attempt.
        if (disableTimestamps)
            params.temperatureIncrement = 0;
        // No mean log probability is below minus infinity, so this threshold cannot reject a
        // decode; the segment filter judges confidence instead.
        params.logProbabilityThreshold = -std::numeric_limits<float>::infinity();

        WhisperSegmentSpeechFilter filter;
        if (!dtw) {
            // Captures the local filter by reference, which holds because the callback is used
            // only during the full() call below.
            params.onNewSegments = [this, &filter](int newSegments) {
                if (newSegments <= 0)
                    return;
                // The new segments are the last ones in the state: with 7 segments of which 3 are
                // new, the group is 4, 5 and 6.
                const int first = m_engine.segmentCount(m_state) - newSegments;
                if (first < 0)
                    return;
                WhisperSegmentSpeechFilter::Evidence evidence;
                // Tokens of the whole group are pooled, so word-sized pieces stand or fall
                // together and one uncertain word does not drop out alone.
                for (int segment = first; segment < first + newSegments; ++segment)
                    appendTextTokenProbabilities(segment, evidence.tokenProbabilities);
                // The value of the group's first segment stands for the whole group.
                evidence.noSpeechProbability = m_engine.segmentNoSpeechProbability(m_state, first);
                filter.record(first, newSegments, evidence);
            };
        }

        const int code = m_engine.full(m_context, m_state, params, m_samples);
        // Returned before any segment is read, so a failed decode neither yields partial text nor
        // reaches onDecodedWindow.
        if (code != 0) {
            m_logger.error({ "[WhisperASR] whisper_full_with_state failed with code ", [&] { return std::to_string(code); } });
            return failureResult("Local speech inference failed (code " + std::to_string(code) + "). Audio was retained for retry.", m_clock);
        }

        const int count = m_engine.segmentCount(m_state);
        // No callback was installed in this mode, so the filter is filled here, before the loop
        // below asks it about any segment.
        if (dtw) {
            for (int segment = 0; segment < count; ++segment) {
                WhisperSegmentSpeechFilter::Evidence evidence;
                appendTextTokenProbabilities(segment, evidence.tokenProbabilities);
                evidence.noSpeechProbability = m_engine.segmentNoSpeechProbability(m_state, segment);
                filter.record(segment, 1, evidence);
            }
        }

        std::string text;
        std::vector<TranscriptionSegment> segments;
        for (int segment = 0; segment < count; ++segment) {
            if (!filter.isAccepted(segment))
                continue;
            if (dtw) {
                auto aligned = WhisperTokenAlignment::segments(alignedTokens(segment), m_duration, m_timeline, startOffset(segment));
                // One segment that cannot be aligned fails the whole window, and pieces already
                // collected from earlier segments are dropped with it.
                if (!aligned)
                    return failureResult("Local speech alignment failed. Audio was retained for retry.", m_clock);
                for (auto& piece : *aligned) {
                    text += piece.text;
                    segments.push_back(std::move(piece));
                }
            } else if (auto segmentText = m_engine.segmentText(m_state, segment)) {
                text += *segmentText;
                // Engine times are hundredths of a second within the window: 250 is 2.5 s, which
                // the timeline then maps to source time.
                const double start = m_timeline.sourceTime(
                    static_cast<double>(m_engine.segmentT0(m_state, segment)) / 100, VoiceSampleTimeline::SpanRule::start);
                const double end = m_timeline.sourceTime(
                    static_cast<double>(m_engine.segmentT1(m_state, segment)) / 100, VoiceSampleTimeline::SpanRule::end);
                segments.push_back({ *segmentText, start, end, 1.0f });
            }
        }

        const auto accepted = platform::trimmingWhitespaceAndNewlines(text);
        // Called once per successful decode, so a window that also gets a recovery decode reports
        // twice. The raw text includes the rejected segments; the accepted text does not.
        if (m_config.onDecodedWindow) {
            WhisperDecodedWindow window;
            window.start = m_timeline.sourceTime(0, VoiceSampleTimeline::SpanRule::start);
            window.end = m_timeline.sourceTime(m_duration, VoiceSampleTimeline::SpanRule::end);
            for (int segment = 0; segment < count; ++segment) {
                if (auto segmentText = m_engine.segmentText(m_state, segment))
                    window.raw += *segmentText;
            }
            window.accepted = accepted;
            window.rejected = filter.hasRejectedSpeech();
            m_config.onDecodedWindow(window);
        }

        TranscriptionResult result;
        result.text = accepted;
        // A decode without any segment also counts as rejected speech. flushRemaining() relies on
        // this flag, together with empty text, to try a rescue decode.
        result.hasRejectedSpeech = count == 0 || filter.hasRejectedSpeech();
        result.isFinal = m_isFinal;
        result.confidence = 1.0f;
        result.segments = std::move(segments);
        result.timestamp = m_clock.date();
        result.rawProviderText = accepted;
        return result;
    }

private:
    // Appends without clearing, so the caller can pool several segments into one vector.
    void appendTextTokenProbabilities(int segment, std::vector<float>& probabilities)
    {
        const int eot = m_engine.tokenEot(m_context);
        const int tokens = m_engine.tokenCount(m_state, segment);
        for (int token = 0; token < tokens; ++token) {
            const auto data = m_engine.tokenData(m_state, segment, token);
            // Whisper numbers its special and timestamp tokens from end-of-text upwards, so a
            // smaller id is a text token.
            if (data.id < eot)
                probabilities.push_back(data.probability);
        }
    }

    std::vector<WhisperTokenAlignment::Token> alignedTokens(int segment)
    {
        const int eot = m_engine.tokenEot(m_context);
        const int tokens = m_engine.tokenCount(m_state, segment);
        std::vector<WhisperTokenAlignment::Token> aligned;
        for (int token = 0; token < tokens; ++token) {
            const auto data = m_engine.tokenData(m_state, segment, token);
            if (data.id >= eot)
                continue;
            // Bytes rather than text, because a Whisper token can end in the middle of a
            // multi-byte UTF-8 character.
            auto bytes = m_engine.tokenBytes(m_context, data.id);
            if (!bytes)
                continue;
            aligned.push_back({ std::move(*bytes), static_cast<double>(data.dtwTime) / 100, data.probability });
        }
        return aligned;
    }

    // The latest known DTW time of the previous segment's tokens, special ones included.
    double startOffset(int segment)
    {
        // The first segment has no predecessor, and reading segment -1 must be avoided.
        if (segment == 0)
            return 0;
        // Negative times count as unknown and are skipped: 120, -1 and 180 give 1.8 s, and a
        // segment with no known time gives 0. The previous segment counts even if the filter
        // rejected it.
        double latest = 0;
        const int tokens = m_engine.tokenCount(m_state, segment - 1);
        for (int token = 0; token < tokens; ++token) {
            const auto data = m_engine.tokenData(m_state, segment - 1, token);
            if (data.dtwTime >= 0)
                latest = std::max(latest, static_cast<double>(data.dtwTime) / 100);
        }
        return latest;
    }

    // The members up to the clock are mostly references to the arguments of runInference(), so a
    // decoder must not outlive that call.
    const std::vector<float>& m_samples;
    const VoiceSampleTimeline& m_timeline;
    WhisperEngine& m_engine;
    platform::WhisperContextHandle m_context;
    platform::WhisperStateHandle m_state;
    const WhisperServiceConfig& m_config;
    bool m_isFinal;
    const OrvekDiagnosticLogger& m_logger;
    const platform::Clock& m_clock;
    double m_duration;
};

} // namespace

// Decodes one window: observe the language, let the controller decide, decode, and with DTW
// possibly decode again without timestamps. Returns nothing only when there is no engine; an
// engine error comes back as a result with a failure.
std::optional<TranscriptionResult> WhisperService::runInference(const std::vector<float>& samples,
    const VoiceSampleTimeline& timeline, const Runtime& runtime, const WhisperServiceConfig& config,
    WhisperLanguageController& languageController, bool isFinal, const OrvekDiagnosticLogger& logger, const platform::Clock& clock)
{
    // Must precede the decoder, whose constructor dereferences the engine.
    if (!runtime.engine)
        return std::nullopt;
    // The gate is held across detection and both decodes, because they work on the same state and
    // must not interleave with other users of the gate.
    return SharedWhisperInferenceGate::withExclusiveAccess([&]() -> std::optional<TranscriptionResult> {
        WindowDecoder decoder(samples, timeline, runtime, config, isFinal, logger, clock);
        // The controller is advanced once per window; the recovery decode below reuses the
        // decision rather than observing again, which would count one detection twice towards a
        // switch.
        const auto decision = languageController.observe(decoder.observeLanguage());
        const auto language = decision.decodeLanguage.engineCode();
        auto first = decoder.decode(false, language);
        // A second decode is worthwhile only when there are aligned segments to compare with, so a
        // failed or empty first decode is returned as it is.
        if (first.failure || !config.useDTWAlignment || first.segments.empty())
            return first;
        auto candidate = decoder.decode(true, language);
        if (WhisperDecodeRecovery::prefer(candidate, first, timeline, decoder.duration()))
            return candidate;
        return first;
    });
}

} // namespace orvek
