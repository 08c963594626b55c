#pragma once

// What one decode of a Whisper window produced, for an observer of the recogniser: the window's
// source times, the raw text of every segment, the accepted text and whether the speech filter
// rejected a segment. JSON under the keys "start", "end", "raw", "accepted", "rejected", every
// key required when decoding (JsonError otherwise). Plain value.

#include "Platform/Json/Json.h"

#include <string>

namespace orvek {

struct WhisperDecodedWindow {
    // Seconds on the capture timeline (window seconds without a timeline).
    double start = 0;
    double end = 0;
    std::string raw;
    std::string accepted;
    bool rejected = false;

    bool operator==(const WhisperDecodedWindow&) const = default;
};

platform::Json toJSON(const WhisperDecodedWindow& window);
void fromJSON(const platform::Json& json, WhisperDecodedWindow& window);

} // namespace orvek
