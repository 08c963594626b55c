/*
 * Maps each error kind to a fixed sentence, which becomes the text of the base Error, and stores
 * the kind, diagnostic and path beside it. The technical details therefore stay out of that
 * sentence.
 */
#include "Platform/Movie/MovieError.h"

namespace orvek::platform {

namespace {

std::string messageFor(MovieError::Kind kind)
{
    switch (kind) {
    case MovieError::Kind::invalidArgument:
        return "The movie settings are invalid.";
    case MovieError::Kind::frameMismatch:
        return "A movie frame has the wrong size.";
    case MovieError::Kind::invalidTiming:
        return "A movie frame has invalid timing.";
    case MovieError::Kind::noFrameStorage:
        return "Could not allocate movie frame storage.";
    case MovieError::Kind::encoderUnavailable:
        return "The movie encoder is unavailable.";
    case MovieError::Kind::cannotStart:
        return "Could not start writing the movie.";
    case MovieError::Kind::frameRefused:
        return "Could not save a movie frame.";
    case MovieError::Kind::encoderStalled:
        return "The movie encoder stopped responding.";
    case MovieError::Kind::cannotFinish:
        return "Could not finish the movie.";
    case MovieError::Kind::cannotRead:
        return "A movie or sound file is missing or unreadable.";
    case MovieError::Kind::missingStream:
        return "A movie or sound file has no stream of the needed kind.";
    }
    // Reached only for a value outside the listed kinds. The switch has no default, so compilers
    // can warn when a new kind lacks a sentence.
    return "The movie could not be made.";
}

} // namespace

// Inside the initialisers the names in parentheses are the parameters, not the members, so
// messageFor reads the argument although the base is built before the field.
MovieError::MovieError(Kind kind, std::string diagnostic, std::filesystem::path path)
    : Error(messageFor(kind))
    , kind(kind)
    , diagnostic(std::move(diagnostic))
    , path(std::move(path))
{
}

} // namespace orvek::platform
