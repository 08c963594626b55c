#pragma once

// A playback stream on a PulseAudio server's default sink (see AudioOutputStream.h for the
// contract): FLOAT32LE at the format's rate and channels, connected corked, uncorked, corked,
// flushed and drained with the server's own operations. It asks for `targetLatency` from write to
// speaker, so a drain ends soon after the last frame was heard. playedFrames() is the stream's time as
// the server's timing info gives it (interpolated between updates), so it already trails what was
// written by the output's latency.
//
// Drain completions are queued on the back end's listener queue, never called on the client
// loop's thread. Every drain is its own server operation, and its answer ends that drain only
// (AudioOutputDrainLedger). PulseAudio 16 never answers a drain that a flush overtook, so flush()
// cancels the pending drain operations (their callbacks never run afterwards) and answers those
// drains `cancelled` itself. A close drops pending completions; a stream that fails (its sink went
// away, the server died) answers them `failed` and answers badObject from then on.
//
// Thread-safe; created by AudioHardwarePulse::openDefaultOutputStream.

#include "Platform/AudioHardware/AudioOutputDrainLedger.h"
#include "Platform/AudioHardware/AudioOutputStream.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

struct pa_operation;
struct pa_stream;

namespace orvek::platform {

class PulseConnection;

class AudioOutputStreamPulse final : public AudioOutputStream,
                                     public std::enable_shared_from_this<AudioOutputStreamPulse> {
public:
    static constexpr std::chrono::microseconds targetLatency { 40'000 };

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
    // One drain operation on the server; its address is the operation's callback data.
    struct DrainOperation {
        AudioOutputStreamPulse* owner = nullptr;
        AudioOutputDrainLedger::Token token = 0;
        pa_operation* operation = nullptr;
    };

    AudioOutputStreamPulse(std::shared_ptr<PulseConnection> connection, const AudioFormat& format,
        std::shared_ptr<SerialQueue> completionQueue);
    // Loop thread (or under the loop's lock): the stream's state changed.
    void handleState();
    // Loop thread: the drain operation `operation` answered.
    void handleDrain(DrainOperation* operation, bool success);
    // Under the loop's lock: cancels the pending drain operations, so no callback of theirs runs.
    void cancelDrainOperations();
    // Queues the answers on the completion queue.
    void deliver(std::vector<AudioOutputDrainLedger::Answer> answers);
    [[nodiscard]] bool usable() const;
    [[nodiscard]] OSStatus corkTo(bool corked);
    // Runs one stream operation that answers with a success flag; badObject when it failed or the
    // server did not answer.
    [[nodiscard]] OSStatus runStreamOperation(
        const std::function<pa_operation*(pa_stream*, void (*)(pa_stream*, int, void*), void*)>& start);

    std::shared_ptr<PulseConnection> m_connection;
    AudioFormat m_format;
    std::shared_ptr<SerialQueue> m_completionQueue;
    pa_stream* m_stream = nullptr;

    // Guarded by the connection's state mutex (callbacks change them on the loop's thread).
    bool m_ready = false;
    bool m_failed = false;
    bool m_closed = false;
    // The drains started and not answered yet.
    AudioOutputDrainLedger m_drains;
    // Guarded by the loop's lock (callbacks change it on the loop's thread): the server operations
    // of the pending drains, by token.
    std::map<AudioOutputDrainLedger::Token, std::unique_ptr<DrainOperation>> m_drainOperations;
};

} // namespace orvek::platform
