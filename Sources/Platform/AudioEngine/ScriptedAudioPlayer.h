#pragma once

// A player that tests script: how it answers play, pause and stop, how (and whether) its playback
// ends, what its meters read and how far its playhead gets.
//
// Time comes from the given clock (virtual in tests). After a successful play() the playhead moves
// with the clock from the current time (up to `playheadLimit` when set, else to the end) and the
// scripted end is delivered from a wake of the clock once the rest of the sound has played: the
// delegate is told of a finish, a failed finish or a decode error, on the thread that moves the
// clock. Finish::never delivers nothing. While playing with metering on, every channel peaks at
// `peakPowerDb`; otherwise the meters read the floor.
//
// The script may be changed at any time; it applies from the next call. The counters and flags
// record what the player was asked to do. Thread-safe (one lock, never held while the delegate
// runs).

#include "Platform/AudioEngine/AudioPlayerBase.h"

#include <memory>
#include <mutex>
#include <vector>

namespace orvek::platform {

class Clock;
class ClockWake;

class ScriptedAudioPlayer final : public AudioPlayerBase, public std::enable_shared_from_this<ScriptedAudioPlayer> {
public:
    enum class PlayAnswer { starts, refuses, raises };
    enum class Finish { success, failure, decodeError, never };

    struct Script {
        double duration = 0.2;
        std::uint32_t channels = 1;
        bool prepares = true;
        PlayAnswer play = PlayAnswer::starts;
        bool pauseRaises = false;
        bool stopRaises = false;
        // The reason a raising call carries (none: the exception has no reason).
        std::optional<std::string> raisedReason {};
        Finish finish = Finish::success;
        float peakPowerDb = -12.0f;
        // The playhead stops here (seconds) instead of at the end.
        std::optional<double> playheadLimit {};
        // Runs at the start of every stop() call, outside the player's lock.
        std::function<void()> onStop {};
    };

    ScriptedAudioPlayer(Script script, std::shared_ptr<const Clock> clock);
    ~ScriptedAudioPlayer() override;

    void setScript(const Script& script);

    // What the player was asked to do.
    [[nodiscard]] int playCount() const;
    // The volume at each play() call, in order (what the output heard: 0 is a silent start).
    [[nodiscard]] std::vector<float> playVolumes() const;
    [[nodiscard]] int pauseCount() const;
    [[nodiscard]] int stopCount() const;
    [[nodiscard]] bool isPlaying() const override;

    bool prepareToPlay() override;
    bool play() override;
    void pause() override;
    void stop() override;
    double duration() const override;
    std::uint32_t numberOfChannels() const override;
    double currentTime() const override;
    void setCurrentTime(double seconds) override;
    void updateMeters() override;
    float peakPower(std::uint32_t channel) const override;

private:
    // With m_mutex held.
    [[nodiscard]] double positionLocked() const;
    void haltLocked();
    void ended(std::uint64_t playback);

    const std::shared_ptr<const Clock> m_clock;
    Script m_script;
    bool m_playing = false;
    double m_position = 0;
    double m_playStartedAt = 0; // continuous clock, seconds
    std::uint64_t m_playback = 0;
    std::shared_ptr<ClockWake> m_endWake;
    float m_peak = audioPlayerMinimumPeakPower;
    int m_playCount = 0;
    std::vector<float> m_playVolumes;
    int m_pauseCount = 0;
    int m_stopCount = 0;
};

} // namespace orvek::platform
