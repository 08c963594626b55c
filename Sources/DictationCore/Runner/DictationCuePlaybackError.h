#pragma once

// The errors of the cue player. Each case carries the path of the cue file; what() is the
// user-facing description built from the case.

#include "Platform/Core/Error.h"

#include <string>

namespace orvek {

class DictationCuePlaybackError : public platform::Error {
public:
    enum class Kind {
        assetUnavailable,
        playbackDidNotStart,
        playbackInterrupted,
        renderedSilence,
    };

    [[nodiscard]] static DictationCuePlaybackError assetUnavailable(std::string path, std::string reason);
    [[nodiscard]] static DictationCuePlaybackError playbackDidNotStart(std::string path, std::string reason);
    [[nodiscard]] static DictationCuePlaybackError playbackInterrupted(std::string path);
    [[nodiscard]] static DictationCuePlaybackError renderedSilence(std::string path);

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] const std::string& path() const { return m_path; }
    // The reason of assetUnavailable and playbackDidNotStart; empty for the others.
    [[nodiscard]] const std::string& reason() const { return m_reason; }
    [[nodiscard]] std::string localizedDescription() const { return what(); }

private:
    DictationCuePlaybackError(Kind kind, std::string path, std::string reason);

    Kind m_kind;
    std::string m_path;
    std::string m_reason;
};

} // namespace orvek
