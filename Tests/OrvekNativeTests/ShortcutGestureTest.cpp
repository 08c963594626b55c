#include "CaptureCore/Permissions/PermissionKind.h"
#include "ShortcutControllerTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace orvek;
using namespace std::chrono_literals;
using platform::HotKeyModifiers;
using Persist = ShortcutController::Persist;
using Restoring = ShortcutController::Restoring;

namespace {

constexpr std::uint16_t gestureLeftOption = 58;
constexpr std::uint16_t gestureRightOption = 61;
constexpr std::uint16_t gestureFn = 63;
constexpr std::uint16_t gestureKeyA = 0;

using Strings = std::vector<std::string>;

enum class GestureMonitors { fromStart, fromRetry };

// A started controller with the default bindings on a trusted session, by default with a recording
// running. Trusted from the start, the controller makes the double-tap monitor first (for the
// capture default) and the hold monitor after it; trusted only later, its retry makes the hold
// monitor first. The newer monitor sees each event first.
struct GestureHarness : ShortcutControllerHarness {
    explicit GestureHarness(bool recording = true, GestureMonitors monitors = GestureMonitors::fromStart)
        : ShortcutControllerHarness(monitors == GestureMonitors::fromStart)
    {
        controller = make();
        controller->start();
        if (monitors == GestureMonitors::fromRetry) {
            trust->setTrusted(true);
            controller->retryMonitors();
        }
        controller->setCaptureEnabled(recording);
        scheduler.runUntilIdle();
    }

    void tap(std::uint16_t keyCode, std::chrono::milliseconds held = 100ms)
    {
        eventTaps->press(keyCode);
        scheduler.advance(held);
        eventTaps->release(keyCode);
    }
    // Two taps of 0.1 s, 0.1 s apart.
    void doubleTap(std::uint16_t keyCode)
    {
        tap(keyCode);
        scheduler.advance(100ms);
        tap(keyCode);
    }

    // A double tap of left Option, a tap of it and a 0.4 s hold of right Option, each followed by
    // a second's pause.
    void optionGestures()
    {
        doubleTap(gestureLeftOption);
        scheduler.advance(1s);
        tap(gestureLeftOption);
        scheduler.advance(1s);
        tap(gestureRightOption, 400ms);
        scheduler.advance(1s);
    }

    std::shared_ptr<ShortcutController> controller;
};

} // namespace

TEST(ShortcutGestureTest, DefaultDrawKeysTapAndHoldAndADoubleTapOfOptionCaptures)
{
    GestureHarness harness;
    for (auto key : { gestureLeftOption, gestureRightOption }) {
        SCOPED_TRACE(key);
        harness.tap(key);
        harness.scheduler.advance(299ms);
        EXPECT_TRUE(harness.drawPhases.empty()) << "the tap comes 0.3 s after the release";
        harness.scheduler.advance(2ms);
        EXPECT_EQ(harness.drawPhases, Strings { "tap" });

        harness.drawPhases.clear();
        harness.eventTaps->press(key);
        harness.scheduler.advance(299ms);
        EXPECT_TRUE(harness.drawPhases.empty());
        harness.scheduler.advance(2ms);
        EXPECT_EQ(harness.drawPhases, Strings { "holdStart" });
        harness.scheduler.advance(1s);
        harness.eventTaps->release(key);
        EXPECT_EQ(harness.drawPhases, (Strings { "holdStart", "holdEnd" }));
        harness.drawPhases.clear();
        harness.scheduler.advance(1s);
    }

    harness.doubleTap(gestureRightOption);
    harness.scheduler.advance(1s);
    EXPECT_EQ(harness.triggers, Strings { "capture" });
    EXPECT_TRUE(harness.drawPhases.empty());
}

TEST(ShortcutGestureTest, WithoutARecordingOnlyRecordFires)
{
    GestureHarness harness(false);
    harness.optionGestures();
    EXPECT_TRUE(harness.triggers.empty());
    EXPECT_TRUE(harness.drawPhases.empty());
    EXPECT_TRUE(harness.hotKeys->press(8, HotKeyModifiers::control | HotKeyModifiers::shift));
    EXPECT_EQ(harness.triggers, Strings { "record" });

    // "record" on Fn: a short press fires 0.3 s after the release, a long one at the release, and
    // a key typed before the 0.3 s have passed cancels it.
    ASSERT_EQ(harness.controller->replace("record", shortcutJson(R"({"key":"Fn","modifiers":[],"persisted":{}})"),
                  Persist::no, Restoring::no),
        std::nullopt);
    harness.triggers.clear();
    harness.tap(gestureFn);
    harness.scheduler.advance(299ms);
    EXPECT_TRUE(harness.triggers.empty());
    harness.scheduler.advance(2ms);
    EXPECT_EQ(harness.triggers, Strings { "record" });

    harness.tap(gestureFn, 500ms);
    EXPECT_EQ(harness.triggers, (Strings { "record", "record" }));

    harness.tap(gestureFn);
    harness.scheduler.advance(100ms);
    harness.tap(gestureKeyA, 10ms);
    harness.eventTaps->press(gestureFn);
    harness.scheduler.advance(100ms);
    harness.tap(gestureKeyA, 10ms);
    harness.eventTaps->release(gestureFn);
    harness.scheduler.advance(1s);
    EXPECT_EQ(harness.triggers, (Strings { "record", "record" }));
}

TEST(ShortcutGestureTest, AStartedDrawHoldSurvivesOtherKeysAndCancelsOnlyWhenTheControllerCancels)
{
    GestureHarness harness;
    harness.eventTaps->press(gestureLeftOption);
    harness.scheduler.advance(301ms);
    harness.tap(gestureKeyA, 10ms);
    harness.tap(59, 10ms); // left Control
    harness.scheduler.advance(1s);
    harness.eventTaps->release(gestureLeftOption);
    EXPECT_EQ(harness.drawPhases, (Strings { "holdStart", "holdEnd" }));

    // A press that has not lasted 0.3 s is cancelled by a key, silently.
    harness.drawPhases.clear();
    harness.eventTaps->press(gestureLeftOption);
    harness.scheduler.advance(100ms);
    harness.tap(gestureKeyA, 10ms);
    harness.scheduler.advance(1s);
    harness.eventTaps->release(gestureLeftOption);
    harness.scheduler.advance(1s);
    EXPECT_TRUE(harness.drawPhases.empty());

    harness.eventTaps->press(gestureRightOption);
    harness.scheduler.advance(301ms);
    harness.controller->cancelPendingGestures();
    harness.scheduler.advance(1s);
    harness.eventTaps->release(gestureRightOption);
    harness.scheduler.advance(1s);
    EXPECT_EQ(harness.drawPhases, (Strings { "holdStart", "cancel" }));
    EXPECT_TRUE(harness.triggers.empty());
}

TEST(ShortcutGestureTest, HoldFirstAndDoubleTapFirstMonitorsGiveTheSameOutputs)
{
    auto script = [](GestureHarness& harness) {
        harness.optionGestures();
        harness.doubleTap(gestureFn);
        harness.scheduler.advance(1s);
    };
    for (auto monitors : { GestureMonitors::fromStart, GestureMonitors::fromRetry }) {
        SCOPED_TRACE(monitors == GestureMonitors::fromStart ? "hold monitor first" : "double-tap monitor first");
        GestureHarness harness(true, monitors);
        ASSERT_TRUE(harness.controller->monitor());
        ASSERT_TRUE(harness.controller->doubleTapMonitor());
        script(harness);
        EXPECT_EQ(harness.triggers, Strings { "capture" });
        EXPECT_EQ(harness.drawPhases, (Strings { "tap", "holdStart", "holdEnd" }));
    }
}

TEST(ShortcutGestureTest, EnablingModifierShortcutsPromptsAndOpensTheSettingsOnlyWithoutTrust)
{
    ShortcutControllerHarness harness(false);
    auto controller = harness.make();
    controller->start();
    controller->enableModifierShortcuts();
    EXPECT_EQ(harness.trust->promptCount(), 1u);
    EXPECT_EQ(harness.workspace->openedURLs(), Strings { settingsURL(PermissionKind::accessibility) });
    EXPECT_FALSE(controller->monitor());

    harness.trust->setTrusted(true);
    controller->enableModifierShortcuts();
    EXPECT_EQ(harness.trust->promptCount(), 1u);
    EXPECT_EQ(harness.workspace->openedURLs().size(), 1u);
    EXPECT_TRUE(controller->monitor());
    EXPECT_TRUE(controller->doubleTapMonitor());
}

// A main loop that gets to key events late (it was drawing, or capturing the screen) still reads
// each gesture by when its events arrived: the events wait while the loop is busy, a gesture
// timer that falls due meanwhile takes them in before it decides, and a tap that was due before a
// later event arrived still counts.
TEST(ShortcutGestureTest, GesturesAreTimedByTheArrivalOfTheirEventsHoweverLateTheMainLoopGetsToThem)
{
    struct Key {
        std::chrono::milliseconds at; // after the first press
        bool press;
    };
    struct Case {
        const char* name;
        std::vector<Key> handledAtOnce; // delivered as they come
        std::vector<Key> waiting; // arrived while the loop was busy
        Strings triggers;
        Strings drawPhases;
    };
    const std::vector<Case> cases {
        { "a double tap that arrived while the loop was busy", {},
            { { 0ms, true }, { 50ms, false }, { 170ms, true }, { 220ms, false } }, { "capture" }, {} },
        { "a second tap that waited past the first tap's deadline", { { 0ms, true }, { 50ms, false } },
            { { 170ms, true }, { 220ms, false } }, { "capture" }, {} },
        { "a single tap that arrived while the loop was busy", {}, { { 0ms, true }, { 50ms, false } }, {}, { "tap" } },
        { "two slow taps that arrived while the loop was busy", {},
            { { 0ms, true }, { 50ms, false }, { 450ms, true }, { 500ms, false } }, {}, { "tap", "tap" } },
    };
    for (const auto& example : cases) {
        SCOPED_TRACE(example.name);
        GestureHarness harness;
        auto start = harness.scheduler.clock()->now(platform::ClockKind::uptime);
        auto elapsed = 0ms;
        for (const auto& key : example.handledAtOnce) {
            harness.scheduler.advance(key.at - elapsed);
            elapsed = key.at;
            key.press ? harness.eventTaps->press(gestureLeftOption) : harness.eventTaps->release(gestureLeftOption);
        }
        for (const auto& key : example.waiting) {
            key.press ? harness.eventTaps->arrivePress(gestureLeftOption, start + key.at)
                      : harness.eventTaps->arriveRelease(gestureLeftOption, start + key.at);
        }
        // The loop is busy for a second; then it reads what came meanwhile.
        harness.scheduler.advance(1s - elapsed);
        harness.eventTaps->deliverArrivedEvents();
        EXPECT_EQ(harness.eventTaps->arrivedEventCount(), 0u);
        harness.scheduler.advance(1s);
        EXPECT_EQ(harness.triggers, example.triggers);
        EXPECT_EQ(harness.drawPhases, example.drawPhases);
    }
}
