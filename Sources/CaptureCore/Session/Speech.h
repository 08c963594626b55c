#pragma once

// One segment of a recording's transcript: the unit in which the recogniser delivers text and in
// which a session keeps its raw, AI-cleaned and edited transcripts.
//
// Coded form: the keys "start", "end" and "text", all three required. These keys are part of the
// identity of every stored AI result (AIProcessing::digest hashes the coded form), so they must
// never change. A plain value; safe to copy between threads.

#include "CaptureCore/Session/Coding.h"

#include <string>

namespace orvek {

struct Speech {
    double start = 0; // seconds from the start of the recording
    double end = 0; // seconds from the start of the recording
    std::string text; // as recognised, with its own leading or trailing spacing

    bool operator==(const Speech&) const = default;
};

[[nodiscard]] Json toJSON(const Speech& speech);
void fromJSON(const Json& json, Speech& speech);

} // namespace orvek
