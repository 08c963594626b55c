#pragma once

// The input gate and the counters of one capture attempt's tap: a gain-ramped mute switch with a
// generation counter, the publication boundary, and the evidence the capture proves its claims
// with (callbacks, raw buffers, forwarded and dropped buffers, last peak, last fully unmuted
// delivery).
//
// The gate word (gateState): bit 0 is the muted target, word / 2 the gate generation. It starts at
// 1 (generation 0, muted). Every transition adds 2 to the generation part, so a generation is never
// reused within one control; the unmute proof opens the gate only by compare-and-exchange from the
// exact word it prepared (openGate).
//
// process() runs on the real-time audio thread: it never locks, allocates, logs, throws or emits a
// diagnostic event. Beside the buffer's format it uses only atomics, one gained copy of channel 0
// with a square-and-sum, one logarithm, the continuous clock (`clock` must not lock: the system
// clock, or a ManualClock in tests) and the host-time conversion. The transitions and the
// boundary are written by the capture actor; latestObservation() may be read from anywhere.
//
// Memory orders: the gate word and the flags are read with acquire; transitions are sequentially
// consistent compare-and-exchange loops; the statistics counters are relaxed increments, except
// forwardedSequence (release).

#include "DictationCore/Capture/CaptureSamplePool.h"
#include "DictationCore/Capture/CaptureTapPacket.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace orvek::platform {
class AudioPCMBuffer;
class Clock;
} // namespace orvek::platform

namespace orvek {

class CaptureTapControl {
public:
    CaptureTapControl(double gainRampDurationSeconds, std::shared_ptr<CaptureSamplePool> samplePool,
        std::shared_ptr<const platform::Clock> clock);
    CaptureTapControl(const CaptureTapControl&) = delete;
    CaptureTapControl& operator=(const CaptureTapControl&) = delete;

    [[nodiscard]] double gainRampDurationSeconds() const { return m_gainRampDurationSeconds; }
    [[nodiscard]] CaptureSamplePool& samplePool() const { return *m_samplePool; }

    // Audio thread: gate, copy of channel 0, level and packet for one buffer.
    [[nodiscard]] CaptureTapResult process(const platform::AudioPCMBuffer& buffer, std::optional<std::uint64_t> hostTime) noexcept;
    // Releases the packet's slot.
    void release(const CaptureTapPacket& packet) noexcept;
    // Stores the gain only while `gateGeneration` is current; a transition racing with the store
    // resets the gain to 0, so the next ramp starts from silence.
    [[nodiscard]] bool publishAppliedGainIfCurrent(float gain, std::uint64_t gateGeneration) noexcept;

    // Capture: an unconditional transition to `muted` (the generation always advances), the gain
    // set at once to 0 (muted) or 1, and no fully unmuted delivery remembered.
    void resetForFreshGraph(bool muted);
    // Capture: a transition only when the target differs from `muted`.
    void transitionGate(bool muted);
    // The unmute proof: opens the gate only when the word still is `preparedWord`; true when it did.
    [[nodiscard]] bool openGate(std::uint64_t preparedWord);

    [[nodiscard]] CaptureTapObservation latestObservation() const;
    [[nodiscard]] static std::uint64_t generation(std::uint64_t gateWord) { return gateWord / 2; }
    [[nodiscard]] std::uint64_t currentGateGeneration() const { return generation(gateState.load(std::memory_order_acquire)); }

    // Shared with the audio thread and the capture, as described above.
    std::atomic<std::uint64_t> gateState { 1 };
    std::atomic<std::uint32_t> gainBits { 0 };
    std::atomic<std::uint64_t> publicationBoundaryHostTime { 0 };
    std::atomic<bool> timestampedInput { false };
    std::atomic<std::uint64_t> callbackInvocationSequence { 0 };
    std::atomic<std::uint64_t> rawSequence { 0 };
    std::atomic<std::uint64_t> forwardedSequence { 0 };
    std::atomic<std::uint64_t> droppedBufferCount { 0 };
    std::atomic<std::uint32_t> peakBits { 0 };
    std::atomic<std::uint64_t> lastDeliveredFullyUnmutedGeneration { 0 };

private:
    void countDropped() noexcept { droppedBufferCount.fetch_add(1, std::memory_order_relaxed); }

    const double m_gainRampDurationSeconds;
    std::shared_ptr<CaptureSamplePool> m_samplePool;
    std::shared_ptr<const platform::Clock> m_clock;
};

} // namespace orvek
