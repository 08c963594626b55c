#pragma once

// The working state of one Whisper pass: the samples still to be decoded with their timeline, the
// text and segments fixed for good, the last decode's result and the counts the commits read.
//
// commitForLength() fixes text before a chunk that would make the accumulator too long: at a word
// boundary of the last result when token alignment is on and one is found (the boundary's segments
// and samples), otherwise the whole last result, and then only the samples that result was
// decoded from leave the accumulator (with no last result, those of the last decode). Audio whose
// later decode gave nothing therefore stays and is decoded again.
//
// A plain value owned by the pass's task.

#include "DictationCore/Speech/TranscriptionResult.h"
#include "DictationCore/Speech/VoiceSampleTimeline.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvek {

struct WhisperAccumulator {
    std::vector<float> samples;
    std::string committedText;
    std::vector<TranscriptionSegment> committedSegments;
    VoiceSampleTimeline timeline;
    std::optional<TranscriptionResult> lastResult;
    std::int64_t samplesAtLastInference = 0;
    // The accumulator length when lastResult was decoded.
    std::int64_t samplesOfLastResult = 0;
    double vadDurationMs = 0;
    std::optional<std::chrono::nanoseconds> firstCaptureInstant;

    [[nodiscard]] std::int64_t length() const { return static_cast<std::int64_t>(samples.size()); }
    // Removes the first `count` samples (clamped) from the samples and the timeline.
    void dropFirst(std::int64_t count);
    // The committed segments followed by `more`.
    [[nodiscard]] std::vector<TranscriptionSegment> committedWith(const std::vector<TranscriptionSegment>& more) const;
    // Records a decode of the whole accumulator (and its result, when there is one).
    void recordDecode(const std::optional<TranscriptionResult>& result);
    void commitForLength(bool useDTWAlignment, std::int64_t contextSamples);
    // Empties the accumulator after a pause commit.
    void clearAfterPause();
};

} // namespace orvek
