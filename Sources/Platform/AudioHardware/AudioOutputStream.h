#pragma once

// A playback stream on the default output device, as the cue player drives it.
//
// A stream carries interleaved 32-bit float samples (FLOAT32LE on the wire) at the rate and
// channel count it was opened with (an AudioFormat of pcmFormatFloat32, interleaved; any other
// format is refused with unsupportedOperation); the output converts them to the device's own
// format. Its life:
//   open (AudioHardware::openDefaultOutputStream) -> start() (connected, corked: nothing plays) ->
//   write() -> uncork() (plays) -> drain(completion) -> close().
// cork() pauses output, keeping what was written; flush() drops what was written but not yet
// played. playedFrames() is the audible position: the frames that have left the device since the
// stream started, which trails the frames the server has taken by the output's latency. A drain
// completes once every frame written before it has been heard. Several drains may be pending; each
// is answered on its own, never with another's answer.
//
// Failures answer a status (0 for success), as every call of the hardware layer does; nothing
// throws. A stream whose device went away answers AudioHardwareStatus::badObject from then on and
// completes a pending drain with false.
//
// Threads: the calls are made from one executor at a time (the player's). The drain completion is
// called on a thread of the stream (the server's callback thread, or the clock's thread in the
// model), never inside a call of this interface and never while the stream holds a lock, so it may
// call the stream. A flush ends the drains it overtook: each is answered `cancelled` (a sound
// server never answers a drain a flush overtook, so the stream does). A completion still pending
// when the stream is closed is dropped.

#include "Platform/AudioEngine/AudioFormat.h"
#include "Platform/AudioHardware/AudioHardware.h"

#include <cstdint>
#include <functional>
#include <span>

namespace orvek::platform {

// How a drain ended.
enum class AudioOutputDrainResult {
    drained, // every frame written before the drain was heard
    failed, // the stream failed (its device went away, the server died)
    cancelled, // a flush dropped the frames the drain waited for
};

// Called once when a drain ends.
using AudioOutputDrainCompletion = std::function<void(AudioOutputDrainResult result)>;

class AudioOutputStream {
public:
    virtual ~AudioOutputStream() = default;

    [[nodiscard]] virtual const AudioFormat& format() const = 0;

    // Connects the stream to its device, corked.
    [[nodiscard]] virtual OSStatus start() = 0;
    // Queues frames (a whole number of them) after those written before.
    [[nodiscard]] virtual OSStatus write(std::span<const float> interleaved) = 0;
    [[nodiscard]] virtual OSStatus uncork() = 0;
    [[nodiscard]] virtual OSStatus cork() = 0;
    // Drops the frames written but not yet played, and ends the pending drains as cancelled.
    [[nodiscard]] virtual OSStatus flush() = 0;
    // Frames heard since start().
    [[nodiscard]] virtual AudioHardwareResult<std::uint64_t> playedFrames() = 0;
    // Calls `completion` once the frames written so far have been heard (see above).
    [[nodiscard]] virtual OSStatus drain(AudioOutputDrainCompletion completion) = 0;
    // Disconnects; a pending drain is dropped. Later calls answer badObject.
    virtual void close() = 0;
};

} // namespace orvek::platform
