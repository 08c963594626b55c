#pragma once

// Maps a time on the recording timeline to a safe playback position in the session's narration
// file, which starts `audioOffset` seconds after the recording's origin. A time before the audio
// plays from its beginning; a time at or after its end plays from one millisecond before the end,
// so a player always starts inside the file. Stateless; callable from any thread.

#include <optional>

namespace orvek {

class TranscriptPlayback {
public:
    TranscriptPlayback() = delete;

    // min(max(sessionTime - audioOffset, 0), max(duration - 0.001, 0)); none when sessionTime or
    // audioOffset is not finite, or duration is not a finite number above 0.
    [[nodiscard]] static std::optional<double> audioTime(double sessionTime, double audioOffset, double duration);
};

} // namespace orvek
