/*
 * Covers the end of a pass: the plan says where the last decode starts, and the merge joins its
 * transcript to the stable text. Because the plan may start inside audio that was already decoded,
 * the tail can repeat words, which the merge removes by comparing normalised words.
 */
#include "DictationCore/Speech/WhisperFinalization.h"

#include "Platform/Text/Text.h"
#include "Platform/Text/TextWords.h"

#include <algorithm>
#include <vector>

namespace orvek {

WhisperFinalizationPlan makeWhisperFinalizationPlan(
    std::int64_t sampleCount, std::int64_t samplesAtLastInference, std::int64_t overlapSamples, bool hasLastResult)
{
    // A negative count is treated as nothing decoded, and the minimum keeps the decoded part
    // within the samples present.
    const std::int64_t processed = sampleCount < 0 || samplesAtLastInference < 0 ? 0 : std::min(sampleCount, samplesAtLastInference);
    const std::int64_t fresh = sampleCount - processed;
    // The start is 0 even when some samples were decoded before, since that decode left no text to
    // build on; newSampleCount still counts only the fresh ones.
    if (!hasLastResult)
        return { 0, std::max<std::int64_t>(fresh, 0) };
    if (fresh <= 0)
        return { std::nullopt, 0 };
    // For 80000 samples with 64000 decoded and an overlap of 16000, the decode starts at 48000 and
    // 16000 samples are new.
    const std::int64_t start = processed == 0 ? 0 : std::max<std::int64_t>(processed - std::max<std::int64_t>(overlapSamples, 0), 0);
    return { start, fresh };
}

std::string normalizedWhisperToken(std::string_view word)
{
    return platform::keepingAlphanumerics(platform::lowercased(word));
}

std::string mergeWhisperTail(std::string_view stableText, std::string_view tailText)
{
    const auto stable = platform::splittingOnWhiteSpace(stableText);
    const auto tail = platform::splittingOnWhiteSpace(tailText);
    if (stable.empty())
        return platform::trimmingWhitespaceAndNewlines(tailText);
    if (tail.empty())
        return platform::trimmingWhitespaceAndNewlines(stableText);

    std::vector<std::string> stableKeys;
    std::vector<std::string> tailKeys;
    for (const auto& word : stable)
        stableKeys.push_back(normalizedWhisperToken(word));
    for (const auto& word : tail)
        tailKeys.push_back(normalizedWhisperToken(word));

    const auto maxOverlap = std::min({ maximumWhisperTailOverlapWords, stable.size(), tail.size() });
    std::size_t overlap = 0;
    // Longer runs are tried first, so the first match is the longest. "we went to the" and "To the
    // shop" fail at 3 words and match at 2, giving "we went to the shop".
    for (auto k = maxOverlap; k >= 1 && overlap == 0; --k) {
        bool matches = true;
        for (std::size_t j = 0; j < k && matches; ++j) {
            const auto& key = stableKeys[stable.size() - k + j];
            // A word without letters, marks or numbers has an empty key and breaks the run, so two
            // different punctuation marks do not count as a repeat.
            matches = !key.empty() && key == tailKeys[j];
        }
        if (matches)
            overlap = k;
    }

    auto merged = platform::joined(stable, " ");
    if (overlap < tail.size())
        merged += " " + platform::joined(std::vector<std::string>(tail.begin() + static_cast<std::ptrdiff_t>(overlap), tail.end()), " ");
    return merged;
}

} // namespace orvek
