#pragma once

// A playback stream on a PulseAudio server's default sink (see AudioOutputStream.h for the
// contract): FLOAT32LE at the format's rate and channels, connected corked, uncorked, corked,
// flushed and drained with the server's own operations. playedFrames() is the stream's time as
// the server's timing info gives it (interpolated between updates), so it already trails what was
// written by the output's latency.
//
// Drain completions are queued on the back end's listener queue, never called on the client
// loop's thread. A flush or close drops pending completions; a stream that fails (its sink went
// away, the server died) completes them with false and answers badObject from then on.
//
// Thread-safe; created by AudioHardwarePulse::openDefaultOutputStream.

#include "Platform/AudioHardware/AudioOutputStream.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

struct pa_stream;

namespace orvek::platform {

class PulseConnection;

class AudioOutputStreamPulse final : public AudioOutputStream,
                                     public std::enable_shared_from_this<AudioOutputStreamPulse> {
public:
    // A stream not yet connected; null when the client refuses to make one.
    [[nodiscard]] static std::shared_ptr<AudioOutputStreamPulse> open(
        std::shared_ptr<PulseConnection> connection, const AudioFormat& format,
        std::shared_ptr<SerialQueue> completionQueue);
    ~AudioOutputStreamPulse() override;

    const AudioFormat& format() const override { return m_format; }
    OSStatus start() override;
    OSStatus write(std::span<const float> interleaved) override;
    OSStatus uncork() override;
    OSStatus cork() override;
    OSStatus flush() override;
    AudioHardwareResult<std::uint64_t> playedFrames() override;
    OSStatus drain(AudioOutputDrainCompletion completion) override;
    void close() override;

private:
    struct PendingDrain {
        AudioOutputDrainCompletion completion; // empty once dropped
    };

    AudioOutputStreamPulse(std::shared_ptr<PulseConnection> connection, const AudioFormat& format,
        std::shared_ptr<SerialQueue> completionQueue);
    // Loop thread (or under the loop's lock): the stream's state changed.
    void handleState();
    // Loop thread: the oldest drain operation answered.
    void handleDrain(bool success);
    [[nodiscard]] bool usable() const;
    [[nodiscard]] OSStatus corkTo(bool corked);
    void failPendingDrains();

    std::shared_ptr<PulseConnection> m_connection;
    AudioFormat m_format;
    std::shared_ptr<SerialQueue> m_completionQueue;
    pa_stream* m_stream = nullptr;

    // Guarded by the connection's state mutex (callbacks change them on the loop's thread).
    bool m_ready = false;
    bool m_failed = false;
    bool m_closed = false;
    // One entry per drain operation started and not answered yet, oldest first.
    std::deque<PendingDrain> m_drains;
};

} // namespace orvek::platform
