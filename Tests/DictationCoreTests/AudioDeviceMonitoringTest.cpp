/*
 * Checks device-list monitoring at two levels: the lifecycle actor with fake sessions, and
 * DictationAPI on top of a hardware model. Both fixtures run in virtual time, so a test first
 * spawns its starts and stops as tasks, then drives the scheduler, and only then reads results.
 * The emit callbacks append to report vectors held by shared pointers. For the lifecycle, a
 * journal of numbered starts and stops also shows which session was touched and in what order. The
 * free test at the start of the cases covers the JSON form of a snapshot and needs no scheduler.
 */
#include "DictationCore/Facade/AudioDeviceMonitoringLifecycle.h"
#include "DictationCore/Facade/DictationAPI.h"

#include "ActorTestCalls.h"
#include "DictationCore/AudioOutput/CoreAudioError.h"
#include "Platform/Async/AsyncStream.h"
#include "Platform/Async/Enter.h"
#include "Platform/Async/Sleep.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TestScheduler.h"
#include "Platform/AudioHardware/AudioHardwareModel.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace orvek;
using namespace std::chrono_literals;
using platform::AudioHardwareModel;
using platform::Awaitable;
using platform::Json;
using platform::Task;

namespace {

// The uid is derived from the name, so device(7, "b") gets "uid-b", and two devices given the same
// name share a uid even when their ids differ.
AudioDevice device(platform::AudioObjectID id, std::string name, std::int64_t channels = 1, bool isVirtual = false)
{
    return { id, name, "uid-" + name, channels, isVirtual };
}

AudioHardwareModel::DeviceSetup monitoredMicrophone(std::string uid, std::string name)
{
    return { .uid = std::move(uid), .name = std::move(name), .inputStreams = { { 1, platform::fourCC("micr") } } };
}

// A monitoring session whose snapshot takes one second of virtual time, recording what was done
// to it in a journal shared by every session of a test.
class TestSession final : public AudioDeviceMonitoringSession {
public:
    // failStart is copied here, so changing the fixture's flag later does not affect a session
    // that already exists.
    TestSession(int number, std::shared_ptr<std::vector<std::string>> journal, bool failStart)
        : m_number(number)
        , m_journal(std::move(journal))
        , m_failStart(failStart)
    {
    }

    // The microphone's id is the session number, so a report can be traced to its session. The
    // sleep opens the window in which a newer start or a stop can overtake this one.
    Awaitable<DeviceListSnapshot> captureSnapshot() override
    {
        co_await platform::sleep(platform::ClockKind::continuous, 1s);
        DeviceListSnapshot snapshot;
        snapshot.inputDevices = { device(static_cast<platform::AudioObjectID>(m_number), "mic") };
        co_return snapshot;
    }
    Awaitable<void> startMonitoring() override
    {
        // Throwing before the journal entry and before the stream exists means a failed start
        // leaves no "start n" line and no stream behind.
        if (m_failStart)
            throw CoreAudioError::alreadyMonitoring();
        auto [stream, continuation] = platform::AsyncStream<DeviceListSnapshot>::makeStream(
            platform::AsyncStreamBuffering::unbounded());
        // The stream is created only here, so deviceStream() returns null until a start has
        // succeeded.
        m_stream = std::make_shared<platform::AsyncStream<DeviceListSnapshot>>(std::move(stream));
        m_continuation.emplace(std::move(continuation));
        m_journal->push_back("start " + std::to_string(m_number));
        co_return;
    }
    // The journal entry is written even if monitoring never started, and again on each repeated
    // call, which lets the tests count stops. Finishing the continuation ends the stream for its
    // consumer.
    Awaitable<void> stopMonitoring() override
    {
        m_journal->push_back("stop " + std::to_string(m_number));
        if (m_continuation)
            m_continuation->finish();
        co_return;
    }
    Awaitable<std::shared_ptr<platform::AsyncStream<DeviceListSnapshot>>> deviceStream() override { co_return m_stream; }

    // Needs a successful startMonitoring() first, because the optional continuation is
    // dereferenced without a check.
    void yield(DeviceListSnapshot snapshot) { m_continuation->yield(std::move(snapshot)); }

private:
    int m_number;
    std::shared_ptr<std::vector<std::string>> m_journal;
    bool m_failStart;
    std::shared_ptr<platform::AsyncStream<DeviceListSnapshot>> m_stream;
    std::optional<platform::AsyncStream<DeviceListSnapshot>::Continuation> m_continuation;
};

class AudioDeviceMonitoringLifecycleTest : public ::testing::Test {
protected:
    // Only spawns the task and does not drive the scheduler, so a test can queue a second start or
    // a stop before this one has run. The task holds its own references to the lifecycle and the
    // report list.
    Task<bool> start()
    {
        auto emit = [reports = reports](const DeviceListSnapshot& snapshot) { reports->push_back(snapshot); };
        return Task<bool>::spawn(platform::mainExecutor(), [lifecycle = lifecycle, emit]() -> Awaitable<bool> {
            auto call = [emit](AudioDeviceMonitoringLifecycle& l) { return l.start(emit); };
            co_return co_await platform::enter(lifecycle, call);
        });
    }
    // The returned task may be dropped, as the tests do. The stop still takes effect once the
    // scheduler is driven.
    Task<void> stop()
    {
        return Task<void>::spawn(platform::mainExecutor(), [lifecycle = lifecycle]() -> Awaitable<void> {
            co_await platform::enter(lifecycle, [](AudioDeviceMonitoringLifecycle& l) { return l.stop(); });
        });
    }
    bool hasActiveMonitor()
    {
        bool active = false;
        orvek::testing::runOnActor(scheduler, lifecycle, [&](AudioDeviceMonitoringLifecycle& l) { active = l.hasActiveMonitor(); });
        return active;
    }

    // Declared first so that it is destroyed last, after the lifecycle and the sessions that run
    // on it.
    platform::TestScheduler scheduler;
    std::shared_ptr<std::vector<std::string>> journal = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<std::vector<DeviceListSnapshot>> reports = std::make_shared<std::vector<DeviceListSnapshot>>();
    std::vector<std::shared_ptr<TestSession>> sessions;
    // The session factory reads this each time it makes a session, so set it before the start that
    // should fail.
    bool failStart = false;
    // Sessions are numbered from 1 in order of creation, so session n is sessions[n - 1]. Keeping
    // them in the vector lets a test reach a session even after the lifecycle has let go of it.
    std::shared_ptr<AudioDeviceMonitoringLifecycle> lifecycle = AudioDeviceMonitoringLifecycle::create([this] {
        sessions.push_back(std::make_shared<TestSession>(static_cast<int>(sessions.size()) + 1, journal, failStart));
        return sessions.back();
    });
};

// The facade's device operations on the hardware model, in virtual time.
class DictationAPIDevicesTest : public ::testing::Test {
protected:
    // DictationAPI is reached through static functions, so each test installs its own environment
    // here, and the destructor replaces it with an empty one to keep state from reaching the next
    // test.
    DictationAPIDevicesTest()
    {
        DictationAPIEnvironment environment;
        auto clock = scheduler.clock();
        // The delay function moves the virtual clock forward instead of blocking, so code that
        // waits through it costs no real time.
        environment.audio = { model, model->serviceResolver(), clock,
            { clock, [clock](std::chrono::microseconds delay) { clock->advance(delay); } } };
        environment.outputRecoveryJournalURL = folder.path() / "action_skill_output_recovery.json";
        DictationAPI::resetForTesting(environment);
    }
    ~DictationAPIDevicesTest() override { DictationAPI::resetForTesting({}); }

    // Suits only work that finishes without time passing, because the scheduler is drained but the
    // clock is not advanced before the result is read.
    template <typename T, typename Work> T run(Work work)
    {
        auto task = Task<T>::spawn(platform::mainExecutor(), std::move(work));
        scheduler.runUntilIdle();
        return task.result();
    }
    Task<bool> startMonitoring()
    {
        return Task<bool>::spawn(platform::mainExecutor(), [reports = reports]() -> Awaitable<bool> {
            std::function<void(Json)> emit = [reports](Json list) { reports->push_back(list); };
            co_return co_await DictationAPI::startAudioDeviceMonitoring(emit);
        });
    }
    // Counts only listeners on the system object at global scope and the main element. Listeners
    // on single devices are not included.
    std::size_t listenerCount(platform::FourCharCode selector) const
    {
        return model->listenerCount(platform::audioSystemObject, { selector, platform::AudioScope::global, platform::audioElementMain });
    }

    platform::TestScheduler scheduler;
    std::shared_ptr<AudioHardwareModel> model = std::make_shared<AudioHardwareModel>(scheduler.clock());
    orvek::testing::TemporaryDirectory folder;
    std::shared_ptr<std::vector<Json>> reports = std::make_shared<std::vector<Json>>();
};

std::vector<std::string> names(const Json& list)
{
    std::vector<std::string> all;
    for (const auto& entry : list)
        all.push_back(entry.at("name"));
    return all;
}

} // namespace

TEST(DictationAPIDeviceDictionariesTest, SixKeysInSnapshotOrderWithTheDefaultMarked)
{
    DeviceListSnapshot snapshot;
    // 4,000,000,000 lies above 2,147,483,647, the largest signed 32-bit value, so an id squeezed
    // through a signed type would come out negative.
    snapshot.inputDevices = { device(4'000'000'000u, "a", 2), device(7, "b", 1, true), device(9, "c") };
    struct Case {
        const char* name;
        std::optional<AudioDevice> defaultInput;
        std::vector<bool> isDefault;
    };
    const Case cases[] = {
        { "the second is the default", snapshot.inputDevices[1], { false, true, false } },
        { "no default input", std::nullopt, { false, false, false } },
        { "a default outside the list", device(12, "z"), { false, false, false } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        snapshot.defaultInputDevice = c.defaultInput;
        auto list = DictationAPI::deviceDictionaries(snapshot);
        ASSERT_EQ(list.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_EQ(list[i].at("isDefault"), Json(c.isDefault[i])) << i;
    }
    // The snapshot still carries the default "z" from the last case, which is why "a" is expected
    // with isDefault false.
    auto first = DictationAPI::deviceDictionaries(snapshot)[0];
    EXPECT_EQ(first, (Json { { "id", 4'000'000'000u }, { "name", "a" }, { "uid", "uid-a" }, { "inputChannelCount", 2 },
                         { "isVirtual", false }, { "isDefault", false } }));
    EXPECT_TRUE(first.at("id").is_number_unsigned());
    // Checking is_array as well as empty tells an empty list from a null value.
    EXPECT_TRUE(DictationAPI::deviceDictionaries(DeviceListSnapshot {}).is_array());
    EXPECT_TRUE(DictationAPI::deviceDictionaries(DeviceListSnapshot {}).empty());
}

TEST_F(AudioDeviceMonitoringLifecycleTest, StartReportsTheListAtOnceThenEveryStreamSnapshot)
{
    auto started = start();
    // One second is exactly what the fake snapshot takes, so this advance carries the start
    // through its report and into monitoring.
    scheduler.advance(1s);
    ASSERT_TRUE(started.result());
    ASSERT_EQ(reports->size(), 1u) << "the first report comes before monitoring starts";
    EXPECT_TRUE(hasActiveMonitor());

    DeviceListSnapshot changed;
    changed.inputDevices = { device(1, "mic"), device(2, "usb") };
    sessions[0]->yield(changed);
    scheduler.runUntilIdle();
    ASSERT_EQ(reports->size(), 2u);
    EXPECT_EQ(reports->back(), changed);

    stop();
    scheduler.runUntilIdle();
    EXPECT_FALSE(hasActiveMonitor());
    EXPECT_EQ(*journal, (std::vector<std::string> { "start 1", "stop 1" }));
}

TEST_F(AudioDeviceMonitoringLifecycleTest, TheNewestStartOrStopWins)
{
    // Two starts back to back: the first gives up after its snapshot and stops its own session.
    auto first = start();
    auto second = start();
    scheduler.advance(1s);
    EXPECT_FALSE(first.result());
    EXPECT_TRUE(second.result());
    ASSERT_EQ(sessions.size(), 2u);
    // Session 1 is stopped twice, once when the second start replaces it and once when the first
    // start gives up, so stopping must tolerate repetition. It never reaches "start 1".
    EXPECT_EQ(*journal, (std::vector<std::string> { "stop 1", "stop 1", "start 2" }));
    EXPECT_EQ(reports->size(), 1u) << "only the second start reports";
    EXPECT_TRUE(hasActiveMonitor());

    // A stop while a start waits for its snapshot: that start gives up and nothing is reported.
    journal->clear();
    reports->clear();
    auto third = start();
    // Lets the third start reach its snapshot wait, so that the stop lands in the middle of it
    // rather than being queued beside it.
    scheduler.runUntilIdle();
    stop();
    scheduler.advance(1s);
    EXPECT_FALSE(third.result());
    EXPECT_TRUE(reports->empty());
    EXPECT_FALSE(hasActiveMonitor());
    // The third start stops session 2, which it replaces. Session 3 is then stopped by the stop
    // itself and again by the start that gives up.
    EXPECT_EQ(*journal, (std::vector<std::string> { "stop 2", "stop 3", "stop 3" }));
}

TEST_F(AudioDeviceMonitoringLifecycleTest, AFailedMonitoringStartReportsOnceAndKeepsNoSession)
{
    failStart = true;
    auto started = start();
    scheduler.advance(1s);
    EXPECT_FALSE(started.result());
    // The snapshot was reported before startMonitoring() threw, so a start that returns false can
    // still have produced one report.
    EXPECT_EQ(reports->size(), 1u);
    orvek::testing::runOnActor(scheduler, lifecycle, [](AudioDeviceMonitoringLifecycle& l) { EXPECT_EQ(l.service(), nullptr); });
}

TEST_F(DictationAPIDevicesTest, ListsSelectsAndNamesTheInputDevices)
{
    model->addDevice(monitoredMicrophone("mic", "Built-in"));
    auto usb = model->addDevice(monitoredMicrophone("usb", "USB Mic"));
    model->addDevice(monitoredMicrophone("desk", "Desk Mic"));
    model->setDefaultInputDevice(usb);

    auto list = run<Json>([]() -> Awaitable<Json> { co_return co_await DictationAPI::listAudioDevices(); });
    EXPECT_EQ(names(list), (std::vector<std::string> { "Built-in", "USB Mic", "Desk Mic" }));
    EXPECT_EQ(list[1].at("isDefault"), true);
    EXPECT_EQ(list[1].at("id"), usb);
    auto defaultName = [&] {
        return run<std::optional<std::string>>(
            []() -> Awaitable<std::optional<std::string>> { co_return co_await DictationAPI::getDefaultInputDeviceName(); });
    };
    EXPECT_EQ(defaultName(), "USB Mic");

    auto select = [&](std::string uid) {
        return run<bool>([uid]() -> Awaitable<bool> { co_return co_await DictationAPI::setAudioDevice(uid); });
    };
    EXPECT_FALSE(select("nobody"));
    EXPECT_EQ(defaultName(), "USB Mic") << "an unknown device leaves the default unchanged";
    EXPECT_TRUE(select("desk"));
    EXPECT_EQ(defaultName(), "Desk Mic");

    // Device number 0 stands for no device, so the name must come back empty rather than as an
    // error.
    model->setDefaultInputDevice(0);
    EXPECT_EQ(defaultName(), std::nullopt);
}

TEST_F(DictationAPIDevicesTest, RestartedMonitoringKeepsOneMonitorAndReportsChanges)
{
    model->addDevice(monitoredMicrophone("mic", "Built-in"));
    // Both starts are queued before the scheduler runs, so the second overlaps the first instead
    // of following a finished one.
    auto first = startMonitoring();
    auto second = startMonitoring();
    scheduler.runUntilIdle();
    EXPECT_TRUE(second.result());
    EXPECT_EQ(listenerCount(platform::AudioSelector::devices), 1u) << "the first session's listeners are removed";
    EXPECT_EQ(listenerCount(platform::AudioSelector::defaultInputDevice), 1u);
    ASSERT_FALSE(reports->empty());
    EXPECT_EQ(names(reports->front()), (std::vector<std::string> { "Built-in" })) << "the current list at once";

    // Cleared so that the count of one below covers only the coming change and not the initial
    // lists.
    reports->clear();
    model->addDevice(monitoredMicrophone("usb", "USB Mic"));
    // Adding a device to the model does not notify listeners, so the test has to report the change
    // itself.
    model->fireChange(platform::audioSystemObject, { { platform::AudioSelector::devices, platform::AudioScope::global, platform::audioElementMain } });
    scheduler.advance(50ms);
    ASSERT_EQ(reports->size(), 1u) << "one consumer reports each change once";
    EXPECT_EQ(names(reports->back()), (std::vector<std::string> { "Built-in", "USB Mic" }));

    auto stopped = Task<void>::spawn(platform::mainExecutor(), []() -> Awaitable<void> { co_await DictationAPI::stopAudioDeviceMonitoring(); });
    scheduler.runUntilIdle();
    // Reading the result rethrows an error from the stop, which would otherwise go unnoticed.
    stopped.result();
    EXPECT_TRUE(model->listeners().empty());
    // The same notification that produced a report before the stop is repeated here, now with no
    // listener left to receive it.
    model->fireChange(platform::audioSystemObject, { { platform::AudioSelector::devices, platform::AudioScope::global, platform::audioElementMain } });
    scheduler.advance(1s);
    EXPECT_EQ(reports->size(), 1u) << "nothing after the stop";
}
