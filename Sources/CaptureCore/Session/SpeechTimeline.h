#pragma once

// Splices a replacement transcript into an existing one from a point in time onwards, deciding by
// each segment's midpoint. A pure function without state, callable from any thread.

#include "CaptureCore/Session/Speech.h"

#include <vector>

namespace orvek {

class SpeechTimeline {
public:
    SpeechTimeline() = delete;

    // The segments of `speech` whose midpoint is before `from`, then the segments of `replacement`
    // that do not end before they start and whose midpoint is at or after `from`, each in its
    // order. Nothing is sorted or merged.
    [[nodiscard]] static std::vector<Speech> replacing(
        const std::vector<Speech>& speech, double from, const std::vector<Speech>& replacement);
};

} // namespace orvek
