// Whether this process can use a granted permission: the cache of positive answers, the 15 s
// limit, and the three checks behind it (the microphone opened and closed, the screenshot, the
// accessibility query).

#include "PermissionTestSupport.h"

#include "OrvekNative/Permissions/ExecutorPermissionProbe.h"
#include "OrvekNative/Permissions/MicrophoneOpenCheck.h"
#include "OrvekNative/Screen/OrvekScreenshotAPI.h"
#include "Platform/Async/Sleep.h"
#include "Platform/AudioHardware/AudioHardwareModel.h"
#include "Platform/AudioHardware/AudioInputUnitModel.h"
#include "Platform/Screen/ScreenCaptureModel.h"

#include <gtest/gtest.h>

using namespace orvek;
using namespace std::chrono_literals;
using platform::Json;

namespace {

constexpr auto grantedState = PermissionState::granted;
constexpr auto microphoneKind = PermissionKind::microphone;
constexpr auto screenKind = PermissionKind::screenRecording;
constexpr auto accessibilityKind = PermissionKind::accessibility;

// Checks whose answers and durations a test sets, counting how often each ran.
struct ScriptedChecks {
    // The defaults make every check succeed at once, so a test sets only what should differ. The
    // three counters are running totals and are never reset.
    struct State {
        bool screen = true;
        bool authorized = true;
        bool opens = true;
        std::chrono::seconds openDuration { 0 };
        std::int32_t axError = 0;
        int screenReads = 0;
        int opened = 0;
        int queried = 0;
    };
    // Shared with the lambdas of checks(), so a change made after the probe was built still
    // reaches it, and the state lives as long as any of them.
    std::shared_ptr<State> state = std::make_shared<State>();

    ExecutorPermissionProbe::Checks checks() const
    {
        ExecutorPermissionProbe::Checks checks;
        checks.screenAuthorized = [state = state] {
            ++state->screenReads;
            return state->screen;
        };
        checks.microphoneAuthorized = [state = state] { return state->authorized; };
        // This lambda is a coroutine: `state` stays in the lambda object and is not copied into
        // the coroutine frame. It is read again after the sleep, so the object must live until the
        // coroutine ends.
        checks.probeMicrophone = [state = state]() -> platform::Awaitable<bool> {
            // Counted before the wait, so an open that outlasts the limit is counted as well.
            ++state->opened;
            // The sleep follows the scheduler's virtual time, so a long open costs the test no
            // real time.
            co_await platform::sleep(platform::ClockKind::uptime, state->openDuration);
            co_return state->opens;
        };
        // Error 0 and -25212 are reported as usable, any other value as not. The raw error goes
        // along in the answer.
        checks.probeAccessibility = [state = state] {
            ++state->queried;
            return Json { { "usable", state->axError == 0 || state->axError == -25212 }, { "axError", state->axError } };
        };
        return checks;
    }
};

// Makes one call and runs the scheduler until it has ended, so calls made this way never overlap.
bool usabilityOf(platform::TestScheduler& scheduler, ExecutorPermissionProbe& probe, PermissionKind kind,
    PermissionState appState = grantedState)
{
    auto work = [&probe, kind, appState] { return probe.usability(kind, appState); };
    return orvek::testing::runToEnd<bool>(scheduler, work).result();
}

} // namespace

// Each row is one call after the previous rows, on one probe: what it answers, what it caches and
// how many checks have run by then.
TEST(ExecutorPermissionProbeTest, OnlyPositiveAnswersAreCachedAndScreenRecordingNever)
{
    platform::TestScheduler scheduler;
    ScriptedChecks script;
    ExecutorPermissionProbe probe(script.checks(), scheduler.clock());
    auto& state = *script.state;

    // `change` runs before the call of its row. `opened` and `queried` are totals since the start,
    // so an unchanged number means that the row ran no such check.
    struct Step {
        std::function<void()> change;
        PermissionKind kind;
        PermissionState appState;
        bool answer;
        int opened;
        int queried;
    };
    // For the microphone the total goes 1, 1, 1, 2, 3, 3, 4. Row 3 opens the input again only
    // because the denied state in row 2 dropped the cached answer. In row 9 the invalidation is
    // needed for the new error to be seen, since row 8 still answered from the cache. Row 9 fails
    // and is not cached, so row 10 queries a third time. The order of the rows therefore matters.
    const Step steps[] = {
        { [] {}, microphoneKind, grantedState, true, 1, 0 },
        // Cached: the input is not opened again.
        { [] {}, microphoneKind, grantedState, true, 1, 0 },
        // Not granted to the caller: false without a check, and the cached answer goes.
        { [] {}, microphoneKind, PermissionState::denied, false, 1, 0 },
        { [&] { state.opens = false; }, microphoneKind, grantedState, false, 2, 0 },
        // A failed check caches nothing: the next call tries again.
        { [&] { state.opens = true; }, microphoneKind, grantedState, true, 3, 0 },
        // No longer authorised: false at once, and the cached answer goes.
        { [&] { state.authorized = false; }, microphoneKind, grantedState, false, 3, 0 },
        { [&] { state.authorized = true; }, microphoneKind, grantedState, true, 4, 0 },
        // No application focused counts as usable.
        { [&] { state.axError = -25212; }, accessibilityKind, grantedState, true, 4, 1 },
        { [] {}, accessibilityKind, grantedState, true, 4, 1 },
        { [&] { probe.invalidate({ accessibilityKind, screenKind }); state.axError = -25211; }, accessibilityKind, grantedState,
            false, 4, 2 },
        { [&] { state.axError = 0; }, accessibilityKind, grantedState, true, 4, 3 },
        { [&] { state.screen = false; }, screenKind, grantedState, false, 4, 3 },
        { [&] { state.screen = true; }, screenKind, grantedState, true, 4, 3 },
        { [&] { probe.invalidate({ screenKind }); }, screenKind, grantedState, true, 4, 3 },
    };
    // The rows have no names, so the index, counted from 0, is what a failure message points to.
    int row = 0;
    for (const auto& step : steps) {
        // Must come before the call, since it sets what the checks will answer.
        step.change();
        EXPECT_EQ(usabilityOf(scheduler, probe, step.kind, step.appState), step.answer) << "row " << row;
        EXPECT_EQ(state.opened, step.opened) << "row " << row;
        EXPECT_EQ(state.queried, step.queried) << "row " << row;
        ++row;
    }
    // The preflight was read on every screen-recording call with a granted state.
    EXPECT_EQ(state.screenReads, 3);
    // The microphone entry is left from row 6 and the accessibility entry from row 10. Screen
    // recording is absent although rows 12 and 13 answered true.
    EXPECT_EQ(probe.cached(), (std::map<PermissionKind, bool> { { microphoneKind, true }, { accessibilityKind, true } }));
}

// The open runs on, the limit answers false at 15 s, and the late success caches nothing.
TEST(ExecutorPermissionProbeTest, AMicrophoneCheckBeyondTheLimitAnswersFalse)
{
    platform::TestScheduler scheduler;
    ScriptedChecks script;
    // Five seconds past the 15 s limit, so the answer comes while the open is still under way.
    script.state->openDuration = 20s;
    ExecutorPermissionProbe probe(script.checks(), scheduler.clock());

    auto work = [&probe] { return probe.usability(microphoneKind, grantedState); };
    // Spawned by hand and not run to its end, because the test has to stop the clock between the
    // limit and the end of the open.
    auto task = platform::Task<bool>::spawn(platform::mainExecutor(), work);
    scheduler.advance(15s);
    // The limit takes effect at exactly 15 s, not at some later step. The assertion also keeps
    // result() from being read on an unfinished task.
    ASSERT_TRUE(task.isFinished());
    EXPECT_FALSE(task.result());
    // Now at 25 s, past the 20 s at which the open reports success. The cache must still be empty.
    scheduler.advance(10s);
    EXPECT_TRUE(probe.cached().empty());

    script.state->openDuration = 0s;
    EXPECT_TRUE(usabilityOf(scheduler, probe, microphoneKind));
    // One open is the late one and one is the new call's, so the second answer did not come from
    // the first open.
    EXPECT_EQ(script.state->opened, 2);
}

TEST(ExecutorPermissionProbeTest, TheDefaultInputIsOpenedAndClosedAgain)
{
    // An empty startStatus injects no failure. Each case after the first takes away one condition
    // that opening the input needs.
    struct Case {
        const char* name;
        bool defaultInput;
        bool microphoneGranted;
        std::optional<platform::OSStatus> startStatus;
        bool opens;
    };
    const Case cases[] = {
        { "opens", true, true, std::nullopt, true },
        { "no default input", false, true, std::nullopt, false },
        { "not granted", true, false, std::nullopt, false },
        { "start fails", true, true, platform::AudioUnitStatus::cannotDoInCurrentContext, false },
    };
    for (const auto& c : cases) {
        // Everything is made anew for each case, so an injected status or a missing grant cannot
        // carry over to the next.
        platform::TestScheduler scheduler;
        orvek::testing::PermissionHost host;
        if (!c.microphoneGranted)
            host.setMicrophoneUndecided();
        auto hardware = std::make_shared<platform::AudioHardwareModel>(scheduler.clock());
        platform::AudioHardwareModel::DeviceSetup setup;
        setup.uid = "usb-microphone";
        setup.inputStreams = { {} };
        auto device = hardware->addDevice(setup);
        // The device is added in every case. Without this call it is present but not the default,
        // which must not be enough.
        if (c.defaultInput)
            hardware->setDefaultInputDevice(device);
        auto units = std::make_shared<platform::AudioInputUnitModel>(hardware, scheduler.clock());
        // The failure is put at the start call, the last case where something may already have
        // been made that has to be released.
        if (c.startStatus)
            units->injectStatus({ platform::AudioInputUnitModel::Call::start, std::nullopt, std::nullopt, *c.startStatus });

        EXPECT_EQ(MicrophoneOpenCheck::defaultInputOpens(hardware, units), c.opens) << c.name;
        // Checked for failures as well as for success: no input unit may be left alive once the
        // check has returned.
        EXPECT_EQ(units->liveInstances(), 0u) << c.name;
    }
}

TEST(ExecutorPermissionProbeTest, TheScreenshotCheckTakesOneTinyImageOfTheFirstDisplay)
{
    platform::TestScheduler scheduler;
    // The whole Json is compared, so a usable answer must carry no diagnostic and a failed one
    // must carry exactly this text.
    struct Case {
        const char* name;
        std::function<std::shared_ptr<platform::ScreenCapture>()> connect;
        Json result;
    };
    // Wraps a change to the model in a connect function. The model is built only when the probe
    // connects, with one screen of 800 by 600 numbered 7, and is then altered for the case.
    auto withScreen = [](auto change) {
        return [change]() -> std::shared_ptr<platform::ScreenCapture> {
            auto screen = std::make_shared<platform::ScreenCaptureModel>();
            screen->setScreens({ platform::ScreenInfo { 7, { { 0, 0 }, { 800, 600 } }, { { 0, 0 }, { 800, 600 } }, 1 } });
            change(*screen);
            return screen;
        };
    };
    // An empty display list and a failure to connect share one message. Failures in listing or in
    // taking the image instead put the error's own text after "capture failed".
    const Case cases[] = {
        { "captured", withScreen([](platform::ScreenCaptureModel&) {}), { { "usable", true } } },
        { "no display listed", withScreen([](platform::ScreenCaptureModel& screen) { screen.setScreens({}); }),
            { { "usable", false }, { "diagnostic", "ScreenCaptureKit returned no available display." } } },
        { "no window server",
            []() -> std::shared_ptr<platform::ScreenCapture> {
                // Thrown while connecting, so there is no model at all in this case.
                throw platform::ScreenCaptureError(platform::ScreenCaptureError::Kind::unavailable);
            },
            { { "usable", false }, { "diagnostic", "ScreenCaptureKit returned no available display." } } },
        { "listing fails",
            withScreen([](platform::ScreenCaptureModel& screen) {
                screen.failNextContentFetch(std::make_exception_ptr(
                    platform::ScreenCaptureError(platform::ScreenCaptureError::Kind::contentUnavailable)));
            }),
            { { "usable", false }, { "diagnostic", "ScreenCaptureKit capture failed: The screen content could not be listed." } } },
        { "image fails",
            withScreen([](platform::ScreenCaptureModel& screen) {
                screen.failNextCapture(std::make_exception_ptr(
                    platform::ScreenCaptureError(platform::ScreenCaptureError::Kind::captureFailed)));
            }),
            { { "usable", false }, { "diagnostic", "ScreenCaptureKit capture failed: The screen image could not be taken." } } },
    };
    for (const auto& c : cases) {
        // Keeps the model that the probe connected to, so that its last request can be read
        // afterwards. It stays null when connecting throws.
        std::shared_ptr<platform::ScreenCaptureModel> made;
        OrvekScreenshotAPI::Connect connect = [&made, make = c.connect] {
            auto screen = make();
            made = std::dynamic_pointer_cast<platform::ScreenCaptureModel>(screen);
            return screen;
        };
        // The connect function is copied into the work, while `made` is held by reference and has
        // to outlive the run, as it does here.
        auto work = [connect] { return OrvekScreenshotAPI::probeUsability(connect); };
        EXPECT_EQ(orvek::testing::runToEnd<Json>(scheduler, work).result(), c.result) << c.name;
        // Only a usable answer guarantees that a model was made and a capture requested, so only
        // then is it read.
        if (c.result["usable"].get<bool>()) {
            EXPECT_EQ(made->lastFilter()->displayID, 7u);
            // The request is for 2 by 2, not for the 800 by 600 of the screen, as only the success
            // of the capture matters.
            auto expected = platform::StreamConfiguration { 2, 2, false, false };
            EXPECT_EQ(made->lastConfiguration(), expected);
        }
    }
}
