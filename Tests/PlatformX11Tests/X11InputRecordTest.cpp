/*
 * Plays keys and clicks into a private Xvfb server through XTest and checks what the event taps
 * and global mouse monitors report. A test first installs its taps or monitor, then plays its
 * input, and only then runs the main loop, which delivers the events to handlers that log them.
 * The input ends with a marker, right Shift for the taps and a middle click for the monitor, whose
 * handler stops the loop. The logs are compared after that, so a marker that never arrives shows
 * up as a failed run and not as a hang.
 */
#include "Platform/Events/EventMonitorsX11.h"
#include "Platform/Events/EventTapHubX11.h"
#include "Platform/Events/KeyCodeTable.h"
#include "Platform/Events/ModifierFlags.h"
#include "Platform/Permissions/PermissionStore.h"
#include "TestSupport/XvfbServer.h"
#include "X11InputDriver.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <X11/keysym.h>

using namespace orvek::platform;
using orvek::testing::runMainLoopUntilStopped;

namespace {

// These codes are in the numbering of TapEvent::keyCode, not X keycodes, which start at 8. The
// user side plays keysyms instead, such as XK_d for this one.
constexpr std::uint16_t recordKeyD = 2;
constexpr std::uint16_t recordRightShift = 60;
constexpr std::uint64_t keyEventMask = eventMaskBit(TapEventType::keyDown) | eventMaskBit(TapEventType::keyUp)
    | eventMaskBit(TapEventType::flagsChanged);

// The events a tap saw; right Shift, the test's last key, stops the main loop.
struct TapLog {
    std::vector<TapEvent> events;

    static TapAnswer handle(EventTapHub&, const TapEvent& event, void* userData)
    {
        // createTap() was given the address of the log as its user data, so the log has to outlive
        // the tap.
        auto& log = *static_cast<TapLog*>(userData);
        if (event.keyCode == recordRightShift) {
            // The press of right Shift also arrives as a flags change, but with the shift bit set,
            // so only the release stops the loop. Testing that one bit, and not flags == 0,
            // matters because Caps Lock may still be on, as in the first test. No other Shift may
            // be held when the marker is played.
            if (event.type == TapEventType::flagsChanged && (event.flags & ModifierFlags::shift) == 0)
                MainLoop::shared().stop();
            return TapAnswer::withhold; // ignored: X11 only listens
        }
        log.events.push_back(event);
        return TapAnswer::withhold;
    }
};

class X11InputRecordTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The server comes first because the user client connects to its display. The screen
        // height of 1080 is what the flipped positions in the monitor test are worked out from.
        server = std::make_unique<orvek::testing::XvfbServer>(1920, 1080);
        user = std::make_unique<orvek::testing::X11InputDriver>(server->display());
    }

    void TearDown() override
    {
        // The taps and monitors go while the server still runs, and the user client before the
        // server. Leaving this to the members' destructors would destroy older and newer before
        // taps, although the taps were given pointers to both.
        taps.reset();
        monitors.reset();
        user.reset();
        server.reset();
    }

    // Two taps on the hub, both with their sources on the main loop.
    void installTaps()
    {
        taps = EventTapHubX11::create(server->display());
        ASSERT_NE(taps, nullptr);
        // The order fixes the names: older gets the first tap and ports.front(), newer the second.
        for (auto* log : { &older, &newer }) {
            auto tap = taps->createTap(EventTapOption::active, keyEventMask, &TapLog::handle, log);
            ASSERT_TRUE(tap);
            auto source = taps->createSource(*tap);
            ASSERT_TRUE(source);
            taps->addSource(*source);
            ports.push_back(*tap);
        }
    }

    // Plays the marker last, then runs the loop. Handlers run on the main loop, so a test's logs
    // hold its input only after this call.
    void typeMarkerAndDeliver()
    {
        user->tap(XK_Shift_R);
        ASSERT_TRUE(runMainLoopUntilStopped());
    }

    std::unique_ptr<orvek::testing::XvfbServer> server;
    std::unique_ptr<orvek::testing::X11InputDriver> user;
    std::shared_ptr<EventTapHubX11> taps;
    std::vector<EventTapPort> ports;
    TapLog older;
    TapLog newer;
    std::shared_ptr<EventMonitorsX11> monitors;
};

} // namespace

TEST_F(X11InputRecordTest, OptionPressedAndReleasedIsAFlagsChangeWithTheOptionBit)
{
    installTaps();
    user->focusWindow();
    // Left Shift is nested inside left Alt, so each flags value shows the state after its event:
    // option, option and shift, option, none. The Caps Lock tap adds a single entry although the
    // key goes down and up, because the lock stays on after the release.
    user->press(XK_Alt_L);
    user->press(XK_Shift_L);
    user->release(XK_Shift_L);
    user->release(XK_Alt_L);
    user->tap(XK_Caps_Lock);
    typeMarkerAndDeliver();
    const auto option = ModifierFlags::option;
    const auto shift = ModifierFlags::shift;
    const std::vector<TapEvent> expected {
        { TapEventType::flagsChanged, 58, option },
        { TapEventType::flagsChanged, 56, option | shift },
        { TapEventType::flagsChanged, 56, option },
        { TapEventType::flagsChanged, 58, 0 },
        { TapEventType::flagsChanged, KeyCodeTable::capsLock, ModifierFlags::capsLock },
    };
    EXPECT_EQ(newer.events, expected);
    EXPECT_EQ(older.events, expected) << "a withhold answer hides nothing on X11";
}

TEST_F(X11InputRecordTest, TypedTextReachesTheTapsOnlyAsPlaceholdersWhileWatchedKeysKeepTheirCodes)
{
    installTaps();
    // The watch is set on the older tap only, while the checks below read the newer one. They show
    // that a code watched by one tap is delivered to both.
    taps->setWatchedKeyCodes(ports.front(), { recordKeyD });
    user->focusWindow();
    // Five taps are ten key events. The lower bound of eight leaves room for the release and press
    // between the two l's to vanish.
    for (KeySym letter : { XK_h, XK_e, XK_l, XK_l, XK_o })
        user->tap(letter);
    typeMarkerAndDeliver();
    // The two l's may share a server millisecond and then read as one auto-repeated key: only
    // the codes are certain.
    ASSERT_GE(newer.events.size(), 8u);
    for (const auto& event : newer.events)
        EXPECT_EQ(event.keyCode, KeyCodeTable::otherKey);
    // The ends of the list are certain even if the l's merge: it opens with h going down and
    // closes with o going up.
    EXPECT_EQ(newer.events.front().type, TapEventType::keyDown);
    EXPECT_EQ(newer.events.back().type, TapEventType::keyUp);

    newer.events.clear();
    user->tap(XK_d);
    user->tap(XK_h);
    typeMarkerAndDeliver();
    EXPECT_EQ(newer.events, (std::vector<TapEvent> { { TapEventType::keyDown, recordKeyD, 0 }, { TapEventType::keyUp, recordKeyD, 0 },
                                { TapEventType::keyDown, KeyCodeTable::otherKey, 0 },
                                { TapEventType::keyUp, KeyCodeTable::otherKey, 0 } }));

    // Once the watching tap is gone, D is just another key.
    taps->invalidateTap(ports.front());
    // With the older tap invalidated, the newer one's handler has to see the marker and stop the
    // loop.
    newer.events.clear();
    user->tap(XK_d);
    typeMarkerAndDeliver();
    EXPECT_EQ(newer.events, (std::vector<TapEvent> { { TapEventType::keyDown, KeyCodeTable::otherKey, 0 },
                                { TapEventType::keyUp, KeyCodeTable::otherKey, 0 } }));
}

TEST_F(X11InputRecordTest, GlobalMonitorsGetClicksOutsideOurWindowsAtTheirFlippedPositions)
{
    monitors = EventMonitorsX11::create(PermissionStore::memory(), server->display());
    ASSERT_NE(monitors, nullptr);
    std::vector<ApplicationEvent> clicks;
    // The middle click is logged before it stops the loop, so it is the third expected entry as
    // well as the marker.
    auto token = monitors->addGlobalMonitor(EventMonitorMask::anyMouseDown, [&clicks](const ApplicationEvent& event) {
        clicks.push_back(event);
        if (event.type == ApplicationEventType::otherMouseDown)
            MainLoop::shared().stop();
    });
    // A window of this process: clicks on it are the application's own.
    user->window(500, 500, 100, 100, ::getpid());

    user->click(100, 200, 1);
    user->click(550, 550, 1); // on our own window
    user->click(1919, 0, 3);
    user->click(300, 300, 4); // a wheel step
    user->click(10, 1079, 2);
    ASSERT_TRUE(runMainLoopUntilStopped());
    ASSERT_EQ(clicks.size(), 3u);
    EXPECT_EQ(clicks[0].type, ApplicationEventType::leftMouseDown);
    // The vertical axis is flipped as 1080 - y: 200 becomes 880, the top row 0 becomes 1080 and
    // the bottom row 1079 becomes 1.
    EXPECT_EQ(clicks[0].location, (ScreenPoint { 100, 880 }));
    EXPECT_EQ(clicks[1].type, ApplicationEventType::rightMouseDown);
    EXPECT_EQ(clicks[1].location, (ScreenPoint { 1919, 1080 }));
    EXPECT_EQ(clicks[2].location, (ScreenPoint { 10, 1 }));
    // The handler holds a reference to the local clicks, so it is removed before that vector goes
    // out of scope.
    monitors->removeMonitor(token);
}

// A client that plays keys through XTest and waits for no reply leaves the server no output to
// flush; what it records must reach the taps all the same, not with the desktop's next output.
TEST_F(X11InputRecordTest, KeysPlayedByAClientThatWaitsForNoReplyArriveWithoutOtherOutput)
{
    installTaps();
    Display* connection = user->connection();
    // Settles everything sent earlier, so that no reply to it is still due when the keys are
    // played.
    XSync(connection, False);
    // The keys are sent directly because tap() ends each event with XSync, and its reply would be
    // the very output this test must do without.
    for (KeySym key : { XK_h, XK_Shift_R }) {
        XTestFakeKeyEvent(connection, user->keycode(key), True, CurrentTime);
        XTestFakeKeyEvent(connection, user->keycode(key), False, CurrentTime);
    }
    // XFlush writes the requests out and, unlike XSync, waits for no answer.
    XFlush(connection);
    ASSERT_TRUE(runMainLoopUntilStopped()) << "the recorded keys did not arrive";
    EXPECT_EQ(newer.events.size(), 2u);
}
