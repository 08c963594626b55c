#pragma once

// The hardware input unit on a PulseAudio server (see AudioInputUnit.h for the contract).
//
// A started unit is a record stream on the bound source: FLOAT32LE at the source's rate and
// channels, fragments of about 10 ms. Each fragment the server delivers becomes one slice: the
// input callback runs on the client loop's thread (the unit's audio thread) with the fragment's
// frame count (split into slices of at most maximumFramesPerSlice), and render() copies the
// fragment into the caller's buffers in the client format (interleaved or deinterleaved float of
// the same rate and channels; anything else is formatNotSupported). A hole in the record stream
// (data dropped by the server) delivers no slice, so the consumer sees a gap, never silence.
//
// Host times: the first frame of a fragment was captured `latency` before the fragment is read,
// where latency is the stream's record latency from its timing info (source latency plus what
// waits in the buffers); the host time is the uptime clock's reading minus that latency.
//
// Properties: the hardware format (input scope, element 1) is the bound source's rate and channels,
// deinterleaved float; the client format (output scope, element 1) is settable before
// initialize(). currentDevice is the bound source's device number (AudioHardwarePulse's numbering)
// until the stream runs, then the source the server really connected the stream to. When the
// server moves the stream to another source (its source went away, or the user moved it), the
// stream-format listeners are called on the back end's listener queue, so the capture re-proves
// its binding and format.
//
// Server gone or source missing: start() answers cannotDoInCurrentContext, a running unit stops
// delivering slices and its stream-format listeners are called once.
//
// Thread-safe; render() only inside the input callback.

#include "Platform/AudioHardware/AudioInputUnit.h"

#include <memory>

namespace orvek::platform {

class AudioHardwarePulse;

class AudioInputUnitSystemPulse final : public AudioInputUnitSystem {
public:
    explicit AudioInputUnitSystemPulse(std::shared_ptr<AudioHardwarePulse> hardware);

    std::optional<AudioComponent> findComponent(const AudioComponentDescription& description) override;
    OSStatus newInstance(AudioComponent component, std::shared_ptr<AudioInputUnit>& instance) override;

private:
    std::shared_ptr<AudioHardwarePulse> m_hardware;
};

} // namespace orvek::platform
