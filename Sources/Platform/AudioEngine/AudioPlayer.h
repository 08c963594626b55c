#pragma once

// A player of one in-memory sound, as the dictation cues use it.
//
// Only the transport calls are declared here. Each may raise AudioObjectException; call them through
// OrvekPlayAudioPlayer, OrvekStopAudioPlayer and OrvekPauseAudioPlayer. A player is used from one
// executor at a time.

namespace orvek::platform {

class AudioPlayer {
public:
    virtual ~AudioPlayer() = default;

    // Starts (or resumes) playback; true when playback started.
    [[nodiscard]] virtual bool play() = 0;
    // Stops playback and releases what play() prepared.
    virtual void stop() = 0;
    // Pauses playback, keeping the position.
    virtual void pause() = 0;
};

} // namespace orvek::platform
