/*
 * Turns per-frame voice flags into sample ranges to decode, in two passes. The first joins voiced
 * frames into runs counted in frames; the second drops runs with too little voice, converts the
 * rest to samples, widens them and parts neighbours that would overlap.
 */
#include "Platform/Speech/WholeFileUtterances.h"

#include <algorithm>

namespace orvek::platform {

std::vector<std::pair<std::size_t, std::size_t>> utterancesOf(
    const std::vector<bool>& voicedFrames, std::size_t sampleCount, const UtteranceRules& rules)
{
    // Voiced runs joined across pauses shorter than the rule's, in frames: [first, last], voiced.
    struct Run {
        std::size_t first = 0;
        std::size_t last = 0;
        std::size_t voiced = 0;
    };
    // With the default rules this is 8000 / 160 = 50, so voiced frames 10 and 60 join, while 10
    // and 61 do not.
    const auto pauseFrames = static_cast<std::size_t>(std::max<std::int64_t>(rules.pause / rules.frame, 1));
    std::vector<Run> runs;
    for (std::size_t frame = 0; frame < voicedFrames.size(); ++frame) {
        if (!voicedFrames[frame])
            continue;
        if (!runs.empty() && frame - runs.back().last <= pauseFrames) {
            runs.back().last = frame;
            ++runs.back().voiced;
        } else {
            runs.push_back({ frame, frame, 1 });
        }
    }

    const auto frame = static_cast<std::size_t>(rules.frame);
    const auto preRoll = static_cast<std::size_t>(rules.preRoll);
    const auto tail = static_cast<std::size_t>(rules.tail);
    std::vector<std::pair<std::size_t, std::size_t>> utterances;
    std::size_t lastVoiceEnd = 0;
    for (const auto& run : runs) {
        // Counts voiced frames alone, not the pauses joined into the run: by default at least 10
        // are needed.
        if (static_cast<std::int64_t>(run.voiced * frame) < rules.shortestVoice)
            continue;
        const std::size_t voiceBegin = std::min(run.first * frame, sampleCount);
        const std::size_t voiceEnd = std::min((run.last + 1) * frame, sampleCount);
        std::size_t begin = voiceBegin > preRoll ? voiceBegin - preRoll : 0;
        const std::size_t end = std::min(voiceEnd + tail, sampleCount);
        if (begin >= end)
            continue;
        // Example with the defaults: voice ends at 16000 and resumes at 24000. The ranges would
        // reach 20800 and 19200, so both are cut at 20000.
        if (!utterances.empty() && begin < utterances.back().second) {
            // The pause is shorter than tail and pre-roll together: both end in its middle.
            const std::size_t middle = lastVoiceEnd + (voiceBegin - lastVoiceEnd) / 2;
            utterances.back().second = middle;
            begin = middle;
        }
        utterances.emplace_back(begin, end);
        lastVoiceEnd = voiceEnd;
    }
    return utterances;
}

std::size_t decoderCount(std::size_t cores, std::size_t most, std::size_t utterances)
{
    // The floor of 1 also covers a zero argument.
    return std::max<std::size_t>(std::min({ cores, most, utterances }), 1);
}

} // namespace orvek::platform
