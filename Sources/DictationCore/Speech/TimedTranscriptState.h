#pragma once

// The live timed transcript of a narration: the stabilised text with a time for each word.
//
// apply() reconciles the state with each new stabilised text and the segments of the result it
// came from. When the segments spell exactly the text (by word key, ignoring spaces), they become
// the state unchanged. Otherwise every word of the text takes the times of the first matching
// word (by word key) at or after a cursor in the new segments or in the current state,
// preferring the earlier start, so words already timed keep their times; words found in neither
// get no segment. The resulting segments are one word followed by a space each, ordered by start
// time.
//
// A plain value; the narration recorder reads and changes it under its own lock.

#include "DictationCore/Speech/TranscriptionResult.h"

#include <string_view>
#include <vector>

namespace orvek {

struct TimedTranscriptState {
    std::vector<TranscriptionSegment> segments;

    void apply(std::string_view text, const std::vector<TranscriptionSegment>& incoming);
};

} // namespace orvek
