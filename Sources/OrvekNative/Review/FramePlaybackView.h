#pragma once

// A self-contained panel that plays a session's saved screenshots frame by frame with its saved
// narration, and offers to include the frame on screen as a keyframe. No screen of the application
// places it; the host chooses where it goes and what `include` does.
//
// FramePlayback holds the panel's state and rules (the playhead, when playback last started, the
// audio player); FramePlaybackView is the declarative panel around one FramePlayback, kept at the
// view's place:
// - the column (spacing 12, leading) is empty while FrameTimeline::frame(playhead) finds no frame;
//   otherwise the frame's EvidenceImage (1600 pixels, radius 7) 330 high, a row of the play/pause
//   button ("Play screen recording" / "Pause screen recording"), the position slider ("Screen
//   recording position", 0 to end()), "mm:ss / mm:ss" and the include button ("Included", disabled,
//   or "Include frame"), and the caption about the saved audio;
// - a repeating 0.05 s timer on the main loop and the injected clock ticks while the view is shown;
//   the audio ("<directory>/audio.caf") is opened by a task keyed by `directory`; when the view
//   goes away playback stops and the audio is stopped.
//
// The play clock runs on the clock's uptime (not the wall clock), so a change of the system time
// neither skips nor rewinds the playhead. Main loop only.

#include "CaptureCore/Frames/FrameSample.h"
#include "Platform/AudioEngine/AudioPlayer.h"
#include "Platform/AudioEngine/FileStreamAudioPlayer.h"
#include "Platform/Time/Clock.h"
#include "Platform/UI/Element.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orvek {

class FramePlayback {
public:
    static constexpr double tickInterval = 0.05; // seconds
    static constexpr double minimumEnd = 0.1;

    explicit FramePlayback(std::shared_ptr<const platform::Clock> clock = platform::SystemClock::shared());

    // The largest of the duration, the last frame's time and 0.1 s.
    [[nodiscard]] static double end(const std::vector<FrameSample>& frames, double duration);

    // The inputs, given at every rebuild.
    void setInputs(std::vector<FrameSample> frames, double duration, double audioOffset);
    // The player of the session's audio (none: the clock runs silently); prepared to play.
    void setAudio(std::shared_ptr<platform::AudioPlayer> audio);
    const std::shared_ptr<platform::AudioPlayer>& audio() const { return m_audio; }

    [[nodiscard]] double end() const { return end(m_frames, m_duration); }
    double playhead() const { return m_playhead; }
    bool isPlaying() const { return m_started.has_value(); }
    // The frame at the playhead (the first one before all of them); none without frames.
    [[nodiscard]] std::optional<FrameSample> frame() const;

    // The play/pause button: while paused, from 0 when at or past the end; the audio is started by
    // the next tick. While playing: pauses the audio.
    void togglePlay();
    // A timer event: moves the playhead, starts the audio when it is inside the file and not
    // playing, and stops at the end.
    void tick();
    // The slider: a drag pauses (and does not resume); moving sets the playhead (clamped to
    // 0...end).
    void beginDrag();
    void setPlayhead(double playhead);
    // The view went away: paused, the audio stopped.
    void disappear();
    // The interval to include for the frame shown: the keyframe interval that holds it (its end),
    // else the panel's end; one sample. None without a frame.
    [[nodiscard]] std::optional<KeyframeInterval> includedInterval() const;

    // Called after every change of what the panel shows.
    std::function<void()> onChange;

private:
    void changed();
    void pauseAudio();

    std::shared_ptr<const platform::Clock> m_clock;
    std::vector<FrameSample> m_frames;
    double m_duration = 0;
    double m_audioOffset = 0;
    double m_playhead = 0;
    std::optional<double> m_started; // uptime seconds
    double m_playFrom = 0;
    std::shared_ptr<platform::AudioPlayer> m_audio;
};

struct FramePlaybackView {
    static constexpr double imageHeight = 330;
    static constexpr double spacing = 12;

    std::vector<FrameSample> frames;
    double duration = 0;
    double audioOffset = 0;
    std::filesystem::path directory;
    std::set<std::string> includedFiles;
    std::function<void(const KeyframeInterval&)> include;
    // Opens "<directory>/audio.caf"; empty or throwing: no audio.
    platform::AudioFilePlayerFactory openAudio;
    std::shared_ptr<const platform::Clock> clock = platform::SystemClock::shared();

    [[nodiscard]] static const char* caption(bool hasAudio);

    [[nodiscard]] platform::ui::Element body() const;
};

} // namespace orvek
