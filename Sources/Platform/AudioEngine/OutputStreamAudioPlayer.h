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
// currentTime() is the audible position read from the stream, not how far the samples were
// written. When the sound has played out it keeps reading the end until the delegate has been
// called, and 0 afterwards; it never falls back to 0 before the delegate ran, so a caller that
// polls it and keeps the largest value sees the end. The meters read the samples heard since the
// previous updateMeters(), as written (volume applied).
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

    const DecodedAudio m_audio;

    // While playing: where the playback began, the stream's played count then, and the frames it
    // wrote (all passes).
    std::int64_t m_playbackStart = 0;
    std::uint64_t m_streamBase = 0;
    std::int64_t m_playbackFrames = 0;
    float m_playbackVolume = 1;
    std::int64_t m_meteredUpTo = 0;
    std::vector<float> m_peaks;
};

} // namespace orvek::platform
