#pragma once

// What the real-time audio thread hands to the drain queue for one published buffer, and the
// snapshot of the tap's counters that the capture and the dictation runner read.
//
// Plain values of fixed size: a packet is copied through the ring without allocating.

#include "DictationCore/Capture/CaptureSamplePool.h"

#include <chrono>
#include <cstdint>
#include <optional>

namespace orvek {

struct CaptureTapPacket {
    double sampleRate = 0; // of the buffer's format
    std::int64_t channelCount = 1; // channel 0 only
    std::int64_t frameCount = 0; // frames published, after those before the publication boundary
    float normalizedRMS = 0;
    std::chrono::nanoseconds captureInstant {}; // continuous clock, when the packet was made
    CaptureSamplePool::Token sampleToken;
    std::uint64_t gateGeneration = 0; // under which the buffer was gained
    std::uint64_t gateFlags = 0; // bit 0 of the gate word then (1: the gate's target was muted)
    float endGain = 0; // applied to the last frame
    std::optional<double> sourceStartTime; // host seconds of the first published frame

    bool operator==(const CaptureTapPacket&) const = default;
};

// The result of processing one buffer on the audio thread.
struct CaptureTapResult {
    std::optional<CaptureTapPacket> packet;
};

struct CaptureTapObservation {
    std::uint64_t callbackInvocationSequence = 0;
    std::uint64_t rawSequence = 0;
    std::uint64_t forwardedSequence = 0;
    std::uint64_t droppedBufferCount = 0;
    float peak = 0;

    bool operator==(const CaptureTapObservation&) const = default;
};

} // namespace orvek
