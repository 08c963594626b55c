#pragma once

// What the players on a playback stream of the audio hardware layer share (OutputStreamAudioPlayer,
// FileStreamAudioPlayer): the stream on the default output, the playback state and its number, and
// the end of a playback when its drain completes.
//
// A playback ends when its drain answers `drained` (successfully) or `failed`: the state turns to
// finishing, so the position reads the end until the delegate has been told, and then to idle.
// After a failure the player stands at position 0; after a success the derived player decides
// where (playedOutLocked). The drain's answer is the only word that every frame was heard: the
// stream's clock may still trail it (PulseAudio's interpolated time on a loaded machine), so what
// the player reports after a success comes from what it wrote, not from that clock. Every halt
// raises the playback number first, so a late answer of an earlier playback (and a drain that a
// flush cancelled) ends nothing. Runs under the player's one lock, which is never held while the
// delegate runs.

#include "Platform/AudioEngine/AudioPlayerBase.h"

#include <cstdint>
#include <memory>

namespace orvek::platform {

class AudioHardware;
class AudioOutputStream;
enum class AudioOutputDrainResult;

class OutputStreamPlayerBase : public AudioPlayerBase {
protected:
    enum class State { idle, playing, finishing };

    explicit OutputStreamPlayerBase(std::shared_ptr<AudioHardware> hardware);

    // The meters' scale: an amplitude in dBFS, never below audioPlayerMinimumPeakPower.
    [[nodiscard]] static float peakDecibels(float amplitude);

    // The rest run with m_mutex held, except drainCompleted.
    // Opens and starts (corked) a stream of 32-bit float interleaved samples unless one is open;
    // false when it cannot.
    [[nodiscard]] bool prepareStreamLocked(double sampleRate, std::uint32_t channelCount);
    // Ends a playback that is under way: a new playback number, then the stream corked and flushed.
    virtual void haltLocked();
    // Halts, then closes the stream.
    void releaseStreamLocked();
    // The drain of `playback` answered.
    void drainCompleted(std::uint64_t playback, AudioOutputDrainResult result);
    // A playback played out (its drain answered `drained`, the delegate has been told): puts the
    // player idle where it now stands. The stream is halted afterwards.
    virtual void playedOutLocked() = 0;
    // Puts a finishing player idle, as the drain's answer does once the delegate has been told. A
    // play asked for while the delegate is being told (from the delegate or from a thread it woke)
    // completes the finish first, then starts, instead of being lost to the finishing state.
    void completeFinishLocked();

    const std::shared_ptr<AudioHardware> m_hardware;
    std::shared_ptr<AudioOutputStream> m_stream;
    State m_state = State::idle;
    // The frame of the sound at the audible position while idle.
    std::int64_t m_position = 0;
    // Raised by every play, pause, stop and seek.
    std::uint64_t m_playback = 0;
    // Whether the finishing playback played out (its drain answered `drained`).
    bool m_finishDrained = false;
};

} // namespace orvek::platform
