#pragma once

// Turns the token timings of the transducer engine into word segments.
//
// A token whose text begins with white space starts a word (so does the first token, which gets
// one space in front when it has none); other tokens continue the last word: their text is
// appended, the word's end becomes the later end and its confidence the lower one. Empty tokens
// are skipped; words that are only white space are dropped. Segment texts keep the white space of
// their first token; times are the token times plus `offset`. Pure; any thread.

#include "DictationCore/Speech/TranscriptionResult.h"

#include <string>
#include <vector>

namespace orvek::ParakeetWordAssembler {

struct Token {
    std::string text;
    // Seconds from the start of the file.
    double start = 0;
    double end = 0;
    float confidence = 0;

    bool operator==(const Token&) const = default;
};

[[nodiscard]] std::vector<TranscriptionSegment> words(const std::vector<Token>& tokens, double offset);

} // namespace orvek::ParakeetWordAssembler
