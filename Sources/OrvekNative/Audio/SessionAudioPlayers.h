#pragma once

// Players of a stored session's saved narration on the sound server: each opened file is streamed
// through the PulseAudio back end, which is reached when the first file is opened (so a process
// that never plays audio never connects). Opening throws when the file cannot be played or no
// sound server answers; the callers then treat the session's audio as unavailable.
//
// The returned factory is used on one executor at a time (the main loop).

#include "Platform/AudioEngine/FileStreamAudioPlayer.h"

namespace orvek {

[[nodiscard]] platform::AudioFilePlayerFactory sessionAudioPlayers();

} // namespace orvek
