#pragma once

// Where the two cue sounds lie: the "Sounds" folder of the main bundle's resource folder, or of
// the bundle folder itself when the bundle has no resource folder. The files are
// "dictation_start.caf" and "dictation_stop.caf"; the build generates them (see
// Resources/CMakeLists.txt).
//
// The process-wide constants are computed once, on first use, from the main bundle of that
// moment; computing them does not look at the files (a missing cue shows when the cue player
// loads it). Any thread.

#include "Platform/Bundle/Bundle.h"

#include <filesystem>

namespace orvek {

class VoiceTypingCues {
public:
    VoiceTypingCues() = delete;

    [[nodiscard]] static const std::filesystem::path& directory();
    [[nodiscard]] static const std::filesystem::path& start();
    [[nodiscard]] static const std::filesystem::path& stop();

    // The cue folder of `bundle` (what directory() computes from the main bundle).
    [[nodiscard]] static std::filesystem::path directory(const platform::Bundle& bundle);
};

} // namespace orvek
