/*
 * Walks the tokens once, gathering bytes in a pending buffer while a cursor follows the aligned
 * ends, and emits a segment when the buffer holds whole characters at a timed token. Each segment
 * starts at the cursor where the previous one stopped, so window times have no gaps.
 */
#include "DictationCore/Speech/WhisperTokenAlignment.h"

#include "DictationCore/Speech/VADAudioChunk.h"
#include "Platform/Text/TextCharacters.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace orvek::WhisperTokenAlignment {

std::optional<std::vector<TranscriptionSegment>> segments(
    const std::vector<Token>& tokens, double duration, const VoiceSampleTimeline& timeline, double startOffset)
{
    std::vector<TranscriptionSegment> result;
    if (tokens.empty())
        return result;
    double cursor = std::clamp(startOffset, 0.0, std::max(duration, 0.0));
    double start = cursor;
    std::string pending;
    float lowest = 1.0f;
    for (const auto& token : tokens) {
        pending.append(token.bytes.begin(), token.bytes.end());
        lowest = std::min(lowest, token.probability);
        // The bytes stay pending for the next timed token: "a" ending at 1, "b" at -1 and "c" at 2
        // give "a" for 0 to 1 and "bc" for 1 to 2.
        if (!std::isfinite(token.end) || token.end < 0)
            continue;
        cursor = std::min(std::max(cursor, token.end), duration);
        if (!platform::isWellFormedUTF8(pending))
            continue;
        TranscriptionSegment segment;
        segment.text = pending;
        segment.startTime = timeline.sourceTime(start, VoiceSampleTimeline::SpanRule::start);
        segment.endTime = timeline.sourceTime(cursor, VoiceSampleTimeline::SpanRule::end);
        segment.endTime = std::max(segment.endTime, segment.startTime);
        segment.confidence = lowest;
        result.push_back(std::move(segment));
        pending.clear();
        lowest = 1.0f;
        start = cursor;
    }
    // Valid text is left here too when no timed token follows it.
    if (!pending.empty())
        return std::nullopt;
    return result;
}

} // namespace orvek::WhisperTokenAlignment
