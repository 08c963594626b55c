/*
 * Runs a CoreAudioService against a simulated hardware model in virtual time and checks its device
 * snapshots, default-input writes, change monitoring and recovery journal state. A test first puts
 * devices, faults or a journal file in place, then creates the service, then reaches it through
 * helpers that drive the scheduler until the actor work is done. Results are judged by what comes
 * back and by what the model and the log recorded. The journal tests also read private state
 * through an access struct, from code that runs on the actor. Time moves when a test advances the
 * clock or when a journal lock wait does so.
 */
#include "DictationCore/AudioOutput/CoreAudioService.h"

#include "ActorTestCalls.h"
#include "DictationCore/AudioOutput/SystemOutputRecoveryJournalError.h"
#include "Platform/Async/AsyncStream.h"
#include "Platform/Async/Enter.h"
#include "Platform/Async/Executors.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TestScheduler.h"
#include "Platform/AudioHardware/AudioHardwareModel.h"
#include "Platform/Log/LogRecorder.h"
#include "RecoveryJournalTestSupport.h"
#include "TestSupport/ExpectError.h"

#include <fstream>
#include <gtest/gtest.h>

namespace orvek {

// Reaches the journal state and health rule that the output operations use.
struct CoreAudioServiceTestAccess {
    // Not a plain check: when an earlier load failed, the service first tries again to lease and
    // load the journal, which may use up lock waits. It throws a CoreAudioError if the journal is
    // still unavailable.
    static void ensureRecoveryJournalIsHealthy(CoreAudioService& service)
    {
        service.ensureRecoveryJournalIsHealthy();
    }
    // An empty optional means that the journal was loaded. As with the other accessors that return
    // references, the result points into the service, so the tests read it inside an onActor body.
    static const std::optional<std::string>& loadError(const CoreAudioService& service)
    {
        return service.m_outputRecoveryJournalLoadError;
    }
    static const SystemOutputMuteRecoveryLedger& ledger(const CoreAudioService& service)
    {
        return service.m_muteLedger;
    }
    static const std::set<std::string>& startupReplayUIDs(const CoreAudioService& service)
    {
        return service.m_startupReplayUIDs;
    }
    // The lease can be held while the load has failed, so this is a separate question from
    // loadError.
    static bool holdsLease(const CoreAudioService& service)
    {
        return service.m_outputRecoveryJournalLease != nullptr;
    }
};

} // namespace orvek

using namespace orvek;
using namespace std::chrono_literals;
using platform::AudioHardwareModel;
using platform::AudioObjectID;
using platform::AudioPropertyAddress;
using platform::ClockKind;
using platform::fourCC;
using Access = CoreAudioServiceTestAccess;
using Stream = platform::AsyncStream<DeviceListSnapshot>;

namespace {

namespace AudioSelector = platform::AudioSelector;
namespace AudioScope = platform::AudioScope;

AudioPropertyAddress global(platform::FourCharCode selector)
{
    return { selector, AudioScope::global, platform::audioElementMain };
}

const AudioPropertyAddress inputLayout { AudioSelector::streamConfiguration, AudioScope::input };

// A service on the hardware model, in virtual time, with its journal in a fresh folder. The
// journal lock wait advances the virtual clock; the logger's wall clock starts a day later in each
// test so that its one-minute de-duplication never spans two tests.
class CoreAudioServiceTest : public ::testing::Test {
protected:
    CoreAudioServiceTest()
    {
        // Static, so the count carries over from one fixture object to the next. It is raised
        // before use: the first test starts at 800000000 + 86400 and the second at 800000000 +
        // 172800.
        static int testNumber = 0;
        scheduler.clock()->setDate(platform::Date { 800000000.0 + 86400.0 * ++testNumber });
        // The service logs through the default log, so this must be in place before a test creates
        // the service, or logLines would miss its messages.
        platform::setDefaultSystemLog(log);
    }
    // The default log outlives the fixture, so it is cleared here to keep later code from writing
    // into this test's recorder.
    ~CoreAudioServiceTest() override { platform::setDefaultSystemLog(nullptr); }

    // The wait function captures the fixture itself, so a service made with this environment must
    // not wait for the lock after the fixture is gone.
    CoreAudioService::Environment environment()
    {
        auto clock = scheduler.clock();
        return { model, model->serviceResolver(), clock,
            { clock, [this, clock](std::chrono::microseconds delay) {
                 // Stands in for sleeping: the lock's deadline is reached by moving the clock, so
                 // a 3 s timeout costs no real time.
                 clock->advance(delay);
                 ++journalWaits;
             } } };
    }

    // The journal is leased and loaded during creation, so a test that needs a journal file or a
    // held lock must arrange it before this call. Devices may still be added later, since they are
    // read on request.
    std::shared_ptr<CoreAudioService> makeService()
    {
        service = CoreAudioService::create(journal, environment());
        return service;
    }

    // Runs an actor member of the service to its end and returns its value.
    template <typename T, typename Member> T call(Member member)
    {
        return orvek::testing::runActorMember<T>(scheduler, service, member);
    }
    DeviceListSnapshot devices()
    {
        return call<DeviceListSnapshot>([](CoreAudioService& s) { return s.getDevices(); });
    }
    // An error thrown by the service comes out of this call, which the tests of refused and failed
    // selections rely on.
    void select(std::string uid)
    {
        auto member = [uid](CoreAudioService& s) { return s.setDefaultInputDevice(uid); };
        call<void>(member);
    }
    // Gives the body the service while running on its actor, the place from which the private
    // journal state is read.
    template <typename Body> void onActor(Body body)
    {
        orvek::testing::runOnActor(scheduler, service, body);
    }
    // Keeps just the message texts, in the order they were logged, so expectations also fix the
    // number and order of the lines.
    std::vector<std::string> logLines() const
    {
        std::vector<std::string> lines;
        for (const auto& entry : log->entries())
            lines.push_back(entry.message);
        return lines;
    }

    // Declared first because the model's initializer below takes its clock from it; members are
    // initialized in declaration order. The folder likewise has to come before the journal path.
    platform::TestScheduler scheduler;
    std::shared_ptr<platform::LogRecorder> log = std::make_shared<platform::LogRecorder>();
    std::shared_ptr<AudioHardwareModel> model = std::make_shared<AudioHardwareModel>(scheduler.clock());
    orvek::testing::TemporaryFolder folder;
    // Just a path: the parent folders do not exist in the fresh folder, so tests that write a
    // journal create them first.
    std::filesystem::path journal
        = folder.path() / "App Runtime" / "State" / "action_skill_output_recovery.json";
    // Counts lock waits, not attempts to open the journal as a whole: one full timeout adds 60.
    int journalWaits = 0;
    // Declared last, so the fixture's reference is dropped first, while the clock, the model and
    // the wait counter are still alive.
    std::shared_ptr<CoreAudioService> service;
};

// Builds one input stream with the given channel count. With 0 channels the stream still exists,
// which differs from a device that has no input stream. Callers change the transport type or reset
// the name or UID afterwards.
AudioHardwareModel::DeviceSetup microphone(std::string uid, std::string name, std::uint32_t channels = 1)
{
    return {
        .uid = std::move(uid), .name = std::move(name), .inputStreams = { { channels, fourCC("micr") } }
    };
}

// Consumes a device stream on the main loop, recording each snapshot with its virtual arrival time.
struct StreamRecorder {
    struct Arrival {
        DeviceListSnapshot snapshot;
        std::chrono::nanoseconds at;
    };
    std::vector<Arrival> arrivals;
    // Becomes true once the stream has reported its end, so it tells a finished stream from one
    // that is merely quiet.
    bool ended = false;

    // The coroutine writes into this recorder, so the recorder must live until the stream ends or
    // the scheduler stops running it. Callers may drop the returned task; the loop still goes on.
    platform::Task<void> consume(std::shared_ptr<Stream> stream, std::shared_ptr<platform::ManualClock> clock)
    {
        return platform::Task<void>::spawn(
            platform::mainExecutor(), [this, stream, clock]() -> platform::Awaitable<void> {
                // An empty optional from next() is the end of the stream and ends the loop. The
                // arrival time is taken when the consumer resumes, not when the snapshot was made.
                while (auto snapshot = co_await stream->next())
                    arrivals.push_back({ std::move(*snapshot), clock->now(ClockKind::continuous) });
                ended = true;
            });
    }
};

} // namespace

TEST_F(CoreAudioServiceTest, ListsInputDevicesInHardwareOrderAndLeavesOutTheRest)
{
    // Each row is one device of the hardware list, in order, with a fault made on it and what the
    // snapshot shows of it (nothing when the device must be left out).
    struct Row {
        const char* what;
        AudioHardwareModel::DeviceSetup setup;
        std::optional<AudioHardwareModel::StatusInjection> fault;
        std::optional<AudioDevice> listed; // id filled in below
        // The name property exists but holds a null reference. This is a different path from the
        // "no name" row, whose setup has no name at all, yet both must show "Unknown Device".
        bool nameIsNullReference = false;
    };
    // Leaves the object unset, because the device has no ID until the model has added it; the loop
    // below fills it in.
    auto injection = [](AudioHardwareModel::Call call, platform::FourCharCode selector) {
        return AudioHardwareModel::StatusInjection {
            .call = call, .selector = selector, .status = fourCC("what")
        };
    };
    // Given 4 input channels so that its absence from the list can come only from its transport
    // type. The virtual device has 2 for the same reason.
    auto aggregate = microphone("agg", "Aggregate", 4);
    aggregate.transportType = fourCC("grup");
    auto virtualDevice = microphone("virt", "Loopback", 2);
    virtualDevice.transportType = fourCC("virt");
    auto zeroChannels = microphone("zero", "Silent", 0);
    auto noName = microphone("anon", "");
    noName.name.reset();
    auto noUID = microphone("", "No UID");
    noUID.uid.reset();
    auto nullName = microphone("null-name", "");

    // The multi-stream row shows that channels are summed over streams: 2 + 6 = 8. The layout is
    // read in two steps, size and then data, so each has a row with a fault, and either fault
    // hides the device. An unreadable transport type does not hide it, and an unreadable UID
    // becomes an empty string.
    std::vector<Row> rows {
        { "built-in microphone", microphone("mic", "MacBook Microphone", 1), {},
            AudioDevice { 0, "MacBook Microphone", "mic", 1, false } },
        { "output-only speakers",
            { .uid = "spk", .name = "Speakers", .outputStreams = { { 2, fourCC("spkr") } } }, {}, {} },
        { "multi-stream interface",
            { .uid = "usb",
                .name = "Interface",
                .transportType = fourCC("usb "),
                .inputStreams = { { 2, fourCC("line") }, { 6, fourCC("line") } } },
            {}, AudioDevice { 0, "Interface", "usb", 8, false } },
        { "zero input channels", zeroChannels, {}, {} },
        { "aggregate", aggregate, {}, {} },
        { "virtual", virtualDevice, {}, {} },
        { "unreadable layout size", microphone("size", "Size"),
            injection(AudioHardwareModel::Call::getPropertyDataSize, AudioSelector::streamConfiguration),
            {} },
        { "unreadable layout", microphone("layout", "Layout"),
            injection(AudioHardwareModel::Call::getPropertyData, AudioSelector::streamConfiguration), {} },
        { "unreadable transport", microphone("tran", "Transport"),
            injection(AudioHardwareModel::Call::getPropertyData, AudioSelector::transportType),
            AudioDevice { 0, "Transport", "tran", 1, false } },
        { "no name", noName, {}, AudioDevice { 0, "Unknown Device", "anon", 1, false } },
        { "null name", nullName, {}, AudioDevice { 0, "Unknown Device", "null-name", 1, false }, true },
        { "no UID", noUID, {}, AudioDevice { 0, "No UID", "", 1, false } },
    };
    std::vector<AudioDevice> expected;
    for (auto& row : rows) {
        // The order of these calls sets the order of the hardware list, which the expected list
        // and the indexes used further down depend on.
        auto id = model->addDevice(row.setup);
        if (row.fault) {
            // Ties the fault to this one device; without it the same read would fail for the other
            // devices too.
            row.fault->object = id;
            model->injectStatus(*row.fault);
        }
        if (row.nameIsNullReference)
            model->setProperty(id, global(AudioSelector::name), platform::AudioStringValue { std::nullopt });
        if (row.listed) {
            row.listed->id = id;
            expected.push_back(*row.listed);
        }
    }
    // Picks the interface, the second listed device, so that simply taking the first one would
    // fail the test.
    model->setDefaultInputDevice(expected[1].id);
    makeService();

    auto snapshot = devices();
    EXPECT_EQ(snapshot.inputDevices, expected);
    EXPECT_EQ(snapshot.defaultInputDevice, expected[1]);
    // Holds exactly because virtual time stands still between the snapshot and this line.
    EXPECT_EQ(snapshot.timestamp, scheduler.clock()->date());
    // Only unreadable names and UIDs are logged (the logger writes the second, identical name line
    // once only); skipped devices are left out quietly.
    EXPECT_EQ(logLines(),
        (std::vector<std::string> { "[CoreAudio] Failed to query device name (deviceID: [omitted])",
            "[CoreAudio] Failed to query device UID (deviceID: [omitted])" }));

    // A default input that is output-only, virtual or unreadable gives no default, as does a failed
    // read of the default.
    auto listIDs = std::get<std::vector<AudioObjectID>>(
        *model->property(platform::audioSystemObject, global(AudioSelector::devices)));
    // Indexes into the hardware list match the rows: 1 is the output-only speakers, 5 the virtual
    // device and 7 the one with an unreadable layout.
    for (auto index : { std::size_t { 1 }, std::size_t { 5 }, std::size_t { 7 } }) {
        model->setDefaultInputDevice(listIDs[index]);
        EXPECT_EQ(devices().defaultInputDevice, std::nullopt) << rows[index].what;
    }
    model->setDefaultInputDevice(expected[0].id);
    // With times = 1 the fault is used up by the next read, so the first of the two calls below
    // sees no default and the second sees the device again.
    model->injectStatus({ .call = AudioHardwareModel::Call::getPropertyData,
        .object = platform::audioSystemObject,
        .selector = AudioSelector::defaultInputDevice,
        .status = fourCC("what"),
        .times = 1 });
    EXPECT_EQ(devices().defaultInputDevice, std::nullopt);
    EXPECT_EQ(devices().defaultInputDevice, expected[0]);
}

TEST_F(CoreAudioServiceTest, AFailedDeviceListReadGivesAnEmptyListAndAWarning)
{
    model->addDevice(microphone("mic", "Mic"));
    // A valid default is set on purpose: the missing default in the snapshots below then comes
    // from the failed list read.
    model->setDefaultInputDevice(model->addDevice(microphone("mic-2", "Mic 2")));
    makeService();
    struct Case {
        AudioHardwareModel::Call call;
        const char* warning;
    };
    // Reading the list takes a size query and then a data query; each case breaks one of them and
    // expects its own warning.
    for (auto [call, warning] : { Case { AudioHardwareModel::Call::getPropertyDataSize,
                                      "[CoreAudio] Failed to query device list size (status: [omitted])" },
             Case { AudioHardwareModel::Call::getPropertyData,
                 "[CoreAudio] Failed to query device list (status: [omitted])" } }) {
        // Without this the second case would also see the warning of the first.
        log->clear();
        model->injectStatus({ .call = call,
            .object = platform::audioSystemObject,
            .selector = AudioSelector::devices,
            .status = fourCC("what"),
            .times = 1 });
        auto snapshot = devices();
        EXPECT_TRUE(snapshot.inputDevices.empty()) << warning;
        EXPECT_EQ(snapshot.defaultInputDevice, std::nullopt) << warning;
        EXPECT_EQ(logLines(), std::vector<std::string> { warning });
    }
    // Both faults were used up, so the same service lists the two devices again: a failed read
    // leaves nothing behind.
    EXPECT_EQ(devices().inputDevices.size(), 2u);
}

TEST_F(CoreAudioServiceTest, SetDefaultInputDeviceWritesOnlyAListedDevice)
{
    auto builtIn = model->addDevice(microphone("built-in", "MacBook Microphone"));
    auto desk = model->addDevice(microphone("desk", "Desk Mic", 2));
    model->addDevice({ .uid = "spk", .name = "Speakers", .outputStreams = { { 2, fourCC("spkr") } } });
    auto loopback = microphone("loop", "Loopback");
    loopback.transportType = fourCC("virt");
    model->addDevice(loopback);
    auto unnamed = microphone("", "No UID");
    unnamed.uid.reset();
    model->addDevice(unnamed);
    model->setDefaultInputDevice(builtIn);
    makeService();

    select("desk");
    auto writes = model->writes();
    // Making the built-in microphone the default through the model did not count as a write, so
    // the single entry is the service's own.
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].object, platform::audioSystemObject);
    EXPECT_EQ(writes[0].address, global(AudioSelector::defaultInputDevice));
    EXPECT_EQ(writes[0].value, platform::AudioPropertyValue { std::uint32_t { desk } });
    EXPECT_EQ(devices().defaultInputDevice->uid, "desk");

    // Unknown, output-only and virtual UIDs are not found; neither is the empty UID, although a
    // device whose UID cannot be read is listed with it.
    for (const char* uid : { "nowhere", "spk", "loop", "", "DESK" }) {
        // Each UID is selected twice, once to check the kind and once the identifier. "DESK"
        // differs from the listed "desk" in case alone, so the match is case-sensitive.
        EXPECT_THROW_CASE(select(uid), CoreAudioError, kind(), CoreAudioError::Kind::deviceNotFound);
        EXPECT_THROW_CASE(select(uid), CoreAudioError, identifier(), uid);
    }
    // Still the one write from before: an unknown UID is refused before the hardware is touched.
    EXPECT_EQ(model->writes().size(), 1u);

    model->injectStatus(
        { .call = AudioHardwareModel::Call::setPropertyData, .status = fourCC("!dev"), .times = 1 });
    try {
        select("built-in");
        // Reached only if select returns normally, which would otherwise let the test pass without
        // checking the error.
        ADD_FAILURE() << "no error";
    } catch (const CoreAudioError& error) {
        EXPECT_EQ(error.kind(), CoreAudioError::Kind::setDefaultFailed);
        EXPECT_EQ(error.deviceName(), "MacBook Microphone");
        // The four characters are packed into one number, high byte first: '!dev' is 0x21646576,
        // or 560227702, the value in the message below.
        EXPECT_EQ(error.status(), static_cast<std::int32_t>(fourCC("!dev")));
        EXPECT_STREQ(
            error.what(), "Failed to set default input device to 'MacBook Microphone' (OSStatus 560227702)");
    }
    // The refused write left the earlier choice in place.
    EXPECT_EQ(devices().defaultInputDevice->uid, "desk");
}

TEST_F(CoreAudioServiceTest, TenChangesTenMillisecondsApartYieldOneSnapshotFiftyMillisecondsAfterTheLast)
{
    auto mic = model->addDevice(microphone("mic", "Mic"));
    model->setDefaultInputDevice(mic);
    makeService();
    // Must come before deviceStream, since a stream taken before the first start is already
    // finished.
    call<void>([](CoreAudioService& s) { return s.startMonitoring(); });
    auto stream = call<std::shared_ptr<Stream>>([](CoreAudioService& s) { return s.deviceStream(); });
    StreamRecorder recorder;
    auto consumer = recorder.consume(stream, scheduler.clock());
    // Lets the consumer take the snapshot that a new stream delivers at once, before the clock
    // reading that the burst is measured from.
    scheduler.runUntilIdle();
    auto start = scheduler.clock()->now(ClockKind::continuous);
    ASSERT_EQ(recorder.arrivals.size(), 1u);
    EXPECT_EQ(recorder.arrivals[0].snapshot.inputDevices.size(), 1u);

    // The hardware calls the listener on its own thread: here, the test thread.
    std::optional<AudioObjectID> headset;
    for (int change = 0; change < 10; ++change) {
        // Added 40 ms into the burst; the one snapshot at the end must show it.
        if (change == 4)
            headset = model->addDevice(microphone("headset", "Headset"));
        // Alternates between the two watched selectors, five times each, to show that they share
        // one delay.
        auto selector = change % 2 == 0 ? AudioSelector::devices : AudioSelector::defaultInputDevice;
        model->fireChange(platform::audioSystemObject, { global(selector) });
        // Delivers the change to the actor before time moves, so that the delay restarts at the
        // moment of the change.
        scheduler.runUntilIdle();
        // No step after the tenth change: nine gaps of 10 ms make the 90 ms checked below.
        if (change < 9)
            scheduler.advance(10ms);
    }
    auto lastChange = scheduler.clock()->now(ClockKind::continuous);
    EXPECT_EQ(lastChange - start, 90ms);
    // The delay runs from the last change: at 90 + 49 ms nothing has come yet, at 90 + 50 = 140 ms
    // the snapshot arrives.
    scheduler.advance(49ms);
    EXPECT_EQ(recorder.arrivals.size(), 1u);
    scheduler.advance(1ms);
    ASSERT_EQ(recorder.arrivals.size(), 2u);
    EXPECT_EQ(recorder.arrivals[1].at, lastChange + 50ms);
    EXPECT_EQ(recorder.arrivals[1].snapshot.inputDevices.size(), 2u);
    EXPECT_EQ(recorder.arrivals[1].snapshot.timestamp, scheduler.clock()->date());
    // Far longer than the delay, to show that the earlier nine changes left no snapshot of their
    // own waiting.
    scheduler.advance(1s);
    EXPECT_EQ(recorder.arrivals.size(), 2u);

    // A change that alters nothing still yields a snapshot.
    model->fireChange(platform::audioSystemObject, { global(AudioSelector::defaultInputDevice) });
    scheduler.advance(50ms);
    ASSERT_EQ(recorder.arrivals.size(), 3u);
    // Compares the device lists and not whole snapshots, because the timestamps differ.
    EXPECT_EQ(recorder.arrivals[2].snapshot.inputDevices, recorder.arrivals[1].snapshot.inputDevices);

    call<void>([](CoreAudioService& s) { return s.stopMonitoring(); });
    EXPECT_TRUE(recorder.ended);
    EXPECT_TRUE(consumer.isFinished());
}

TEST_F(CoreAudioServiceTest, MonitoringStartsOnceAndStopsCleanly)
{
    model->addDevice(microphone("mic", "Mic"));
    makeService();
    auto devicesAddress = global(AudioSelector::devices);
    auto defaultInput = global(AudioSelector::defaultInputDevice);

    // Before the first start the stream is already finished.
    auto before = call<std::shared_ptr<Stream>>([](CoreAudioService& s) { return s.deviceStream(); });
    StreamRecorder idle;
    idle.consume(before, scheduler.clock());
    scheduler.runUntilIdle();
    EXPECT_TRUE(idle.ended);
    EXPECT_TRUE(idle.arrivals.empty());
    // Stopping without a start must be harmless.
    call<void>([](CoreAudioService& s) { return s.stopMonitoring(); });

    call<void>([](CoreAudioService& s) { return s.startMonitoring(); });
    EXPECT_EQ(model->listenerCount(platform::audioSystemObject, devicesAddress), 1u);
    EXPECT_EQ(model->listenerCount(platform::audioSystemObject, defaultInput), 1u);
    EXPECT_THROW_CASE(call<void>([](CoreAudioService& s) { return s.startMonitoring(); }), CoreAudioError,
        kind(), CoreAudioError::Kind::alreadyMonitoring);
    // The refused second start added no listeners of its own to the first two.
    EXPECT_EQ(model->listeners().size(), 2u);

    auto stream = call<std::shared_ptr<Stream>>([](CoreAudioService& s) { return s.deviceStream(); });
    StreamRecorder recorder;
    recorder.consume(stream, scheduler.clock());
    scheduler.runUntilIdle();
    ASSERT_EQ(recorder.arrivals.size(), 1u);

    // A change pending when monitoring stops is dropped; later calls of the listener do nothing.
    auto registered = model->listeners();
    model->fireChange(platform::audioSystemObject, { devicesAddress });
    // Shorter than the 50 ms delay, so the change is still pending when monitoring stops.
    scheduler.advance(20ms);
    call<void>([](CoreAudioService& s) { return s.stopMonitoring(); });
    EXPECT_TRUE(recorder.ended);
    EXPECT_TRUE(model->listeners().empty());
    (*registered[0].listener)({ devicesAddress });
    scheduler.advance(1s);
    EXPECT_EQ(recorder.arrivals.size(), 1u);

    // A new start makes a new stream; the old one stays finished.
    call<void>([](CoreAudioService& s) { return s.startMonitoring(); });
    auto next = call<std::shared_ptr<Stream>>([](CoreAudioService& s) { return s.deviceStream(); });
    EXPECT_NE(next, stream);
    StreamRecorder last;
    last.consume(next, scheduler.clock());
    scheduler.runUntilIdle();
    EXPECT_EQ(last.arrivals.size(), 1u);

    // Releasing a monitoring service ends its stream; its listeners no longer reach anything.
    registered = model->listeners();
    // Drops the service while it is still monitoring, with no stopMonitoring call, so that its
    // release alone has to end the stream.
    service.reset();
    scheduler.runUntilIdle();
    EXPECT_TRUE(last.ended);
    (*registered[0].listener)({ devicesAddress });
    scheduler.advance(1s);
    EXPECT_EQ(last.arrivals.size(), 1u);
}

TEST_F(CoreAudioServiceTest, ARefusedListenerFailsTheStartWithItsSelectorAndUndoesTheOthers)
{
    model->addDevice(microphone("mic", "Mic"));
    makeService();
    // The finished stream from before any start, kept to show below that the failed start did not
    // replace it.
    auto before = call<std::shared_ptr<Stream>>([](CoreAudioService& s) { return s.deviceStream(); });
    // Refuses only the default-input listener, so the one for the device list can still be
    // registered and then has to be taken back.
    model->injectStatus({ .call = AudioHardwareModel::Call::addPropertyListener,
        .selector = AudioSelector::defaultInputDevice,
        .status = fourCC("nope"),
        .times = 1 });

    try {
        call<void>([](CoreAudioService& s) { return s.startMonitoring(); });
        ADD_FAILURE() << "no error";
    } catch (const CoreAudioError& error) {
        EXPECT_EQ(error.kind(), CoreAudioError::Kind::osStatus);
        EXPECT_EQ(error.status(), static_cast<std::int32_t>(fourCC("nope")));
        // 'dIn ' as a decimal number.
        EXPECT_EQ(error.context(), "registering listener for selector 1682533920");
        EXPECT_STREQ(
            error.what(), "CoreAudio error 1852797029 during registering listener for selector 1682533920");
    }
    // A listener left here would go on calling a service that is not monitoring.
    EXPECT_TRUE(model->listeners().empty());
    EXPECT_EQ(call<std::shared_ptr<Stream>>([](CoreAudioService& s) { return s.deviceStream(); }), before);

    // Nothing was left half-started: the next start succeeds.
    call<void>([](CoreAudioService& s) { return s.startMonitoring(); });
    EXPECT_EQ(model->listeners().size(), 2u);
    call<void>([](CoreAudioService& s) { return s.stopMonitoring(); });
}

TEST_F(CoreAudioServiceTest, AJournalLockHeldElsewhereAtCreationIsRecordedAndRetried)
{
    // An output file stream creates no folders, so the copy below would fail without this.
    std::filesystem::create_directories(journal.parent_path());
    {
        std::ifstream fixture(std::filesystem::path(ORVEK_FIXTURES_DIR) / "output_recovery_journal.json");
        std::ofstream(journal) << fixture.rdbuf();
    }
    model->addDevice(microphone("mic", "Mic"));
    // The lock is held by a real second process, and it must have it before the service is
    // created.
    auto holder = std::make_unique<orvek::testing::LockHolderProcess>(
        SystemOutputRecoveryJournalLease::lockURL(journal));
    auto start = scheduler.clock()->now(ClockKind::uptime);
    makeService();

    // Creation waited the full 3 s (attempts every 50 ms) and kept the failure.
    EXPECT_EQ(journalWaits, 60);
    EXPECT_EQ(scheduler.clock()->now(ClockKind::uptime) - start, 3s);
    onActor([](CoreAudioService& s) {
        EXPECT_EQ(Access::loadError(s),
            "Timed out waiting for the previous helper's output recovery journal lock.");
        EXPECT_FALSE(Access::holdsLease(s));
        EXPECT_TRUE(Access::ledger(s).statesByUID.empty());
        EXPECT_TRUE(Access::startupReplayUIDs(s).empty());
    });
    // Devices do not depend on the journal.
    EXPECT_EQ(devices().inputDevices.size(), 1u);

    // Output operations retry first and refuse while the lock is still held elsewhere.
    onActor([](CoreAudioService& s) {
        EXPECT_THROW_CASE(Access::ensureRecoveryJournalIsHealthy(s), CoreAudioError, reason(),
            "existing recovery data is unavailable and was preserved: Timed out waiting for the previous "
            "helper's output recovery journal lock.");
    });
    // The retry waits out a full timeout of its own: 60 at creation plus 60 here.
    EXPECT_EQ(journalWaits, 120);

    // Once the other process is gone, the retry leases and loads the journal.
    holder.reset();
    onActor([](CoreAudioService& s) {
        Access::ensureRecoveryJournalIsHealthy(s);
        EXPECT_EQ(Access::loadError(s), std::nullopt);
        EXPECT_TRUE(Access::holdsLease(s));
        // The four entries of the fixture, whose UIDs are all marked for replay in the next check.
        EXPECT_EQ(Access::ledger(s).statesByUID.size(), 4u);
        EXPECT_EQ(Access::startupReplayUIDs(s),
            (std::set<std::string> { "BuiltIn/Speakers", "HDMI-1", "USB-Headset", "usb-dock" }));
    });
    // Asked from another process, to show that the service keeps the lock after loading and does
    // not just take it for the read.
    EXPECT_EQ(orvek::testing::probeLockFromAnotherProcess(SystemOutputRecoveryJournalLease::lockURL(journal)),
        orvek::testing::LockProbe::heldElsewhere);
}

TEST_F(CoreAudioServiceTest, AJournalThatFailsToLoadIsKeptAsItIs)
{
    std::filesystem::create_directories(journal.parent_path());
    // Well-formed JSON whose version number is not supported, so the load fails on the version and
    // not on the syntax.
    const std::string damaged = R"({"entries":[],"version":7})";
    std::ofstream(journal) << damaged;
    makeService();

    onActor([&](CoreAudioService& s) {
        // Unlike the timeout case, the lock was free: the lease is held and only the load failed.
        EXPECT_TRUE(Access::holdsLease(s));
        EXPECT_EQ(Access::loadError(s), "Unsupported output recovery journal version 7.");
        EXPECT_TRUE(Access::ledger(s).statesByUID.empty());
        EXPECT_THROW_CASE(Access::ensureRecoveryJournalIsHealthy(s), CoreAudioError, reason(),
            "existing recovery data is unavailable and was preserved: Unsupported output recovery journal "
            "version 7.");
    });
    // Read after both the creation and the refused retry, so a rewrite by either would show up in
    // the comparison.
    std::ifstream file(journal);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), damaged);
}
