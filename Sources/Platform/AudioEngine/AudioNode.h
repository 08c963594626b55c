#pragma once

// A node of an audio processing graph that can carry a tap: a callback that observes the buffers
// passing one of its output buses.
//
// Only what the guarded tap removal needs is declared here. removeTap may raise
// AudioObjectException; call it through OrvekRemoveAudioTap.

#include <cstdint>

namespace orvek::platform {

class AudioNode {
public:
    virtual ~AudioNode() = default;

    // Removes the tap installed on `bus`, if any.
    virtual void removeTap(std::uint32_t bus) = 0;
};

} // namespace orvek::platform
