#pragma once

// The one error type of the movie area. Its kind says what went wrong in terms a caller can act
// on; FFmpeg's own message and the file involved travel in `diagnostic` and `path`, never in the
// user text.

#include "Platform/Core/Error.h"

#include <filesystem>
#include <string>

namespace orvek::platform {

class MovieError : public Error {
public:
    enum class Kind {
        invalidArgument, // a size, time or duration the area cannot use
        frameMismatch, // a frame whose size is not the movie's
        invalidTiming, // a frame that does not start where the previous one ended, or lasts nothing
        noFrameStorage, // a frame buffer or converter could not be allocated
        encoderUnavailable, // no encoder of the kind, or it would not open with the settings
        cannotStart, // the output file could not be created or its header written
        frameRefused, // the encoder or the file refused a frame or packet
        encoderStalled, // the encoder took no more frames and gave no error of its own
        cannotFinish, // flushing the encoder or writing the file's index failed
        cannotRead, // an input file is missing, unreadable or damaged
        missingStream, // an input file has no stream of the kind needed
    };

    MovieError(Kind kind, std::string diagnostic = {}, std::filesystem::path path = {});

    Kind kind;
    std::string diagnostic; // FFmpeg's message or the failing step, for the log
    std::filesystem::path path;
};

} // namespace orvek::platform
