/*
 * Checks global hot keys on a private Xvfb server, with one driver typing as the user and a second
 * connection acting as a rival client that grabs keys. Presses travel through the server to
 * HotKeyCenterX11, which calls PressLog::handle on the main loop. Every test has a marker
 * combination registered in SetUp; deliverAll() presses it last and runs the loop until it
 * arrives, which shows that earlier presses have been dealt with. Grab conflicts are provoked and
 * probed from the rival connection.
 */
#include "Platform/Events/HotKeyCenterX11.h"
#include "Platform/Events/KeyCodeTable.h"
#include "TestSupport/XvfbServer.h"
#include "X11InputDriver.h"

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include "Platform/X11/XErrorTrap.h"

using namespace orvek::platform;
using orvek::testing::runMainLoopUntilStopped;

namespace {

constexpr std::uint16_t hotKeyC = 8;
constexpr std::uint16_t hotKeyM = 46;
constexpr std::uint32_t controlShift = HotKeyModifiers::control | HotKeyModifiers::shift;
// Kept apart from the ids the tests register, since a press with this id stops the loop and is
// never logged.
constexpr std::uint32_t markerId = 99;

// Counts the presses of each id; the marker's press stops the main loop.
struct PressLog {
    std::vector<std::uint32_t> ids;

    static HotKeyStatus handle(HotKeyCenter&, const HotKeyEvent* event, void* userData)
    {
        // The handler is static and gets its log through userData, the pointer given to
        // installHandler.
        auto& log = *static_cast<PressLog*>(userData);
        // A null event and an event without a hot key id both end up as an empty id and are passed
        // on as not handled.
        auto id = event ? readHotKeyID(*event) : std::nullopt;
        if (!id)
            return hotKeyEventNotHandled;
        if (id->id == markerId)
            MainLoop::shared().stop();
        else
            log.ids.push_back(id->id);
        return hotKeyNoError;
    }
};

class X11HotKeysTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server = std::make_unique<orvek::testing::XvfbServer>(640, 480);
        center = HotKeyCenterX11::create(server->display());
        ASSERT_NE(center, nullptr);
        user = std::make_unique<orvek::testing::X11InputDriver>(server->display());
        other = std::make_unique<orvek::testing::X11InputDriver>(server->display());
        std::optional<HotKeyHandlerReference> handler;
        ASSERT_EQ(center->installHandler(&PressLog::handle, &log, handler), hotKeyNoError);
        // This holds Control+Shift+M for the whole test, so registering that combination again is
        // refused.
        ASSERT_TRUE(center->registerHotKey(hotKeyM, controlShift, { fourCharacterCode("QZHK"), markerId }).reference);
    }

    void TearDown() override
    {
        other.reset();
        user.reset();
        center.reset();
        server.reset();
    }

    // Presses the marker and runs the main loop until it arrives.
    void deliverAll()
    {
        // The marker uses the same connection as the test's own key presses, so it follows them in
        // order.
        user->chord({ XK_Control_L, XK_Shift_L, XK_m });
        ASSERT_TRUE(runMainLoopUntilStopped());
    }

    // Whether the other client can grab Control+Shift+C with every lock variant.
    bool otherClientCanGrabC()
    {
        Display* display = other->connection();
        // XGrabKey does not return a refusal; the server sends an X error, which the trap catches.
        // Grabs that succeed stay with the other client.
        XErrorTrap trap(display);
        // A key grab matches the modifier state exactly, so ignoring Caps Lock and Num Lock (Mod2
        // here) takes four grabs: neither, either one, and both.
        for (unsigned lock : { 0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask) })
            XGrabKey(display, int(other->keycode(XK_c)), ControlMask | ShiftMask | lock, DefaultRootWindow(display), False,
                GrabModeAsync, GrabModeAsync);
        return !trap.failed();
    }

    std::unique_ptr<orvek::testing::XvfbServer> server;
    std::shared_ptr<HotKeyCenterX11> center;
    std::unique_ptr<orvek::testing::X11InputDriver> user;
    std::unique_ptr<orvek::testing::X11InputDriver> other;
    PressLog log;
};

} // namespace

TEST_F(X11HotKeysTest, ARegisteredCombinationFiresOncePerPressWhateverTheLocks)
{
    ASSERT_TRUE(center->registerHotKey(hotKeyC, controlShift, { fourCharacterCode("QZHK"), 1 }).reference);
    user->focusWindow();
    // Four lock states with one physical press each give the four 1s expected at the end.
    std::vector<KeySym> locks[] = { {}, { XK_Caps_Lock }, { XK_Num_Lock }, { XK_Caps_Lock, XK_Num_Lock } };
    for (const auto& lockKeys : locks) {
        for (auto lock : lockKeys)
            user->tap(lock); // on
        // Held: the second press of C is an auto-repeat and fires nothing.
        user->press(XK_Control_L);
        user->press(XK_Shift_L);
        user->press(XK_c);
        user->press(XK_c);
        user->release(XK_c);
        user->release(XK_Shift_L);
        user->release(XK_Control_L);
        // A second tap switches each lock off, so the next round starts from a clear state.
        for (auto lock : lockKeys)
            user->tap(lock); // off again
    }
    // Control+C alone is no registered combination.
    user->chord({ XK_Control_L, XK_c });
    deliverAll();
    EXPECT_EQ(log.ids, (std::vector<std::uint32_t> { 1, 1, 1, 1 }));
}

TEST_F(X11HotKeysTest, AVariantAnotherClientHoldsRefusesTheRegistrationAndLetsTheOthersGo)
{
    // The other client holds only the Caps Lock variant.
    {
        // The inner scope ends the trap before the centre makes its own grabs.
        XErrorTrap trap(other->connection());
        XGrabKey(other->connection(), int(other->keycode(XK_c)), ControlMask | ShiftMask | LockMask,
            DefaultRootWindow(other->connection()), False, GrabModeAsync, GrabModeAsync);
        ASSERT_FALSE(trap.failed());
    }
    // One taken variant out of four is enough to refuse the whole registration, so a hot key never
    // works under some lock states only.
    auto refused = center->registerHotKey(hotKeyC, controlShift, { fourCharacterCode("QZHK"), 1 });
    EXPECT_EQ(refused.status, hotKeyExists);
    EXPECT_FALSE(refused.reference);
    // With the rival's own grab gone, a failure in the next check can only come from variants the
    // centre still holds.
    XUngrabKey(other->connection(), int(other->keycode(XK_c)), ControlMask | ShiftMask | LockMask, DefaultRootWindow(other->connection()));
    EXPECT_TRUE(otherClientCanGrabC()) << "the variants grabbed before the refusal were let go";

    // A combination this centre holds, and a key this keyboard lacks.
    EXPECT_EQ(center->registerHotKey(hotKeyM, controlShift, { fourCharacterCode("QZHK"), 5 }).status, hotKeyExists);
    // Key code 63 has no keysym to grab, which gives hotKeyInvalid and not the status for a
    // conflict.
    EXPECT_EQ(center->registerHotKey(63 /* fn: no keysym */, controlShift, { fourCharacterCode("QZHK"), 6 }).status, hotKeyInvalid);
}

TEST_F(X11HotKeysTest, UnregisteringFreesTheKey)
{
    auto registration = center->registerHotKey(hotKeyC, controlShift, { fourCharacterCode("QZHK"), 1 });
    ASSERT_TRUE(registration.reference);
    // While the registration stands, the rival is refused; the same probe succeeds after
    // unregistering.
    EXPECT_FALSE(otherClientCanGrabC());
    EXPECT_EQ(center->unregisterHotKey(*registration.reference), hotKeyNoError);
    // The reference is spent after the first call, so a repeat is reported as not found.
    EXPECT_EQ(center->unregisterHotKey(*registration.reference), hotKeyParameterNotFound);
    EXPECT_TRUE(otherClientCanGrabC());
    deliverAll();
    EXPECT_TRUE(log.ids.empty());
}
