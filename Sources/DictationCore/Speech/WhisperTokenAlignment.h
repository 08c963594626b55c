#pragma once

// Timed segments from DTW-aligned Whisper tokens, and the mapping of window times to the capture
// timeline. Pure; any thread.
//
// segments(): one segment per token, or one per run of tokens when a character's UTF-8 bytes are
// split over several tokens (the run ends at the first token after which the bytes are valid
// UTF-8; its confidence is the run's lowest probability). Times advance with each token's aligned
// end (never backwards, at most `duration`); a token with an unknown end (negative, infinite or
// NaN) adds its bytes without moving the time. Bytes left invalid after the last token mean the
// alignment failed: none.
// Window times become capture times through the timeline (VoiceSampleTimeline::sourceTime).

#include "DictationCore/Speech/TranscriptionResult.h"
#include "DictationCore/Speech/VoiceSampleTimeline.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace orvek::WhisperTokenAlignment {

struct Token {
    // The token's text as UTF-8, possibly a fragment of a character.
    std::vector<std::uint8_t> bytes;
    // Seconds in the window; negative, infinite or NaN: unknown.
    double end = 0;
    float probability = 0;
};

[[nodiscard]] std::optional<std::vector<TranscriptionSegment>> segments(
    const std::vector<Token>& tokens, double duration, const VoiceSampleTimeline& timeline, double startOffset);

} // namespace orvek::WhisperTokenAlignment
