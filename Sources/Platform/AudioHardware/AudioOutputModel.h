#pragma once

// The playback streams of the audio hardware model (AudioHardwareModel::output()).
//
// Streams run on the model's clock (a ManualClock in tests), so virtual time moves them:
//   - while a started stream is uncorked, the server takes written frames at the stream's rate
//     and the audible position (playedFrames) trails that by the latency, never passing what was
//     written;
//   - a drain completes once the frames written before it plus the latency have played: the
//     completion runs from a wake of the clock, on the thread that moves it; several drains may
//     be pending, each answered on its own (AudioOutputDrainLedger, as the PulseAudio stream);
//   - a flush answers the pending drains `cancelled`, from a wake of the clock;
//   - a timing lag (setTimingLag) makes playedFrames trail what was heard, as a loaded sound
//     server's clock does, without delaying the drains;
//   - every stream keeps a record of what reached the output: frames written and the largest
//     absolute sample, so a test sees the gain a player applied.
// Faults: refuse to open or to start (a status), never complete a drain, stall (the position stops
// and no drain completes for as long as the fault is set), and the device removed
// (AudioHardwareModel::removeDevice, or deviceRemoved() here): the device's streams fail, answer
// badObject and answer their pending drains `failed`.
// Sound-server behaviour (setFlushOvertakesDrains): as PulseAudio 16 does, a flush overtakes the
// drain operations pending on the server, which then never answer; the stream still answers those
// drains `cancelled` from its own records, and a later drain is answered by its own operation.
//
// Thread-safe: one lock guards every stream; completions run outside it.

#include "Platform/AudioHardware/AudioOutputStream.h"

#include <chrono>
#include <functional>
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
    // See the header comment; off unless set.
    void setFlushOvertakesDrains(bool overtakes);
    // Called with a stream's device, outside every lock and before the stream call returns, after
    // the stream was uncorked, corked or closed: when the device may have started or stopped
    // running. AudioHardwareModel sets it for its sound-server device events.
    void setActivityHandler(std::function<void(AudioObjectID device)> handler);
    // True while a started stream on `device` is uncorked, neither closed nor failed.
    [[nodiscard]] bool isDeviceRunning(AudioObjectID device) const;
    // The time between a frame being taken by the server and being heard. 10 ms unless set.
    void setLatency(std::chrono::nanoseconds latency);
    // How far the streams' clocks run late: playedFrames() answers this much less than was heard
    // (never below 0), while drains are still answered once everything was heard. This is what a
    // sound server's interpolated stream time does on a loaded machine, where it trails the drain's
    // answer by more than a short sound lasts. 0 unless set.
    void setTimingLag(std::chrono::nanoseconds lag);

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
