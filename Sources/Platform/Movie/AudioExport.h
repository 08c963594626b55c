#pragma once

// Converts a narration file into an M4A file: the first audio stream of the input (any format
// libavformat reads; the narration recorder writes CAF) is decoded, resampled to planar float at
// a sample rate AAC supports, and encoded with FFmpeg's own AAC encoder, in an M4A file whose index
// comes first ("fast start": playable while it downloads).
//
// Runs on the calling thread; checks `cancellation` between packets. On any failure or
// cancellation the output file is removed, so nothing partial is left at `output`; the input is
// only read.

#include "Platform/Movie/MovieCancellation.h"

#include <filesystem>

namespace orvek::platform {

class AudioExport {
public:
    AudioExport() = delete;

    static constexpr int bitRate = 128'000;

    // Throws MovieError cannotRead (missing, unreadable or damaged input), missingStream (no audio),
    // encoderUnavailable, cannotStart, frameRefused or cannotFinish; CancellationError when
    // cancelled.
    static void exportM4A(
        const std::filesystem::path& input, const std::filesystem::path& output, const MovieCancellation& cancellation);
};

} // namespace orvek::platform
