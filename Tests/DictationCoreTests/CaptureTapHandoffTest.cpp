/*
 * Follows a tap buffer from the audio callback through the control and the packet ring into an
 * async stream, and checks the counters and slots when a stage refuses it. processTapBuffer() runs
 * on the caller's thread, while delivery happens when the test scheduler runs, so received samples
 * are checked only after runUntilIdle() or advance(). Nothing arrives until resumeProducing() has
 * been called and the gate is open. The last two tests freeze a callback inside the clock to see
 * how draining, quarantine and finishing treat a producer that is still busy.
 */
#include <gtest/gtest.h>

#include "DictationCore/Capture/CaptureTapHandoff.h"
#include "DictationCore/Capture/PhysicalMicrophoneEngine.h"
#include "Platform/Async/Executors.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TestScheduler.h"
#include "Platform/AudioEngine/AudioPCMBuffer.h"
#include "Platform/AudioHardware/AudioInputUnitModel.h"
#include "Platform/Notifications/NotificationCenter.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace orvek;
using namespace orvek::platform;
using namespace std::chrono_literals;

namespace {

// A clock whose continuous reading can be held: a callback that reads it stays in flight until
// the test lets it go.
class HoldingClock final : public Clock {
public:
    explicit HoldingClock(std::shared_ptr<ManualClock> base)
        : m_base(std::move(base))
    {
    }
    // Only continuous readings block. Uptime readings go straight through, so the test can measure
    // a wait while a callback is held.
    std::chrono::nanoseconds now(ClockKind kind) const override
    {
        if (kind == ClockKind::continuous) {
            std::unique_lock lock(m_mutex);
            if (m_holding) {
                // Set under the lock and before waiting, so waitUntilHeld() sees it even when the
                // callback got here first. The wait gives up the mutex, which lets release() take
                // it.
                m_entered = true;
                m_changed.notify_all();
                m_changed.wait(lock, [&] { return !m_holding; });
            }
        }
        return m_base->now(kind);
    }
    // Clears the entered flag too; otherwise an earlier hold would satisfy the next
    // waitUntilHeld() at once. Call it before starting the thread that is to be held.
    void hold()
    {
        std::lock_guard lock(m_mutex);
        m_holding = true;
        m_entered = false;
    }
    // Has no timeout: it returns only after some other thread has read the continuous clock during
    // a hold.
    void waitUntilHeld()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_entered; });
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_holding = false;
        m_changed.notify_all();
    }

private:
    std::shared_ptr<ManualClock> m_base;
    // The lock and the flags are mutable because now() is const and still has to record that it
    // was entered.
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    mutable bool m_holding = false;
    mutable bool m_entered = false;
};

using TapStream = AsyncStream<CapturedAudioSamples>;

class CaptureTapHandoffTest : public ::testing::Test {
public:
    // The control reads the holding clock while the handoff uses the scheduler's clock, so a
    // callback can be frozen while the handoff still measures time. The last argument stands in
    // for sleeping and advances the manual clock, so waits take no real time. The pool has 32
    // slots and the ring 16 places, so the ring is the first to fill up.
    void makeHandoff(AsyncStreamBuffering buffering = AsyncStreamBuffering::unbounded())
    {
        auto [made, continuation] = TapStream::makeStream(buffering);
        stream.emplace(std::move(made));
        control = std::make_shared<CaptureTapControl>(0.012, std::make_shared<CaptureSamplePool>(32, 131'072), holdingClock);
        handoff = CaptureTapHandoff::create(control, continuation, std::make_shared<CaptureTapPacketRing>(16),
            scheduler.clock(), [clock = scheduler.clock()](std::chrono::nanoseconds d) { clock->advance(d); });
    }

    // The task reads the fixture's stream member, so makeHandoff() has to come first. It ends when
    // next() yields no value.
    void collect()
    {
        collector = Task<void>::spawn(mainExecutor(), [this]() -> Awaitable<void> {
            while (auto value = co_await stream->next())
                received.push_back(std::move(*value));
        });
    }

    std::unique_ptr<AudioPCMBuffer> ones(std::uint32_t frames)
    {
        auto buffer = AudioPCMBuffer::create(*AudioFormat::standard(48'000, 1), frames);
        buffer->setFrameLength(frames);
        std::fill_n(buffer->floatChannelData()[0], frames, 1.0f);
        return buffer;
    }

    TestScheduler scheduler;
    std::shared_ptr<HoldingClock> holdingClock = std::make_shared<HoldingClock>(scheduler.clock());
    std::optional<TapStream> stream;
    std::shared_ptr<CaptureTapControl> control;
    std::shared_ptr<CaptureTapHandoff> handoff;
    std::optional<Task<void>> collector;
    std::vector<CapturedAudioSamples> received;
};

} // namespace

TEST_F(CaptureTapHandoffTest, BuffersFromTheUnitReachTheStreamOnceTheGateOpens)
{
    makeHandoff();
    collect();
    auto hardware = std::make_shared<AudioHardwareModel>(scheduler.clock());
    AudioHardwareModel::DeviceSetup mic;
    mic.uid = "mic";
    mic.inputStreams = { { 2, 0 } };
    const auto device = hardware->addDevice(mic);
    hardware->setDefaultInputDevice(device);
    auto units = std::make_shared<AudioInputUnitModel>(hardware, scheduler.clock());
    AudioInputUnitModel::DeviceSetup setup;
    setup.channels = 2;
    setup.layout = AudioChannelLayout::interleaved;
    // The channels differ in sign and size, so reading the wrong one would show up in the samples.
    setup.signal = AudioInputUnitModel::Signal::samples({ { 0.5f }, { -0.75f } });
    units->configureDevice(device, setup);
    NotificationCenter center;
    auto engine = PhysicalMicrophoneEngine::create(units, &center);
    engine->setDeviceID(device, std::nullopt, std::nullopt);
    handoff->resumeProducing();
    engine->installTap(engine->format(AudioUnitScope::input),
        [handoff = handoff](const AudioPCMBuffer& buffer, std::optional<std::uint64_t> hostTime) {
            handoff->processTapBuffer(buffer, hostTime);
        });
    engine->prepare();
    engine->start();
    const auto start = scheduler.clock()->now(ClockKind::uptime);

    // Each callback brings 480 frames, which is 10 ms at 48 kHz, so 30 ms make three callbacks.
    scheduler.advance(30ms);
    EXPECT_TRUE(received.empty()) << "the gate starts closed";
    auto observed = control->latestObservation();
    EXPECT_EQ(observed.callbackInvocationSequence, 3u);
    EXPECT_EQ(observed.rawSequence, 3u);
    EXPECT_EQ(observed.forwardedSequence, 0u);
    EXPECT_EQ(observed.droppedBufferCount, 0u);

    control->transitionGate(false);
    // Two more callbacks bring 960 frames. The 576-frame ramp therefore ends inside the second
    // buffer, and only that one ends at full gain.
    scheduler.advance(20ms);
    ASSERT_EQ(received.size(), 2u);
    const auto& first = received[0];
    EXPECT_EQ(first.channelCount, 1);
    EXPECT_EQ(first.frameCount, 480);
    EXPECT_FLOAT_EQ(first.planarSamples[479], 0.5f * 480 / 576) << "channel 0 of the interleaved pair, ramped";
    // The first published buffer covers 30 to 40 ms after the start, and its start time names the
    // first frame, not the moment of the callback.
    EXPECT_DOUBLE_EQ(*first.sourceStartTime, std::chrono::duration<double>(start + 30ms).count());
    // The capture instant is the time of the callback at 40 ms, which is one buffer before the
    // present 50 ms.
    EXPECT_EQ(first.captureInstant, scheduler.clock()->now(ClockKind::continuous) - 10ms);
    EXPECT_EQ(received[1].planarSamples[479], 0.5f);
    observed = control->latestObservation();
    EXPECT_EQ(observed.forwardedSequence, 2u);
    EXPECT_EQ(observed.peak, 0.5f);
    EXPECT_EQ(control->lastDeliveredFullyUnmutedGeneration.load(), 1u) << "the second buffer ended at full gain";

    // Resetting the engine first stops further callbacks, so finish() finds nothing in flight and
    // can report success.
    engine->reset();
    EXPECT_TRUE(handoff->finish());
}

TEST_F(CaptureTapHandoffTest, FullyUnmutedDeliveryIsRememberedOnlyWhenTheStreamEnqueuedIt)
{
    makeHandoff();
    collect();
    handoff->resumeProducing();
    // Opening with transitionGate(false) would leave this 480-frame buffer at a gain of 480/576,
    // so it could never count as fully unmuted.
    control->resetForFreshGraph(false); // gain 1 at once
    handoff->processTapBuffer(*ones(480), std::nullopt);
    scheduler.runUntilIdle();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(control->lastDeliveredFullyUnmutedGeneration.load(), control->currentGateGeneration());
    EXPECT_EQ(control->forwardedSequence.load(), 1u);

    // A stream that keeps nothing answers dropped: that buffer was lost, not delivered.
    makeHandoff(AsyncStreamBuffering::bufferingNewest(0));
    handoff->resumeProducing();
    control->resetForFreshGraph(false);
    handoff->processTapBuffer(*ones(480), std::nullopt);
    scheduler.runUntilIdle();
    // Only buffers the stream accepted count as forwarded. A refused one must not set the unmuted
    // generation either, since no consumer heard it.
    EXPECT_EQ(control->forwardedSequence.load(), 0u);
    EXPECT_EQ(control->lastDeliveredFullyUnmutedGeneration.load(), 0u);
    EXPECT_EQ(control->droppedBufferCount.load(), 1u);
}

TEST_F(CaptureTapHandoffTest, FullRingDropsWithoutBlockingAndReleasesTheSlot)
{
    makeHandoff();
    collect();
    handoff->resumeProducing();
    control->resetForFreshGraph(false);
    // The ring holds 16 packets, so the 17th finds it full while the pool still has slots to
    // spare.
    for (int i = 0; i < 17; ++i) // the drain queue does not run meanwhile
        handoff->processTapBuffer(*ones(64), std::nullopt);
    EXPECT_EQ(control->droppedBufferCount.load(), 1u);
    // The callback has to give back the slot it took when the ring refuses the packet, because no
    // packet is left in the ring to release it later.
    EXPECT_EQ(control->samplePool().slot(16).ownership.load(), 0) << "the 17th packet's slot was released";
    scheduler.runUntilIdle();
    EXPECT_EQ(received.size(), 16u);
    EXPECT_EQ(control->forwardedSequence.load(), 16u);
    // Draining has to free each slot after copying its samples; a leaked slot would shrink the
    // pool for the rest of the recording.
    for (std::int64_t i = 0; i < 32; ++i)
        EXPECT_EQ(control->samplePool().slot(i).ownership.load(), 0) << "slot " << i << " freed after draining";
}

TEST_F(CaptureTapHandoffTest, GoneConsumerTurnsPublishingOffForGood)
{
    makeHandoff();
    handoff->resumeProducing();
    control->resetForFreshGraph(false);
    stream.reset(); // the consumer ends the stream
    handoff->processTapBuffer(*ones(64), std::nullopt);
    scheduler.runUntilIdle();
    EXPECT_FALSE(handoff->accepting.load());
    EXPECT_FALSE(handoff->producerEnabled.load());
    EXPECT_EQ(control->droppedBufferCount.load(), 1u);
    // Resuming has no effect once accepting is false, so a later resume cannot revive a handoff
    // whose consumer has gone.
    handoff->resumeProducing();
    EXPECT_FALSE(handoff->producerEnabled.load());
    handoff->processTapBuffer(*ones(64), std::nullopt);
    // The callback is counted before the producer flag is checked, so the two sequences differ by
    // the one buffer that was skipped.
    EXPECT_EQ(control->latestObservation().callbackInvocationSequence, 2u);
    EXPECT_EQ(control->latestObservation().rawSequence, 1u) << "a paused producer does not process";
}

TEST_F(CaptureTapHandoffTest, CallbackInFlightPastTheDrainWaitIsQuarantinedAndReapedLater)
{
    makeHandoff();
    collect();
    handoff->resumeProducing();
    control->resetForFreshGraph(false);
    holdingClock->hold();
    // Made outside the thread so that it outlives the held callback, which only has a reference to
    // it.
    auto buffer = ones(64);
    std::thread audio([&] { handoff->processTapBuffer(*buffer, std::nullopt); });
    holdingClock->waitUntilHeld();
    EXPECT_EQ(handoff->producerInFlight.load(), 1);

    const auto before = scheduler.clock()->now(ClockKind::uptime);
    // The drain wait gives up after 200 ms of simulated time and returns false instead of blocking
    // until the callback ends.
    EXPECT_FALSE(handoff->waitForProducerDrain());
    EXPECT_EQ(scheduler.clock()->now(ClockKind::uptime) - before, 200ms);

    NotificationCenter center;
    // A weak pointer, so that watching the engine does not keep it alive.
    std::weak_ptr<PhysicalMicrophoneEngine> watch;
    {
        // The inner scope drops the test's own reference, so from there on only the quarantine
        // keeps the engine alive.
        auto engine = PhysicalMicrophoneEngine::create(nullptr, &center);
        watch = engine;
        handoff->quarantineEngineUntilProducerDrains(engine);
        handoff->quarantineEngineUntilProducerDrains(engine); // the same object is kept once
    }
    EXPECT_EQ(handoff->quarantinedEngineCount(), 1u);
    scheduler.advance(10ms);
    EXPECT_FALSE(watch.expired()) << "a reap with a callback in flight keeps the engine";

    holdingClock->release();
    // Joining makes sure the callback has left processTapBuffer() before the next reap looks at
    // the in-flight count.
    audio.join();
    scheduler.advance(10ms);
    EXPECT_TRUE(watch.expired()) << "released on the drain queue once nothing is in flight";
    // Waiting for the drain did not switch the producer off, so the held buffer is still
    // delivered.
    EXPECT_EQ(received.size(), 1u);
}

TEST_F(CaptureTapHandoffTest, FinishWaitsForTheProducerAndIsSafeTwice)
{
    makeHandoff();
    collect();
    handoff->resumeProducing();
    control->resetForFreshGraph(false);
    holdingClock->hold();
    auto buffer = ones(64);
    std::thread audio([&] { handoff->processTapBuffer(*buffer, std::nullopt); });
    holdingClock->waitUntilHeld();

    // finish() turns both flags off before it reports that the callback is still running, so no
    // new buffer can be published meanwhile.
    EXPECT_FALSE(handoff->finish()) << "a callback is still in flight after 200 ms";
    EXPECT_FALSE(handoff->accepting.load());
    EXPECT_FALSE(handoff->producerEnabled.load());
    const auto waited = scheduler.clock()->now(ClockKind::uptime);
    EXPECT_FALSE(handoff->finish()) << "the second call does not wait again";
    EXPECT_EQ(scheduler.clock()->now(ClockKind::uptime), waited);
    handoff->resumeProducing();
    EXPECT_FALSE(handoff->producerEnabled.load()) << "finishing never produces again";

    holdingClock->release();
    audio.join();
    scheduler.advance(10ms); // the reap finalises
    EXPECT_TRUE(handoff->finalized.load());
    // Once finalised, finish() reports success, although the two calls made during the hold
    // returned false.
    EXPECT_TRUE(handoff->finish());
    EXPECT_TRUE(received.empty()) << "the producer was switched off while that buffer was processed";
    EXPECT_EQ(control->droppedBufferCount.load(), 1u);
}
