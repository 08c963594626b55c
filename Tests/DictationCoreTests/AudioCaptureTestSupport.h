#pragma once

// A capture attempt on the hardware and input-unit models, on virtual time.
//
// The route is a built-in microphone ("Desk Mic", 48 kHz mono, 10 ms slices) and built-in
// speakers; a USB microphone is listed beside it. Every audio diagnostic event the capture
// reports is recorded with its fields, the sample stream is collected as it arrives, and the
// capture's private steps are reached through AudioCaptureTestAccess.

#include "DictationCore/Capture/AudioCapture.h"
#include "Platform/Async/Enter.h"
#include "Platform/Async/Executors.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TestScheduler.h"
#include "Platform/AudioEngine/HostTime.h"
#include "Platform/AudioHardware/AudioHardwareModel.h"
#include "Platform/AudioHardware/AudioInputUnitModel.h"
#include "Platform/Log/LogRecorder.h"
#include "Platform/Log/SystemLog.h"
#include "Platform/Notifications/NotificationCenter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvek {

// The capture's private steps, for tests.
struct AudioCaptureTestAccess {
    using Capture = AudioCapture;
    static platform::Awaitable<bool> waitForRawBuffer(Capture& c, std::uint64_t after, std::chrono::nanoseconds timeout)
    {
        return c.waitForRawBuffer(after, timeout);
    }
    static platform::Awaitable<bool> waitForDeliveredFullyUnmutedBuffer(
        Capture& c, std::uint64_t after, std::uint64_t generation, std::chrono::nanoseconds timeout)
    {
        return c.waitForDeliveredFullyUnmutedBuffer(after, generation, timeout);
    }
    static platform::Awaitable<bool> waitForGateToMute(Capture& c, std::chrono::nanoseconds timeout)
    {
        return c.waitForGateToMute(timeout);
    }
    static platform::Awaitable<void> startCurrentEngine(Capture& c) { return c.startCurrentEngine(true); }
    static void transition(Capture& c, AudioCaptureLifecycleState target) { c.transition(target); }
    // Forces the state without the table (to put an attempt where a test needs it).
    static void forceState(Capture& c, AudioCaptureLifecycleState state) { c.m_stateMachine.state = state; }
    static void setStopIntent(Capture& c) { c.m_stopIntentRequested = true; }
    static CaptureTapHandoff& handoff(Capture& c) { return *c.m_tapHandoff; }
    static const std::optional<std::string>& boundInputUID(Capture& c) { return c.m_boundInputUID; }
    static void validateBoundInputSource(Capture& c) { c.validateBoundInputSource(c.m_routeMonitor->snapshot()); }
    static const std::optional<platform::AudioFormat>& processedFormat(Capture& c) { return c.m_activeProcessedInputFormat; }
    static bool tapInstalled(Capture& c) { return c.m_tapInstalled; }
    static void rememberPreparedInputUnmute(Capture& c) { c.rememberPreparedInputUnmute(); }
    static const std::optional<Capture::PreparedInputUnmute>& preparedInputUnmute(Capture& c) { return c.m_preparedInputUnmute; }
    static bool hasContinuation(Capture& c) { return c.m_continuation.has_value(); }
    static platform::Awaitable<void> rebuildMutedGraph(Capture& c) { return c.rebuildMutedGraph(); }
    static platform::Awaitable<void> ensureMutedRouteReady(Capture& c) { return c.ensureMutedRouteReady(); }
    static void startConfigurationChangeTask(Capture& c) { c.startConfigurationChangeTask(); }
    static std::uint64_t configurationChangeGeneration(Capture& c) { return c.m_configurationChangeGeneration; }
    static bool routeRequiresRevalidation(Capture& c) { return c.m_routeRequiresRevalidation; }
    static void setRouteRequiresRevalidation(Capture& c, bool value) { c.m_routeRequiresRevalidation = value; }
    static const std::optional<AudioRouteSnapshot>& latestRoute(Capture& c) { return c.m_latestRoute; }
    static void setLatestRoute(Capture& c, AudioRouteSnapshot route) { c.m_latestRoute = std::move(route); }
    static std::uint64_t highestHandledRouteBoundarySequence(Capture& c) { return c.m_highestHandledRouteBoundarySequence; }
    static void preloadCueAssetsIfNeeded(Capture& c) { c.preloadCueAssetsIfNeeded(); }
    static const std::map<std::string, std::shared_ptr<platform::AudioPCMBuffer>>& cueBuffers(Capture& c) { return c.m_cueBuffersByPath; }
    static const std::map<std::string, std::string>& cueLoadErrors(Capture& c) { return c.m_cueLoadErrorsByPath; }
    static const std::optional<platform::AudioFormat>& cueSourceFormat(Capture& c) { return c.m_cueSourceFormat; }
    static void applyCueFades(Capture& c, platform::AudioPCMBuffer& buffer) { c.applyCueFades(buffer); }
};

namespace testing {

using Access = AudioCaptureTestAccess;

struct RecordedAudioEvent {
    std::string level;
    std::string event;
    AudioDiagnosticFields fields;
};

class AudioCaptureTestBase : public ::testing::Test {
public:
    using Model = platform::AudioInputUnitModel;
    using State = AudioCaptureLifecycleState;

    void SetUp() override
    {
        static int testNumber = 0;
        // A new day for each test, so the logger's table of recent lines never hides a line. The
        // days lie before those of the suites that run later, so our lines always look older.
        scheduler.clock()->setDate(platform::Date { 700000000.0 + 86400.0 * ++testNumber });
        platform::setDefaultSystemLog(logs);
        microphone = hardware->addDevice({ .uid = "mic-uid",
            .name = "Desk Mic",
            .inputStreams = { { .channels = 1, .terminalType = platform::fourCC("micr") } } });
        speakers = hardware->addDevice({ .uid = "speakers-uid",
            .name = "Speakers",
            .outputStreams = { { .channels = 2, .terminalType = platform::fourCC("spkr") } } });
        usbMicrophone = hardware->addDevice({ .uid = "usb-mic-uid",
            .name = "USB Mic",
            .transportType = platform::fourCC("usb "),
            .inputStreams = { { .channels = 1, .terminalType = 0x0201 } } });
        hardware->setDefaultInputDevice(microphone);
        hardware->setDefaultOutputDevice(speakers);
        Model::DeviceSetup setup;
        setup.signal = Model::Signal::samples({ { 0.5f } });
        units->configureDevice(microphone, setup);
        units->configureDevice(usbMicrophone, setup);
    }

    void TearDown() override
    {
        onEvent = nullptr;
        for (auto* task : { &collector, &failureCollector })
            if (*task)
                (*task)->cancel();
        scheduler.runUntilIdle();
        capture.reset();
        scheduler.runUntilIdle();
        // The collectors must not outlive the streams they wait on.
        for (auto* task : { &collector, &failureCollector })
            if (*task && !(*task)->isFinished())
                (*task)->cancel();
        scheduler.runUntilIdle();
        collector.reset();
        failureCollector.reset();
        received.clear();
        samplesEnded = false;
        failuresEnded = false;
        platform::setDefaultSystemLog(nullptr);
    }

    AudioCapture::Environment environment()
    {
        AudioCapture::Environment environment;
        environment.hardware = hardware;
        environment.inputUnits = units;
        environment.clock = scheduler.clock();
        environment.notifications = &center;
        environment.drainSleep = [clock = scheduler.clock()](std::chrono::nanoseconds d) { clock->advance(d); };
        environment.diagnostics = [this](std::string_view level, std::string_view event, const AudioDiagnosticFields& fields) {
            events.push_back({ std::string(level), std::string(event), fields });
            if (onEvent)
                onEvent(events.back());
        };
        return environment;
    }

    void makeCapture(AudioCaptureConfiguration configuration = AudioCaptureConfiguration::standard(),
        std::optional<std::filesystem::path> startCue = std::nullopt, std::optional<std::filesystem::path> endCue = std::nullopt)
    {
        capture.reset();
        // The collectors must not outlive the streams they wait on.
        for (auto* task : { &collector, &failureCollector })
            if (*task && !(*task)->isFinished())
                (*task)->cancel();
        scheduler.runUntilIdle();
        collector.reset();
        failureCollector.reset();
        received.clear();
        samplesEnded = false;
        failuresEnded = false;
        auto [sampleStream, sampleContinuation] = platform::AsyncStream<CapturedAudioSamples>::makeStream();
        auto [failureStream, failureContinuation]
            = platform::AsyncStream<AudioCaptureFatalFailure>::makeStream(platform::AsyncStreamBuffering::bufferingNewest(1));
        samples.emplace(std::move(sampleStream));
        failures.emplace(std::move(failureStream));
        auto beforeUnmute = [this]() -> platform::Awaitable<bool> {
            ++unmuteCallbackCount;
            if (onBeforeUnmute)
                co_return co_await onBeforeUnmute();
            co_return true;
        };
        auto onBoundary = [this](AudioRouteSnapshot snapshot, std::chrono::nanoseconds, bool invalidated) -> platform::Awaitable<void> {
            boundaries.push_back({ snapshot.sequence, invalidated });
            if (auto target = capture)
                co_await platform::enter(*target, target->handleRouteBoundary(snapshot, invalidated));
        };
        capture = AudioCapture::create(environment(), "trace", "SESSION", 1, configuration, std::move(startCue),
            std::move(endCue), sampleContinuation, failureContinuation, onBoundary, beforeUnmute);
    }

    // Collects the sample (failure) stream on the main executor until it ends.
    void collectSamples() { collector = collect(*samples, received, samplesEnded); }
    void collectFailures() { failureCollector = collect(*failures, receivedFailures, failuresEnded); }

    template <typename T>
    static platform::Task<void> collect(platform::AsyncStream<T>& stream, std::vector<T>& into, bool& ended)
    {
        return platform::Task<void>::spawn(platform::mainExecutor(), [&stream, &into, &ended]() -> platform::Awaitable<void> {
            while (auto value = co_await stream.next())
                into.push_back(std::move(*value));
            ended = true;
        });
    }

    // Runs `member` (capture -> awaitable) entered from the main executor as a caller would.
    template <typename T, typename Member>
    platform::Task<T> spawn(Member member)
    {
        auto target = capture;
        // Erased, so the task is compiled once per value type rather than once per call site.
        std::function<platform::Awaitable<T>()> work = [target, member]() { return platform::enter(target, member); };
        return platform::Task<T>::spawn(platform::mainExecutor(), std::move(work));
    }

    // Runs `member` until it ends, moving virtual time in 10 ms steps (at most `limit`).
    template <typename T, typename Member>
    T run(Member member, std::chrono::nanoseconds limit = std::chrono::seconds(30))
    {
        auto task = spawn<T>(member);
        finish(task, limit);
        return task.result();
    }

    template <typename T>
    void finish(const platform::Task<T>& task, std::chrono::nanoseconds limit = std::chrono::seconds(30))
    {
        using namespace std::chrono_literals;
        scheduler.runUntilIdle();
        for (std::chrono::nanoseconds moved { 0 }; !task.isFinished() && moved < limit; moved += 10ms)
            scheduler.advance(10ms);
        ASSERT_TRUE(task.isFinished()) << "the capture's work did not end";
    }

    // Starts the muted engine of the capture on the current default input.
    void startEngine()
    {
        run<void>([](AudioCapture& c) { return AudioCaptureTestAccess::startCurrentEngine(c); });
    }

    std::size_t eventCount(const std::string& name) const
    {
        return static_cast<std::size_t>(
            std::count_if(events.begin(), events.end(), [&](const auto& e) { return e.event == name; }));
    }
    const RecordedAudioEvent* lastEvent(const std::string& name) const
    {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->event == name)
                return &*it;
        return nullptr;
    }
    // Position of the first event of that name, or events.size().
    std::size_t eventIndex(const std::string& name) const
    {
        return static_cast<std::size_t>(
            std::find_if(events.begin(), events.end(), [&](const auto& e) { return e.event == name; }) - events.begin());
    }
    bool logged(const std::string& line) const
    {
        auto entries = logs->entries();
        return std::ranges::any_of(entries, [&](const auto& e) { return e.category == "AudioCapture" && e.message == line; });
    }
    std::size_t unitCalls(Model::Call call) const
    {
        auto calls = units->calls();
        return static_cast<std::size_t>(std::count_if(calls.begin(), calls.end(), [&](const auto& c) { return c.call == call; }));
    }

    // Makes `device` the default input and reports the change as the hardware would.
    void switchDefaultInput(platform::AudioObjectID device)
    {
        hardware->setDefaultInputDevice(device);
        hardware->fireChange(1, { { platform::AudioSelector::defaultInputDevice, platform::AudioScope::global, 0 } });
        scheduler.runUntilIdle();
    }

    std::uint64_t gateWord() const { return capture->tapControl().gateState.load(); }

    // A started monitor and a running muted engine, the attempt put in `state`.
    void startMutedGraph(AudioCaptureLifecycleState state)
    {
        makeCapture();
        collectSamples();
        capture->routeMonitor()->start();
        startEngine();
        // Past the route's quiet period: a stable-route wait now answers at once.
        scheduler.advance(std::chrono::milliseconds(300));
        Access::forceState(*capture, state);
    }

    // Starts the capture's watch of configuration changes, on its actor.
    void startConfigurationChangeTask()
    {
        run<void>([](AudioCapture& c) -> platform::Awaitable<void> {
            Access::startConfigurationChangeTask(c);
            co_return;
        });
    }

    // A capture recording on the desk microphone after the whole muted start and unmute proof,
    // its streams collected, the route quiet and the events of the start cleared.
    void startRecording()
    {
        using namespace std::chrono_literals;
        makeCapture();
        collectSamples();
        collectFailures();
        run<AudioCaptureReadinessReport>([](AudioCapture& c) { return c.prepareMutedInput({}); });
        run<void>([](AudioCapture& c) { return c.prepareInputUnmuteBeforeStartCue(); });
        scheduler.advance(50ms);
        const auto now = platform::currentHostTime(*scheduler.clock());
        run<void>([now](AudioCapture& c) { return c.unmuteAndVerify(now); });
        ASSERT_EQ(capture->state(), AudioCaptureLifecycleState::recording);
        scheduler.advance(300ms);
        events.clear();
    }

    void postConfigurationChange(const std::shared_ptr<PhysicalMicrophoneEngine>& engine)
    {
        center.post(PhysicalMicrophoneEngine::configurationChangeNotification, engine);
        scheduler.runUntilIdle();
    }

    platform::TestScheduler scheduler;
    std::shared_ptr<platform::LogRecorder> logs = std::make_shared<platform::LogRecorder>();
    std::shared_ptr<platform::AudioHardwareModel> hardware = std::make_shared<platform::AudioHardwareModel>(scheduler.clock());
    std::shared_ptr<Model> units = std::make_shared<Model>(hardware, scheduler.clock());
    platform::NotificationCenter center;
    platform::AudioObjectID microphone = 0;
    platform::AudioObjectID speakers = 0;
    platform::AudioObjectID usbMicrophone = 0;

    std::shared_ptr<AudioCapture> capture;
    std::optional<platform::AsyncStream<CapturedAudioSamples>> samples;
    std::optional<platform::AsyncStream<AudioCaptureFatalFailure>> failures;
    std::optional<platform::Task<void>> collector;
    std::optional<platform::Task<void>> failureCollector;
    std::vector<CapturedAudioSamples> received;
    std::vector<AudioCaptureFatalFailure> receivedFailures;
    bool samplesEnded = false;
    bool failuresEnded = false;
    std::vector<RecordedAudioEvent> events;
    struct Boundary {
        std::uint64_t sequence;
        bool invalidated;
    };
    std::vector<Boundary> boundaries;
    int unmuteCallbackCount = 0;
    std::function<platform::Awaitable<bool>()> onBeforeUnmute;
    // Called on the reporting thread (the actor's, mostly) right after an event was recorded.
    std::function<void(const RecordedAudioEvent&)> onEvent;
};

} // namespace testing
} // namespace orvek
