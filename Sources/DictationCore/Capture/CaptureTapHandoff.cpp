/*
 * Carries captured audio from the tap callback to a sample stream. The callback side gates and
 * copies a buffer, queues its packet in a ring and signals a wake source; the drain queue then
 * copies the samples out, releases the slot and yields them. finish() first stops new work, then
 * waits a limited time for callbacks still running, and finalizes only when none is left. If the
 * wait runs out, a delayed reap on the drain queue repeats the check and keeps quarantined engines
 * alive until then.
 */
#include "DictationCore/Capture/CaptureTapHandoff.h"

#include "DictationCore/Capture/PhysicalMicrophoneEngine.h"
#include "Platform/AudioEngine/AudioPCMBuffer.h"
#include "Platform/Async/Executors.h"
#include "Platform/Async/TestScheduler.h"
#include "Platform/Time/Clock.h"

#include <thread>

namespace orvek {

using namespace platform;

namespace {

// Where the drain queues run: a thread that nothing else in the process uses, so a drain never
// waits behind the worker pool's steps (recognition, file writes, the application's image work).
// A drain queued behind them lost whole buffers once the ring filled up on a busy machine. Under a
// TestScheduler the scheduler's executor, so that tests decide when the drain runs.
Executor drainExecutor()
{
    if (detail::testSchedulerExists())
        return workerExecutor();
    // One thread, started on first use and shared by the handoffs created without a test
    // scheduler.
    static WorkerPool drainThread(1);
    return drainThread.executor();
}

} // namespace

std::shared_ptr<CaptureTapHandoff> CaptureTapHandoff::create(std::shared_ptr<CaptureTapControl> control,
    SampleContinuation continuation, std::shared_ptr<CaptureTapPacketRing> ring, std::shared_ptr<const Clock> clock,
    Sleep sleep)
{
    std::shared_ptr<CaptureTapHandoff> handoff(new CaptureTapHandoff(
        std::move(control), std::move(continuation), std::move(ring), std::move(clock), std::move(sleep)));
    // Built after the handoff has its shared owner, because the handler needs a weak pointer to
    // it. A strong one would make the handoff keep itself alive through its own member.
    handoff->m_wakeSource = std::make_unique<WakeSource>(
        handoff->m_drainQueue, [weak = std::weak_ptr<CaptureTapHandoff>(handoff)](std::uint64_t) {
            if (auto self = weak.lock())
                self->drainAvailablePackets();
        });
    return handoff;
}

CaptureTapHandoff::CaptureTapHandoff(std::shared_ptr<CaptureTapControl> control, SampleContinuation continuation,
    std::shared_ptr<CaptureTapPacketRing> ring, std::shared_ptr<const Clock> clock, Sleep sleep)
    : m_control(std::move(control))
    , m_ring(std::move(ring))
    , m_clock(std::move(clock))
    , m_sleep(sleep ? std::move(sleep) : Sleep([](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); }))
    , m_drainQueue(drainQueueLabel, drainExecutor())
    , m_continuation(std::move(continuation))
{
}

CaptureTapHandoff::~CaptureTapHandoff()
{
    finish();
}

void CaptureTapHandoff::processTapBuffer(const AudioPCMBuffer& buffer, std::optional<std::uint64_t> hostTime) noexcept
{
    // Raised before the flags are read and lowered after the packet is queued or released, so the
    // count covers a callback that passed the flags just before finish() cleared them.
    producerInFlight.fetch_add(1);
    m_control->callbackInvocationSequence.fetch_add(1, std::memory_order_relaxed);
    if (accepting.load(std::memory_order_acquire) && producerEnabled.load(std::memory_order_acquire)) {
        const auto result = m_control->process(buffer, hostTime);
        if (const auto& packet = result.packet) {
            // Checked again because production may have stopped or the gate moved during
            // process(). When a check fails or the ring does not take the packet, the slot is
            // released here, as no drain will see it.
            if (producerEnabled.load(std::memory_order_acquire)
                && packet->gateGeneration == m_control->currentGateGeneration() && m_ring->enqueue(*packet)) {
                // Signalled after the enqueue, so the handler finds the packet. It empties the
                // ring on each run, so one run may serve several signals.
                m_wakeSource->signal(1);
            } else {
                m_control->release(*packet);
                m_control->droppedBufferCount.fetch_add(1, std::memory_order_relaxed);
            }
        }
    }
    producerInFlight.fetch_sub(1);
}

void CaptureTapHandoff::drainAvailablePackets()
{
    CaptureTapControl& control = *m_control;
    CaptureTapPacket packet;
    while (m_ring->dequeue(packet)) {
        // Once the stream has ended, the remaining packets still have to give back their slots.
        if (!m_continuation) {
            control.release(packet);
            control.droppedBufferCount.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        std::vector<float> samples;
        const bool copied = control.samplePool().copy(packet.sampleToken, samples);
        // Released only after the copy, since copy() refuses a slot that is no longer held.
        control.release(packet);
        if (!copied) {
            control.droppedBufferCount.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        CapturedAudioSamples value;
        value.sampleRate = packet.sampleRate;
        value.channelCount = packet.channelCount;
        value.frameCount = packet.frameCount;
        value.normalizedRMS = packet.normalizedRMS;
        value.captureInstant = packet.captureInstant;
        value.planarSamples = std::move(samples);
        value.sourceStartTime = packet.sourceStartTime;

        switch (m_continuation->yield(std::move(value))) {
        case AsyncStreamYieldResult::enqueued: {
            const bool fullyUnmuted = packet.gateFlags == 0 && packet.endGain >= 0.9999f;
            // A buffer still inside the ramp stores 0 and so withdraws an earlier proof. The store
            // precedes the release increment below, so a reader that acquires the new
            // forwardedSequence also sees this generation.
            control.lastDeliveredFullyUnmutedGeneration.store(fullyUnmuted ? packet.gateGeneration : 0);
            control.forwardedSequence.fetch_add(1, std::memory_order_release);
            break;
        }
        case AsyncStreamYieldResult::dropped:
            // Not delivered: it neither counts as forwarded nor proves an unmute.
            control.droppedBufferCount.fetch_add(1, std::memory_order_relaxed);
            break;
        case AsyncStreamYieldResult::terminated:
            control.droppedBufferCount.fetch_add(1, std::memory_order_relaxed);
            // Ends delivery and stops the producer, while the loop goes on and releases what is
            // left in the ring.
            m_continuation.reset();
            accepting.store(false);
            producerEnabled.store(false);
            break;
        }
    }
}

void CaptureTapHandoff::resumeProducing()
{
    if (accepting.load(std::memory_order_acquire) && !finishRequested.load(std::memory_order_acquire))
        producerEnabled.store(true);
}

// True when the callbacks drained in time, false when the work was left to the reap. A repeated
// call does not wait again; it reports whether finalization has happened by then.
bool CaptureTapHandoff::finish()
{
    if (finishRequested.exchange(true))
        return finalized.load();
    accepting.store(false);
    producerEnabled.store(false);
    if (waitForProducerDrain()) {
        finalizeSynchronously();
        return true;
    }
    scheduleQuarantineReap();
    return false;
}

bool CaptureTapHandoff::waitForProducerDrain()
{
    const auto start = m_clock->now(ClockKind::uptime);
    while (producerInFlight.load(std::memory_order_acquire) > 0) {
        const auto now = m_clock->now(ClockKind::uptime);
        // A clock that runs backwards also ends the wait, since the elapsed time could no longer
        // be trusted to reach the limit.
        if (now < start || now - start >= producerDrainTimeout)
            return false;
        m_sleep(producerDrainPoll);
    }
    return true;
}

// Holds a reference to the engine while a callback may still be running. The list is used only on
// the drain queue, which is why other threads go through sync(); adding the same engine twice
// keeps one entry.
void CaptureTapHandoff::quarantineEngineUntilProducerDrains(std::shared_ptr<PhysicalMicrophoneEngine> engine)
{
    auto add = [&] {
        for (const auto& kept : m_quarantinedEngines) {
            if (kept == engine)
                return;
        }
        m_quarantinedEngines.push_back(engine);
    };
    if (m_drainQueue.isCurrent())
        add();
    else
        m_drainQueue.sync(add);
    scheduleQuarantineReap();
}

std::size_t CaptureTapHandoff::quarantinedEngineCount() const
{
    if (m_drainQueue.isCurrent())
        return m_quarantinedEngines.size();
    return m_drainQueue.sync([this] { return m_quarantinedEngines.size(); });
}

void CaptureTapHandoff::finalizeSynchronously()
{
    if (m_drainQueue.isCurrent())
        finalizeOnDrainQueue();
    else
        m_drainQueue.sync([this] { finalizeOnDrainQueue(); });
}

void CaptureTapHandoff::finalizeOnDrainQueue()
{
    // Looks at the count again on the queue itself, since a callback may have entered after the
    // caller's check.
    if (producerInFlight.load(std::memory_order_acquire) > 0) {
        scheduleQuarantineReap();
        return;
    }
    // Draining and closing happen once, with the drain first so that queued packets still reach
    // the stream. Clearing the engines stays outside, because one may be quarantined after
    // finalization.
    if (!finalized.exchange(true)) {
        drainAvailablePackets();
        m_continuation.reset();
        if (m_wakeSource)
            m_wakeSource->cancel();
    }
    m_quarantinedEngines.clear();
}

void CaptureTapHandoff::scheduleQuarantineReap()
{
    // Keeps at most one reap pending, however many callers ask for it.
    if (quarantineReapScheduled.exchange(true))
        return;
    auto weak = weak_from_this();
    if (weak.expired()) {
        // Being destroyed: the engines go with the handoff.
        quarantineReapScheduled.store(false);
        return;
    }
    // The weak pointer lets the handoff be destroyed while a reap is waiting; the block then does
    // nothing.
    m_drainQueue.asyncAfter(quarantineReapDelay, [weak] {
        if (auto self = weak.lock())
            self->reapQuarantine();
    });
}

void CaptureTapHandoff::reapQuarantine()
{
    // Cleared first, or the call below would take a reap as already pending and the retries would
    // stop.
    quarantineReapScheduled.store(false);
    if (producerInFlight.load(std::memory_order_acquire) > 0)
        scheduleQuarantineReap();
    else if (finishRequested.load(std::memory_order_acquire))
        finalizeOnDrainQueue();
    else
        m_quarantinedEngines.clear();
}

} // namespace orvek
