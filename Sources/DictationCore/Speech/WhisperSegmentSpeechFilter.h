#pragma once

// Decides which decoded Whisper segments are real speech, one filter per decode.
//
// record() judges a group of segments by their evidence: speech when the no-speech probability is
// finite, at least 0 and below 0.6, and the text tokens' probabilities (none empty, each in 0...1
// and above 0) have a mean natural logarithm of at least -1.0. Speech adds the group's indices to
// the accepted set; anything else marks the decode as having rejected speech (never reset). A
// segment never recorded is neither. One owner; no locking.

#include <cstdint>
#include <set>
#include <vector>

namespace orvek {

class WhisperSegmentSpeechFilter {
public:
    static constexpr float noSpeechThreshold = 0.6f;
    static constexpr double minimumMeanLogProbability = -1.0;

    struct Evidence {
        std::vector<float> tokenProbabilities;
        float noSpeechProbability = 0;
    };

    // The `count` segments from index `first`; a negative first or a count below 1 records nothing.
    void record(std::int32_t first, std::int32_t count, const Evidence& evidence);

    [[nodiscard]] const std::set<std::int32_t>& accepted() const { return m_accepted; }
    [[nodiscard]] bool isAccepted(std::int32_t index) const { return m_accepted.contains(index); }
    [[nodiscard]] bool hasRejectedSpeech() const { return m_hasRejectedSpeech; }

    [[nodiscard]] static bool isSpeech(const Evidence& evidence);

private:
    std::set<std::int32_t> m_accepted;
    bool m_hasRejectedSpeech = false;
};

} // namespace orvek
