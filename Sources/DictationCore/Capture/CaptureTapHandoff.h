#pragma once

// Moves captured buffers off the real-time audio thread: the engine's consumer
// (processTapBuffer) gates and copies each buffer through the control into a pool slot, writes a
// packet into the ring and signals a wake source; the serial drain queue
// "com.mivoscorp.orvek.dictation.capture-tap-drain" turns each packet into one
// CapturedAudioSamples value and yields it to the capture's sample stream.
//
// States (from the flags): created (accepting), producing (after resumeProducing()), paused (the
// capture cleared producerEnabled), finishing (finish() found a callback in flight), finalised,
// and consumer gone (the stream answered terminated: publishing is off for good).
//
// Only values the stream accepted as enqueued count as delivered (forwardedSequence, and
// lastDeliveredFullyUnmutedGeneration when the value was fully unmuted): a dropped yield is a loss,
// so a dropped buffer can never stand as the proof of an unmute.
//
// Engines torn down while a callback may still run are kept in a quarantine and released on the
// drain queue only when no callback is in flight (a reap every 10 ms), or at finalisation.
//
// Threads: processTapBuffer() on the audio thread (it never locks, allocates, logs, throws or
// emits); drainAvailablePackets() and the quarantine list on the drain queue, which runs on a
// thread of its own (never behind the worker pool's steps; the scheduler's executor under a
// TestScheduler); the rest from the capture actor. waitForProducerDrain() blocks its caller for
// at most 200 ms of the injected clock's uptime, polling every 500 microseconds with the injected
// sleep (tests pass one that moves virtual time). Create with create(); destruction runs finish().

#include "DictationCore/Capture/CaptureTapControl.h"
#include "DictationCore/Capture/CaptureTapPacketRing.h"
#include "DictationCore/Capture/CapturedAudioSamples.h"
#include "Platform/Async/AsyncStream.h"
#include "Platform/Async/SerialQueue.h"
#include "Platform/Async/WakeSource.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvek::platform {
class AudioPCMBuffer;
class Clock;
} // namespace orvek::platform

namespace orvek {

class PhysicalMicrophoneEngine;

class CaptureTapHandoff : public std::enable_shared_from_this<CaptureTapHandoff> {
public:
    using SampleContinuation = platform::AsyncStream<CapturedAudioSamples>::Continuation;
    // A short blocking sleep of the calling thread.
    using Sleep = std::function<void(std::chrono::nanoseconds)>;

    static constexpr const char* drainQueueLabel = "com.mivoscorp.orvek.dictation.capture-tap-drain";
    static constexpr std::chrono::nanoseconds producerDrainTimeout = std::chrono::milliseconds(200);
    static constexpr std::chrono::nanoseconds producerDrainPoll = std::chrono::microseconds(500);
    static constexpr std::chrono::nanoseconds quarantineReapDelay = std::chrono::milliseconds(10);

    // `clock` times the producer-drain wait (uptime); `sleep` defaults to a real sleep.
    [[nodiscard]] static std::shared_ptr<CaptureTapHandoff> create(std::shared_ptr<CaptureTapControl> control,
        SampleContinuation continuation, std::shared_ptr<CaptureTapPacketRing> ring,
        std::shared_ptr<const platform::Clock> clock, Sleep sleep = {});
    ~CaptureTapHandoff();
    CaptureTapHandoff(const CaptureTapHandoff&) = delete;
    CaptureTapHandoff& operator=(const CaptureTapHandoff&) = delete;

    [[nodiscard]] CaptureTapControl& control() const { return *m_control; }
    [[nodiscard]] const platform::SerialQueue& drainQueue() const { return m_drainQueue; }

    // Audio thread: the engine's consumer.
    void processTapBuffer(const platform::AudioPCMBuffer& buffer, std::optional<std::uint64_t> hostTime) noexcept;
    // Drain queue: moves every available packet to the stream.
    void drainAvailablePackets();
    // Sets producerEnabled unless the handoff is finishing or its consumer is gone.
    void resumeProducing();
    // Idempotent stop of the handoff: true when it was finalised now (the first call) or by then.
    bool finish();
    // Waits until no callback is in flight; false after 200 ms, or when the clock went backwards.
    [[nodiscard]] bool waitForProducerDrain();
    // Keeps the engine alive until no callback is in flight.
    void quarantineEngineUntilProducerDrains(std::shared_ptr<PhysicalMicrophoneEngine> engine);
    // Engines in quarantine now (runs on the drain queue; for the capture's reports and tests).
    [[nodiscard]] std::size_t quarantinedEngineCount() const;

    std::atomic<bool> accepting { true };
    std::atomic<bool> producerEnabled { false };
    std::atomic<int> producerInFlight { 0 };
    std::atomic<bool> finishRequested { false };
    std::atomic<bool> finalized { false };
    std::atomic<bool> quarantineReapScheduled { false };

private:
    CaptureTapHandoff(std::shared_ptr<CaptureTapControl> control, SampleContinuation continuation,
        std::shared_ptr<CaptureTapPacketRing> ring, std::shared_ptr<const platform::Clock> clock, Sleep sleep);

    void finalizeSynchronously();
    // Drain queue.
    void finalizeOnDrainQueue();
    void scheduleQuarantineReap();
    void reapQuarantine();

    std::shared_ptr<CaptureTapControl> m_control;
    std::shared_ptr<CaptureTapPacketRing> m_ring;
    std::shared_ptr<const platform::Clock> m_clock;
    Sleep m_sleep;
    platform::SerialQueue m_drainQueue;
    std::unique_ptr<platform::WakeSource> m_wakeSource;
    // Touched only on the drain queue.
    std::optional<SampleContinuation> m_continuation;
    std::vector<std::shared_ptr<PhysicalMicrophoneEngine>> m_quarantinedEngines;
};

} // namespace orvek
