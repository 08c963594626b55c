/*
 * Scores a group of segments by the mean log of its token probabilities and files the verdict by
 * segment index, so record() must run for a segment before isAccepted() can return true for it.
 */
#include "DictationCore/Speech/WhisperSegmentSpeechFilter.h"

#include <cmath>

namespace orvek {

bool WhisperSegmentSpeechFilter::isSpeech(const Evidence& evidence)
{
    const float noSpeech = evidence.noSpeechProbability;
    if (!std::isfinite(noSpeech) || noSpeech < 0 || !(noSpeech < noSpeechThreshold))
        return false;
    if (evidence.tokenProbabilities.empty())
        return false;
    // Probabilities 0.5 and 0.3 give logs of about -0.69 and -1.20, a mean of -0.95, and pass; 0.5
    // and 0.25 average -1.04 and fail.
    double sumOfLogs = 0;
    for (float probability : evidence.tokenProbabilities) {
        if (!std::isfinite(probability) || !(probability > 0) || probability > 1)
            return false;
        sumOfLogs += std::log(static_cast<double>(probability));
    }
    return sumOfLogs / static_cast<double>(evidence.tokenProbabilities.size()) >= minimumMeanLogProbability;
}

void WhisperSegmentSpeechFilter::record(std::int32_t first, std::int32_t count, const Evidence& evidence)
{
    if (first < 0 || count < 1)
        return;
    if (!isSpeech(evidence)) {
        m_hasRejectedSpeech = true;
        return;
    }
    for (std::int32_t index = first; index < first + count; ++index)
        m_accepted.insert(index);
}

} // namespace orvek
