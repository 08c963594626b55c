/*
 * Builds the cue player's exceptions. Each factory fixes the case and passes its strings to the
 * private constructor, which has describe() turn them into the text of the base error and then
 * keeps case, path and reason for the accessors.
 */
#include "DictationCore/Runner/DictationCuePlaybackError.h"

namespace orvek {

namespace {

// The reason becomes part of the text for the first two cases; the other two are described by the
// path alone.
std::string describe(DictationCuePlaybackError::Kind kind, const std::string& path, const std::string& reason)
{
    using enum DictationCuePlaybackError::Kind;
    switch (kind) {
    case assetUnavailable:
        return "Dictation cue is unavailable at " + path + ": " + reason;
    case playbackDidNotStart:
        return "Dictation cue playback did not start for " + path + ": " + reason;
    case playbackInterrupted:
        return "Dictation cue playback was interrupted for " + path + ".";
    case renderedSilence:
        return "Dictation cue rendered no non-silent audio for " + path + ".";
    }
    // Reached when kind holds none of the four values. The switch has no default, so a compiler
    // can warn about a new case without a text.
    return {};
}

} // namespace

// The base is initialised before the members, so describe() reads path and reason before they are
// moved from.
DictationCuePlaybackError::DictationCuePlaybackError(Kind kind, std::string path, std::string reason)
    : platform::Error(describe(kind, path, reason))
    , m_kind(kind)
    , m_path(std::move(path))
    , m_reason(std::move(reason))
{
}

DictationCuePlaybackError DictationCuePlaybackError::assetUnavailable(std::string path, std::string reason)
{
    return { Kind::assetUnavailable, std::move(path), std::move(reason) };
}

DictationCuePlaybackError DictationCuePlaybackError::playbackDidNotStart(std::string path, std::string reason)
{
    return { Kind::playbackDidNotStart, std::move(path), std::move(reason) };
}

DictationCuePlaybackError DictationCuePlaybackError::playbackInterrupted(std::string path)
{
    return { Kind::playbackInterrupted, std::move(path), {} };
}

DictationCuePlaybackError DictationCuePlaybackError::renderedSilence(std::string path)
{
    return { Kind::renderedSilence, std::move(path), {} };
}

} // namespace orvek
