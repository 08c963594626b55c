/*
 * Writes the figures of one detection run as name and value strings for its last two diagnostic
 * events. The functions keep no state, and counts become plain decimals.
 */
#include "DictationCore/Speech/VADRunDiagnostics.h"

#include <cstdio>
#include <string>

namespace orvek {

AudioDiagnosticFields vadFinalPartialFrameFields(
    std::int64_t unclassifiedSamples, std::int64_t recoveredChunks, std::optional<float> speechProbability)
{
    // Kept when no probability was taken, which stays distinct from a real 0.000; a value of
    // 0.4567 is written as 0.457.
    std::string probability = "not_evaluated";
    if (speechProbability) {
        char text[64];
        std::snprintf(text, sizeof text, "%.3f", static_cast<double>(*speechProbability));
        probability = text;
    }
    return {
        { "unclassifiedSamples", std::to_string(unclassifiedSamples) },
        { "recoveredChunks", std::to_string(recoveredChunks) },
        { "speechProbability", probability },
    };
}

AudioDiagnosticFields vadFilteringCompleteFields(
    std::int64_t classifiedFrames, std::int64_t forwardedChunks, bool speechSeen)
{
    return {
        { "classifiedFrames", std::to_string(classifiedFrames) },
        { "forwardedChunks", std::to_string(forwardedChunks) },
        { "speechDetected", forwardedChunks < 1 && !speechSeen ? "false" : "true" },
    };
}

} // namespace orvek
