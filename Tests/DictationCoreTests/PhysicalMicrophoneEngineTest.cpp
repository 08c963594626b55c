/*
 * Tests PhysicalMicrophoneEngine against a model of the audio unit and its hardware that runs on
 * the test scheduler's clock, so audio arrives only as a test advances the time. The engine goes
 * through a fixed order: setDeviceID creates and binds the unit, installTap sets the consumer and
 * the buffer, then prepare and start follow, and stop and reset undo them. Statuses injected into
 * the model make a chosen call fail. The tests then look at the thrown error, the engine's flags,
 * the model's record of calls and the diagnostic events gathered by the fixture.
 */
#include <gtest/gtest.h>

#include "DictationCore/Capture/ActionSkillAudioDiagnostics.h"
#include "DictationCore/Capture/PhysicalMicrophoneEngine.h"
#include "Platform/Async/Executors.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TestScheduler.h"
#include "Platform/AudioHardware/AudioInputUnitModel.h"
#include "Platform/Core/DomainError.h"
#include "Platform/Notifications/NotificationCenter.h"

#include "TestSupport/ExpectError.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using namespace orvek;
using namespace orvek::platform;
using namespace std::chrono_literals;

namespace {

using Model = AudioInputUnitModel;

// The members are public because the case tables reach them through a reference to this class.
// Each TEST_F body belongs to a derived class, and C++ does not let that use protected members
// through a reference to the base.
class PhysicalMicrophoneEngineTest : public ::testing::Test {
public:
    void SetUp() override
    {
        hardware = std::make_shared<AudioHardwareModel>(scheduler.clock());
        AudioHardwareModel::DeviceSetup mic;
        mic.uid = "mic";
        mic.inputStreams = { { 1, fourCC("mic ") } };
        device = hardware->addDevice(mic);
        // The same setup is added again under a second uid, so the two devices are alike in their
        // streams.
        mic.uid = "usb";
        other = hardware->addDevice(mic);
        // A new unit starts on the default input. Binding to the other device therefore needs a
        // property write, and binding to this one does not.
        hardware->setDefaultInputDevice(device);
        units = std::make_shared<Model>(hardware, scheduler.clock());
        Model::DeviceSetup setup;
        // The constant 0.25 is what the delivery test expects as the first sample.
        setup.signal = Model::Signal::samples({ { 0.25f } });
        units->configureDevice(other, setup);
        engine = PhysicalMicrophoneEngine::create(units, &center);
        ActionSkillAudioDiagnostics::configure([this](const ActionSkillAudioDiagnosticEvent& event) {
            // The lock is needed because the runtime preparation test calls the engine's code from
            // four threads.
            std::lock_guard lock(eventsMutex);
            events.push_back(event.event);
        });
    }
    // The static hook holds a pointer to this fixture. The events and their mutex are declared
    // after the engine and destroyed before it, so an event sent during destruction would
    // otherwise touch dead members.
    void TearDown() override { ActionSkillAudioDiagnostics::configure(nullptr); }

    AudioFormat monoFormat() const { return *AudioFormat::standard(48'000, 1); }

    // Binds to `other`, installs a consumer that records host times, prepares and starts.
    void startOnOther()
    {
        // The order matters: a tap needs the bound unit and is refused once the unit is prepared
        // (both -3), and a start before prepare is refused with -6.
        engine->setDeviceID(other, "trace", "session");
        engine->installTap(monoFormat(), [this](const AudioPCMBuffer& buffer, std::optional<std::uint64_t> hostTime) {
            // Reads the first sample of the first channel, so this consumer relies on buffers that
            // are not empty.
            delivered.push_back({ buffer.frameLength(), hostTime, buffer.floatChannelData()[0][0] });
        });
        engine->prepare();
        engine->start();
    }

    // Events are not cleared within a test, so the counts add up over all engines it creates.
    std::size_t eventCount(const std::string& name)
    {
        std::lock_guard lock(eventsMutex);
        return static_cast<std::size_t>(std::count(events.begin(), events.end(), name));
    }

    // Counts the writes of all units made from the model since the last clearCalls, not those of a
    // single engine.
    std::size_t writesOf(std::uint32_t propertyID)
    {
        std::size_t n = 0;
        for (const auto& call : units->calls())
            n += call.call == Model::Call::setProperty && call.propertyID == propertyID;
        return n;
    }

    struct Delivery {
        std::uint32_t frames;
        std::optional<std::uint64_t> hostTime;
        float first;
    };

    TestScheduler scheduler;
    // The engine is given a pointer to this center, which is declared earlier and so outlives the
    // fixture's own reference to the engine.
    NotificationCenter center;
    std::shared_ptr<AudioHardwareModel> hardware;
    std::shared_ptr<Model> units;
    AudioObjectID device = 0;
    AudioObjectID other = 0;
    std::shared_ptr<PhysicalMicrophoneEngine> engine;
    std::vector<Delivery> delivered;
    std::mutex eventsMutex;
    std::vector<std::string> events;
};

} // namespace

TEST_F(PhysicalMicrophoneEngineTest, PreconditionFailuresCarryTheirCodesWithoutDescription)
{
    struct Case {
        const char* what;
        std::int64_t code;
        // A plain function pointer: the actions cannot capture anything and get the fixture as
        // their argument.
        void (*act)(PhysicalMicrophoneEngineTest&);
    };
    const Case cases[] = {
        { "no component", -1,
            [](PhysicalMicrophoneEngineTest& t) {
                t.units->setComponentAvailable(false);
                t.engine->setDeviceID(t.other, std::nullopt, std::nullopt);
            } },
        { "instance left empty", -2,
            [](PhysicalMicrophoneEngineTest& t) {
                t.units->setNewInstanceLeavesNoUnit(true);
                t.engine->setDeviceID(t.other, std::nullopt, std::nullopt);
            } },
        { "tap without unit", -3, [](PhysicalMicrophoneEngineTest& t) { t.engine->installTap(t.monoFormat(), {}); } },
        { "tap after prepare", -3,
            [](PhysicalMicrophoneEngineTest& t) {
                t.engine->setDeviceID(t.other, std::nullopt, std::nullopt);
                t.engine->installTap(t.monoFormat(), {});
                t.engine->prepare();
                // The first tap was accepted. After prepare a second one is refused with the same
                // code as a tap without a unit.
                t.engine->installTap(t.monoFormat(), {});
            } },
        { "prepare without unit", -5, [](PhysicalMicrophoneEngineTest& t) { t.engine->prepare(); } },
        { "start before prepare", -6,
            [](PhysicalMicrophoneEngineTest& t) {
                t.engine->setDeviceID(t.other, std::nullopt, std::nullopt);
                t.engine->start();
            } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Takes back what an earlier case switched in the model, then starts over with an engine
        // that has no unit.
        units->setComponentAvailable(true);
        units->setNewInstanceLeavesNoUnit(false);
        engine = PhysicalMicrophoneEngine::create(units, &center);
        try {
            c.act(*this);
            ADD_FAILURE() << "expected DomainError";
        } catch (const DomainError& error) {
            EXPECT_EQ(error.domain(), "OrvekPhysicalMicrophone");
            EXPECT_EQ(error.code(), c.code);
            EXPECT_FALSE(error.description());
            EXPECT_EQ(error.localizedDescription(),
                "The operation couldn\u2019t be completed. (OrvekPhysicalMicrophone error " + std::to_string(c.code) + ".)");
        }
        EXPECT_FALSE(engine->delivering().load());
        EXPECT_FALSE(engine->running().load());
    }
}

TEST_F(PhysicalMicrophoneEngineTest, FailingStatusesNameTheirStageAndReportTheFailure)
{
    struct Case {
        const char* stage;
        Model::StatusInjection injection;
    };
    using C = Model::Call;
    // Each status is different, so the code in the error tells which injection took effect. The
    // two enableIO cases also name the scope, because the property is written once for input and
    // once for output.
    const Case cases[] = {
        { "create_unit", { C::newInstance, {}, {}, -101, 1 } },
        { "enable_input", { C::setProperty, AudioUnitPropertyID::enableIO, AudioUnitScope::input, -102, 1 } },
        { "disable_output", { C::setProperty, AudioUnitPropertyID::enableIO, AudioUnitScope::output, -103, 1 } },
        { "bind_device", { C::setProperty, AudioUnitPropertyID::currentDevice, {}, -104, 1 } },
        { "set_client_format", { C::setProperty, AudioUnitPropertyID::streamFormat, {}, -105, 1 } },
        { "read_maximum_slice", { C::getProperty, AudioUnitPropertyID::maximumFramesPerSlice, {}, -106, 1 } },
        { "set_input_callback", { C::setProperty, AudioUnitPropertyID::setInputCallback, {}, -107, 1 } },
        { "initialize_unit", { C::initialize, {}, {}, -108, 1 } },
        { "observe_format", { C::addPropertyListener, {}, {}, -109, 1 } },
        { "start_unit", { C::start, {}, {}, -110, 1 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stage);
        // An injection left over from the case before could fail another stage than the one named.
        units->clearInjections();
        units->injectStatus(c.injection);
        engine = PhysicalMicrophoneEngine::create(units, &center);
        // Events add up across the loop, so the count is compared with the one taken just before.
        const auto failedBefore = eventCount("physical_input_operation_failed");
        try {
            // This binds to the device that is not the default. On the default input the device
            // write would be skipped, and the bind_device status would never be met.
            startOnOther();
            ADD_FAILURE() << "expected DomainError";
        } catch (const DomainError& error) {
            EXPECT_EQ(error.domain(), "OrvekPhysicalMicrophone");
            EXPECT_EQ(error.code(), c.injection.status);
            // Unlike the precondition failures, these errors carry a text of their own, such as
            // "create_unit failed (-101)" for the first case.
            EXPECT_EQ(error.what(), std::string(c.stage) + " failed (" + std::to_string(c.injection.status) + ")");
        }
        EXPECT_EQ(eventCount("physical_input_operation_failed"), failedBefore + 1);
        EXPECT_FALSE(engine->delivering().load());
        EXPECT_FALSE(engine->running().load());
    }
    // Device 0 fails as the binding stage without creating a unit.
    engine = PhysicalMicrophoneEngine::create(units, &center);
    // The count must not move, which shows that device 0 is refused before a unit is made.
    const auto created = units->instancesCreated();
    EXPECT_THROW_CASE(engine->setDeviceID(0, std::nullopt, std::nullopt), DomainError, what(),
        std::string("bind_device failed (-50)"));
    EXPECT_FALSE(engine->unit());
    EXPECT_EQ(units->instancesCreated(), created);
}

TEST_F(PhysicalMicrophoneEngineTest, BindingWritesTheDeviceOnlyWhenTheUnitReportsAnother)
{
    engine->setDeviceID(device, "trace", "session"); // the unit starts on the default input
    EXPECT_EQ(writesOf(AudioUnitPropertyID::currentDevice), 0u);
    EXPECT_EQ(engine->diagnosticTraceID(), "trace");
    EXPECT_EQ(engine->diagnosticSessionID(), "session");
    // Five stages are reported although the device write was skipped.
    EXPECT_EQ(eventCount("physical_input_binding_stage"), 5u);

    auto second = PhysicalMicrophoneEngine::create(units, &center);
    second->setDeviceID(other, std::nullopt, std::nullopt);
    // The first engine added no write, so this one belongs to the second.
    EXPECT_EQ(writesOf(AudioUnitPropertyID::currentDevice), 1u);
    // Input enabled on element 1, output disabled on element 0.
    auto& unit = *second->unit();
    EXPECT_EQ(readUnitUInt32(unit, AudioUnitPropertyID::enableIO, AudioUnitScope::input, 1).value, 1u);
    EXPECT_EQ(readUnitUInt32(unit, AudioUnitPropertyID::enableIO, AudioUnitScope::output, 0).value, 0u);
}

TEST_F(PhysicalMicrophoneEngineTest, MaximumSliceMustLieWithinTheRenderBufferLimit)
{
    // Each limit is tested on both sides: 0 and 1 at the bottom, 131072 and 131073 at the top.
    const std::pair<std::uint32_t, bool> cases[] = { { 0, false }, { 1, true }, { 131'072, true }, { 131'073, false } };
    for (const auto& [maximum, accepted] : cases) {
        SCOPED_TRACE(maximum);
        // Set before installTap, which checks this value and uses it as the capacity of the render
        // buffer. A refused value leaves no buffer behind.
        units->setMaximumFramesPerSlice(maximum);
        engine = PhysicalMicrophoneEngine::create(units, &center);
        engine->setDeviceID(other, std::nullopt, std::nullopt);
        if (accepted) {
            engine->installTap(monoFormat(), {});
            ASSERT_NE(engine->buffer(), nullptr);
            EXPECT_EQ(engine->buffer()->frameCapacity(), maximum);
        } else {
            EXPECT_THROW_CASE(engine->installTap(monoFormat(), {}), DomainError, code(), -4);
            EXPECT_EQ(engine->buffer(), nullptr);
        }
    }
}

TEST_F(PhysicalMicrophoneEngineTest, RunningEngineDeliversBuffersWithHostTimesWhileDelivering)
{
    startOnOther();
    // The clock has not moved since the engine started, so this is also the host time of the first
    // slice. Host times count the nanoseconds of the uptime clock.
    const auto start = static_cast<std::uint64_t>(scheduler.clock()->now(ClockKind::uptime).count());
    EXPECT_TRUE(engine->running().load());
    EXPECT_TRUE(engine->isObserving());
    EXPECT_EQ(engine->format(AudioUnitScope::output), monoFormat());
    EXPECT_EQ(engine->format(AudioUnitScope::input), monoFormat());
    // 480 frames at 48 kHz last 10 ms, so 20 ms bring two slices that are 10,000,000 ns apart.
    scheduler.advance(20ms);
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[0].frames, 480u);
    EXPECT_EQ(delivered[0].first, 0.25f);
    EXPECT_EQ(delivered[0].hostTime, start);
    EXPECT_EQ(delivered[1].hostTime, start + 10'000'000);

    // With delivering cleared the unit keeps rendering, but nothing reaches the consumer.
    engine->delivering().store(false);
    scheduler.advance(20ms);
    EXPECT_EQ(delivered.size(), 2u);
    // Two slices for each 20 ms make four. The two that were held back do not count as failed
    // callbacks, so the engine answers them without an error.
    EXPECT_EQ(units->slicesDelivered(), 4u);
    EXPECT_EQ(units->failedCallbacks(), 0u);

    engine->stop();
    EXPECT_FALSE(engine->running().load());
    // Disposes of the unit and drops the buffer, after which the model has no live instance left.
    engine->reset();
    EXPECT_FALSE(engine->unit());
    EXPECT_EQ(engine->buffer(), nullptr);
    EXPECT_EQ(units->liveInstances(), 0u);
    EXPECT_EQ(eventCount("physical_input_unit_released"), 1u);
}

TEST_F(PhysicalMicrophoneEngineTest, OversizedRenderRequestAnswersParamErrorAndDeliversNothing)
{
    units->setMaximumFramesPerSlice(256); // the device delivers 480-frame slices
    startOnOther();
    // Three slices fall due in 30 ms. Each asks for 480 frames where the buffer holds 256, so each
    // callback returns -50.
    scheduler.advance(30ms);
    EXPECT_TRUE(delivered.empty());
    EXPECT_EQ(units->failedCallbacks(), 3u);
    EXPECT_EQ(units->lastCallbackStatus(), -50);
}

TEST_F(PhysicalMicrophoneEngineTest, SliceWithoutHostTimeIsDeliveredWithoutOne)
{
    Model::DeviceSetup setup;
    setup.hostTimes = false;
    units->configureDevice(other, setup);
    startOnOther();
    scheduler.advance(10ms);
    ASSERT_EQ(delivered.size(), 1u);
    // An empty optional, not a time of 0, tells the consumer that the slice came without a host
    // time.
    EXPECT_FALSE(delivered[0].hostTime);
}

TEST_F(PhysicalMicrophoneEngineTest, StopAndResetKeepWhatAFailedCallLeft)
{
    // Never started: stop makes no call.
    engine->setDeviceID(other, std::nullopt, std::nullopt);
    // Drops the calls recorded while binding, so whatever is found afterwards comes from stop.
    units->clearCalls();
    engine->stop();
    EXPECT_TRUE(units->calls().empty());
    engine->reset();
    EXPECT_FALSE(engine->unit());

    engine = PhysicalMicrophoneEngine::create(units, &center);
    startOnOther();
    // Both injections are used up by the first reset, which lets the second one succeed.
    units->injectStatus({ Model::Call::stop, {}, {}, -1, 1 });
    units->injectStatus({ Model::Call::dispose, {}, {}, -2, 1 });
    // A failed stop does not end the reset: delivery, observing and initialisation are still
    // undone, while the running flag and the unit keep showing what is left in the model.
    engine->reset();
    EXPECT_EQ(eventCount("physical_input_stop_failed"), 1u);
    EXPECT_TRUE(engine->unit()) << "a failed dispose keeps the unit";
    EXPECT_TRUE(engine->running().load()) << "a failed stop keeps running";
    EXPECT_FALSE(engine->delivering().load());
    EXPECT_FALSE(engine->isObserving());
    EXPECT_FALSE(engine->isInitialized());

    // Because the unit and the running flag were kept, this call can try stop and dispose again.
    engine->reset();
    EXPECT_FALSE(engine->unit());
    EXPECT_FALSE(engine->running().load());
    EXPECT_EQ(units->liveInstances(), 0u);
    // Three resets have met a unit so far, one on the first engine and two on the second. The one
    // whose dispose failed is counted too.
    EXPECT_EQ(eventCount("physical_input_unit_released"), 3u);
    engine->reset(); // empty: nothing more happens
    EXPECT_EQ(eventCount("physical_input_unit_released"), 3u);
}

TEST_F(PhysicalMicrophoneEngineTest, FormatChangesPostTheNotificationWithTheEngineAsObject)
{
    // Subscribed before the engine starts, so a note posted while binding or starting would be
    // queued and found by the checks below.
    auto notes = center.notifications(PhysicalMicrophoneEngine::configurationChangeNotification);
    EXPECT_EQ(PhysicalMicrophoneEngine::configurationChangeNotification, "OrvekPhysicalMicrophoneConfigurationChange");
    startOnOther();
    scheduler.advance(20ms);
    units->changeHardwareFormat(other, 44'100, 1, AudioChannelLayout::deinterleaved);
    auto received = Task<std::optional<Notification>>::spawn(
        mainExecutor(), [&notes]() -> Awaitable<std::optional<Notification>> { co_return co_await notes.next(); });
    scheduler.runUntilIdle();
    auto note = received.result();
    ASSERT_TRUE(note);
    EXPECT_TRUE(note->isObject(engine));

    // Only the injected change posted: binding, preparing and starting did not.
    engine->reset();
    // After the reset this change must not be posted. The read that follows stays waiting, which
    // also shows that no second note was queued earlier.
    units->changeHardwareFormat(other, 48'000, 1, AudioChannelLayout::deinterleaved);
    auto none = Task<std::optional<Notification>>::spawn(
        mainExecutor(), [&notes]() -> Awaitable<std::optional<Notification>> { co_return co_await notes.next(); });
    scheduler.runUntilIdle();
    EXPECT_FALSE(none.isFinished()) << "a reset engine no longer listens";
    // The task still uses notes by reference, so it is cancelled and run to its end before notes
    // goes out of scope.
    none.cancel();
    scheduler.runUntilIdle();
}

TEST_F(PhysicalMicrophoneEngineTest, RuntimePreparationRunsOncePerProcessFromAnyThread)
{
    std::vector<std::thread> readers;
    // int and not bool, because vector<bool> packs its elements into shared bytes and threads
    // writing neighbouring ones would race. The -1 shows a slot that no thread has filled, and
    // true is stored as 1.
    std::vector<int> values(4, -1);
    for (int i = 0; i < 4; ++i)
        readers.emplace_back([&, i] { values[i] = PhysicalMicrophoneEngine::runtimePreparation(units); });
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(values, std::vector<int>(4, 1));
    EXPECT_TRUE(PhysicalMicrophoneEngine::runtimePreparation(units));
    // The value is kept for the life of the process, so this test relies on being the first to ask
    // for it. After an earlier call this model would have made no instance.
    EXPECT_EQ(units->instancesCreated(), 1u);
    EXPECT_EQ(units->liveInstances(), 0u);
    EXPECT_EQ(eventCount("dictation_audio_runtime_prepared"), 1u);

    // The warm-up unit has both directions off, is bound to nothing and never initialised.
    std::size_t initialises = 0;
    std::size_t enableWrites = 0;
    for (const auto& call : units->calls()) {
        initialises += call.call == Model::Call::initialize;
        if (call.call == Model::Call::setProperty) {
            // enableIO is the only property written, so no device and no format were set. The
            // value 0 switches a direction off, once for input and once for output.
            EXPECT_EQ(call.propertyID, AudioUnitPropertyID::enableIO);
            EXPECT_EQ(std::get<std::uint32_t>(*call.value), 0u);
            ++enableWrites;
        }
    }
    EXPECT_EQ(initialises, 0u);
    EXPECT_EQ(enableWrites, 2u);

    // A warm-up whose write fails is false (a fresh run, as runtimePreparation keeps its value).
    units->injectStatus({ Model::Call::setProperty, AudioUnitPropertyID::enableIO, AudioUnitScope::output, -1, 1 });
    EXPECT_FALSE(PhysicalMicrophoneEngine::prepareRuntime(*units));
    // The injected status was used up by the call before, so this second false comes from the
    // missing component.
    units->setComponentAvailable(false);
    EXPECT_FALSE(PhysicalMicrophoneEngine::prepareRuntime(*units));
}
