#pragma once

// A movie player for one movie file: a playhead that plays and pauses on the injected clock's
// uptime (so a change of the system time neither skips nor rewinds it), seeks on a 1/600 s grid,
// and hands out the picture at the playhead as an RGBA image.
//
// MoviePlayer keeps the clock rules; the picture comes from a subclass: FFmpegMoviePlayer
// (MoviePlayerFFmpeg.h) decodes a real MP4, ScriptedMoviePlayer (MoviePlayerModel.h) serves tests.
//
// - seek(t): the playhead moves to round(t × 600) / 600 seconds, clamped to 0...duration(); the
//   picture shown is the one whose display time is at or before the playhead (the default seek
//   tolerance of a movie player: no picture from the future). Seeking keeps playing or paused.
// - play() starts the playhead from where it is (from 0 when it is at the end); pause() holds it.
// - currentTime(): the playhead in seconds; while playing it runs with the clock and stops at
//   duration(), where playback ends by itself.
// - The narration (an AudioPlayer whose time 0 is the movie's time 0), when set, is started at the
//   playhead by play() and by a seek while playing, and paused by pause(); its failures leave the
//   picture playing in silence.
//
// Main loop only.

#include "Platform/Images/SharedImage.h"
#include "Platform/Time/Clock.h"

#include <cstdint>
#include <memory>

namespace orvek::platform {

class AudioPlayer;

class MoviePlayer {
public:
    static constexpr std::int64_t timescale = 600;

    explicit MoviePlayer(std::shared_ptr<const Clock> clock);
    virtual ~MoviePlayer() = default;
    MoviePlayer(const MoviePlayer&) = delete;
    MoviePlayer& operator=(const MoviePlayer&) = delete;

    // `seconds` on the player's 1/600 s grid.
    [[nodiscard]] static double gridTime(double seconds);

    void seek(double seconds);
    void play();
    void pause();
    [[nodiscard]] bool isPlaying();
    [[nodiscard]] virtual double currentTime();
    [[nodiscard]] virtual double duration() const = 0;
    void setNarration(std::shared_ptr<AudioPlayer> narration) { m_narration = std::move(narration); }
    const std::shared_ptr<AudioPlayer>& narration() const { return m_narration; }
    // The picture at currentTime(); null when the movie has none there.
    [[nodiscard]] images::SharedImage currentImage() { return imageAt(currentTime()); }

protected:
    // The picture shown at `seconds` (the last one that starts at or before it; the first one
    // before all of them).
    [[nodiscard]] virtual images::SharedImage imageAt(double seconds) = 0;

private:
    // Ends playback that ran past the end.
    void settle();
    double uptime() const;
    void startNarration(double at);
    void pauseNarration();

    std::shared_ptr<const Clock> m_clock;
    double m_position = 0;
    bool m_playing = false;
    double m_startedAt = 0; // uptime seconds when playback last started
    std::shared_ptr<AudioPlayer> m_narration;
};

} // namespace orvek::platform
