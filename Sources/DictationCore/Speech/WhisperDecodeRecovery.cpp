/*
 * Judges a decode by where its worded segments end, and uses that measure together with the word
 * count to choose between two decodes of one window.
 */
#include "DictationCore/Speech/WhisperDecodeRecovery.h"

#include "DictationCore/Speech/VADAudioChunk.h"
#include "Platform/Text/TextWords.h"

#include <algorithm>

namespace orvek::WhisperDecodeRecovery {

double uncoveredSpeech(const std::vector<TranscriptionSegment>& segments, const VoiceSampleTimeline& timeline, double duration)
{
    std::vector<double> ends;
    for (const auto& segment : segments) {
        // Segments of bare punctuation are skipped so that they cannot hide a gap between words.
        if (!platform::keepingAlphanumerics(segment.text).empty())
            ends.push_back(static_cast<double>(timeline.sampleOffset(segment.endTime)) / recognitionSampleRate);
    }
    if (ends.empty())
        return 0;
    double gap = 0;
    for (std::size_t index = 1; index < ends.size(); ++index)
        gap = std::max(gap, ends[index] - ends[index - 1] - pauseAllowance);
    // Only the inner gaps get the allowance: ends at 1 s and 6 s in a 7 s window give a gap of 3
    // and a remainder of 1, so the result is 3.
    return std::max(gap, duration - ends.back());
}

bool prefer(const TranscriptionResult& candidate, const TranscriptionResult& baseline, const VoiceSampleTimeline& timeline,
    double duration)
{
    if (candidate.failure || candidate.hasRejectedSpeech || baseline.segments.empty())
        return false;
    if (platform::splittingOnWhiteSpace(candidate.text).size() < platform::splittingOnWhiteSpace(baseline.text).size())
        return false;
    // Reaching the margin exactly still lets the candidate win: 1.5 s against 1.0 s passes, 1.6 s
    // does not.
    return !(uncoveredSpeech(candidate.segments, timeline, duration)
        > uncoveredSpeech(baseline.segments, timeline, duration) + uncoveredMargin);
}

} // namespace orvek::WhisperDecodeRecovery
