/*
 * Drives a modelled microphone through the engine tap into a CaptureTapHandoff, once on virtual
 * time with each tap call inside an allocation guard, and once at real-time pace while the test
 * thread keeps changing the gate. Graph does the wiring, and what the handoff forwards comes out
 * of the AsyncStream that a collector coroutine reads. The test and the handoff share one
 * CaptureTapControl: the test moves the gate through it and reads the callback and forwarding
 * counters back. Both tests end by finishing the handoff and resetting the engine.
 */
#include <gtest/gtest.h>

#include "AllocationGuard.h"
#include "DictationCore/Capture/CaptureTapHandoff.h"
#include "DictationCore/Capture/PhysicalMicrophoneEngine.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TestScheduler.h"
#include "Platform/AudioEngine/AudioPCMBuffer.h"
#include "Platform/AudioHardware/AudioInputUnitModel.h"
#include "Platform/Notifications/NotificationCenter.h"

#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <thread>
#include <vector>

using namespace orvek;
using namespace orvek::platform;
using namespace std::chrono_literals;

namespace {

using Stream = AsyncStream<CapturedAudioSamples>;

// One microphone on the model and an engine whose consumer is a handoff, as a capture wires them.
struct Graph {
    // The order matters: the device must be in the hardware model before the units can be
    // configured for it, and the tap is installed before prepare() and start(), so that the first
    // callback already reaches the handoff.
    Graph(std::shared_ptr<const Clock> clock, AudioInputUnitModel::Pacing pacing, std::uint32_t sliceFrames,
        CaptureTapHandoff::Sleep sleep, bool guardAllocations)
    {
        hardware = std::make_shared<AudioHardwareModel>(clock);
        AudioHardwareModel::DeviceSetup mic;
        mic.uid = "mic";
        mic.inputStreams = { { 1, 0 } };
        device = hardware->addDevice(mic);
        hardware->setDefaultInputDevice(device);
        units = std::make_shared<AudioInputUnitModel>(hardware, clock, pacing);
        AudioInputUnitModel::DeviceSetup setup;
        setup.sliceFrames = sliceFrames;
        setup.signal = AudioInputUnitModel::Signal::tone(440, 0.5f);
        units->configureDevice(device, setup);

        auto [made, continuation] = Stream::makeStream();
        stream.emplace(std::move(made));
        control = std::make_shared<CaptureTapControl>(0.012, std::make_shared<CaptureSamplePool>(32, 131'072), clock);
        handoff = CaptureTapHandoff::create(control, continuation, std::make_shared<CaptureTapPacketRing>(16), clock, sleep);
        engine = PhysicalMicrophoneEngine::create(units, &center);
        engine->setDeviceID(device, std::nullopt, std::nullopt);
        handoff->resumeProducing();
        // The tap holds its own reference to the handoff. The guard opens inside the tap and
        // covers processTapBuffer() alone, so whatever the engine model allocates around the call
        // is not counted.
        engine->installTap(engine->format(AudioUnitScope::input),
            [handoff = handoff, guardAllocations](const AudioPCMBuffer& buffer, std::optional<std::uint64_t> hostTime) {
                if (guardAllocations) {
                    AllocationGuard::Scope scope;
                    handoff->processTapBuffer(buffer, hostTime);
                } else {
                    handoff->processTapBuffer(buffer, hostTime);
                }
            });
        engine->prepare();
        engine->start();
    }

    // The engine is given this member's address. Being declared first it is destroyed last, after
    // the Graph has let go of its engine.
    NotificationCenter center;
    std::shared_ptr<AudioHardwareModel> hardware;
    AudioObjectID device = 0;
    std::shared_ptr<AudioInputUnitModel> units;
    std::optional<Stream> stream;
    std::shared_ptr<CaptureTapControl> control;
    std::shared_ptr<CaptureTapHandoff> handoff;
    std::shared_ptr<PhysicalMicrophoneEngine> engine;
};

} // namespace

TEST(CaptureTapHandoffTest, AudioThreadPathNeverAllocates)
{
    {
        AllocationGuard::Scope scope;
        auto probe = std::make_unique<int>(1);
        EXPECT_EQ(AllocationGuard::count(), 1u) << "the guard must see allocations it is meant to catch";
    }
    // The count is cumulative and the probe above has already raised it, so the audio path is
    // measured against this value and not against zero.
    const auto before = AllocationGuard::count();
    TestScheduler scheduler;
    // A sleep inside the handoff moves the virtual clock on instead of blocking, so the test needs
    // no real waiting.
    Graph graph(scheduler.clock(), AudioInputUnitModel::Pacing::virtualTime, 480,
        [clock = scheduler.clock()](std::chrono::nanoseconds d) { clock->advance(d); }, true);
    std::vector<CapturedAudioSamples> received;
    auto collector = Task<void>::spawn(mainExecutor(), [&]() -> Awaitable<void> {
        while (auto value = co_await graph.stream->next())
            received.push_back(std::move(*value));
    });
    scheduler.advance(30ms); // gate closed
    graph.control->transitionGate(false);
    scheduler.advance(100ms); // ramping, then fully open
    graph.control->publicationBoundaryHostTime.store(1);
    scheduler.advance(30ms);
    // A slice of 480 frames lasts 10 ms here: 160 ms give 16 callbacks. The first 3 meet a closed
    // gate, and the other 10 + 3 are forwarded, which makes 13.
    EXPECT_EQ(received.size(), 13u);
    EXPECT_EQ(graph.control->latestObservation().callbackInvocationSequence, 16u);
    EXPECT_EQ(AllocationGuard::count(), before) << "the audio thread allocated";
    graph.engine->reset();
    EXPECT_TRUE(graph.handoff->finish());
}

TEST(CaptureTapHandoffTest, StressWithRealTimePacingAndGateChanges)
{
    Graph graph(SystemClock::shared(), AudioInputUnitModel::Pacing::realTime, 48, {}, false);
    constexpr std::size_t wanted = 300;
    std::promise<std::vector<CapturedAudioSamples>> done;
    auto result = done.get_future();
    // The coroutine uses graph and done by reference, so both must outlive it; result.get() below
    // waits for its last step. It also fulfils the promise when the stream ends early, since the
    // polling loop would otherwise never stop.
    auto collector = Task<void>::detached([&graph, &done]() -> Awaitable<void> {
        std::vector<CapturedAudioSamples> received;
        while (received.size() < wanted) {
            auto value = co_await graph.stream->next();
            if (!value)
                break;
            received.push_back(std::move(*value));
        }
        done.set_value(std::move(received));
    });

    // The capture's side: gate transitions, fresh graphs and observations, racing the callbacks.
    graph.control->transitionGate(false);
    std::uint64_t round = 0;
    while (result.wait_for(0s) != std::future_status::ready) {
        ++round;
        if (round % 5000 == 0) {
            graph.control->transitionGate(true);
            graph.control->resetForFreshGraph(false);
        }
        // Readers of the counters race the audio thread; the counters are relaxed, so no order
        // between two of them is promised and none is checked here.
        static_cast<void>(graph.control->latestObservation());
        std::this_thread::yield();
    }
    const auto received = result.get();
    // Callbacks keep coming by themselves at this pacing, so the engine is stopped before the
    // handoff is finished.
    graph.engine->stop();
    EXPECT_TRUE(graph.handoff->finish());
    graph.engine->reset();

    ASSERT_EQ(received.size(), wanted);
    // Below any real start time, so a first value that starts at 0 still passes the strict
    // comparison.
    double lastStart = -1;
    for (const auto& value : received) {
        EXPECT_EQ(value.frameCount, 48);
        ASSERT_EQ(value.planarSamples.size(), 48u);
        // The tone has amplitude 0.5. A gate ramp may make samples smaller, but a value above 0.5
        // would mean mixed up or damaged data; 1e-6 allows for rounding.
        for (float sample : value.planarSamples)
            ASSERT_TRUE(std::isfinite(sample) && std::fabs(sample) <= 0.5f + 1e-6f);
        ASSERT_TRUE(value.sourceStartTime);
        EXPECT_GT(*value.sourceStartTime, lastStart) << "values arrive in capture order";
        lastStart = *value.sourceStartTime;
    }
    // At least, not exactly: the handoff may have forwarded more buffers than the 300 the
    // collector took.
    EXPECT_GE(graph.control->latestObservation().forwardedSequence, wanted);
}
