#pragma once

// The playback clock of one stored session: a playhead in seconds of session time that advances in
// real time while playing, with the session's saved narration ("audio.caf") kept in step.
//
// - time, playing and audioUnavailable are published: every assignment notifies the observers.
// - The clock runs on the uptime of the injected clock: time = from + (uptime − origin), so late or
//   dropped ticks never slow the playhead, and it does not follow the audio player's clock.
// - While playing, a repeating 0.05 s timer on the main loop ticks; it holds the clock weakly. Our
//   main loop has one mode, so it also fires while the user drags or a menu is open.
// - The audio sounds only while time − audioOffset lies in 0 up to the player's duration; a drift
//   of more than 0.2 s (strictly) is corrected, a smaller one left alone. A paused seek never
//   touches the player; the next start positions it.
// - A session folder without a playable "audio.caf" sets audioUnavailable; the clock runs silently.
//
// Make with std::make_shared (the timer holds a weak reference). Main loop only.

#include "CaptureCore/Session/Session.h"
#include "Platform/AudioEngine/AudioPlayer.h"
#include "Platform/AudioEngine/FileStreamAudioPlayer.h"
#include "Platform/Async/Timer.h"
#include "Platform/Time/Clock.h"
#include "Platform/UI/Published.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace orvek {

class SessionPlayback : public std::enable_shared_from_this<SessionPlayback> {
public:
    // Opens a player for a sound file on disk (streamed, not read whole); throws when it cannot.
    // Outside tests: platform::FileStreamAudioPlayer::factory on the output hardware.
    using FilePlayerFactory = platform::AudioFilePlayerFactory;

    static constexpr double tickInterval = 0.05;
    static constexpr double driftTolerance = 0.2;

    // `openAudio` empty: no player (the clock runs silently, audioUnavailable).
    explicit SessionPlayback(FilePlayerFactory openAudio = {},
        std::shared_ptr<const platform::Clock> clock = platform::SystemClock::shared());
    ~SessionPlayback();
    SessionPlayback(const SessionPlayback&) = delete;
    SessionPlayback& operator=(const SessionPlayback&) = delete;

    platform::ui::Published<double> time { 0 };
    platform::ui::Published<bool> playing { false };
    platform::ui::Published<bool> audioUnavailable { false };

    // Pauses, rewinds to 0 and opens `directory`/audio.caf for the session.
    void load(const Session& session, const std::filesystem::path& directory);
    // Moves the playhead (clamped to 0...duration; not finite → 0); `play` true plays, false
    // leaves it paused, none keeps whether it was playing.
    void seek(double target, std::optional<bool> play = std::nullopt);
    // Pauses when playing; otherwise plays, from 0 when at or past the end.
    void toggle();
    void pause();

private:
    void start();
    void tick();
    void syncAudio();
    [[nodiscard]] double uptime() const;

    FilePlayerFactory m_openAudio;
    std::shared_ptr<const platform::Clock> m_clock;
    std::shared_ptr<platform::AudioPlayer> m_audio;
    platform::Timer m_timer;
    double m_origin = 0;
    double m_from = 0;
    double m_duration = 0;
    double m_offset = 0;
};

} // namespace orvek
