#pragma once

// Combines the video stream of a screen movie and the audio stream of a narration file into one
// MPEG-4 file, copying both without re-encoding, with the index first ("fast start").
//
// The video keeps its timing: it covers [0, end) from time 0. The audio is placed `audioOffset`
// seconds into the movie and cut where the picture ends: every audio packet that starts at or
// after end − audioOffset (in the audio's own time) is dropped. The cut is exact only to one AAC
// frame: a packet that starts before the cut is kept whole, so the sound may run on up to 1,024
// samples (about 21 ms at 48 kHz) past the end. The encoder's priming frame (silence that comes
// before the first sample) is kept too: with an offset above 0 the audio track begins up to one
// frame before the offset, while the narration itself is heard from the offset on.
//
// Runs on the calling thread and checks `cancellation` between packets. On any failure or
// cancellation the output file is removed; the inputs are only read.

#include "Platform/Movie/MovieCancellation.h"

#include <filesystem>

namespace orvek::platform {

class MovieCombiner {
public:
    MovieCombiner() = delete;

    // `end` is the movie's end in seconds, `audioOffset` the time in the movie at which the audio
    // starts (finite, not negative; the caller checks that the two overlap). Throws MovieError
    // invalidArgument for an end that is not positive or an offset that is negative or not finite,
    // cannotRead, missingStream (no video in `video` or no audio in `audio`), cannotStart,
    // frameRefused or cannotFinish; CancellationError when cancelled.
    static void combine(const std::filesystem::path& video, const std::filesystem::path& audio,
        const std::filesystem::path& output, double end, double audioOffset, const MovieCancellation& cancellation);
};

} // namespace orvek::platform
