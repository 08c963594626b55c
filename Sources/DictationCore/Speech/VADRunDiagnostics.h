#pragma once

// The fields a detection run hands to its closing audio diagnostic events. The diagnostic
// emitter drops fields from the events it records; they are built here so that what a run
// reports stays checkable.

#include "DictationCore/Capture/ActionSkillAudioDiagnostics.h"

#include <cstdint>
#include <optional>

namespace orvek {

// "vad_final_partial_frame": `unclassifiedSamples`, `recoveredChunks` and `speechProbability`
// ("%.3f" of the padded frame's probability, or "not_evaluated" when none was taken).
[[nodiscard]] AudioDiagnosticFields vadFinalPartialFrameFields(
    std::int64_t unclassifiedSamples, std::int64_t recoveredChunks, std::optional<float> speechProbability);

// "vad_filtering_complete": `classifiedFrames`, `forwardedChunks` and `speechDetected` ("false"
// when nothing was forwarded and no speech was seen, else "true").
[[nodiscard]] AudioDiagnosticFields vadFilteringCompleteFields(
    std::int64_t classifiedFrames, std::int64_t forwardedChunks, bool speechSeen);

} // namespace orvek
