// The shortcut gestures on a private X server, typed with real XTest input while the main loop is
// held busy: the key events wait for the loop, and a double tap of Option still captures and a
// single tap still toggles drawing, because each tap is timed by when its events arrived.

#include "OrvekNative/Shortcuts/ShortcutController.h"
#include "Platform/Async/MainLoop.h"
#include "Platform/Events/EventMonitorsModel.h"
#include "Platform/Events/EventTapHubX11.h"
#include "Platform/Events/HotKeyCenterModel.h"
#include "Platform/Events/ModifierFlags.h"
#include "Platform/Notifications/NotificationCenter.h"
#include "Platform/Permissions/AccessibilityTrust.h"
#include "Platform/Preferences/Preferences.h"
#include "Platform/Workspace/WorkspaceModel.h"
#include "PlatformX11Tests/X11InputDriver.h"
#include "TestSupport/XvfbServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace orvek;
using namespace std::chrono_literals;

namespace {

constexpr std::uint16_t leftOption = 58;

// The test's own tap on the hub, made before the controller's monitors, so it sees each event
// after them. On the first release of Option of every gesture it holds the main loop busy for
// `busy`, as a long drawing or screen capture would: the events that follow wait meanwhile.
struct BusyLoop {
    std::chrono::milliseconds busy { 600 };
    int releases = 0;
    int releasesPerGesture = 2;

    static platform::TapAnswer handle(platform::EventTapHub&, const platform::TapEvent& event, void* userData)
    {
        auto& self = *static_cast<BusyLoop*>(userData);
        bool optionReleased = event.type == platform::TapEventType::flagsChanged && event.keyCode == leftOption
            && (event.flags & platform::ModifierFlags::option) == 0;
        if (optionReleased && self.releases++ % self.releasesPerGesture == 0) {
            // The busy stretch is what the test is about, not a wait for anything.
            std::this_thread::sleep_for(self.busy);
        }
        return platform::TapAnswer::pass;
    }
};

class ShortcutGesturesX11Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        server = std::make_unique<orvek::testing::XvfbServer>(800, 600);
        user = std::make_unique<orvek::testing::X11InputDriver>(server->display());
        // Key events reach RECORD only while some window has the focus, as on a desktop.
        user->focusWindow();
        hub = platform::EventTapHubX11::create(server->display());
        ASSERT_NE(hub, nullptr);
        auto tap = hub->createTap(platform::EventTapOption::listenOnly,
            platform::eventMaskBit(platform::TapEventType::flagsChanged), &BusyLoop::handle, &busyLoop);
        ASSERT_TRUE(tap);
        auto source = hub->createSource(*tap);
        ASSERT_TRUE(source);
        hub->addSource(*source);
        busyTap = *tap;

        trust->setTrusted(true);
        controller = ShortcutController::create(std::make_shared<platform::MemoryPreferences>(), {},
            { std::make_shared<platform::HotKeyCenterModel>(), hub, trust, platform::SystemClock::shared(), &notifications,
                std::make_shared<platform::EventMonitorsModel>(), std::make_shared<platform::WorkspaceModel>() });
        controller->trigger = [this](const std::string& id) { triggers.push_back(id); };
        controller->drawPhase = [this](ModifierGestureDecision::Output output) { drawPhases.push_back(toString(output)); };
        controller->start();
        controller->setCaptureEnabled(true);
    }

    void TearDown() override
    {
        if (typist.joinable())
            typist.join();
        controller.reset();
        if (hub)
            hub->invalidateTap(busyTap);
        hub.reset();
        platform::MainLoop::shared().drain();
        user.reset();
        server.reset();
    }

    // Taps of left Option as a hand makes them: 50 ms presses, 120 ms apart, the first after a
    // pause longer than any gesture interval. A typist of its own (a thread with its own
    // connection) sends them while the test runs the main loop; the server spaces them (XTest's
    // delays).
    void tapOption(int taps)
    {
        typist = std::thread([display = server->display(), keycode = user->keycode(XK_Alt_L), taps] {
            Display* connection = XOpenDisplay(display.c_str());
            if (!connection)
                return;
            for (int tap = 0; tap < taps; ++tap) {
                XTestFakeKeyEvent(connection, keycode, True, tap == 0 ? 400 : 120);
                XTestFakeKeyEvent(connection, keycode, False, 50);
            }
            XSync(connection, False);
            XCloseDisplay(connection);
        });
    }

    // Runs the main loop until `condition` holds; the typist is done by then or soon after.
    bool runUntil(const std::function<bool()>& condition)
    {
        bool held = orvek::testing::runMainLoopUntil(condition, 20s);
        if (typist.joinable())
            typist.join();
        return held;
    }

    std::unique_ptr<orvek::testing::XvfbServer> server;
    std::unique_ptr<orvek::testing::X11InputDriver> user;
    std::shared_ptr<platform::EventTapHubX11> hub;
    platform::EventTapPort busyTap;
    BusyLoop busyLoop;
    std::shared_ptr<platform::AccessibilityTrustModel> trust = std::make_shared<platform::AccessibilityTrustModel>();
    platform::NotificationCenter notifications;
    std::shared_ptr<ShortcutController> controller;
    std::vector<std::string> triggers;
    std::vector<std::string> drawPhases;
    std::thread typist;
};

} // namespace

TEST_F(ShortcutGesturesX11Test, DoubleTapsCaptureAndSingleTapsDrawWhileTheMainLoopIsBusy)
{
    constexpr int doubleTaps = 5;
    for (int round = 1; round <= doubleTaps; ++round) {
        SCOPED_TRACE(round);
        tapOption(2);
        ASSERT_TRUE(runUntil([&] { return int(triggers.size()) == round; }))
            << "the double tap stored no capture; draw phases: " << ::testing::PrintToString(drawPhases);
        EXPECT_EQ(triggers, std::vector<std::string>(std::size_t(round), "capture"));
        EXPECT_TRUE(drawPhases.empty()) << "a double tap was read as single taps";
    }

    busyLoop.releasesPerGesture = 1;
    tapOption(1);
    ASSERT_TRUE(runUntil([&] { return !drawPhases.empty(); }));
    EXPECT_EQ(drawPhases, std::vector<std::string> { "tap" });
    EXPECT_EQ(int(triggers.size()), doubleTaps);
}
