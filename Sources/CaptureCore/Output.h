#pragma once

// The text builders of a session. Output holds only static, pure operations; it has no instances
// and every operation may be called from any thread.

#include "CaptureCore/Speech.h"

#include <string>
#include <vector>

namespace orvek {

class Output {
public:
    Output() = delete;

    // Groups raw transcript segments into readable passages, in order. Consecutive segments are
    // joined (texts concatenated as they stand, the passage keeping its start and taking the later
    // end) until the passage ends a sentence or the joined text, trimmed, would pass 100 characters.
    // Never fails; an empty list gives an empty list.
    [[nodiscard]] static std::vector<Speech> passages(const std::vector<Speech>& speech);

private:
    // Whether a passage's text ends a sentence before the next segment's text.
    static bool endsSentence(const std::string& text, const std::string& next);
};

} // namespace orvek
