// The microphone recovery surfaces: host events in Electron mode, the floating panel with its keys
// and clicks in the window application, the device list kept current while the chooser shows (in
// request order, stale lists dropped), and device changes with their analytics and failures.

#include "RecordingTestSupport.h"

#include "OrvekNative/Screen/FloatingPanel.h"
#include "OrvekNative/Shell/MicrophoneRecoveryController.h"
#include "OrvekNative/Shell/ThemePreferences.h"

#include <cmath>
#include <limits>
#include <thread>
#include <tuple>

namespace orvek {
namespace {

using platform::ApplicationEvent;
using platform::ApplicationEventType;
using platform::Json;
using platform::ScreenRect;
using Controller = MicrophoneRecoveryController;

// Drives the controller through the fixture's fakes for devices, windows, event monitors and
// transport. Calls on the controller only queue the device work, so a test must run the scheduler
// before it can see what the facade was asked or what a change led to.
class MicrophoneRecoveryControllerTest : public testing::RecordingFixture {
protected:
    // Looks the controller up through the model on each call, so a test that replaces `model`
    // reaches the new controller. A reference kept across such a replacement would point into the
    // old model.
    Controller& recovery() { return *model->microphoneRecovery; }

    // Reports a device list through the last monitoring start's callback from another thread, as
    // the facade does, and runs the main loop.
    void report(const Json& list, std::size_t start = 0)
    {
        // `start` counts monitoring starts from 1, and 0 means the latest one: after two starts,
        // `report(list, 1)` uses the first callback and `report(list)` the second. The assertion
        // leaves only this helper, so the calling test goes on after a failure here.
        const auto& emits = devices.state->emits;
        ASSERT_FALSE(emits.empty());
        auto emit = start == 0 ? emits.back() : emits.at(start - 1);
        // The join makes sure the callback has returned before the main loop runs, so whatever it
        // queued there is handled by this one run.
        std::thread([emit, list] { emit(list); }).join();
        scheduler.runUntilIdle();
    }

    std::vector<std::string> uids() const
    {
        std::vector<std::string> found;
        for (const auto& device : model->audioDevices.get()) {
            // An entry without a uid becomes an empty string instead of being skipped, so the
            // result has as many entries as the published list.
            found.push_back(device.value("uid", ""));
        }
        return found;
    }

    // Opens the chooser with the scripted list published.
    void openChooser()
    {
        // The scheduler has to run between showing and reporting: the monitoring start is queued,
        // and until it has run there is no callback for this showing to report through.
        recovery().show(*model, true, false);
        scheduler.runUntilIdle();
        report(devices.state->devices);
    }

    ApplicationEvent key(std::uint16_t code) const
    {
        ApplicationEvent event;
        event.type = ApplicationEventType::keyDown;
        event.keyCode = code;
        return event;
    }
    ApplicationEvent click(std::uint32_t window, ApplicationEventType type = ApplicationEventType::leftMouseDown) const
    {
        // The window number decides whether the controller sees the click as inside its panel.
        // Clicks meant for another application are built with window 0.
        ApplicationEvent event;
        event.type = type;
        event.windowNumber = window;
        return event;
    }

    int settingChanges() const
    {
        int found = 0;
        // Counts and checks in one pass: each microphone change must carry exactly these three
        // parameters. The new value is the word "selected" whatever device was chosen, so choosing
        // "usb" must not put its uid into the analytics.
        for (const auto& payload : transport->payloads) {
            if (payload.event == ProductEvent::settingChanged && payload.parameters.at("setting_name") == "microphone") {
                EXPECT_EQ(payload.parameters,
                    (AnalyticsPayload::Parameters { { "setting_name", "microphone" },
                        { "previous_value", "system_default" }, { "new_value", "selected" } }));
                ++found;
            }
        }
        return found;
    }
};

TEST_F(MicrophoneRecoveryControllerTest, ElectronModeOnlyRaisesHostEventsAndStillPublishesTheDevices)
{
    model = buildModel({ "/opt/Orvek/OrvekNative", AppModel::electronHelperArgument });
    // Both counts are taken after the model is rebuilt, so the later comparisons measure only what
    // showing a surface adds.
    const auto panels = windows->windows().size();
    const auto monitorCount = monitors->monitorCount();

    // Nothing was announced: a dismissal says nothing.
    recovery().dismiss();
    EXPECT_TRUE(hostEvents.empty());

    // A notice is put up first and its events cleared, so that the next showing has something to
    // replace. The replacement must announce the dismissal of the old surface before it announces
    // the new one.
    recovery().show(*model, false, true);
    hostEvents.clear();
    recovery().show(*model, true, false);
    const std::vector<std::pair<std::string, Json>> announced {
        { "dismissMicrophoneRecovery", Json::object() },
        { "microphoneRecovery", Json { { "surface", "audioDeviceSelect" } } },
    };
    EXPECT_EQ(hostEvents, announced);
    // Showing the chooser sets the loading flag at once, but the list comes only through the
    // monitoring callback, which cannot have run before the scheduler does.
    EXPECT_TRUE(model->audioDevices.get().empty());
    EXPECT_TRUE(model->audioDevicesLoading);
    EXPECT_EQ(windows->windows().size(), panels) << "no panel";
    EXPECT_EQ(monitors->monitorCount(), monitorCount) << "no event monitors";

    scheduler.runUntilIdle();
    report(devices.state->devices);
    EXPECT_EQ(uids(), (std::vector<std::string> { "built-in", "usb", "headset" }));
    EXPECT_FALSE(model->audioDevicesLoading);
    // A later list replaces it.
    report(Json::array({ devices.state->devices[0] }));
    EXPECT_EQ(uids(), (std::vector<std::string> { "built-in" }));

    hostEvents.clear();
    // The second dismissal finds nothing shown, so two calls give one host event and one
    // monitoring stop.
    recovery().dismiss();
    recovery().dismiss();
    scheduler.runUntilIdle();
    EXPECT_EQ(hostEvents, (std::vector<std::pair<std::string, Json>> { { "dismissMicrophoneRecovery", Json::object() } }));
    EXPECT_EQ(devices.state->calls, (std::vector<std::string> { "start", "stop" }));
    EXPECT_FALSE(recovery().shown());
}

TEST_F(MicrophoneRecoveryControllerTest, MonitoringStartsAndStopsInRequestOrderAndStaleListsAreDropped)
{
    // A notice over the chooser whose monitoring start is still running: its stop waits for that
    // start, and the next chooser's start waits for the stop.
    devices.state->holdStart = true;
    // The first start is now held inside the facade. The two showings below queue a stop and a
    // second start behind it, which is why the recorded calls stay at a single "start" until the
    // release.
    recovery().show(*model, true, false);
    scheduler.runUntilIdle();
    recovery().show(*model, false, false);
    recovery().show(*model, true, false);
    scheduler.runUntilIdle();
    EXPECT_EQ(devices.state->calls, (std::vector<std::string> { "start" }));
    devices.release();
    scheduler.runUntilIdle();
    EXPECT_EQ(devices.state->calls, (std::vector<std::string> { "start", "stop", "start" }));
    // The first release let the stop through and brought the second start to the same hold, so
    // that one needs a release of its own.
    devices.release();
    scheduler.runUntilIdle();

    // The first showing's callback is stale; the current one's is published.
    report(devices.state->devices, 1);
    // The loading flag must stay set as well: the current chooser has not had its own list yet,
    // and a stale one must not make it look ready.
    EXPECT_TRUE(model->audioDevices.get().empty());
    EXPECT_TRUE(model->audioDevicesLoading);
    report(devices.state->devices, 2);
    EXPECT_EQ(uids().size(), 3u);

    // After the chooser closed, its callback changes nothing.
    recovery().dismiss();
    // An empty list is reported because accepting it would show at once: the three published
    // devices would be gone. It also shows that closing the chooser leaves the last list
    // published.
    report(Json::array());
    EXPECT_EQ(uids().size(), 3u);

    // Monitoring that does not start: the list is read once instead.
    devices.state->holdStart = false;
    devices.state->monitoringStarts = false;
    // Cleared so that the comparison below holds only this showing's calls: the failed "start" and
    // the single "list" that takes its place.
    devices.state->calls.clear();
    recovery().show(*model, true, false);
    scheduler.runUntilIdle();
    EXPECT_EQ(devices.state->calls, (std::vector<std::string> { "start", "list" }));
    EXPECT_EQ(uids().size(), 3u);
    EXPECT_FALSE(model->audioDevicesLoading);
    recovery().dismiss();
    scheduler.runUntilIdle();
}

TEST_F(MicrophoneRecoveryControllerTest, ThePanelSitsAboveTheBottomOfThePointersScreenWithTheSurface)
{
    std::vector<std::tuple<bool, std::string, std::string>> made;
    // Windows, event monitors and devices stay the fixture's own fakes, so the test can still
    // observe them. Only the web surface factory is replaced, to record what it is asked for and
    // hand back an empty view.
    auto given = dependencies();
    given.windows = windows;
    given.eventMonitors = monitors;
    given.microphoneRecoveryFacade = devices.facade();
    given.makeWebSurface = [&made](AppModel&, const std::optional<Session>& session, const std::string& surface,
                               const std::string& appearance) -> std::shared_ptr<platform::View> {
        made.emplace_back(session.has_value(), surface, appearance);
        return std::make_shared<platform::View>(platform::GraphicsRect {});
    };
    model = makeModel(given);

    struct Row {
        bool selecting;
        bool startFailed;
        platform::ScreenPoint pointer;
        ScreenRect frame;
    };
    // The panel is centred across the screen with its bottom edge at 24. On the main screen the
    // centre is 960, so the 244 wide chooser starts at 838 and the 404 wide notice at 758. On the
    // second screen the centre is 1920 + 640 = 2560, so the notice starts at 2358.
    const Row rows[] = {
        { true, false, { 100, 100 }, { { 960 - 122, 24 }, { 244, 112 } } },
        { false, true, { 100, 100 }, { { 960 - 202, 24 }, { 404, 182 } } },
        { false, false, { 2000, 500 }, { { 1920 + 640 - 202, 24 }, { 404, 182 } } },
        // Outside every screen: the main screen.
        { true, false, { -500, -500 }, { { 960 - 122, 24 }, { 244, 112 } } },
    };
    // No dismissal between rows: each showing replaces the one before, and each must ask for a new
    // web surface. That gives four entries in `made` here and a fifth from the showing after the
    // loop.
    for (const auto& row : rows) {
        screen->setPointerLocation(row.pointer);
        recovery().show(*model, row.selecting, row.startFailed);
        const auto panel = recovery().panel();
        ASSERT_TRUE(panel);
        EXPECT_EQ(panel->frame(), row.frame);
        EXPECT_EQ(panel->level(), 3);
        EXPECT_TRUE(panel->isVisible());
        EXPECT_TRUE(panel->isKeyWindow());
        EXPECT_FALSE(panel->isOpaque());
        EXPECT_FALSE(panel->hidesOnDeactivate());
        EXPECT_EQ(panel->collectionBehavior(),
            platform::PanelCollectionBehavior::canJoinAllSpaces | platform::PanelCollectionBehavior::fullScreenAuxiliary);
        EXPECT_TRUE(panel->contentView());
    }
    // Saved after four dark showings. The fifth entry must be "light", which shows that the
    // appearance is read for each showing and not kept from when the model was made.
    EXPECT_TRUE(ThemePreferences(preferences).save("light", false));
    recovery().show(*model, false, true);
    // Holds the panel beyond the dismissal, since the controller gives up its own pointer and the
    // closed state could not be checked otherwise.
    const auto last = recovery().panel();
    recovery().dismiss();
    EXPECT_FALSE(recovery().panel());
    EXPECT_TRUE(last->isClosed());
    EXPECT_EQ(made,
        (std::vector<std::tuple<bool, std::string, std::string>> { { false, "audioDeviceSelect", "dark" },
            { false, "microphoneStartFail", "dark" }, { false, "dictationFail", "dark" },
            { false, "audioDeviceSelect", "dark" }, { false, "microphoneStartFail", "light" } }));
    EXPECT_TRUE(hostEvents.empty());
    scheduler.runUntilIdle();
}

TEST_F(MicrophoneRecoveryControllerTest, TheChooserFitsItsPageWithinItsLimits)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    recovery().show(*model, true, false);
    // Read once, before any fitting, so that each row also checks that the origin stays put: the
    // bottom edge keeps its place and only the height changes.
    const auto origin = recovery().panel()->frame().origin;
    // Each pair is the height the page reports and the panel height expected for it. 50 gives 54,
    // four more than reported; 10 is raised to the minimum of 28; 500 is cut to 112. NaN compares
    // false with everything, so it needs a defined result, here the full 112.
    const std::pair<double, double> rows[] = { { 50, 54 }, { 10, 28 }, { 500, 112 }, { nan, 112 } };
    for (const auto& [reported, height] : rows) {
        recovery().fitAudioDeviceSelect(reported);
        EXPECT_EQ(recovery().panel()->frame(), (ScreenRect { origin, { 244, height } })) << reported;
    }
    recovery().show(*model, false, true);
    recovery().fitAudioDeviceSelect(50);
    EXPECT_EQ(recovery().panel()->frame().size, (platform::ScreenSize { 404, 182 })) << "a notice is not fitted";
    recovery().dismiss();
    scheduler.runUntilIdle();
}

TEST_F(MicrophoneRecoveryControllerTest, KeysAndClicksEndOrTurnTheSurface)
{
    // The model may hold monitors of its own, so a closed surface is checked against this count
    // and not against zero.
    const auto idle = monitors->monitorCount();
    // A second window of the same application, so that a click can arrive through the
    // application's own monitors and still be outside the panel.
    auto other = std::make_shared<DrawingPanel>(windows, ScreenRect { { 0, 0 }, { 10, 10 } });
    enum class Surface { notice, chooser };
    enum class Outcome { kept, dismissed, chooser };
    struct Row {
        const char* name;
        Surface surface;
        std::function<std::optional<ApplicationEvent>(std::uint32_t panel)> act;
        // Whether the event comes back from the monitors. The two rows for another application
        // return an empty optional themselves, so `false` there says nothing about an event being
        // consumed.
        bool passes;
        Outcome outcome;
    };
    // Wraps an event that does not depend on the panel. Clicks inside the panel are built in their
    // own lambdas, because the window number is known only once the panel is shown.
    auto local = [this](ApplicationEvent event) {
        return [monitors = monitors, event](std::uint32_t) { return monitors->deliverToApplication(event); };
    };
    // Keys the surface handles are swallowed, while clicks pass even when they dismiss it, so a
    // click in another window still reaches that window. Return depends on the surface: it turns a
    // notice into the chooser, but closes the chooser.
    const Row rows[] = {
        { "Escape on a notice", Surface::notice, local(key(53)), false, Outcome::dismissed },
        { "Escape on the chooser", Surface::chooser, local(key(53)), false, Outcome::dismissed },
        { "Return on a notice", Surface::notice, local(key(36)), false, Outcome::chooser },
        { "Return on the chooser", Surface::chooser, local(key(36)), false, Outcome::dismissed },
        { "another key", Surface::notice, local(key(0)), true, Outcome::kept },
        { "click in the panel", Surface::chooser,
            [this](std::uint32_t panel) {
                return monitors->deliverToApplication(click(panel));
            },
            true, Outcome::kept },
        { "right click in the panel", Surface::notice,
            [this](std::uint32_t panel) {
                return monitors->deliverToApplication(click(panel, ApplicationEventType::rightMouseDown));
            },
            true, Outcome::kept },
        { "click in another window", Surface::chooser, local(click(other->windowNumber())), true, Outcome::dismissed },
        { "click in another application", Surface::notice,
            [this](std::uint32_t) {
                monitors->deliverToOtherApplication(click(0));
                return std::optional<ApplicationEvent>();
            },
            false, Outcome::dismissed },
        { "right click in another application", Surface::chooser,
            [this](std::uint32_t) {
                monitors->deliverToOtherApplication(click(0, ApplicationEventType::rightMouseDown));
                return std::optional<ApplicationEvent>();
            },
            false, Outcome::dismissed },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        recovery().show(*model, row.surface == Surface::chooser, true);
        const auto panel = recovery().panel();
        ASSERT_TRUE(panel);
        const auto passed = row.act(panel->windowNumber());
        EXPECT_EQ(passed.has_value(), row.passes);
        switch (row.outcome) {
        case Outcome::kept:
            // The same pointer is expected, so a panel that was closed and built again would fail
            // here.
            EXPECT_EQ(recovery().panel(), panel);
            break;
        case Outcome::dismissed:
            EXPECT_FALSE(recovery().shown());
            EXPECT_FALSE(recovery().panel());
            EXPECT_TRUE(panel->isClosed());
            EXPECT_EQ(monitors->monitorCount(), idle) << "its monitors are gone";
            break;
        case Outcome::chooser:
            // The notice's panel is not resized: it is closed, and a new panel of the chooser's
            // size takes its place.
            EXPECT_TRUE(recovery().selecting());
            ASSERT_TRUE(recovery().panel());
            EXPECT_EQ(recovery().panel()->frame().size, (platform::ScreenSize { 244, 112 }));
            EXPECT_TRUE(panel->isClosed());
            break;
        }
        // Ends the surfaces that the kept and chooser rows leave open, and lets the queued
        // monitoring work finish, so the next row starts with nothing shown.
        recovery().dismiss();
        scheduler.runUntilIdle();
    }
    EXPECT_EQ(monitors->monitorCount(), idle);
    // A monitor of a closed showing lets events pass: nothing is left to see them.
    EXPECT_TRUE(monitors->deliverToApplication(key(53)).has_value());
    other->close();
}

TEST_F(MicrophoneRecoveryControllerTest, ChoosingADeviceChangesItOnceReportsItAndCloses)
{
    // The device already in use: closed without a change or an event.
    openChooser();
    recovery().select("built-in", *model);
    EXPECT_FALSE(recovery().shown());
    // Unknown devices and choices while nothing is chosen are ignored.
    recovery().select("usb", *model);
    openChooser();
    recovery().select("missing", *model);
    EXPECT_TRUE(recovery().selecting());
    scheduler.runUntilIdle();
    // The facade records a change as "set" and the uid, so none of the three choices so far may
    // have reached it. The scheduler ran first, so a change still waiting in the queue would have
    // been counted.
    EXPECT_EQ(std::ranges::count_if(devices.state->calls, [](const auto& call) { return call.starts_with("set"); }), 0);
    EXPECT_EQ(settingChanges(), 0);

    // A second choice while the first is changing is ignored.
    devices.state->holdSet = true;
    // The change is held in the facade, which keeps the controller in its changing state while
    // "headset" is chosen. That choice must not be remembered for later either: no "set headset"
    // follows the release.
    recovery().select("usb", *model);
    recovery().select("headset", *model);
    scheduler.runUntilIdle();
    EXPECT_TRUE(recovery().changingDevice());
    devices.release();
    scheduler.runUntilIdle();
    EXPECT_FALSE(recovery().shown());
    EXPECT_EQ(settingChanges(), 1);
    // The first "start" and "stop" belong to the chooser closed by choosing "built-in". The second
    // chooser gives the other "start", the one change, and the "stop" from closing after it
    // succeeded.
    EXPECT_EQ(devices.state->calls,
        (std::vector<std::string> { "start", "stop", "start", "set usb", "stop" }));
}

TEST_F(MicrophoneRecoveryControllerTest, AFailedChangeKeepsTheChooserWithItsMessage)
{
    devices.state->setAnswer = false;
    openChooser();
    recovery().select("usb", *model);
    scheduler.runUntilIdle();
    EXPECT_EQ(model->message(), Controller::selectFailedMessage);
    EXPECT_EQ(model->noticeMessage.get(), Controller::selectFailedMessage) << "the message observer ran";
    EXPECT_TRUE(recovery().selecting());
    EXPECT_FALSE(recovery().changingDevice());
    EXPECT_EQ(settingChanges(), 0);

    // While recording, the recording switches its input; the facade is not asked.
    recovery().dismiss();
    // The switch path needs a running recording, and the assertion below stops the test if there
    // is none, since the choice would then go to the facade instead.
    toggle();
    ASSERT_TRUE(model->recording);
    recorder.state->switchAnswer = false;
    openChooser();
    // Cleared after opening, because the chooser's own monitoring start is recorded there too.
    // What remains empty afterwards shows that no "set" was made.
    devices.state->calls.clear();
    recovery().select("headset", *model);
    scheduler.runUntilIdle();
    EXPECT_EQ(recorder.state->switches, (std::vector<std::string> { "headset" }));
    EXPECT_TRUE(devices.state->calls.empty());
    EXPECT_EQ(model->message(), Controller::switchFailedMessage);
    EXPECT_TRUE(recovery().selecting());

    // Another try that works closes it.
    recorder.state->switchAnswer = true;
    recovery().select("usb", *model);
    scheduler.runUntilIdle();
    EXPECT_FALSE(recovery().shown());
    // Three choices were made in this test, and only the last one succeeded, so exactly one change
    // is reported.
    EXPECT_EQ(settingChanges(), 1);
    model->pointerTimer.cancel();
}

TEST_F(MicrophoneRecoveryControllerTest, TheAnswerOfAClosedShowingIsDropped)
{
    // Each change now waits for a release, which gives the test time to close the showing that
    // asked for it before the answer arrives.
    devices.state->holdSet = true;
    openChooser();
    recovery().select("usb", *model);
    scheduler.runUntilIdle();
    // Closed and opened again while the change runs: its success neither reports nor closes.
    recovery().dismiss();
    openChooser();
    devices.release();
    scheduler.runUntilIdle();
    EXPECT_TRUE(recovery().selecting());
    EXPECT_EQ(settingChanges(), 0);
    // The same for a failure: no message.
    devices.state->setAnswer = false;
    // `holdSet` is still on, so this change waits as well, and the dismissal below comes before
    // its failure is delivered.
    recovery().select("headset", *model);
    scheduler.runUntilIdle();
    recovery().dismiss();
    devices.release();
    scheduler.runUntilIdle();
    EXPECT_TRUE(model->message().empty());
    // Dropping the answer must still end the changing state, or it would outlast the showing it
    // belonged to.
    EXPECT_FALSE(recovery().changingDevice());
}

} // namespace
} // namespace orvek
