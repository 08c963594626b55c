#pragma once

// Players of a stored session's sound on the sound server: the saved narration of the review and
// the narration track of the original movie. Each factory streams through the PulseAudio back end,
// which is reached when the first file is opened (so a process that never plays audio never
// connects).
//
// sessionAudioPlayers(): opening throws when the file cannot be played or no sound server
// answers; the callers then treat the session's audio as unavailable.
// sessionMoviePlayers(): opening throws only when the movie cannot be read (MovieError); without a
// sound server the movie plays its pictures silently, and the next opening tries the server again.
//
// Each returned factory is used on one executor at a time (the main loop).

#include "OrvekNative/Review/OriginalMovieWindow.h"
#include "Platform/AudioEngine/FileStreamAudioPlayer.h"
#include "Platform/Time/Clock.h"

namespace orvek {

[[nodiscard]] platform::AudioFilePlayerFactory sessionAudioPlayers();

[[nodiscard]] MoviePlayerFactory sessionMoviePlayers(
    std::shared_ptr<const platform::Clock> clock = platform::SystemClock::shared());

} // namespace orvek
