#pragma once

// How much of a window's speech a Whisper result seems to miss, and the choice between the first
// decode of a window and its recovery decode. Pure; any thread.
//
// uncoveredSpeech: over the segments that contain a letter, mark or digit, the larger of the
// widest pause between consecutive segment ends beyond 2 s, and the time from the last end to the
// window's end (ends in window seconds through the timeline; with no spans every end is 0).
// prefer: the recovery decode wins unless it failed, rejected speech, the first decode has no
// segments, it has fewer words, or it leaves more than 0.5 s more speech uncovered.

#include "DictationCore/Speech/TranscriptionResult.h"
#include "DictationCore/Speech/VoiceSampleTimeline.h"

#include <vector>

namespace orvek::WhisperDecodeRecovery {

inline constexpr double pauseAllowance = 2.0;
inline constexpr double uncoveredMargin = 0.5;

[[nodiscard]] double uncoveredSpeech(
    const std::vector<TranscriptionSegment>& segments, const VoiceSampleTimeline& timeline, double duration);

[[nodiscard]] bool prefer(const TranscriptionResult& candidate, const TranscriptionResult& baseline,
    const VoiceSampleTimeline& timeline, double duration);

} // namespace orvek::WhisperDecodeRecovery
