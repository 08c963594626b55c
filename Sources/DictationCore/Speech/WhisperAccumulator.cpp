/*
 * Moves text from the latest decode into the committed part while keeping samples, timeline and
 * counters in step. recordDecode() must run before the samples change, because it takes the
 * current length as the decoded length. commitForLength() then uses those counts to decide how
 * much audio may leave. clearAfterPause() empties the window but leaves the committed text, the
 * committed segments and firstCaptureInstant alone.
 */
#include "DictationCore/Speech/WhisperAccumulator.h"

#include "DictationCore/Speech/CumulativeTranscriptStabilizer.h"
#include "DictationCore/Speech/WhisperAccumulatorBoundary.h"

#include <algorithm>

namespace orvek {

void WhisperAccumulator::dropFirst(std::int64_t count)
{
    const auto dropped = std::clamp<std::int64_t>(count, 0, length());
    samples.erase(samples.begin(), samples.begin() + dropped);
    timeline.dropFirst(dropped);
}

std::vector<TranscriptionSegment> WhisperAccumulator::committedWith(const std::vector<TranscriptionSegment>& more) const
{
    auto all = committedSegments;
    all.insert(all.end(), more.begin(), more.end());
    return all;
}

void WhisperAccumulator::recordDecode(const std::optional<TranscriptionResult>& result)
{
    // The two counts part when a decode gives no result: a result at 32000 samples followed by an
    // empty decode at 48000 leaves samplesOfLastResult at 32000 and samplesAtLastInference at
    // 48000.
    if (result) {
        lastResult = result;
        samplesOfLastResult = length();
    }
    samplesAtLastInference = length();
}

void WhisperAccumulator::commitForLength(bool useDTWAlignment, std::int64_t contextSamples)
{
    std::optional<WhisperAccumulatorBoundary> boundary;
    if (useDTWAlignment && lastResult)
        boundary = WhisperAccumulatorBoundary::choose(lastResult->segments, timeline, samplesAtLastInference, contextSamples);
    if (boundary) {
        const auto& segments = lastResult->segments;
        const auto end = segments.begin() + static_cast<std::ptrdiff_t>(boundary->segmentIndex);
        std::string text;
        for (auto it = segments.begin(); it != end; ++it)
            text += it->text;
        committedSegments.insert(committedSegments.end(), segments.begin(), end);
        committedText = joinAccumulatorTranscriptParts(committedText, text);
        dropFirst(boundary->sampleOffset);
        // Samples after the cut were already decoded and stay counted as such: 48000 decoded and a
        // cut at 40000 leave 8000.
        samplesAtLastInference -= boundary->sampleOffset;
    } else {
        if (lastResult && !lastResult->text.empty())
            committedText = joinAccumulatorTranscriptParts(committedText, lastResult->text);
        if (lastResult)
            committedSegments = committedWith(lastResult->segments);
        // In the 32000 and 48000 case only 32000 samples leave; the zero below marks the other
        // 16000 as not yet decoded.
        dropFirst(lastResult ? samplesOfLastResult : samplesAtLastInference);
        samplesAtLastInference = 0;
    }
    // The result has to go, or the next commit would add its text a second time.
    lastResult.reset();
    samplesOfLastResult = 0;
    vadDurationMs = 0;
}

void WhisperAccumulator::clearAfterPause()
{
    samples.clear();
    timeline.spans.clear();
    lastResult.reset();
    samplesAtLastInference = 0;
    samplesOfLastResult = 0;
    vadDurationMs = 0;
}

} // namespace orvek
