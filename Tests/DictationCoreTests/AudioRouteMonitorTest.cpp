/*
 * Runs AudioRouteMonitor against modelled hardware in virtual time and checks its listeners, its
 * snapshot numbering, the boundaries it delivers and its waits for a stable route. A test changes
 * the model, reports the change with fireChange and then drives the scheduler, which runs the
 * queued callback. The monitor then takes a snapshot under the next number, calls the invalidation
 * callback if the input is affected, and hands the boundary on. The fixture records both callbacks
 * in one event list, so their order can be compared. Waits run as separate tasks that a test steps
 * to just before and exactly onto a deadline.
 */
#include "DictationCore/AudioOutput/AudioRouteMonitor.h"

#include "Platform/Async/Cancellation.h"
#include "Platform/Async/SerialQueue.h"
#include "Platform/Async/Sleep.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TestScheduler.h"
#include "Platform/AudioHardware/AudioHardwareModel.h"
#include "Platform/Log/LogRecorder.h"
#include "TestSupport/ExpectError.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace orvek;
using namespace std::chrono_literals;
using platform::AudioHardwareModel;
using platform::AudioPropertyAddress;
namespace AudioScope = platform::AudioScope;
namespace AudioSelector = platform::AudioSelector;
using platform::ClockKind;
using platform::fourCC;
using platform::Task;
using Registration = AudioRouteMonitor::ListenerRegistration;

namespace {

// Covers properties at global scope and element 0. Stream lists and stream configurations are
// registered under input or output scope, so their addresses are spelled out where needed.
AudioPropertyAddress monitorAddress(std::uint32_t selector)
{
    return { selector, AudioScope::global, 0 };
}

// Holds what one boundary delivery passed on. The defaulted comparison lets a test check number,
// time and judgement at once.
struct Boundary {
    std::uint64_t sequence;
    std::chrono::nanoseconds detectedAt;
    bool inputPublicationWasInvalidated;
    bool operator==(const Boundary&) const = default;
};

// A route of a built-in microphone (input only) and built-in speakers (output only), on virtual
// time. Each test starts a day after the previous one so that the logger's process-wide table of
// recent lines never hides a line of this test.
class AudioRouteMonitorTest : public ::testing::Test {
public:
    void SetUp() override
    {
        // Static because the count has to go on across tests: the fixture object is new for each
        // test, but the logger's table lives as long as the process. The second test, for example,
        // starts at 800000000 + 2 × 86400 = 800172800.
        static int testNumber = 0;
        scheduler.clock()->setDate(platform::Date { 800000000.0 + 86400.0 * ++testNumber });
        platform::setDefaultSystemLog(recorder);
        OrvekDiagnosticLogger::configure(nullptr);
        microphone = hardware->addDevice({ .uid = "mic-uid",
            .name = "Desk Mic",
            .inputStreams = { { .channels = 1, .terminalType = fourCC("micr") } } });
        speakers = hardware->addDevice({ .uid = "speakers-uid",
            .name = "Speakers",
            .outputStreams = { { .channels = 2, .terminalType = fourCC("spkr") } } });
        hardware->setDefaultInputDevice(microphone);
        hardware->setDefaultOutputDevice(speakers);
    }
    // The recorder was installed as the process-wide log, so it is taken out again before the next
    // test installs its own.
    void TearDown() override { platform::setDefaultSystemLog(nullptr); }

    // Returns the monitor unstarted, so a test can alter the hardware or inject failures first.
    // The callbacks capture the fixture, so the monitor must not outlive it.
    std::shared_ptr<AudioRouteMonitor> makeMonitor()
    {
        return AudioRouteMonitor::create(
            hardware, scheduler.clock(), [this] { events.push_back("invalidated"); },
            [this](AudioRouteSnapshot snapshot, std::chrono::nanoseconds detectedAt,
                bool invalidated) -> platform::Awaitable<void> {
                // Recorded twice on purpose: the struct is for checking values, the event text for
                // checking order against "invalidated".
                boundaries.push_back({ snapshot.sequence, detectedAt, invalidated });
                events.push_back("boundary " + std::to_string(snapshot.sequence));
                co_return;
            });
    }

    // Adds the device without making it the default and without telling any listener. A test does
    // those steps itself, which lets it leave one out.
    std::uint32_t secondMicrophone()
    {
        return hardware->addDevice({ .uid = "usb-mic-uid",
            .name = "USB Mic",
            .transportType = fourCC("usb "),
            .inputStreams = { { .channels = 1, .terminalType = 0x0201 } } });
    }

    // The listeners registered with the hardware, in registration order.
    std::vector<Registration> registrations() const
    {
        std::vector<Registration> result;
        for (const auto& entry : hardware->listeners())
            result.push_back(
                { entry.object, entry.address.selector, entry.address.scope, entry.address.element });
        return result;
    }

    // Matches the whole line within one category. Values appear in the log as "[omitted]", so such
    // a match proves that the event was logged but not which values it had.
    bool logged(const std::string& line) const
    {
        auto entries = recorder->entries();
        return std::ranges::any_of(entries, [&](const auto& entry) {
            return entry.category == "AudioRouteMonitor" && entry.message == line;
        });
    }

    std::chrono::nanoseconds continuousNow() const { return scheduler.clock()->now(ClockKind::continuous); }

    // The task holds its own reference to the monitor, so a wait keeps it alive. Timeout and quiet
    // period have the same type, so swapping them would compile; the timeout comes first.
    Task<AudioRouteSnapshot> wait(const std::shared_ptr<AudioRouteMonitor>& monitor,
        std::chrono::nanoseconds timeout, std::chrono::nanoseconds quietPeriod)
    {
        return Task<AudioRouteSnapshot>::detached(
            [monitor, timeout, quietPeriod] { return monitor->waitForStableRoute(timeout, quietPeriod); });
    }

    // Must be declared before the hardware, whose initializer takes this scheduler's clock.
    platform::TestScheduler scheduler;
    std::shared_ptr<platform::LogRecorder> recorder = std::make_shared<platform::LogRecorder>();
    std::shared_ptr<AudioHardwareModel> hardware = std::make_shared<AudioHardwareModel>(scheduler.clock());
    std::uint32_t microphone = 0;
    std::uint32_t speakers = 0;
    std::vector<Boundary> boundaries;
    std::vector<std::string> events;
};

TEST_F(AudioRouteMonitorTest, StartRegistersSystemListenersThenDeviceListenersSorted)
{
    auto monitor = makeMonitor();
    monitor->start();
    auto inputStream = hardware->streams(microphone, AudioScope::input).at(0);
    auto outputStream = hardware->streams(speakers, AudioScope::output).at(0);
    // Three listeners sit on the system object, then five belong to each device: alive, sample
    // rate, stream configuration, stream list, and the terminal type of its one stream. That makes
    // 3 + 5 + 5 = 13, the count later tests rely on. Each device is watched only in the scope
    // where it has streams.
    std::vector<Registration> expected {
        { 1, AudioSelector::devices, AudioScope::global, 0 },
        { 1, AudioSelector::defaultInputDevice, AudioScope::global, 0 },
        { 1, AudioSelector::defaultOutputDevice, AudioScope::global, 0 },
        { microphone, AudioSelector::isAlive, AudioScope::global, 0 },
        { microphone, AudioSelector::nominalSampleRate, AudioScope::global, 0 },
        { microphone, AudioSelector::streamConfiguration, AudioScope::input, 0 },
        { microphone, AudioSelector::streams, AudioScope::input, 0 },
        { inputStream, AudioSelector::terminalType, AudioScope::global, 0 },
        { speakers, AudioSelector::isAlive, AudioScope::global, 0 },
        { speakers, AudioSelector::nominalSampleRate, AudioScope::global, 0 },
        { speakers, AudioSelector::streamConfiguration, AudioScope::output, 0 },
        { speakers, AudioSelector::streams, AudioScope::output, 0 },
        { outputStream, AudioSelector::terminalType, AudioScope::global, 0 },
    };
    EXPECT_EQ(registrations(), expected);
    // Every listener runs on the one callback queue.
    auto listeners = hardware->listeners();
    // A fatal check, because the next line dereferences the queue.
    ASSERT_NE(listeners.front().queue, nullptr);
    EXPECT_EQ(listeners.front().queue->label(), "com.mivoscorp.orvek.dictation.audio-route-monitor.hal");
    EXPECT_TRUE(std::ranges::all_of(
        listeners, [&](const auto& entry) { return entry.queue == listeners.front().queue; }));

    auto first = monitor->snapshot();
    EXPECT_EQ(first.sequence, 1u);
    EXPECT_EQ(first.defaultInputDeviceID(), microphone);
    EXPECT_EQ(first.defaultOutputDeviceID(), speakers);
    EXPECT_TRUE(first.isUsable());

    // A second start registers nothing and takes no snapshot; the first is never delivered.
    monitor->start();
    scheduler.runUntilIdle();
    EXPECT_EQ(registrations(), expected);
    EXPECT_EQ(monitor->snapshot().sequence, 1u);
    EXPECT_TRUE(boundaries.empty());
}

TEST_F(AudioRouteMonitorTest, FailedStartRemovesItsListenersAndLogs)
{
    struct Case {
        std::function<void()> breakHardware;
        AudioRouteMonitorError::Kind kind;
        const char* description;
    };
    // The first case fails on the third system listener, when two are already registered, so it
    // proves that those are taken back. Its failure is used up after one call, while the removed
    // property of the second case stays gone, so the cases must keep this order.
    const Case cases[] = {
        { [&] {
             hardware->injectStatus({ .call = AudioHardwareModel::Call::addPropertyListener,
                 .selector = AudioSelector::defaultOutputDevice,
                 .status = -50,
                 .times = 1 });
         },
            AudioRouteMonitorError::Kind::coreAudio,
            "CoreAudio add property listener failed (status=-50, object=1, selector=1682929012)" },
        { [&] { hardware->removeProperty(1, monitorAddress(AudioSelector::defaultInputDevice)); },
            AudioRouteMonitorError::Kind::propertyUnavailable,
            "Required CoreAudio property is unavailable (object=1, selector=1682533920)" },
    };
    for (const auto& c : cases) {
        recorder->clear();
        // Both cases log the same line, so the clock moves on to keep the logger's table of recent
        // lines from hiding the second one.
        scheduler.clock()->advance(61s);
        c.breakHardware();
        auto monitor = makeMonitor();
        try {
            monitor->start();
            ADD_FAILURE() << "start succeeded";
        } catch (const AudioRouteMonitorError& error) {
            EXPECT_EQ(error.kind(), c.kind);
            // The text prints the selector as a decimal number: 1682929012 is the default output
            // selector that the first case breaks, 1682533920 the default input selector of the
            // second.
            EXPECT_STREQ(error.what(), c.description);
        }
        EXPECT_TRUE(hardware->listeners().empty());
        EXPECT_TRUE(logged("route_monitor_start_failed error=[omitted]"));
        // Still not started: snapshots are fresh reads stamped 0, and waits refuse.
        EXPECT_EQ(monitor->snapshot().sequence, 0u);
        // The timeout is one second, yet the scheduler is only drained, so the refusal has to come
        // without waiting.
        auto task = wait(monitor, 1s, 0s);
        scheduler.runUntilIdle();
        EXPECT_THROW_CASE(
            task.result(), AudioRouteMonitorError, kind(), AudioRouteMonitorError::Kind::notStarted);
    }
}

TEST_F(AudioRouteMonitorTest, CallbacksAfterStopAreIgnoredAndRestartContinuesNumbering)
{
    auto monitor = makeMonitor();
    monitor->start();
    auto other = secondMicrophone();
    hardware->setDefaultInputDevice(other);
    // The callback is queued but has not run when stop() is called, so it reaches a monitor that
    // is already stopped.
    hardware->fireChange(1, { monitorAddress(AudioSelector::defaultInputDevice) });
    monitor->stop();
    EXPECT_TRUE(hardware->listeners().empty());
    scheduler.runUntilIdle();
    EXPECT_TRUE(events.empty());

    // Stopped: a fresh read under the last number, not stored.
    auto fresh = monitor->snapshot();
    // While stopped, a number does not identify one route: this snapshot carries number 1 like the
    // earlier one but shows another input.
    EXPECT_EQ(fresh.sequence, 1u);
    EXPECT_EQ(fresh.defaultInputDeviceID(), other);

    monitor->start();
    // Numbers must not fall back on a restart. A consumer that drops whatever is not above the
    // highest number seen, as AudioRouteBoundaryDelivery does, would otherwise refuse new
    // boundaries.
    EXPECT_EQ(monitor->snapshot().sequence, 2u);
    EXPECT_EQ(monitor->snapshot().defaultInputDeviceID(), other);
    // The new input also has a single stream, so the total is again 3 + 5 + 5.
    EXPECT_EQ(registrations().size(), 13u);
}

TEST_F(AudioRouteMonitorTest, ReleaseRemovesEveryListenerAndDropsQueuedCallbacks)
{
    auto monitor = makeMonitor();
    monitor->start();
    hardware->fireChange(1, { monitorAddress(AudioSelector::devices) });
    // Drops the last reference while a callback is still queued, so that callback must neither
    // keep the monitor alive nor use it.
    monitor.reset();
    // Checked before the scheduler runs, which shows that releasing the monitor removes the
    // listeners itself and leaves nothing to a later task.
    EXPECT_TRUE(hardware->listeners().empty());
    scheduler.runUntilIdle();
    EXPECT_TRUE(events.empty());
}

// One change of the hardware, reported on one object, and what the monitor must decide.
struct ChangeCase {
    // Also serves as the test's name in the suite, so it must be unique and made of letters,
    // digits or underscores.
    const char* name;
    // Changes the model and returns the object and addresses to report.
    std::function<std::pair<std::uint32_t, std::vector<AudioPropertyAddress>>(AudioRouteMonitorTest&)> change;
    // Whether the change must withdraw the published input. The boundary itself is expected in
    // both cases.
    bool invalidated;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ChangeCase. Failures then show the case name instead of raw bytes.
void PrintTo(const ChangeCase& change, std::ostream* out)
{
    *out << change.name;
}

// Inherits the whole fixture, so each case gets new hardware and a change made in one cannot reach
// another.
class AudioRouteMonitorChangeTest : public AudioRouteMonitorTest,
                                    public ::testing::WithParamInterface<ChangeCase> { };

TEST_P(AudioRouteMonitorChangeTest, NumbersJudgesAndDeliversEachChange)
{
    auto monitor = makeMonitor();
    monitor->start();
    // Separates the start from the change, so a boundary stamped with the start time would fail
    // the comparison.
    scheduler.clock()->advance(3s);
    // The model is changed before the change is reported, because the monitor reads the hardware
    // again when the callback runs and must find the new value by then.
    auto [object, addresses] = GetParam().change(*this);
    auto firedAt = continuousNow();
    hardware->fireChange(object, addresses);
    scheduler.runUntilIdle();

    auto latest = monitor->snapshot();
    // Even a report without a real change takes a new number. Only the judgement about the input
    // differs between the cases.
    EXPECT_EQ(latest.sequence, 2u);
    ASSERT_EQ(boundaries.size(), 1u);
    EXPECT_EQ(boundaries[0], (Boundary { 2, firedAt, GetParam().invalidated }));
    // The invalidation callback runs synchronously, before the boundary is handed on.
    std::vector<std::string> expected { "boundary 2" };
    // An invalidating change gives "invalidated", "boundary 2"; any other gives just "boundary 2".
    if (GetParam().invalidated)
        expected.insert(expected.begin(), "invalidated");
    EXPECT_EQ(events, expected);
}

// The cases mark out the rule: a different input, a change in the input's own properties or a
// changed device list invalidates, while an unchanged report or a change on the output side does
// not.
INSTANTIATE_TEST_SUITE_P(AudioRouteMonitorTest, AudioRouteMonitorChangeTest,
    ::testing::Values(
        ChangeCase { "DefaultInputSwitched",
            [](AudioRouteMonitorTest& t) {
                t.hardware->setDefaultInputDevice(t.secondMicrophone());
                return std::pair { 1u, std::vector { monitorAddress(AudioSelector::defaultInputDevice) } };
            },
            true },
        ChangeCase { "DeviceListChangedWithTheSameInput",
            [](AudioRouteMonitorTest& t) {
                // The default input stays as it was, so the changed device list by itself is what
                // invalidates here.
                t.secondMicrophone();
                return std::pair { 1u, std::vector { monitorAddress(AudioSelector::devices) } };
            },
            true },
        ChangeCase { "DefaultInputReportedButUnchanged",
            [](AudioRouteMonitorTest&) {
                // Nothing in the model is touched, so the monitor has to compare snapshots and not
                // trust the selector that was reported.
                return std::pair { 1u, std::vector { monitorAddress(AudioSelector::defaultInputDevice) } };
            },
            false },
        ChangeCase { "SampleRateReportedButUnchanged",
            [](AudioRouteMonitorTest& t) {
                return std::pair { t.microphone, std::vector { monitorAddress(AudioSelector::nominalSampleRate) } };
            },
            false },
        ChangeCase { "InputSampleRateChanged",
            [](AudioRouteMonitorTest& t) {
                t.hardware->setProperty(
                    t.microphone, monitorAddress(AudioSelector::nominalSampleRate), 44100.0, true);
                return std::pair { t.microphone, std::vector { monitorAddress(AudioSelector::nominalSampleRate) } };
            },
            true },
        ChangeCase { "InputDied",
            [](AudioRouteMonitorTest& t) {
                t.hardware->setProperty(t.microphone, monitorAddress(AudioSelector::isAlive), std::uint32_t { 0 });
                return std::pair { t.microphone, std::vector { monitorAddress(AudioSelector::isAlive) } };
            },
            true },
        ChangeCase { "InputTerminalBecameLine",
            [](AudioRouteMonitorTest& t) {
                // The terminal type belongs to the stream and not to the device, so both the write
                // and the report use the stream's number.
                auto stream = t.hardware->streams(t.microphone, AudioScope::input).at(0);
                t.hardware->setProperty(stream, monitorAddress(AudioSelector::terminalType), fourCC("line"));
                return std::pair { stream, std::vector { monitorAddress(AudioSelector::terminalType) } };
            },
            true },
        ChangeCase { "OutputSampleRateChanged",
            [](AudioRouteMonitorTest& t) {
                // The same change as in the input case but on the speakers: it is numbered and
                // delivered, yet the input stays valid.
                t.hardware->setProperty(t.speakers, monitorAddress(AudioSelector::nominalSampleRate), 44100.0, true);
                return std::pair { t.speakers, std::vector { monitorAddress(AudioSelector::nominalSampleRate) } };
            },
            false }),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

TEST_F(AudioRouteMonitorTest, RunningStateAloneIsNoRouteEvent)
{
    auto monitor = makeMonitor();
    monitor->start();
    // Reported on a listened property, the running flag alone is filtered out.
    hardware->fireChange(microphone, { monitorAddress(AudioSelector::isAlive) },
        std::vector { monitorAddress(AudioSelector::isRunningSomewhere) });
    scheduler.runUntilIdle();
    // Stricter than for an unchanged report, which still gets a number: this event must not even
    // take one.
    EXPECT_EQ(monitor->snapshot().sequence, 1u);
    EXPECT_TRUE(events.empty());
}

TEST_F(AudioRouteMonitorTest, OutputChangeRebindsDeviceListenersWithoutInvalidating)
{
    auto monitor = makeMonitor();
    monitor->start();
    auto headphones = hardware->addDevice({ .uid = "headphones-uid",
        .name = "Headphones",
        .outputStreams = { { .channels = 2, .terminalType = fourCC("hdph") } } });
    hardware->setDefaultOutputDevice(headphones);
    hardware->fireChange(1, { monitorAddress(AudioSelector::defaultOutputDevice) });
    scheduler.runUntilIdle();

    EXPECT_EQ(events, std::vector<std::string> { "boundary 2" });
    EXPECT_FALSE(boundaries.at(0).inputPublicationWasInvalidated);
    EXPECT_EQ(hardware->listenerCount(speakers, monitorAddress(AudioSelector::isAlive)), 0u);
    EXPECT_EQ(hardware->listenerCount(headphones, monitorAddress(AudioSelector::isAlive)), 1u);
    EXPECT_EQ(hardware->listenerCount(headphones, { AudioSelector::streams, AudioScope::output, 0 }), 1u);
    // Exactly one, so rebinding the output neither removed nor doubled the listeners of the
    // unchanged input.
    EXPECT_EQ(hardware->listenerCount(microphone, monitorAddress(AudioSelector::isAlive)), 1u);
    // Five listeners left with the speakers and five came with the headphones, so the total of 13
    // shows that none was leaked.
    EXPECT_EQ(registrations().size(), 13u);

    // The rebound listeners report: a sample-rate change of the new output is a route event.
    hardware->fireChange(headphones, { monitorAddress(AudioSelector::nominalSampleRate) });
    scheduler.runUntilIdle();
    EXPECT_EQ(monitor->snapshot().sequence, 3u);
}

TEST_F(AudioRouteMonitorTest, BoundariesAreDeliveredOneAtATimeInSequenceOrder)
{
    // The invalidation callback is left empty, which the monitor has to accept. The handler sleeps
    // so that the second change arrives while the first boundary is still being handled.
    auto monitor = AudioRouteMonitor::create(hardware, scheduler.clock(), {},
        [this](AudioRouteSnapshot snapshot, std::chrono::nanoseconds, bool) -> platform::Awaitable<void> {
            events.push_back("begin " + std::to_string(snapshot.sequence));
            co_await platform::sleep(ClockKind::continuous, 100ms);
            events.push_back("end " + std::to_string(snapshot.sequence));
        });
    monitor->start();
    hardware->fireChange(1, { monitorAddress(AudioSelector::defaultInputDevice) });
    hardware->fireChange(1, { monitorAddress(AudioSelector::defaultOutputDevice) });
    scheduler.runUntilIdle();
    // Both changes have been processed by now, but boundary 3 has to wait until the handler of
    // boundary 2 returns.
    EXPECT_EQ(events, std::vector<std::string> { "begin 2" });
    scheduler.advance(100ms);
    // The next delivery begins at the same instant the previous one ends, with no further time
    // needed.
    EXPECT_EQ(events, (std::vector<std::string> { "begin 2", "end 2", "begin 3" }));
    scheduler.advance(100ms);
    EXPECT_EQ(events, (std::vector<std::string> { "begin 2", "end 2", "begin 3", "end 3" }));
}

TEST_F(AudioRouteMonitorTest, WaitCountsTheQuietPeriodFromTheLastRouteEvent)
{
    auto monitor = makeMonitor();
    monitor->start();
    // The start counts as a route event. With 150 ms already quiet, a quiet period of 200 ms needs
    // only 50 more, hence the steps of 49 and 1 below.
    scheduler.advance(150ms);
    auto task = wait(monitor, 1s, 200ms);
    scheduler.advance(49ms);
    EXPECT_FALSE(task.isFinished());
    scheduler.advance(1ms);
    ASSERT_TRUE(task.isFinished());
    EXPECT_EQ(task.result().sequence, 1u);

    // Already quiet: no time passes.
    auto again = wait(monitor, 1s, 200ms);
    scheduler.runUntilIdle();
    ASSERT_TRUE(again.isFinished());
    EXPECT_EQ(again.result().sequence, 1u);
}

TEST_F(AudioRouteMonitorTest, TransitionBoundaryRenumbersAndRestartsTheQuietPeriodWithoutDelivering)
{
    auto monitor = makeMonitor();
    // Before the start there is no route to renumber, so the mark must leave the number at 0.
    monitor->markTransitionBoundary("before start");
    EXPECT_EQ(monitor->snapshot().sequence, 0u);

    monitor->start();
    scheduler.advance(1s);
    monitor->markTransitionBoundary("graph rebuild");
    EXPECT_EQ(monitor->snapshot().sequence, 2u);
    // A full second has passed since the start, so without the mark this wait would end at once.
    // It has to run 200 ms counted from the mark.
    auto task = wait(monitor, 1s, 200ms);
    scheduler.advance(199ms);
    EXPECT_FALSE(task.isFinished());
    scheduler.advance(1ms);
    ASSERT_TRUE(task.isFinished());
    EXPECT_EQ(task.result().sequence, 2u);

    // Neither judged nor delivered: the next boundary shows the gap in the numbering.
    hardware->fireChange(1, { monitorAddress(AudioSelector::defaultOutputDevice) });
    scheduler.runUntilIdle();
    EXPECT_EQ(events, std::vector<std::string> { "boundary 3" });
}

TEST_F(AudioRouteMonitorTest, WaitRestartsTheQuietPeriodOnEveryChangeAndTimesOut)
{
    auto monitor = makeMonitor();
    monitor->start();
    auto task = wait(monitor, 500ms, 200ms);
    // Reports arrive at 100, 200, 300 and 400 ms. The last would allow success at 600 ms, but the
    // timeout strikes at 500 ms. The rate never really changes, so a mere report is enough to
    // restart the quiet period.
    for (int i = 0; i < 4; ++i) {
        scheduler.advance(100ms);
        hardware->fireChange(microphone, { monitorAddress(AudioSelector::nominalSampleRate) });
        scheduler.runUntilIdle();
    }
    EXPECT_FALSE(task.isFinished());
    scheduler.advance(100ms);
    ASSERT_TRUE(task.isFinished());
    try {
        task.result();
        ADD_FAILURE() << "the wait succeeded";
    } catch (const AudioRouteMonitorError& error) {
        ASSERT_EQ(error.kind(), AudioRouteMonitorError::Kind::timedOut);
        EXPECT_EQ(error.timeout(), 500ms);
        // A fatal check, because the snapshot is dereferenced just below.
        ASSERT_TRUE(error.lastSnapshot());
        // The start took number 1 and the four reports took 2 to 5, so the error carries the
        // newest snapshot and not the one from when the wait began.
        EXPECT_EQ(error.lastSnapshot()->sequence, 5u);
        EXPECT_EQ(std::string(error.what()),
            "Audio route did not stabilize within 0.5 seconds: " + error.lastSnapshot()->summary());
    }
    EXPECT_TRUE(logged("route_wait_timed_out timeout=[omitted] state=[omitted] route=[omitted]"));
}

TEST_F(AudioRouteMonitorTest, WaitOnUnusableRouteTimesOutWithTheObservedSnapshot)
{
    // Done before the start, so the first snapshot already lacks an output and no later event is
    // needed to make the route unusable.
    hardware->setDefaultOutputDevice(0);
    auto monitor = makeMonitor();
    monitor->start();
    // With a quiet period of zero, only the unusable route can hold this wait back.
    auto task = wait(monitor, 300ms, 0ms);
    scheduler.advance(299ms);
    EXPECT_FALSE(task.isFinished());
    scheduler.advance(1ms);
    ASSERT_TRUE(task.isFinished());
    try {
        task.result();
        ADD_FAILURE() << "the wait succeeded";
    } catch (const AudioRouteMonitorError& error) {
        EXPECT_EQ(error.kind(), AudioRouteMonitorError::Kind::timedOut);
        std::string text = error.what();
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. It ends at "#" and so does not depend on what follows. Both devices are still
        // counted although no output is selected.
        EXPECT_EQ(text.rfind(
                      "Audio route did not stabilize within 0.3 seconds: seq=1 devices=2 input=Desk Mic#", 0),
            0u)
            << text;
        EXPECT_NE(
            text.find(" output=none bluetooth=false usable=false micSourceApproved=true"), std::string::npos)
            << text;
    }
}

TEST_F(AudioRouteMonitorTest, NegativeDurationsCountAsZeroAndMakeOnePass)
{
    auto monitor = makeMonitor();
    monitor->start();
    // Both durations become zero, and a usable route has been quiet for at least zero time, so the
    // first pass succeeds.
    auto quiet = wait(monitor, -1s, -1s);
    scheduler.runUntilIdle();
    ASSERT_TRUE(quiet.isFinished());
    EXPECT_EQ(quiet.result().sequence, 1u);

    // The quiet period cannot be met and the timeout is already spent, so the single pass must
    // fail without any time passing.
    auto notYetQuiet = wait(monitor, -1s, 1s);
    scheduler.runUntilIdle();
    ASSERT_TRUE(notYetQuiet.isFinished());
    try {
        notYetQuiet.result();
        ADD_FAILURE() << "the wait succeeded";
    } catch (const AudioRouteMonitorError& error) {
        EXPECT_EQ(error.kind(), AudioRouteMonitorError::Kind::timedOut);
        // The error reports the corrected timeout, not the -1 s that was passed in.
        EXPECT_EQ(error.timeout(), 0s);
        EXPECT_EQ(
            std::string(error.what()).rfind("Audio route did not stabilize within 0.0 seconds: seq=1 ", 0),
            0u);
    }
}

TEST_F(AudioRouteMonitorTest, WaitBeforeStartOrAfterStopThrowsNotStarted)
{
    auto monitor = makeMonitor();
    auto before = wait(monitor, 1s, 0s);
    scheduler.runUntilIdle();
    ASSERT_TRUE(before.isFinished());
    EXPECT_THROW_CASE(
        before.result(), AudioRouteMonitorError, kind(), AudioRouteMonitorError::Kind::notStarted);
    EXPECT_TRUE(logged("route_wait_failed reason=monitor_not_started"));

    monitor->start();
    // The quiet period of 500 ms makes sure the wait is still pending when the monitor stops at
    // 100 ms.
    auto during = wait(monitor, 1s, 500ms);
    scheduler.advance(100ms);
    monitor->stop();
    // By 150 ms, long before the timeout of one second, the wait must have noticed the stop.
    scheduler.advance(50ms);
    ASSERT_TRUE(during.isFinished());
    EXPECT_THROW_CASE(
        during.result(), AudioRouteMonitorError, kind(), AudioRouteMonitorError::Kind::notStarted);
    EXPECT_STREQ(AudioRouteMonitorError::notStarted().what(),
        "AudioRouteMonitor.start() must succeed before waiting for route stability");
}

TEST_F(AudioRouteMonitorTest, CancellingTheWaitEndsItWithTheCancellationError)
{
    auto monitor = makeMonitor();
    monitor->start();
    // Both durations lie far beyond the 100 ms that pass, so only the cancellation can end this
    // wait.
    auto task = wait(monitor, 10s, 5s);
    scheduler.advance(100ms);
    task.cancel();
    // Draining without advancing the clock shows that the cancelled wait does not sleep until its
    // next poll.
    scheduler.runUntilIdle();
    ASSERT_TRUE(task.isFinished());
    EXPECT_THROW(task.result(), platform::CancellationError);
}

TEST_F(AudioRouteMonitorTest, PollFindsAMissedDefaultInputChangeAndRestartsTheQuietPeriod)
{
    auto monitor = makeMonitor();
    monitor->start();
    auto task = wait(monitor, 2s, 200ms);
    scheduler.advance(120ms);
    // The hardware switches the input without telling the listeners.
    auto other = secondMicrophone();
    hardware->setDefaultInputDevice(other);
    auto changedAt = continuousNow();
    scheduler.advance(30ms); // the poll at 150 ms finds it

    // A change found by polling goes through the same steps as a reported one, invalidation first
    // and then the boundary.
    EXPECT_EQ(events, (std::vector<std::string> { "invalidated", "boundary 2" }));
    ASSERT_EQ(boundaries.size(), 1u);
    // The boundary is stamped with the time of detection, 150 ms, and not with the unreported
    // change at 120 ms.
    EXPECT_EQ(boundaries[0], (Boundary { 2, changedAt + 30ms, true }));
    EXPECT_TRUE(logged("route_poll_detected_change input_invalidated=[omitted] listener_coverage=[omitted] "
                       "route=[omitted]"));
    // The device listeners follow the new input.
    EXPECT_EQ(hardware->listenerCount(other, monitorAddress(AudioSelector::isAlive)), 1u);
    EXPECT_EQ(hardware->listenerCount(microphone, monitorAddress(AudioSelector::isAlive)), 0u);

    // Quiet again 200 ms after the poll's event, not after the start.
    scheduler.advance(199ms);
    EXPECT_FALSE(task.isFinished());
    // Completes at 150 + 200 = 350 ms. Counted from the start, the wait would have ended at 200
    // ms.
    scheduler.advance(1ms);
    ASSERT_TRUE(task.isFinished());
    auto stable = task.result();
    EXPECT_EQ(stable.sequence, 2u);
    EXPECT_EQ(stable.defaultInputDeviceID(), other);

    // A device that arrives unreported invalidates the input even though the input stays.
    events.clear();
    // The route has just been quiet for 200 ms, so this wait could end on its first pass. It must
    // read the hardware before judging the quiet, or it would return number 2 and miss the new
    // device.
    auto next = wait(monitor, 2s, 200ms);
    hardware->addDevice({ .uid = "dock-uid", .name = "Dock" });
    scheduler.runUntilIdle();
    EXPECT_EQ(events, (std::vector<std::string> { "invalidated", "boundary 3" }));
    scheduler.advance(200ms);
    ASSERT_TRUE(next.isFinished());
    EXPECT_EQ(next.result().sequence, 3u);
    EXPECT_EQ(next.result().defaultInputDeviceID(), other);
}

TEST_F(AudioRouteMonitorTest, PollRetriesDeviceListenersThatCouldNotBeAdded)
{
    // Fails one device listener once. Unlike a failed system listener, this must not make start()
    // throw; it is logged and left for a later retry.
    hardware->injectStatus({ .call = AudioHardwareModel::Call::addPropertyListener,
        .object = microphone,
        .selector = AudioSelector::nominalSampleRate,
        .status = -50,
        .times = 1 });
    auto monitor = makeMonitor();
    monitor->start();
    EXPECT_EQ(hardware->listenerCount(microphone, monitorAddress(AudioSelector::nominalSampleRate)), 0u);
    // One short of the usual 13, so the other listeners were still added after the failure.
    EXPECT_EQ(registrations().size(), 12u);
    EXPECT_TRUE(logged(
        "route_listener_add_failed object=[omitted] selector=[omitted] scope=[omitted] error=[omitted]"));

    // The wait needs no quiet time, so it can succeed on its first pass, and that pass must
    // already have retried the missing listener.
    auto task = wait(monitor, 1s, 0s);
    scheduler.runUntilIdle();
    ASSERT_TRUE(task.isFinished());
    // Adding a listener is no change of the route, so it takes no number and delivers nothing.
    EXPECT_EQ(task.result().sequence, 1u);
    EXPECT_EQ(hardware->listenerCount(microphone, monitorAddress(AudioSelector::nominalSampleRate)), 1u);
    EXPECT_EQ(registrations().size(), 13u);
    EXPECT_TRUE(events.empty());
}

TEST_F(AudioRouteMonitorTest, InvalidationCallbackRunsOnTheStateQueueAndMayReadTheMonitor)
{
    // Declared apart from its creation so that the callback can capture the variable. The callback
    // dereferences it and must not run before the assignment.
    std::shared_ptr<AudioRouteMonitor> monitor;
    std::vector<std::uint64_t> seenInCallback;
    monitor = AudioRouteMonitor::create(hardware, scheduler.clock(), [&] {
        // Already on the state queue: this runs inline instead of waiting for the queue.
        seenInCallback.push_back(monitor->snapshot().sequence);
    });
    monitor->start();
    hardware->setDefaultInputDevice(secondMicrophone());
    hardware->fireChange(1, { monitorAddress(AudioSelector::defaultInputDevice) });
    scheduler.runUntilIdle();
    // The callback runs before the new snapshot becomes the latest.
    EXPECT_EQ(seenInCallback, std::vector<std::uint64_t> { 1 });
    EXPECT_EQ(monitor->snapshot().sequence, 2u);
    // Locals are destroyed in reverse order, so the vector would go before the monitor whose
    // callback refers to it. Releasing the monitor here avoids that.
    monitor.reset();
}

TEST_F(AudioRouteMonitorTest, SnapshotReadsTheRouteWithDefaultsForFailedReads)
{
    // The uid and the name are left out on purpose, so the snapshot has to fill in its defaults.
    auto bare = hardware->addDevice({ .transportType = fourCC("usb "),
        .inputStreams
        = { { .channels = 2, .terminalType = fourCC("micr") }, { .channels = 1, .terminalType = 0x0201 } } });
    hardware->setDefaultInputDevice(bare);
    auto streams = hardware->streams(bare, AudioScope::input);
    hardware->injectStatus({ .call = AudioHardwareModel::Call::getPropertyData,
        .object = streams.at(1),
        .selector = AudioSelector::terminalType,
        .status = -50 });
    // The model does hold a transport type for this device, so the 0 expected below comes from the
    // failed read and not from missing data.
    hardware->injectStatus({ .call = AudioHardwareModel::Call::getPropertyData,
        .object = bare,
        .selector = AudioSelector::transportType,
        .status = -50 });
    auto monitor = makeMonitor();
    monitor->start();

    auto input = monitor->snapshot().defaultInputDevice;
    ASSERT_TRUE(input);
    EXPECT_EQ(input->uid, "");
    EXPECT_EQ(input->name, "Unknown Device");
    EXPECT_EQ(input->transportType, 0u);
    // The sum over both streams, 2 + 1. The failed terminal type read on the second stream does
    // not cost its channel.
    EXPECT_EQ(input->inputChannelCount, 3);
    // The failed read leaves a 0 in its place instead of being skipped, so the list still has one
    // entry per stream, in stream order.
    EXPECT_EQ(input->inputTerminalTypes, (std::vector<std::uint32_t> { fourCC("micr"), 0 }));
    EXPECT_EQ(input->nominalSampleRate, 48000);
    EXPECT_TRUE(input->isAlive);
    EXPECT_TRUE(logged(
        "route_property_read_failed status=[omitted] object=[omitted] selector=[omitted] scope=[omitted]"));
    // Device numbers come sorted.
    EXPECT_TRUE(std::ranges::is_sorted(monitor->snapshot().availableDeviceIDs));
}

TEST(AudioRouteBoundaryDeliveryTest, DropsBoundariesNotAboveTheHighestAccepted)
{
    platform::TestScheduler scheduler;
    std::vector<std::uint64_t> delivered;
    // Used directly, without a monitor, so the test can choose the numbers freely.
    AudioRouteBoundaryDelivery delivery(
        [&](AudioRouteSnapshot snapshot, std::chrono::nanoseconds, bool) -> platform::Awaitable<void> {
            delivered.push_back(snapshot.sequence);
            co_return;
        });
    // Only the number decides acceptance here, so the other snapshot fields keep their defaults.
    auto snapshot = [](std::uint64_t sequence) {
        AudioRouteSnapshot snapshot;
        snapshot.sequence = sequence;
        return snapshot;
    };
    EXPECT_TRUE(delivery.enqueue(snapshot(5), 0ns, false));
    EXPECT_FALSE(delivery.enqueue(snapshot(5), 0ns, false));
    // The lower number is refused even though it is flagged as invalidating the input.
    EXPECT_FALSE(delivery.enqueue(snapshot(3), 0ns, true));
    // Gaps are allowed: 7 follows 5, as happens after a transition mark takes a number without
    // delivering.
    EXPECT_TRUE(delivery.enqueue(snapshot(7), 0ns, true));
    EXPECT_TRUE(delivered.empty()); // never inside enqueue
    scheduler.runUntilIdle();
    EXPECT_EQ(delivered, (std::vector<std::uint64_t> { 5, 7 }));
}

} // namespace
