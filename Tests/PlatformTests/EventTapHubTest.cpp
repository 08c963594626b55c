/*
 * Posts events to a model of the system's event taps and checks which callbacks run, in what
 * order, and whether the event gets through to the front application. A tap takes part once it is
 * created, has a source on the loop and is enabled; losing any of these takes it out. Recording
 * taps log each call, give a fixed answer and can change the hub from inside their callback. The
 * last test drives the model's keyboard, which turns key presses and releases into events with the
 * current modifier flags.
 */
#include "Platform/Events/EventTapHubModel.h"
#include "Platform/Events/ModifierFlags.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

using namespace orvek::platform;

namespace {

constexpr std::uint64_t allKeyEvents = eventMaskBit(TapEventType::keyDown) | eventMaskBit(TapEventType::keyUp)
    | eventMaskBit(TapEventType::flagsChanged);

// A tap's user data: its name, its answer, and the log of calls all taps share.
struct RecordingTap {
    // The tests fill these fields by position, so their order matters: name, answer, calls,
    // events.
    std::string name;
    TapAnswer answer = TapAnswer::pass;
    // Either log may be null, in which case the callback skips it.
    std::vector<std::string>* calls = nullptr;
    std::vector<TapEvent>* events = nullptr;
    // Runs inside the callback, which lets a test remove, add or enable taps while an event is
    // being delivered.
    std::function<void(EventTapHub&, const TapEvent&)> reaction {};

    // Static because createTap() takes a plain function and a user-data pointer. The hub is given
    // the address of the RecordingTap, so the object must stay in place for as long as its tap can
    // be called.
    static TapAnswer callback(EventTapHub& hub, const TapEvent& event, void* userData)
    {
        auto& tap = *static_cast<RecordingTap*>(userData);
        if (tap.calls)
            tap.calls->push_back(tap.name);
        if (tap.events)
            tap.events->push_back(event);
        // Runs after logging, so the call is on record whatever the reaction does to the hub.
        if (tap.reaction)
            tap.reaction(hub, event);
        return tap.answer;
    }
};

// A tap with its source on the main loop.
EventTapPort installTap(EventTapHubModel& hub, RecordingTap& tap, EventTapOption option = EventTapOption::active,
    std::uint64_t mask = allKeyEvents)
{
    // The order is fixed: a source is made from an existing port, and the tap hears nothing until
    // that source is on the loop.
    auto port = hub.createTap(option, mask, &RecordingTap::callback, &tap);
    EXPECT_TRUE(port);
    auto source = hub.createSource(*port);
    EXPECT_TRUE(source);
    hub.addSource(*source);
    return *port;
}

// Key code 8 is C on an ANSI keyboard. The last value means that no modifier is down.
const TapEvent keyDownC { TapEventType::keyDown, 8, 0 };

} // namespace

TEST(EventTapHubTest, NewestTapSeesFirstAndAnActiveWithholdEndsTheEvent)
{
    struct Case {
        const char* name;
        TapAnswer oldest;
        TapAnswer listener;
        TapAnswer newest;
        std::vector<std::string> calls;
        bool frontApplicationSaw;
    };
    const auto pass = TapAnswer::pass;
    const auto withhold = TapAnswer::withhold;
    // Taps are installed oldest first but called newest first. When the newest withholds, the
    // others are not called at all. The listen-only tap in the middle also answers withhold in one
    // case, yet the oldest is still called and the event still arrives.
    const Case cases[] = {
        { "all pass", pass, pass, pass, { "newest", "listener", "oldest" }, true },
        { "newest withholds", pass, pass, withhold, { "newest" }, false },
        { "listen-only answer ignored", pass, withhold, pass, { "newest", "listener", "oldest" }, true },
        { "oldest withholds", withhold, pass, pass, { "newest", "listener", "oldest" }, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new hub for each case, so that taps of the previous case are not called again.
        EventTapHubModel hub;
        std::vector<std::string> calls;
        RecordingTap oldest { "oldest", c.oldest, &calls };
        RecordingTap listener { "listener", c.listener, &calls };
        RecordingTap newest { "newest", c.newest, &calls };
        installTap(hub, oldest);
        installTap(hub, listener, EventTapOption::listenOnly);
        installTap(hub, newest);
        // post() returns true when the event got through to the front application.
        EXPECT_EQ(hub.post(keyDownC), c.frontApplicationSaw);
        EXPECT_EQ(calls, c.calls);
    }
}

TEST(EventTapHubTest, TapIsCalledOnlyForItsMaskWhileEnabledWithItsSourceOnTheLoop)
{
    EventTapHubModel hub;
    std::vector<std::string> calls;
    RecordingTap tap { "tap", TapAnswer::withhold, &calls };
    // Built step by step instead of with installTap(), so that the state between creating the tap
    // and adding its source can be checked. The tap withholds, so a false result from post() shows
    // that it was called.
    auto port = hub.createTap(EventTapOption::active, eventMaskBit(TapEventType::keyDown), &RecordingTap::callback, &tap);
    ASSERT_TRUE(port);
    auto source = hub.createSource(*port);
    ASSERT_TRUE(source);
    EXPECT_TRUE(hub.isEnabled(*port)) << "a new tap is enabled";
    EXPECT_TRUE(hub.post(keyDownC)) << "not before its source is on the loop";

    hub.addSource(*source);
    EXPECT_TRUE(hub.post({ TapEventType::keyUp, 8, 0 })) << "not in the mask";
    // Mask, enabled state and source all fit for the first time here, and this is the one call
    // counted below.
    EXPECT_FALSE(hub.post(keyDownC));
    hub.enableTap(*port, false);
    EXPECT_TRUE(hub.post(keyDownC));
    hub.enableTap(*port, true);
    // Enabled again but without a source on the loop: the enabled state alone is not enough.
    hub.removeSource(*source);
    EXPECT_TRUE(hub.post(keyDownC));
    hub.addSource(*source);
    EXPECT_EQ(calls.size(), 1u);

    hub.invalidateTap(*port);
    EXPECT_EQ(hub.tapCount(), 0u);
    // Neither the old source nor enabling brings an invalidated tap back, so the next event passes
    // and the count stays at 1.
    hub.addSource(*source);
    hub.enableTap(*port, true);
    EXPECT_TRUE(hub.post(keyDownC));
    EXPECT_FALSE(hub.createSource(*port)) << "an invalidated tap has no sources";
    EXPECT_EQ(calls.size(), 1u);
}

TEST(EventTapHubTest, TapRemovedByAnEarlierCallbackIsNotCalledForThatEvent)
{
    EventTapHubModel hub;
    std::vector<std::string> calls;
    RecordingTap older { "older", TapAnswer::pass, &calls };
    auto olderPort = installTap(hub, older);
    RecordingTap newer { "newer", TapAnswer::pass, &calls };
    installTap(hub, newer);
    // Declared outside the reaction because its address is given to the hub there and is used
    // again for the second event.
    RecordingTap madeDuring { "made during", TapAnswer::pass, &calls };
    bool made = false;
    // The newer tap is called first, so the older one is gone before its turn comes. On the second
    // event the same port is invalidated once more, which must have no effect.
    newer.reaction = [&](EventTapHub&, const TapEvent&) {
        hub.invalidateTap(olderPort);
        // exchange() returns the former value, so the tap is installed on the first event and not
        // on later ones.
        if (!std::exchange(made, true))
            installTap(hub, madeDuring);
    };

    EXPECT_TRUE(hub.post(keyDownC));
    EXPECT_EQ(calls, (std::vector<std::string> { "newer" })) << "a tap made during an event waits for the next";
    EXPECT_TRUE(hub.post(keyDownC));
    // The tap made during the first event is now the newest and therefore goes ahead of "newer".
    EXPECT_EQ(calls, (std::vector<std::string> { "newer", "made during", "newer" }));
}

TEST(EventTapHubTest, CreationFaults)
{
    EventTapHubModel hub;
    RecordingTap tap { "tap" };
    hub.failTapCreation(true);
    EXPECT_FALSE(hub.createTap(EventTapOption::active, allKeyEvents, &RecordingTap::callback, &tap));
    hub.failTapCreation(false);
    auto port = hub.createTap(EventTapOption::active, allKeyEvents, &RecordingTap::callback, &tap);
    ASSERT_TRUE(port);
    hub.failSourceCreation(true);
    EXPECT_FALSE(hub.createSource(*port));
    hub.failSourceCreation(false);
    EXPECT_TRUE(hub.createSource(*port));
    // One tap: the failed creation left none behind, and the failed source did not cost the tap
    // its place.
    EXPECT_EQ(hub.tapCount(), 1u);
}

TEST(EventTapHubTest, DisabledTapGetsTheNoticeAndMayEnableItselfAgain)
{
    for (auto reason : { TapEventType::tapDisabledByTimeout, TapEventType::tapDisabledByUserInput }) {
        EventTapHubModel hub;
        std::vector<TapEvent> events;
        RecordingTap tap { "tap", TapAnswer::withhold, nullptr, &events };
        auto port = installTap(hub, tap, EventTapOption::active, eventMaskBit(TapEventType::keyDown));
        // The mask asks for key down alone, so an event of another type is the notice of being
        // disabled.
        tap.reaction = [port](EventTapHub& hub, const TapEvent& event) {
            if (event.type != TapEventType::keyDown)
                hub.enableTap(port, true);
        };
        hub.disable(port, reason);
        EXPECT_EQ(events, (std::vector<TapEvent> { { reason, 0, 0 } })) << "whatever the mask";
        EXPECT_TRUE(hub.isEnabled(port));
        // Enabled again from inside its own callback, the tap withholds as before.
        EXPECT_FALSE(hub.post(keyDownC));

        // Without a reaction nobody enables the tap again, so it stays disabled and the key
        // passes.
        tap.reaction = nullptr;
        hub.disable(port, reason);
        EXPECT_FALSE(hub.isEnabled(port));
        EXPECT_TRUE(hub.post(keyDownC));
        // The first notice, the withheld key down and the second notice. The last key down came
        // while the tap was disabled.
        EXPECT_EQ(events.size(), 3u);
    }
}

TEST(EventTapHubTest, KeyboardPostsWithTheFlagsRegister)
{
    enum Action { press, release };
    struct Step {
        Action action;
        std::uint16_t keyCode;
        std::vector<TapEvent> posted;
    };
    const auto option = ModifierFlags::option;
    const auto caps = ModifierFlags::capsLock;
    const auto shift = ModifierFlags::shift;
    const auto flagsChanged = TapEventType::flagsChanged;
    // Modifier keys post flagsChanged instead of key down and up. Codes 58 and 61 are two Option
    // keys sharing one bit, which clears when the second is released. Caps Lock (57) toggles on
    // press and posts nothing on release: its bit is set by the first press, lasts through the
    // steps between and is cleared by the second press.
    const std::vector<Step> script = {
        { press, 58, { { flagsChanged, 58, option } } },
        { press, 61, { { flagsChanged, 61, option } } },
        { release, 58, { { flagsChanged, 58, option } } }, // the right Option key still holds the bit
        { release, 61, { { flagsChanged, 61, 0 } } },
        { press, 57, { { flagsChanged, 57, caps } } },
        { release, 57, {} },
        { press, 56, { { flagsChanged, 56, caps | shift } } },
        { press, 8, { { TapEventType::keyDown, 8, caps | shift } } },
        { press, 8, { { TapEventType::keyDown, 8, caps | shift } } }, // auto-repeat
        { release, 8, { { TapEventType::keyUp, 8, caps | shift } } },
        { release, 56, { { flagsChanged, 56, caps } } },
        { press, 57, { { flagsChanged, 57, 0 } } },
        { press, 63, { { flagsChanged, 63, ModifierFlags::fn } } },
        { press, 55, { { flagsChanged, 55, ModifierFlags::fn | ModifierFlags::command } } },
    };
    EventTapHubModel hub;
    std::vector<TapEvent> events;
    RecordingTap tap { "tap", TapAnswer::pass, nullptr, &events };
    installTap(hub, tap);
    // The steps share one hub, so each starts from the keys and flags left by the one before and
    // the script cannot be reordered.
    for (std::size_t index = 0; index < script.size(); ++index) {
        SCOPED_TRACE(::testing::Message() << "step " << index);
        // Cleared so that a step is compared with its own events, which also shows when a step
        // posts nothing.
        events.clear();
        const auto& step = script[index];
        EXPECT_TRUE(step.action == press ? hub.press(step.keyCode) : hub.release(step.keyCode));
        EXPECT_EQ(events, step.posted);
    }
    // Both keys pressed in the last two steps are still down.
    EXPECT_EQ(hub.flags(), ModifierFlags::fn | ModifierFlags::command);
}
