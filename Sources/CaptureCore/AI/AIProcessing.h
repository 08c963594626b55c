#pragma once

// AI processing of a session's transcript. AIProcessing has no instances; its operations are
// static, pure and may be called from any thread.

#include "CaptureCore/Session/Speech.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orvek {

class AIProcessing {
public:
    AIProcessing() = delete;

    // The most speech segments one run accepts.
    static constexpr std::int64_t maximumSourceSegments = 12000;

    // The one identity of a transcript for AI results: SHA-256, as 64 lower-case hexadecimal
    // digits, of the canonical JSON of the segments (sorted keys "end", "start", "text", compact).
    // Every place that writes or compares AIResult::sourceDigest uses this function.
    //
    // Segments that cannot be encoded (a time that is not finite) give the digest of a fixed text
    // that no JSON encoding produces, so they never match a result computed from real speech.
    [[nodiscard]] static std::string digest(const std::vector<Speech>& speech);
};

} // namespace orvek
