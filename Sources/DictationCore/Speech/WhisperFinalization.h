#pragma once

// The plan of a Whisper pass's final decode and the merge of its tail transcript. Pure.
//
// makeWhisperFinalizationPlan: without a last result everything is decoded; with one, only the
// samples not decoded yet, with up to overlapSamples of decoded audio in front; nothing when no
// new sample remains (the last result is final).
// mergeWhisperTail: the stable words, then the tail's words after the longest run (at most 24
// words) that repeats the stable text's last words, compared by normalizedWhisperToken.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvek {

struct WhisperFinalizationPlan {
    // Where the final decode starts in the accumulator; absent: no final decode.
    std::optional<std::int64_t> inferenceStartIndex;
    // Samples not yet decoded.
    std::int64_t newSampleCount = 0;

    bool operator==(const WhisperFinalizationPlan&) const = default;
};

[[nodiscard]] WhisperFinalizationPlan makeWhisperFinalizationPlan(
    std::int64_t sampleCount, std::int64_t samplesAtLastInference, std::int64_t overlapSamples, bool hasLastResult);

inline constexpr std::size_t maximumWhisperTailOverlapWords = 24;

// Lower-cased, letters, marks and numbers only.
[[nodiscard]] std::string normalizedWhisperToken(std::string_view word);

[[nodiscard]] std::string mergeWhisperTail(std::string_view stableText, std::string_view tailText);

} // namespace orvek
