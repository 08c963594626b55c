#pragma once

// A player of one in-memory sound, as the dictation cues use it.
//
// The shape is that of a file player: prepare, play from the current time, pause (keeping the
// position), stop (releasing the output, keeping the position), a volume applied to the samples, a
// loop count, and meters that report the peak of the audio played since the last updateMeters().
// Implementations: OutputStreamAudioPlayer (decoded samples through an output stream of the audio
// hardware layer) and ScriptedAudioPlayer (a scriptable stand-in for tests).
//
// play(), pause() and stop() may raise AudioObjectException; call them through
// OrvekPlayAudioPlayer, OrvekPauseAudioPlayer and OrvekStopAudioPlayer.
//
// Threads: a player is used from one executor at a time. Only its delegate is called elsewhere,
// on the output's thread: once per playback that reaches its end (or fails while playing), never
// from stop() or pause() and never from inside a call of this interface. The delegate is held
// weakly; its owner keeps it alive.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvek::platform {

class AudioPlayer;

class AudioPlayerDelegate {
public:
    virtual ~AudioPlayerDelegate() = default;

    // The playback ended: `successfully` is true when the whole sound reached the output.
    virtual void audioPlayerDidFinishPlaying(AudioPlayer& player, bool successfully) = 0;
    // The sound could not be decoded while playing; no finish follows.
    virtual void audioPlayerDecodeErrorDidOccur(AudioPlayer& player, const std::optional<std::string>& error) = 0;
};

// The floor of peakPower(), in dBFS: what silence, a disabled meter or a channel out of range read.
inline constexpr float audioPlayerMinimumPeakPower = -160.0f;

class AudioPlayer {
public:
    virtual ~AudioPlayer() = default;

    // Readies the output so that play() starts at once; true when it is ready.
    [[nodiscard]] virtual bool prepareToPlay() = 0;
    // Starts (or resumes) playback from currentTime(); true when playback started.
    [[nodiscard]] virtual bool play() = 0;
    // Pauses playback, keeping the position and the prepared output.
    virtual void pause() = 0;
    // Stops playback and releases what prepareToPlay() prepared; the position is kept.
    virtual void stop() = 0;
    // Whether a playback is under way (started and neither paused, stopped nor played out).
    [[nodiscard]] virtual bool isPlaying() const = 0;

    // Seconds.
    [[nodiscard]] virtual double duration() const = 0;
    [[nodiscard]] virtual std::uint32_t numberOfChannels() const = 0;

    // The audible position in seconds: the part of the sound that has been heard.
    [[nodiscard]] virtual double currentTime() const = 0;
    virtual void setCurrentTime(double seconds) = 0;

    // Extra passes after the first; 0 plays the sound once. A negative count is played as 0.
    [[nodiscard]] virtual std::int64_t numberOfLoops() const = 0;
    virtual void setNumberOfLoops(std::int64_t loops) = 0;

    // 0...1, applied to the samples before they reach the output (the meters see it).
    [[nodiscard]] virtual float volume() const = 0;
    virtual void setVolume(float volume) = 0;

    [[nodiscard]] virtual bool isMeteringEnabled() const = 0;
    virtual void setMeteringEnabled(bool enabled) = 0;
    // Takes a reading of the audio heard since the previous reading.
    virtual void updateMeters() = 0;
    // The peak of the last reading on `channel`, in dBFS, never below audioPlayerMinimumPeakPower.
    [[nodiscard]] virtual float peakPower(std::uint32_t channel) const = 0;

    [[nodiscard]] virtual std::shared_ptr<AudioPlayerDelegate> delegate() const = 0;
    virtual void setDelegate(std::shared_ptr<AudioPlayerDelegate> delegate) = 0;
};

// Makes a player for a sound file held in memory. Throws a platform::Error whose what() describes
// why the bytes cannot be played.
using AudioPlayerFactory = std::function<std::shared_ptr<AudioPlayer>(std::vector<std::uint8_t> bytes)>;

} // namespace orvek::platform
