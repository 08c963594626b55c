#pragma once

// The cue sounds' player: a decoded sound played through a playback stream of the audio hardware
// layer on the default output.
//
// create() decodes the whole sound (Platform/AudioFiles) up front. prepareToPlay() opens a stream
// with the sound's rate and channels on the current default output and starts it corked. play()
// writes the sound from the current time to its end (times the loop count), scaled by the volume,
// uncorks, and asks the stream to drain; the drain's completion ends the playback and calls the
// delegate with its result. Volume changes apply from the next play().
//
// currentTime() is the audible position read from the stream while playing, not how far the
// samples were written. That position may trail what was really heard: PulseAudio's interpolated
// stream time on a loaded machine lags by more than a short cue's length, and a drain that
// answered tells that every frame was heard however far the stream's clock has got. So once a
// playback has played out (its drain answered `drained`), the player reports what it played,
// not the stream's clock: currentTime() reads the end of the sound from before the delegate is
// called and for as long as the player stays idle after it (pause() keeps it, stop() keeps it, a
// seek moves it), and the next play() starts from the beginning. A caller that reads it once
// right after the finish sees the end. A playback that failed leaves the player at 0.
//
// The meters read the samples heard since the previous updateMeters(), as written (volume
// applied), and only while metering is enabled. The frames between the last reading and the end
// of a playback that played out count as heard at its finish: the first reading after it covers
// them, so a sound that is not silent never reads as silence because the stream's clock lagged.
// A new play() starts the meters afresh.
//
// play(), pause() and stop() never raise: a stream that cannot be opened, started or written makes
// prepareToPlay() and play() answer false. A stream that fails while playing (its device went
// away) ends the playback with didFinishPlaying(successfully: false).
//
// Threads: as AudioPlayer says. The stream's drain completion runs on the stream's thread; one
// lock guards the player's state and is never held while the delegate runs.

#include "Platform/AudioEngine/OutputStreamPlayerBase.h"
#include "Platform/AudioFiles/DecodedAudio.h"
#include "Platform/AudioHardware/AudioOutputStream.h"

#include <memory>
#include <mutex>

namespace orvek::platform {

class AudioHardware;

class OutputStreamAudioPlayer final : public OutputStreamPlayerBase,
                                      public std::enable_shared_from_this<OutputStreamAudioPlayer> {
public:
    // Decodes `bytes`; throws AudioDecodeError.
    [[nodiscard]] static std::shared_ptr<OutputStreamAudioPlayer> create(
        std::vector<std::uint8_t> bytes, std::shared_ptr<AudioHardware> hardware);
    // Plays samples already decoded (32-bit float, interleaved), such as a movie's narration.
    [[nodiscard]] static std::shared_ptr<OutputStreamAudioPlayer> create(
        DecodedAudio audio, std::shared_ptr<AudioHardware> hardware);
    // A factory of such players on `hardware`.
    [[nodiscard]] static AudioPlayerFactory factory(std::shared_ptr<AudioHardware> hardware);

    ~OutputStreamAudioPlayer() override;

    bool prepareToPlay() override;
    bool play() override;
    void pause() override;
    void stop() override;
    bool isPlaying() const override;

    double duration() const override;
    std::uint32_t numberOfChannels() const override;
    double currentTime() const override;
    void setCurrentTime(double seconds) override;
    void updateMeters() override;
    float peakPower(std::uint32_t channel) const override;

private:
    OutputStreamAudioPlayer(DecodedAudio audio, std::shared_ptr<AudioHardware> hardware);

    // The rest run with m_mutex held.
    // Writes the sound from m_position, uncorks and asks for the drain; false when the stream refused.
    [[nodiscard]] bool startLocked();
    // The frame of the (looped) playback now heard, counted from the start of the first pass.
    [[nodiscard]] std::int64_t heardFrameLocked() const;
    // Raises m_unreadPeaks with the frames from m_meteredUpTo up to `heard` (as heardFrameLocked
    // counts them) while metering, and moves m_meteredUpTo there.
    void meterUpToLocked(std::int64_t heard);
    void playedOutLocked() override;

    const DecodedAudio m_audio;

    // While playing: where the playback began, the stream's played count then, and the frames it
    // wrote (all passes).
    std::int64_t m_playbackStart = 0;
    std::uint64_t m_streamBase = 0;
    std::int64_t m_playbackFrames = 0;
    float m_playbackVolume = 1;
    std::int64_t m_meteredUpTo = 0;
    // The largest amplitude per channel heard since the last reading (volume applied), and the
    // last reading in dBFS.
    std::vector<float> m_unreadPeaks;
    std::vector<float> m_peaks;
};

} // namespace orvek::platform
