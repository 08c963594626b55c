// The System Settings guide of the permission controller: opening the pane, the two panels and
// where they go, showing only while System Settings is in front, waiting for its activation,
// drags, closing (window gone, grant, new guide, finished setup) and the guide's texts.

#include "PermissionControllerTestSupport.h"

#include "OrvekNative/Permissions/PermissionGuideText.h"

#include <gtest/gtest.h>

using namespace orvek;
using orvek::testing::PermissionControllerFixture;
using platform::DragOperation;
using platform::ScreenRect;
using Force = PermissionController::Force;
using WaitForSettings = PermissionController::WaitForSettings;

namespace {

constexpr auto guideMicrophone = PermissionKind::microphone;
constexpr auto guideScreen = PermissionKind::screenRecording;
constexpr auto guideAccessibility = PermissionKind::accessibility;

} // namespace

// Tests set the screen, store and script first, then make the controller, then call it through
// onMain(). After that, scheduler.runUntilIdle() delivers activation notices without moving the
// clock, while advance() lets the guide's ticks run.
class PermissionGuideTest : public PermissionControllerFixture {
protected:
    // Every kind missing, so no refresh closes a guide by itself.
    PermissionGuideTest()
    {
        // The script answers for screen recording and accessibility, while the microphone is
        // withdrawn in the store that the permission bridge reads. A test that needs a grant
        // overwrites the matching one.
        script.state->fresh[guideScreen] = PermissionState::denied;
        script.state->fresh[guideAccessibility] = PermissionState::denied;
        store->setGranted(platform::StoredPermission::microphone, false);
    }

    // A controller (setup completed unless said otherwise), System Settings in front with its
    // window at (100, 50), 1000 by 700 in window-list coordinates.
    void makeWithSettings(bool setupCompleted = true)
    {
        // Stored before make(), because the controller is handed these preferences when it is
        // created.
        if (setupCompleted)
            storeSetupComplete();
        showSettingsWindow(100, 50, 1000, 700);
        workspace->setFrontmost(settingsProcess);
        make();
    }

    // Returns the controller's own answer. Capturing `opened` by reference works because onMain()
    // runs the scheduler until idle before it returns, so the work has finished by then.
    bool open(PermissionKind kind)
    {
        bool opened = false;
        onMain([&] { opened = controller->openSettings(kind); });
        return opened;
    }

    // Starts a guide through beginGuide() instead of openSettings(), so the test chooses whether
    // it waits for an activation.
    void begin(PermissionKind kind, WaitForSettings wait)
    {
        onMain([&] { controller->beginGuide(kind, wait); });
    }

    // A panel that does not exist counts as not showing, so a false answer covers both a hidden
    // and a closed guide. Tests that must tell them apart check the pointer or guideKind().
    bool guideShows() const { return controller->guidePanel() && controller->guidePanel()->isVisible(); }
    bool demoShows() const { return controller->demoPanel() && controller->demoPanel()->isVisible(); }
};

TEST_F(PermissionGuideTest, OpeningThePanePlacesTheStripAndTheDemoInsideTheSettingsWindow)
{
    makeWithSettings();
    // Another application goes in front first, so the panels can show below only if opening the
    // pane also brings System Settings forward.
    workspace->setFrontmost(editorProcess);
    scheduler.runUntilIdle();
    ASSERT_TRUE(open(guideScreen));
    EXPECT_EQ(workspace->openedURLs(), std::vector<std::string> { settingsURL(guideScreen) });
    EXPECT_EQ(workspace->activationRequests().back(), settingsProcess);
    EXPECT_EQ(controller->guideKind(), guideScreen);
    EXPECT_FALSE(controller->dragged());

    const auto& guide = controller->guidePanel();
    const auto& demo = controller->demoPanel();
    ASSERT_TRUE(guide && demo);
    // Window-list (100, 50) under a top of 1080 is (100, 330) in panel coordinates.
    EXPECT_EQ(guide->frame(), (ScreenRect { { 421, 344 }, { 663, 132 } }));
    // The demo shares the strip's origin and width and reaches 220 higher. Both start 321 from the
    // window's left edge and 14 above its bottom, and end at 421 + 663 = 1084, 16 short of its
    // right edge at 1100.
    EXPECT_EQ(demo->frame(), (ScreenRect { { 421, 344 }, { 663, 352 } }));
    EXPECT_TRUE(guideShows());
    EXPECT_TRUE(demoShows());

    // The window moves: the next tick follows it.
    showSettingsWindow(200, 150, 1000, 700);
    advance(0.5);
    // The window's bottom is now 1080 - 150 - 700 = 230, so the same offsets give 200 + 321 = 521
    // and 230 + 14 = 244. The window kept its size, so the panels keep theirs.
    EXPECT_EQ(guide->frame(), (ScreenRect { { 521, 244 }, { 663, 132 } }));
    EXPECT_EQ(demo->frame(), (ScreenRect { { 521, 244 }, { 663, 352 } }));
}

TEST_F(PermissionGuideTest, PanelsAreMadeClearShadowlessOnEverySpaceAndTheDemoLetsClicksThrough)
{
    storeSetupComplete();
    make();
    begin(guideAccessibility, WaitForSettings::no); // no settings window: the panels stay as made
    const auto& guide = controller->guidePanel();
    const auto& demo = controller->demoPanel();
    ASSERT_TRUE(guide && demo);

    struct Expected {
        const std::shared_ptr<FloatingPanel>& panel;
        std::string identifier;
        ScreenRect frame;
        int level;
        bool clickThrough;
    };
    // These are the frames before any placement, 480 wide at the origin. The demo is one level
    // above the strip and covers it once both are placed, so it must ignore the mouse or the strip
    // could not be dragged.
    const Expected rows[] = {
        { guide, "PermissionDragGuide", { { 0, 0 }, { 480, 132 } }, 3, false },
        { demo, "PermissionDragDemo", { { 0, 0 }, { 480, 352 } }, 4, true },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.identifier);
        EXPECT_EQ(row.panel->identifier(), row.identifier);
        EXPECT_EQ(row.panel->frame(), row.frame);
        EXPECT_EQ(row.panel->level(), row.level);
        EXPECT_EQ(row.panel->ignoresMouseEvents(), row.clickThrough);
        EXPECT_FALSE(row.panel->isOpaque());
        EXPECT_EQ(row.panel->fillColor().alpha, 0);
        EXPECT_FALSE(row.panel->hasShadow());
        EXPECT_FALSE(row.panel->hidesOnDeactivate());
        EXPECT_EQ(row.panel->collectionBehavior(),
            platform::PanelCollectionBehavior::canJoinAllSpaces | platform::PanelCollectionBehavior::fullScreenAuxiliary);
        EXPECT_FALSE(row.panel->canBecomeKey());
        // Making the panels does not show them; without a settings window there is nowhere to
        // place them.
        EXPECT_FALSE(row.panel->isVisible());
    }
}

TEST_F(PermissionGuideTest, TheMicrophoneGuideNeverShowsTheDemo)
{
    makeWithSettings();
    ASSERT_TRUE(open(guideMicrophone));
    // The microphone guide starts with the drag counted as done, where screen recording starts
    // with it pending. The demo goes with a pending drag, so none is made.
    EXPECT_TRUE(controller->dragged());
    EXPECT_FALSE(controller->demoPanel());
    EXPECT_TRUE(guideShows());
    // Long enough for two ticks, so a demo added later by positioning would be counted too.
    advance(1);
    EXPECT_EQ(visiblePanelCount(), 1);
}

TEST_F(PermissionGuideTest, OnlyADragThatEndsWithACopyRemovesTheDemo)
{
    makeWithSettings();
    ASSERT_TRUE(open(guideScreen));
    // Opening the guide may probe as well, so the counts below are relative to this one.
    const auto probes = script.freshCount();

    // The guide view begins a drag: the demo goes out and positioning pauses.
    controller->setDragInProgress(true);
    controller->demoPanel()->orderOut();
    showSettingsWindow(300, 50, 1000, 700);
    advance(0.5);
    // The window is already at 300, but the tick leaves the strip where it was.
    EXPECT_EQ(controller->guidePanel()->frame().origin.x, 421);

    // A drag that ends without a copy brings the demo back and places the panels at once, with no
    // time advanced: 300 + 321 = 621.
    onMain([&] { controller->finishDrag(DragOperation::none); });
    EXPECT_FALSE(controller->dragged());
    EXPECT_TRUE(demoShows());
    EXPECT_EQ(controller->guidePanel()->frame().origin.x, 621);
    // The end of a drag probes afresh whatever its operation was; the copy below adds one more.
    EXPECT_EQ(script.freshCount(), probes + 1);

    controller->setDragInProgress(true);
    controller->demoPanel()->orderOut();
    // The copy bit is enough, even when another operation is set beside it.
    onMain([&] { controller->finishDrag(DragOperation::copy | DragOperation::move); });
    EXPECT_TRUE(controller->dragged());
    EXPECT_FALSE(controller->demoPanel());
    EXPECT_TRUE(guideShows());
    EXPECT_EQ(script.freshCount(), probes + 2);
}

TEST_F(PermissionGuideTest, PanelsHideWhileAnotherApplicationIsInFront)
{
    makeWithSettings();
    ASSERT_TRUE(open(guideScreen));
    ASSERT_EQ(visiblePanelCount(), 2);

    // The workspace's activation notice hides and shows them at once, without waiting for a tick.
    workspace->setFrontmost(editorProcess);
    scheduler.runUntilIdle();
    // Hidden, not closed: both panels return below without another open().
    EXPECT_EQ(visiblePanelCount(), 0);
    workspace->setFrontmost(settingsProcess);
    scheduler.runUntilIdle();
    EXPECT_EQ(visiblePanelCount(), 2);
}

TEST_F(PermissionGuideTest, AWaitingGuideShowsOnlyAfterSettingsWasSeenInactive)
{
    makeWithSettings();
    // System Settings is already in front here, and that must not pass for the activation the
    // guide waits for. It has to see another application in front first, and then System Settings
    // again.
    begin(guideAccessibility, WaitForSettings::yes);
    advance(1);
    EXPECT_EQ(visiblePanelCount(), 0);

    workspace->setFrontmost(editorProcess);
    advance(0.5);
    EXPECT_EQ(visiblePanelCount(), 0);
    workspace->setFrontmost(settingsProcess);
    scheduler.runUntilIdle();
    EXPECT_EQ(visiblePanelCount(), 2);
}

TEST_F(PermissionGuideTest, TheGuideClosesAfterTheSettingsWindowStaysAway)
{
    struct Row {
        bool windowFirst;
        double stillOpenAt;
    };
    // With the window gone, the tick at 0.5 s misses it first, the guide is still open at 3.5 s
    // and closed at 4 s. With a window never shown, it is still open at 120 s after opening and
    // closed at 120.5 s.
    for (auto row : { Row { true, 3 }, Row { false, 120 } }) {
        SCOPED_TRACE(row.windowFirst ? "window gone" : "window never shown");
        // Each row gets a new controller, and the window that the row before removed is put back.
        makeWithSettings();
        if (!row.windowFirst)
            screen->removeWindow(settingsWindow);
        ASSERT_TRUE(open(guideScreen));
        if (row.windowFirst) {
            ASSERT_EQ(visiblePanelCount(), 2);
            screen->removeWindow(settingsWindow);
            // The next tick misses the window; the panels stay in place meanwhile.
            advance(0.5);
            EXPECT_EQ(visiblePanelCount(), 2);
        }
        advance(row.stillOpenAt);
        EXPECT_EQ(controller->guideKind(), guideScreen);
        advance(0.5);
        EXPECT_FALSE(controller->guideKind());
        EXPECT_FALSE(controller->guidePanel());
        EXPECT_EQ(visiblePanelCount(), 0);
    }
}

TEST_F(PermissionGuideTest, ANewGuideReplacesTheOpenOne)
{
    makeWithSettings();
    ASSERT_TRUE(open(guideScreen));
    // A weak pointer does not keep the old strip alive, so its expiry proves that the controller
    // let go of it.
    std::weak_ptr<FloatingPanel> oldGuide = controller->guidePanel();
    ASSERT_TRUE(open(guideAccessibility));
    EXPECT_EQ(controller->guideKind(), guideAccessibility);
    EXPECT_TRUE(oldGuide.expired());
    // Counts hidden windows too, so a panel left over from the first guide would show up here.
    EXPECT_EQ(windows->windows().size(), 2U);
}

TEST_F(PermissionGuideTest, AGrantOfTheGuidedKindClosesTheGuideAndShowsSetup)
{
    makeWithSettings(false);
    ASSERT_TRUE(open(guideScreen));
    // Setup is unfinished but stays out of the way while the guide is open, which gives the last
    // check its meaning.
    ASSERT_FALSE(controller->showingSetup());
    const auto probes = script.freshCount();

    // The guide re-probes its kind every 2 s, without force: the first time from the states its
    // opening found, then from a probe.
    advance(0.5);
    EXPECT_EQ(script.freshCount(), probes);
    advance(2);
    ASSERT_EQ(script.freshCount(), probes + 1);
    // Only the guided kind is asked for, not all of them.
    EXPECT_EQ(script.state->freshCalls.back(), guideScreen);

    // Not while a drag is in progress.
    script.state->fresh[guideScreen] = PermissionState::granted;
    // A check falls due during the next 2 s and would find the grant; the drag holds it back.
    controller->setDragInProgress(true);
    advance(2);
    EXPECT_EQ(controller->guideKind(), guideScreen);

    // Cleared directly, because finishDrag() would probe at once and the test could not see the
    // periodic check resume.
    controller->setDragInProgress(false);
    advance(2);
    EXPECT_FALSE(controller->guideKind());
    EXPECT_EQ(visiblePanelCount(), 0);
    EXPECT_TRUE(controller->showingSetup());
}

TEST_F(PermissionGuideTest, FinishingSetupClosesTheGuide)
{
    // Without capture switches screen recording is not asked for, so its guide may stay open.
    store->setGranted(platform::StoredPermission::microphone, true);
    script.state->fresh[guideAccessibility] = PermissionState::granted;
    makeWithSettings(false);
    ASSERT_TRUE(open(guideScreen));
    ASSERT_EQ(controller->guideKind(), guideScreen);
    // Screen recording is still denied, so it is finishing setup and not a grant that closes the
    // guide.
    controller->finishSetup({ false, false, false });
    EXPECT_TRUE(controller->completedSetup());
    EXPECT_FALSE(controller->guideKind());
    EXPECT_EQ(visiblePanelCount(), 0);
}

TEST_F(PermissionGuideTest, APaneThatCannotOpenSaysSoUntilTheNextCompletedRefresh)
{
    makeWithSettings();
    workspace->setOpeningFails(true);
    EXPECT_FALSE(open(guideScreen));
    EXPECT_EQ(controller->error(), "System Settings could not open. Please open Privacy & Security manually.");
    EXPECT_FALSE(controller->guideKind());
    // The failure leaves no panel behind, not even a hidden one.
    EXPECT_TRUE(windows->windows().empty());

    // Forced, because an unforced refresh may be answered from states already found. Opening still
    // fails at this point, so the message goes because of the refresh alone.
    controller->refresh(Force::yes);
    scheduler.runUntilIdle();
    EXPECT_EQ(controller->error(), "");
}

TEST_F(PermissionGuideTest, TheInstructionNamesTheApplicationExceptForTheFixedDragText)
{
    struct Row {
        std::optional<PermissionKind> kind;
        bool dragged;
        std::string text;
    };
    // The microphone text ignores the drag flag. Any other kind, or none, gets the drag text until
    // the drag is done; that text says "Orvek" even though the name passed in is "Orvek Beta".
    const Row rows[] = {
        { guideMicrophone, false, "Turn on Orvek Beta, then return to Orvek Beta" },
        { guideMicrophone, true, "Turn on Orvek Beta, then return to Orvek Beta" },
        { guideScreen, false, "Drag Orvek into the app list above" },
        { std::nullopt, false, "Drag Orvek into the app list above" },
        { guideAccessibility, true, "Make sure Orvek Beta is enabled, then return to Orvek Beta" },
        { std::nullopt, true, "Make sure Orvek Beta is enabled, then return to Orvek Beta" },
    };
    for (const auto& row : rows)
        EXPECT_EQ(PermissionGuideText::instruction(row.kind, row.dragged, "Orvek Beta"), row.text);
}
