/*
 * Finds the latest usable cut in one forward scan over the segments, overwriting the best
 * candidate until a start lies beyond the limit.
 */
#include "DictationCore/Speech/WhisperAccumulatorBoundary.h"

#include "Platform/Text/Text.h"
#include "Platform/Text/TextCharacters.h"
#include "Platform/Text/TextWords.h"

#include <algorithm>

namespace orvek {

namespace {

bool containsWhiteSpace(const std::string& text)
{
    const auto scalars = platform::scalars(text);
    return std::any_of(scalars.begin(), scalars.end(), platform::isWhiteSpace);
}

} // namespace

std::optional<WhisperAccumulatorBoundary> WhisperAccumulatorBoundary::choose(const std::vector<TranscriptionSegment>& segments,
    const VoiceSampleTimeline& timeline, std::int64_t processedSamples, std::int64_t contextSamples)
{
    // With 80000 processed samples and 16000 of context the limit is 64000. When the context is at
    // least as long as the processed audio the limit is 0, and no boundary can qualify.
    const auto limit = std::max<std::int64_t>(processedSamples - contextSamples, 0);
    if (segments.size() < 2)
        return std::nullopt;
    const bool spaced = std::any_of(segments.begin(), segments.end(), [](const auto& s) { return containsWhiteSpace(s.text); });
    std::optional<WhisperAccumulatorBoundary> best;
    for (std::size_t index = 1; index < segments.size(); ++index) {
        const auto& text = segments[index].text;
        // In spaced text a segment without leading white space continues the previous word, so
        // cutting there would split it.
        if (spaced && (text.empty() || !platform::isWhiteSpace(platform::firstScalar(text))))
            continue;
        const auto offset = timeline.sampleOffset(segments[index].startTime);
        // Stopping here relies on the segments being in ascending start order.
        if (offset > limit)
            break;
        // A cut at offset 0 would commit text without removing any audio.
        if (offset >= 1)
            best = WhisperAccumulatorBoundary { offset, static_cast<std::int64_t>(index) };
    }
    return best;
}

} // namespace orvek
