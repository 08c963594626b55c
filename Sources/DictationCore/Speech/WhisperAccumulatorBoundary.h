#pragma once

// Where a too-long Whisper accumulator can be cut between words: the last word start (a segment
// from the second on) at or before processedSamples minus the context to keep, found through the
// timeline. When any segment contains white space, only segments that begin with white space
// start words (whisper.cpp begins a word's segment with a space); otherwise every segment does.
// Fewer than two segments, or no word start at sample 1 or later within the limit: none. Pure.

#include "DictationCore/Speech/TranscriptionResult.h"
#include "DictationCore/Speech/VoiceSampleTimeline.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace orvek {

struct WhisperAccumulatorBoundary {
    // Accumulator samples before the boundary.
    std::int64_t sampleOffset = 0;
    // Segments before the boundary.
    std::int64_t segmentIndex = 0;

    bool operator==(const WhisperAccumulatorBoundary&) const = default;

    [[nodiscard]] static std::optional<WhisperAccumulatorBoundary> choose(const std::vector<TranscriptionSegment>& segments,
        const VoiceSampleTimeline& timeline, std::int64_t processedSamples, std::int64_t contextSamples);
};

} // namespace orvek
