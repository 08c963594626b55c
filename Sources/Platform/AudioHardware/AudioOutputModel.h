#pragma once

// The playback streams of the audio hardware model (AudioHardwareModel::output()).
//
// Streams run on the model's clock (a ManualClock in tests), so virtual time moves them:
//   - while a started stream is uncorked, the server takes written frames at the stream's rate
//     and the audible position (playedFrames) trails that by the latency, never passing what was
//     written;
//   - a drain completes once the frames written plus the latency have played: the completion runs
//     from a wake of the clock, on the thread that moves it;
//   - every stream keeps a record of what reached the output: frames written and the largest
//     absolute sample, so a test sees the gain a player applied.
// Faults: refuse to open or to start (a status), never complete a drain, stall (the position stops
// and no drain completes for as long as the fault is set), and the device removed
// (AudioHardwareModel::removeDevice, or deviceRemoved() here): the device's streams fail, answer
// badObject and complete a pending drain with false.
//
// Thread-safe: one lock guards every stream; completions run outside it.

#include "Platform/AudioHardware/AudioOutputStream.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace orvek::platform {

class Clock;

class AudioOutputModel {
public:
    struct Faults {
        std::optional<OSStatus> refuseOpen {};
        std::optional<OSStatus> refuseStart {};
        bool neverDrain = false;
        bool stall = false;
    };

    // What a stream delivered, in the order streams were opened.
    struct StreamRecord {
        AudioObjectID device = 0;
        AudioFormat format { AudioStreamDescription {} };
        bool started = false;
        bool closed = false;
        std::uint64_t framesWritten = 0;
        // The largest absolute sample written: the gain that reached the output for a full-scale sound.
        float peakAmplitude = 0;
    };

    explicit AudioOutputModel(std::shared_ptr<const Clock> clock);

    void setFaults(const Faults& faults);
    // The time between a frame being taken by the server and being heard. 10 ms unless set.
    void setLatency(std::chrono::nanoseconds latency);

    [[nodiscard]] std::vector<StreamRecord> streams() const;

    // Called by AudioHardwareModel.
    [[nodiscard]] AudioHardwareResult<std::shared_ptr<AudioOutputStream>> open(
        AudioObjectID device, const AudioFormat& format);
    void deviceRemoved(AudioObjectID device);

    struct State;

private:
    class Stream;

    std::shared_ptr<State> m_state;
};

} // namespace orvek::platform
