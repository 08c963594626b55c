/*
 * Sends synthetic mouse, key and window events to panels and checks which view, button, monitor or
 * menu answers. Where a ViewHost is used, a closure describes its elements, the fixture wraps the
 * host in a panel, and the callbacks fill logs that the test compares. Hover, press and focus are
 * read from the configurations a RecordedButton collects, after a layout pass that lets the label
 * be made again. The callbacks refer to locals of the test, so those are declared before the host
 * and outlive it.
 */
#include "Platform/Async/Executors.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TestScheduler.h"
#include "Platform/Events/EventMonitorsModel.h"
#include "Platform/Notifications/NotificationCenter.h"
#include "Platform/UI/KeyShortcut.h"
#include "Platform/UI/MenuPanel.h"
#include "ViewTestSupport.h"

#include <string>
#include <vector>

using namespace orvek::platform;
using namespace orvek::platform::ui;
using orvek::testing::ViewTestSupport;

namespace {

// A 100-point square button whose label records the configurations it was made with.
struct RecordedButton {
    // Grows each time the label is made; the last entry is the latest state, the earlier ones are
    // the history.
    std::vector<ButtonConfiguration> configurations;
    int performed = 0;

    // Both closures keep a pointer to this object, so it must stay in place for as long as the
    // element's host can call them.
    Element element(std::string id)
    {
        return button(
            [this](const ButtonConfiguration& configuration) {
                configurations.push_back(configuration);
                return color({ 0, 0, 1, 1 }).frame(100, 100);
            },
            [this] { ++performed; })
            .id(std::move(id));
    }

    // Searches the whole history, so a press that was shown briefly and then released still
    // counts.
    bool wasPressed() const
    {
        for (const auto& configuration : configurations) {
            if (configuration.pressed)
                return true;
        }
        return false;
    }
};

constexpr std::uint16_t eventsZKeyCode = 6;

// A view that records the right and other buttons it gets.
class ButtonRecordingView : public View {
public:
    ButtonRecordingView()
        : View({ 0, 0, 200, 100 })
    {
    }
    // The button number goes into the log to show that it survives the way from the panel to the
    // view.
    void rightMouseDown(const MouseEvent& event) override { log.push_back("right down " + std::to_string(event.buttonNumber)); }
    void rightMouseUp(const MouseEvent&) override { log.push_back("right up"); }
    void otherMouseDown(const MouseEvent& event) override { log.push_back("other down " + std::to_string(event.buttonNumber)); }
    void otherMouseUp(const MouseEvent&) override { log.push_back("other up"); }
    // Key and flag events go to the first responder, so the view has to accept that role to record
    // them.
    bool acceptsFirstResponder() const override { return true; }
    void keyUp(const KeyEvent& event) override { log.push_back("key up " + std::to_string(event.keyCode)); }
    void flagsChanged(const KeyEvent& event) override { log.push_back("flags " + std::to_string(event.modifierFlags)); }

    std::vector<std::string> log;
};

} // namespace

class ViewEventsTest : public ViewTestSupport {
protected:
    // A move to (x, y from the top) of a 100-point-high panel.
    static MouseEvent at(double x, double yFromTop) { return clickAt(x, yFromTop, 100); }
};

TEST_F(ViewEventsTest, HoverMovesFromViewToViewWithOneExitAndOneEnter)
{
    std::vector<std::string> log;
    auto host = ViewHost::create({ 0, 0, 200, 100 }, [&] {
        // With no spacing, A covers x from 0 to 100 and B from 100 to 200, so the pointer crosses
        // straight from one to the other.
        return hstack({ color({ 1, 0, 0, 1 }).frame(100, 100).onHover([&](bool in) { log.push_back(in ? "enter A" : "exit A"); }),
                          color({ 0, 1, 0, 1 }).frame(100, 100).onHover([&](bool in) { log.push_back(in ? "enter B" : "exit B"); }) },
            VerticalAlignment::center, 0);
    });
    auto panel = panelWith(host);
    panel->sendMouseMoved(at(20, 50));
    panel->sendMouseMoved(at(60, 50));
    panel->sendMouseMoved(at(150, 50));
    panel->sendMouseMoved(at(160, 40));
    // Four moves give three entries: 20 to 60 stays inside A and 150 to 160 inside B, so neither
    // repeats its enter. The exit comes before the next enter.
    EXPECT_EQ(log, (std::vector<std::string> { "enter A", "exit A", "enter B" }));
}

TEST_F(ViewEventsTest, AButtonIsPressedWhileThePointerIsDownOverItAndActsOnAReleaseInside)
{
    RecordedButton recorded;
    // The button takes the left 100 points of a 200-point host, which leaves x = 150 as a place in
    // the same panel but outside the button.
    auto host = ViewHost::create({ 0, 0, 200, 100 }, [&] { return recorded.element("button").frame(200, 100, alignment::leading); });
    auto panel = panelWith(host);
    host->layoutSubtreeIfNeeded();

    panel->sendMouseMoved(at(50, 50));
    // The label is made during layout, so the new hover state can be read only after this pass.
    host->layoutSubtreeIfNeeded();
    ASSERT_FALSE(recorded.configurations.empty());
    EXPECT_TRUE(recorded.configurations.back().hovered);

    panel->sendMouseDown(at(50, 50));
    host->layoutSubtreeIfNeeded();
    EXPECT_TRUE(recorded.configurations.back().pressed);
    panel->sendMouseDragged(at(150, 50)); // out: no longer pressed
    host->layoutSubtreeIfNeeded();
    EXPECT_FALSE(recorded.configurations.back().pressed);
    panel->sendMouseUp(at(150, 50));
    EXPECT_EQ(recorded.performed, 0) << "released outside";

    // Leaving the button does not end the press: the pointer goes out and comes back before the
    // release, and the action still runs, once.
    panel->sendMouseDown(at(50, 50));
    panel->sendMouseDragged(at(150, 50));
    panel->sendMouseDragged(at(60, 60)); // back in
    panel->sendMouseUp(at(60, 60));
    EXPECT_EQ(recorded.performed, 1);
    host->layoutSubtreeIfNeeded();
    EXPECT_FALSE(recorded.configurations.back().pressed);
}

TEST_F(ViewEventsTest, ADisabledButtonDoesNothingAndKeepsItsClick)
{
    RecordedButton recorded;
    int beneath = 0;
    auto host = ViewHost::create({ 0, 0, 200, 100 }, [&] {
        // Later children of the stack lie on top, so the disabled button covers the tap area and
        // would have to let the click through for beneath to change.
        return zstack({ color({ 1, 1, 1, 1 }).onTapGesture([&] { ++beneath; }),
            recorded.element("button").disabled(true).keyboardShortcut(KeyShortcut::defaultAction()) });
    });
    auto panel = panelWith(host);
    panel->sendMouseDown(at(100, 50));
    panel->sendMouseUp(at(100, 50));
    // Return would trigger the default action. As the button is disabled, the key finds no taker
    // and is counted as unhandled below.
    panel->sendKeyDown({ KeyShortcut::returnKeyCode, "\r", 0 });
    host->layoutSubtreeIfNeeded();
    EXPECT_EQ(recorded.performed, 0);
    EXPECT_FALSE(recorded.wasPressed());
    ASSERT_FALSE(recorded.configurations.empty());
    EXPECT_FALSE(recorded.configurations.back().enabled);
    EXPECT_EQ(beneath, 0) << "the click does not fall through";
    EXPECT_EQ(panel->unhandledKeys().size(), 1u);
}

TEST_F(ViewEventsTest, ADragReportsPositionsPastTheViewsEdges)
{
    std::vector<DragValue> changes;
    std::vector<DragValue> ends;
    auto host = ViewHost::create({ 0, 0, 200, 100 }, [&] {
        // The 100-point square sits at the trailing edge of 200 points, so its left edge is at x =
        // 100 and local x is panel x less 100.
        return color({ 1, 0, 0, 1 })
            .frame(100, 100)
            .onDrag([&](const DragValue& value) { changes.push_back(value); },
                [&](const DragValue& value) { ends.push_back(value); })
            .frame(200, 100, alignment::trailing);
    });
    auto panel = panelWith(host);
    panel->sendMouseDown(at(150, 20));
    panel->sendMouseDragged(at(40, 130));
    panel->sendMouseUp(at(250, -10));
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0], (DragValue { { 50, 20 }, { 50, 20 }, { 0, 0 } })) << "the press is the first change";
    // Panel point (40, 130) is local (-60, 130); less the start (50, 20) that is a translation of
    // (-110, 110). Nothing is clamped to the view's bounds.
    EXPECT_EQ(changes[1], (DragValue { { 50, 20 }, { -60, 130 }, { -110, 110 } }));
    ASSERT_EQ(ends.size(), 1u);
    // The release at panel (250, -10) becomes local (150, -10), so the end position may lie
    // outside on both axes.
    EXPECT_EQ(ends[0].location, (GraphicsPoint { 150, -10 }));
}

TEST_F(ViewEventsTest, ShortcutsMatchWithControlStandingForCommand)
{
    const KeyShortcut undo { eventsZKeyCode, ModifierFlags::command };
    struct Case {
        std::uint32_t flags;
        bool matches;
    };
    // Either Command or Control satisfies the shortcut, but not both together. Caps Lock is
    // ignored, while an extra Shift makes it a different shortcut.
    const std::vector<Case> cases {
        { ModifierFlags::command, true },
        { ModifierFlags::control, true },
        { ModifierFlags::control | ModifierFlags::capsLock, true },
        { ModifierFlags::control | ModifierFlags::shift, false },
        { ModifierFlags::command | ModifierFlags::control, false },
        { 0, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(undo.matches({ eventsZKeyCode, "z", c.flags }), c.matches) << c.flags;
    EXPECT_FALSE((KeyShortcut { eventsZKeyCode, ModifierFlags::control }).matches({ eventsZKeyCode, "z", ModifierFlags::command }))
        << "Command does not stand for Control";
    EXPECT_TRUE(KeyShortcut::cancelAction().matches({ KeyShortcut::escapeKeyCode, "\x1b", 0 }));

    RecordedButton recorded;
    auto host = ViewHost::create({ 0, 0, 200, 100 }, [&] { return recorded.element("undo").keyboardShortcut(undo); });
    auto panel = panelWith(host);
    panel->sendKeyDown({ eventsZKeyCode, "z", ModifierFlags::control });
    EXPECT_EQ(recorded.performed, 1) << "Control+Z answers a ⌘Z button";
    panel->sendKeyDown({ eventsZKeyCode, "z", 0 });
    EXPECT_EQ(recorded.performed, 1);
    // The plain z matched nothing and is the one unhandled key; the Control+Z before it was taken
    // by the button and left no entry.
    EXPECT_EQ(panel->unhandledKeys().size(), 1u);
}

TEST_F(ViewEventsTest, LocalMonitorsSeeEventsFirstAndASwallowedOneNeverReachesTheWindow)
{
    auto monitors = std::make_shared<EventMonitorsModel>();
    windows->setEventMonitors(monitors);
    std::vector<ApplicationEvent> seen;
    bool swallow = true;
    // The mask takes keys and mouse presses but no releases, which decides how many events are
    // counted below.
    auto token = monitors->addLocalMonitor(EventMonitorMask::keys | EventMonitorMask::anyMouseDown,
        [&](const ApplicationEvent& event) -> std::optional<ApplicationEvent> {
            // Recorded before the decision to swallow, so the list holds the swallowed events too.
            // Returning nullopt stops an event; returning it passes it on.
            seen.push_back(event);
            if (swallow)
                return std::nullopt;
            return event;
        });

    RecordedButton recorded;
    auto host = ViewHost::create({ 0, 0, 200, 100 },
        [&] { return recorded.element("undo").keyboardShortcut({ eventsZKeyCode, ModifierFlags::command }); });
    auto panel = panelWith(host);
    panel->sendMouseDown(at(50, 50));
    panel->sendMouseUp(at(50, 50));
    panel->sendKeyDown({ eventsZKeyCode, "z", ModifierFlags::control });
    EXPECT_EQ(recorded.performed, 0);
    // A swallowed key is not an unhandled one: it never gets as far as the panel's search for a
    // taker.
    EXPECT_TRUE(panel->unhandledKeys().empty());
    // Three events were sent, but the mouse release is outside the mask.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].type, ApplicationEventType::leftMouseDown);
    // The panel's origin is (100, 100). A click 50 from the top of its 100-point height is at
    // window y 50, which gives global (150, 150).
    EXPECT_EQ(seen[0].location, (ScreenPoint { 150, 150 })) << "global points";
    EXPECT_EQ(seen[1].type, ApplicationEventType::keyDown);
    EXPECT_EQ(seen[1].flags, ModifierFlags::control) << "a monitor sees the real flags";
    for (const auto& event : seen) {
        EXPECT_EQ(event.windowNumber, panel->windowNumber()) << "the panel the event is aimed at";
    }

    // The monitor reads this flag by reference, so the change applies to the next event without
    // registering again.
    swallow = false;
    panel->sendKeyDown({ eventsZKeyCode, "z", ModifierFlags::control });
    EXPECT_EQ(recorded.performed, 1);
    // The monitor's closure refers to locals of this test, so it is taken out before they go.
    monitors->removeMonitor(token);
}

TEST_F(ViewEventsTest, RightAndOtherButtonsKeyUpAndFlagsReachTheirViews)
{
    auto view = std::make_shared<ButtonRecordingView>();
    auto panel = panelWith(view);
    // Without a first responder the key and flag events below would not reach the view.
    ASSERT_TRUE(panel->makeFirstResponder(view.get()));
    panel->sendRightMouseDown({ { 10, 10 }, 0, 0, 1 });
    // x = 300 is outside the 200-point view, yet the release is logged: it goes to the view that
    // took the press.
    panel->sendRightMouseUp({ { 300, 10 }, 0, 0, 1 });
    panel->sendOtherMouseDown({ { 10, 10 }, 0, 0, 2 });
    panel->sendOtherMouseUp({ { 10, 10 }, 0, 0, 2 });
    panel->sendKeyUp({ eventsZKeyCode, "z", 0 });
    panel->sendFlagsChanged({ 59, "", ModifierFlags::control });
    EXPECT_EQ(view->log, (std::vector<std::string> { "right down 1", "right up", "other down 2", "other up",
                              "key up 6", "flags " + std::to_string(ModifierFlags::control) }));
}

TEST_F(ViewEventsTest, OtherButtonReleasesPassTheMonitorsWithTheirButtonAndPanel)
{
    auto monitors = std::make_shared<EventMonitorsModel>();
    windows->setEventMonitors(monitors);
    std::vector<ApplicationEvent> seen;
    bool swallow = false;
    auto token = monitors->addLocalMonitor(eventMaskBit(ApplicationEventType::otherMouseUp)
            | eventMaskBit(ApplicationEventType::otherMouseDown) | eventMaskBit(ApplicationEventType::keyDown),
        [&](const ApplicationEvent& event) -> std::optional<ApplicationEvent> {
            seen.push_back(event);
            // Only the release is held back, so presses and keys still pass while swallow is on.
            if (swallow && event.type == ApplicationEventType::otherMouseUp)
                return std::nullopt;
            return event;
        });
    auto view = std::make_shared<ButtonRecordingView>();
    auto panel = panelWith(view);
    panel->sendOtherMouseDown({ { 10, 10 }, 0, 0, 3 });
    panel->sendOtherMouseUp({ { 10, 10 }, 0, 0, 3 });
    panel->sendKeyDown({ eventsZKeyCode, "z", 0 });
    // The order is press, release, key, which the indexes below rely on.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1].type, ApplicationEventType::otherMouseUp);
    EXPECT_EQ(seen[1].buttonNumber, 3);
    EXPECT_EQ(seen[1].windowNumber, panel->windowNumber());
    EXPECT_EQ(seen[2].windowNumber, panel->windowNumber()) << "keys name their panel too";
    swallow = true;
    panel->sendOtherMouseDown({ { 10, 10 }, 0, 0, 3 });
    panel->sendOtherMouseUp({ { 10, 10 }, 0, 0, 3 });
    // Both presses arrive but just the first release does, so the log ends on a press with no
    // matching release.
    EXPECT_EQ(view->log, (std::vector<std::string> { "other down 3", "other up", "other down 3" }))
        << "a swallowed release reaches no view";
    monitors->removeMonitor(token);
}

TEST_F(ViewEventsTest, ASheetStaysAttachedUntilEndedOrClosed)
{
    auto panel = panelWith(std::make_shared<View>(GraphicsRect { 0, 0, 200, 100 }));
    // The sheet is a panel of its own on the same windows object; it has no parent until
    // beginSheet links the two.
    auto sheet = std::make_shared<Panel>(windows, ScreenRect { { 120, 120 }, { 50, 50 } });
    EXPECT_EQ(panel->attachedSheet(), nullptr);
    panel->beginSheet(sheet);
    EXPECT_EQ(panel->attachedSheet(), sheet.get());
    EXPECT_EQ(sheet->parentPanel(), panel.get());
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(panel->isKeyWindow()) << "the caller decides the key panel";
    panel->endSheet(*sheet);
    EXPECT_EQ(panel->attachedSheet(), nullptr);
    EXPECT_FALSE(sheet->isVisible());
    // The same sheet can be attached again after endSheet. Closing it directly must also clear the
    // link, without a call to endSheet.
    panel->beginSheet(sheet);
    sheet->close();
    EXPECT_EQ(panel->attachedSheet(), nullptr);
}

TEST_F(ViewEventsTest, APanelPostsItsResizeEndOfLiveResizeAndFullScreenExit)
{
    TestScheduler scheduler;
    auto& center = NotificationCenter::defaultCenter();
    std::vector<std::string> names;
    // Starts one task per notification name. Each appends to the shared list, so the list shows
    // the order across all three streams.
    auto watch = [&](const char* name) {
        return Task<void>::spawn(mainExecutor(), [&, name]() -> Awaitable<void> {
            auto stream = center.notifications(name);
            // An empty result from next ends the loop and with it the task.
            while (auto note = co_await stream.next())
                names.push_back(note->name);
        });
    };
    auto resized = watch(Panel::didResizeNotification);
    auto liveEnded = watch(Panel::didEndLiveResizeNotification);
    auto fullScreen = watch(Panel::didExitFullScreenNotification);
    // Lets the three tasks run up to their first wait, so their streams exist before the panel
    // posts anything.
    scheduler.runUntilIdle();

    auto panel = panelWith(std::make_shared<View>(GraphicsRect { 0, 0, 200, 100 }));
    panel->setFrameOrigin({ 300, 300 }); // moved, same size: nothing
    scheduler.runUntilIdle();
    EXPECT_TRUE(names.empty());
    // The width goes from 200 to 400 at an unchanged origin, so this is purely a resize.
    panel->setFrame({ { 300, 300 }, { 400, 100 } });
    panel->liveResizeEnded();
    panel->fullScreenExited();
    scheduler.runUntilIdle();
    EXPECT_EQ(names, (std::vector<std::string> { Panel::didResizeNotification,
                         Panel::didEndLiveResizeNotification, Panel::didExitFullScreenNotification }));
    // The tasks refer to names, so they are cancelled and given one more run to finish while it is
    // still alive.
    resized.cancel();
    liveEnded.cancel();
    fullScreen.cancel();
    scheduler.runUntilIdle();
}

namespace {

// Returns the first menu panel in the list, or null if there is none, so it suits moments when at
// most one menu is open.
std::shared_ptr<MenuPanel> openMenuOf(ApplicationWindows& windows)
{
    for (const auto& panel : windows.windows()) {
        if (auto menu = std::dynamic_pointer_cast<MenuPanel>(panel))
            return menu;
    }
    return nullptr;
}

} // namespace

TEST_F(ViewEventsTest, MenusOpenInTheirOwnPanelAndPerformOnlyEnabledItems)
{
    std::vector<std::string> performed;
    // choose takes an index into this list, dividers included: 0 is Show in Finder, 1 the divider,
    // 2 the disabled Copy and 3 Delete session.
    const std::vector<MenuItem> items {
        { "Show in Finder", [&] { performed.push_back("show"); } },
        MenuItem::divider(),
        { "Copy", [&] { performed.push_back("copy"); }, false },
        { "Delete session", [&] { performed.push_back("delete"); }, true, MenuItem::Role::destructive },
    };
    auto host = ViewHost::create({ 0, 0, 200, 100 }, [&] {
        // The menu button covers x from 0 to 24 and the context menu area from 24 to 124, so the
        // right clicks at x = 100 land in the second.
        return hstack({ menu([](const ButtonConfiguration&) { return color({ 1, 0, 0, 1 }); }, items).frame(24, 24),
                          color({ 0, 1, 0, 1 }).frame(100, 100).contextMenu(items) },
            VerticalAlignment::top, 0)
            .frame(200, 100, alignment::topLeading);
    });
    auto panel = panelWith(host); // at (100, 100), 200 × 100
    panel->sendMouseDown(at(10, 10));
    panel->sendMouseUp(at(10, 10));
    auto opened = openMenuOf(*windows);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->isVisible());
    EXPECT_TRUE(opened->isKeyWindow());
    EXPECT_EQ(opened->level(), MenuPanel::menuLevel);
    EXPECT_EQ(opened->frame().origin.x, 100);
    // The panel's top edge is at global y 200 and the button is 24 high, so the menu's top edge
    // belongs at 176.
    EXPECT_EQ(opened->frame().origin.y + opened->frame().size.height, 100 + 100 - 24) << "below the button";
    EXPECT_EQ(opened->items().size(), 4u);
    EXPECT_FALSE(opened->choose(1)) << "a divider";
    EXPECT_FALSE(opened->choose(2)) << "a disabled item";
    // The refused choices neither ran an action nor closed the menu, which the next choice depends
    // on.
    EXPECT_TRUE(performed.empty());
    EXPECT_TRUE(opened->choose(3));
    EXPECT_EQ(performed, std::vector<std::string> { "delete" });
    EXPECT_TRUE(opened->isClosed());
    EXPECT_TRUE(panel->isKeyWindow()) << "the keys go back";

    // A right click opens the context menu at the pointer; Escape closes it without an action.
    panel->sendRightMouseDown({ { 100, 50 }, 0, 0, 1 });
    opened = openMenuOf(*windows);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->frame().origin.x, 200);
    // Window point (100, 50) plus the panel origin (100, 100) gives (200, 150), the menu's top
    // left corner.
    EXPECT_EQ(opened->frame().origin.y + opened->frame().size.height, 150);
    opened->sendKeyDown({ KeyShortcut::escapeKeyCode, "\x1b", 0 });
    EXPECT_TRUE(opened->isClosed());

    // A click on another panel closes an open menu; a click on a row performs it.
    panel->sendRightMouseDown({ { 100, 50 }, 0, 0, 1 });
    opened = openMenuOf(*windows);
    ASSERT_TRUE(opened);
    // x = 150 is beyond both the menu button and the context menu area, so this click does nothing
    // but dismiss the menu.
    panel->sendMouseDown(at(150, 80));
    EXPECT_TRUE(opened->isClosed());
    panel->sendRightMouseDown({ { 100, 50 }, 0, 0, 1 });
    opened = openMenuOf(*windows);
    ASSERT_TRUE(opened);
    const double height = opened->frame().size.height;
    // y is measured from the bottom, so the first row is found from the top edge: 4 points down to
    // the row, then half a row to its middle.
    const MouseEvent onFirstRow { { 20, height - 4 - MenuPanel::rowHeight / 2 }, 0, 0 };
    opened->sendMouseDown(onFirstRow);
    opened->sendMouseUp(onFirstRow);
    // Delete dates from the first menu; the click on the first row adds show, and the dismissed
    // menus in between added nothing.
    EXPECT_EQ(performed, (std::vector<std::string> { "delete", "show" }));
    EXPECT_TRUE(opened->isClosed());
}

TEST_F(ViewEventsTest, TabMovesKeyboardFocusThroughEnabledButtonsAndSpacePerformsTheFocusedOne)
{
    constexpr std::uint16_t tab = 48;
    RecordedButton first;
    RecordedButton disabled;
    RecordedButton last;
    auto host = ViewHost::create({ 0, 0, 300, 100 }, [&] {
        // The three 100-point buttons fill the 300-point host side by side, so x = 50 is inside
        // the first.
        return hstack({ first.element("first"), disabled.element("disabled").disabled(true), last.element("last") },
            VerticalAlignment::center, 0);
    });
    auto panel = panelWith(host);
    // Lays out before reading, so the last configuration reflects the focus after the latest key.
    // A button whose label was never made counts as unfocused.
    auto focusedNow = [&](RecordedButton& button) {
        host->layoutSubtreeIfNeeded();
        return !button.configurations.empty() && button.configurations.back().focused;
    };

    // This click also performs the first button, which accounts for its count of 1 further down.
    panel->sendMouseDown(at(50, 50));
    panel->sendMouseUp(at(50, 50));
    EXPECT_EQ(panel->firstResponder(), nullptr) << "a click gives no keyboard focus";

    panel->sendKeyDown({ tab, "\t", 0 });
    EXPECT_TRUE(focusedNow(first));
    panel->sendKeyDown({ tab, "\t", 0 });
    EXPECT_FALSE(focusedNow(first));
    EXPECT_FALSE(focusedNow(disabled)) << "a disabled button is skipped";
    EXPECT_TRUE(focusedNow(last));
    panel->sendKeyDown({ KeyShortcut::spaceKeyCode, " ", 0 });
    EXPECT_EQ(last.performed, 1);
    EXPECT_EQ(first.performed, 1) << "only the click";

    panel->sendKeyDown({ tab, "\t", 0 }); // wraps around
    EXPECT_TRUE(focusedNow(first));
    // Shift reverses the direction, and going back from the first button wraps round to the last.
    panel->sendKeyDown({ tab, "\t", ModifierFlags::shift });
    EXPECT_TRUE(focusedNow(last));
    panel->sendKeyDown({ KeyShortcut::spaceKeyCode, " ", ModifierFlags::control });
    EXPECT_EQ(last.performed, 1) << "Space with a modifier is no press";
    // Four Tabs and one plain Space were taken, so the Space with Control is the single entry
    // left.
    EXPECT_EQ(panel->unhandledKeys().size(), 1u) << "Tab moves focus; the unmatched Space goes unhandled";
}
