// The permission setup views: the setup screen's web view, the guide card and its row (texts,
// arrow, toggle, drags handed to the controller), the row's drag rules on the drag source model,
// and the two demonstrations drawn offscreen with pixel probes.

#include "PermissionControllerTestSupport.h"

#include "OrvekNative/Design/Design.h"
#include "OrvekNative/Permissions/BundleDragView.h"
#include "OrvekNative/Permissions/PermissionDemos.h"
#include "OrvekNative/Permissions/PermissionDragGuide.h"
#include "OrvekNative/Permissions/PermissionSetupView.h"
#include "Platform/UI/AccessibilityQuery.h"
#include "Platform/UI/OffscreenPresenter.h"
#include "Platform/UI/ViewHost.h"
#include "PlatformTests/ViewTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

using namespace orvek;
using orvek::testing::pixelAt;
using orvek::testing::pixelNear;
using orvek::testing::Rgba;
using platform::AccessibilityQuery;
using platform::DragOperation;
using platform::DragSourceModel;
using platform::GraphicsPoint;
using platform::MouseEvent;
namespace ui = orvek::platform::ui;

namespace {

// The path is stored as given, with no check that it ends in .app, so the drag tests can also
// build owners whose rows must refuse to drag. The default name is the one the expected card texts
// spell out.
AppIdentity setupViewsIdentity(std::string bundle, std::string name = "Orvek Beta")
{
    AppIdentity identity;
    identity.bundleURL = std::move(bundle);
    identity.displayName = std::move(name);
    return identity;
}

// Built on the default name of setupViewsIdentity: the tests find the row by this exact label, so
// a new default there needs the same change here and in the expected instructions.
const std::string setupViewsRowLabel = "Drag Orvek Beta into the System Settings application list";

} // namespace

// Adds a drag source model, panel helpers and mouse helpers to the controller fixture. A test
// first sets the scripted permission states and windows, then calls make() or guideFor(), then
// reads the panels or sends them events.
class PermissionSetupViewsTest : public orvek::testing::PermissionControllerFixture {
protected:
    // No permission counts as granted at the start, so each kind still has something to guide the
    // user to. All of this is set before a test calls make().
    PermissionSetupViewsTest()
    {
        identity = setupViewsIdentity("/Applications/Orvek Beta.app");
        script.state->fresh[PermissionKind::screenRecording] = PermissionState::denied;
        script.state->fresh[PermissionKind::accessibility] = PermissionState::denied;
        store->setGranted(platform::StoredPermission::microphone, false);
        // Drags started from any panel on these windows land in this model. Nothing ends them by
        // itself: a test reads activeDrags() and calls endDrag() with the outcome it wants.
        windows->setDragSource(drags);
    }

    // A controller with System Settings in front, and a guide begun for `kind`.
    void guideFor(PermissionKind kind)
    {
        // Completed setup and the frontmost settings window come before make(), so the controller
        // finds both in place when it is created.
        storeSetupComplete();
        showSettingsWindow(100, 50, 1000, 700);
        workspace->setFrontmost(settingsProcess);
        make();
        // The guide need not wait for System Settings, which is already in front; the check below
        // expects the panel without this helper advancing the clock.
        onMain([&] { controller->beginGuide(kind, PermissionController::WaitForSettings::no); });
        // A failed ASSERT leaves only this helper, not the test that called it, so the test body
        // still runs on after the failure is recorded.
        ASSERT_TRUE(controller->guidePanel() && controller->guidePanel()->isVisible());
    }

    // Lays the tree out before handing it back, so frames read from it match the current state of
    // the card. The reference is borrowed from the panel's content view: fetch it again after a
    // step that may replace the panel or its content instead of keeping it.
    ui::ViewHost& guideHost() const
    {
        auto host = std::dynamic_pointer_cast<ui::ViewHost>(controller->guidePanel()->contentView());
        EXPECT_TRUE(host);
        host->layoutSubtreeIfNeeded();
        return *host;
    }

    // Looks for a view id in the built tree, not for an accessibility element, and answers false
    // when the host has no content.
    bool guideHas(const std::string& id) const
    {
        auto& host = guideHost();
        return host.content() && host.content()->find(id);
    }

    // A panel of `width` × `height` at (100, 100) showing `body` over black.
    std::shared_ptr<platform::Panel> blackPanel(double width, double height, std::function<ui::Element()> body)
    {
        // The opaque black backing makes translucent colours predictable: white at 20 % over it
        // reads 51 in each channel. The builder holds its own copy of `body`, because the host may
        // rebuild after this helper has returned.
        auto host = ui::ViewHost::create({ 0, 0, width, height },
            [body] { return ui::zstack({ ui::color({ 0, 0, 0, 1 }), body() }); });
        auto panel = std::make_shared<platform::Panel>(windows, platform::ScreenRect { { 100, 100 }, { width, height } });
        panel->setContentView(host);
        panel->orderFront();
        return panel;
    }

    // A press at `down` and one move to `to` (panel content points) on `panel`.
    static void pressAndMove(platform::Panel& panel, GraphicsPoint down, GraphicsPoint to, std::uint32_t modifiers = 0)
    {
        // No release is sent, so the button counts as held afterwards and the caller can go on
        // with further moves, a mouse up or endDrag(). Both events carry the same modifiers.
        panel.sendMouseDown(MouseEvent { down, 0, modifiers });
        panel.sendMouseDragged(MouseEvent { to, 0, modifiers });
    }

    // The initialiser runs before the constructor's body, so the model exists when it is handed to
    // the windows there.
    std::shared_ptr<DragSourceModel> drags = std::make_shared<DragSourceModel>();
};

// Calls the page's two callbacks once each and expects each counter at exactly 1, which shows that
// they are passed through separately and not swapped or doubled.
TEST_F(PermissionSetupViewsTest, TheSetupScreenIsTheWebPageMadeFromItsOwnFields)
{
    make();
    int continued = 0;
    int restarted = 0;
    options.manual = false;
    PermissionSetupView view { controller, options, [&] { ++continued; }, [&] { ++restarted; } };
    const auto page = view.webView();
    EXPECT_EQ(page.controller, controller);
    EXPECT_EQ(page.options, options);
    page.onContinue();
    page.onRestart();
    EXPECT_EQ(continued, 1);
    EXPECT_EQ(restarted, 1);

    auto host = ui::ViewHost::create({ 0, 0, 640, 400 }, [view] { return view.body(); });
    host->layoutSubtreeIfNeeded();
    ASSERT_TRUE(host->content());
    // The content's bounds converted to the host's coordinates equal the whole 640 × 400 area, so
    // the page is shown without any inset.
    EXPECT_EQ(host->convert(host->content()->bounds(), host->content()), (platform::GraphicsRect { 0, 0, 640, 400 }));
    EXPECT_TRUE(AccessibilityQuery(*host).elements().empty()) << "no native control of its own";
}

// Compares two readings for every row: the texts and colours of a guide value built on the spot,
// and what the controller's own panel really shows.
TEST_F(PermissionSetupViewsTest, TheCardReadsItsTextsAndRowLabelFromTheGuideKindAndTheDrop)
{
    struct Row {
        PermissionKind kind;
        bool dropped;
        std::string instruction;
        bool arrow;
        bool toggle;
        bool canDrag;
    };
    // One controller serves all rows in turn, so the order tests something too: the accessibility
    // row without a drop follows a dropped row and expects the arrow back, which holds only if
    // beginGuide clears the earlier drop. The microphone has no dropped row, as its toggle is
    // there from the start.
    const Row rows[] = {
        { PermissionKind::microphone, false, "Turn on Orvek Beta, then return to Orvek Beta", false, true, false },
        { PermissionKind::screenRecording, false, "Drag Orvek into the app list above", true, false, true },
        { PermissionKind::screenRecording, true, "Make sure Orvek Beta is enabled, then return to Orvek Beta", false,
            true, true },
        { PermissionKind::accessibility, false, "Drag Orvek into the app list above", true, false, true },
        { PermissionKind::accessibility, true, "Make sure Orvek Beta is enabled, then return to Orvek Beta", false,
            true, true },
    };
    storeSetupComplete();
    showSettingsWindow(100, 50, 1000, 700);
    workspace->setFrontmost(settingsProcess);
    make();
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(toString(row.kind)) + (row.dropped ? " dropped" : ""));
        onMain([&] {
            controller->beginGuide(row.kind, PermissionController::WaitForSettings::no);
            if (row.dropped)
                controller->finishDrag(DragOperation::copy);
        });
        const PermissionDragGuide guide { controller, *identity };
        EXPECT_EQ(guide.instruction(), row.instruction);
        EXPECT_EQ(PermissionDragGuide::canDrag(controller->guideKind()), row.canDrag);
        const platform::GraphicsColor faint { 1, 1, 1, 0.14 };
        // The outline has the accent while the drop is still to come and turns to white at 14 %
        // once the controller is marked dragged.
        EXPECT_EQ(PermissionDragGuide::outlineColor(controller->dragged()),
            controller->dragged() ? faint : Design::accentHover());

        AccessibilityQuery query(guideHost());
        const auto text = query.find(row.instruction);
        ASSERT_TRUE(text);
        EXPECT_EQ(text->foregroundColor, Design::accentHover());
        // The 4 is the transparent margin around the card and the 20 the distance inside it. With
        // the tolerance of 4, a text top from 20 to 28 passes.
        EXPECT_NEAR(text->frame.y, 4 + 20, 4) << "20 below the card's top";
        // The label is looked for in every state, the microphone's included: the row stays on the
        // card even where it cannot be dragged.
        EXPECT_TRUE(query.find(setupViewsRowLabel));
        EXPECT_EQ(guideHas("arrow"), row.arrow);
        EXPECT_EQ(guideHas("toggle"), row.toggle);
    }
    EXPECT_EQ(AppBundleDragRow::accessibilityLabel("Orvek"), "Drag Orvek into the System Settings application list");
    EXPECT_FALSE(PermissionDragGuide::canDrag(PermissionKind::microphone));
    // No guide kind counts as draggable; the microphone is the kind refused in the line above.
    EXPECT_TRUE(PermissionDragGuide::canDrag(std::nullopt));
    EXPECT_TRUE(PermissionDragGuide::showsStillRow({ "/bin/OrvekNative", "--snapshot", "/tmp/a.png" }));
    // Only an argument equal to "--snapshot" counts. A longer flag that begins the same way, or
    // one with its value attached by "=", does not.
    EXPECT_FALSE(PermissionDragGuide::showsStillRow({ "/bin/OrvekNative", "--snapshot-light", "--snapshot=x" }));
}

// Drives a bare BundleDragView in a panel, without the controller, so that the distance rule, the
// press point and the owner check are seen alone. A drag needs a press, a move of at least 3
// points, canDrag on and an owner ending in .app.
TEST_F(PermissionSetupViewsTest, TheRowDragsTheOwnerBundleAsOneCopyOnlyFileAfterThreePoints)
{
    std::vector<std::string> log;
    auto view = std::make_shared<BundleDragView>(*identity, platform::GraphicsRect { 0, 0, 400, 40 });
    view->onBegan = [&] { log.push_back("began"); };
    // The operation is logged as its number, so a copy reads "ended 1" and a refused drop "ended
    // 0".
    view->onEnded = [&](DragOperation operation) { log.push_back("ended " + std::to_string(int(operation))); };
    auto panel = std::make_shared<platform::Panel>(windows, platform::ScreenRect { { 100, 100 }, { 400, 40 } });
    panel->setContentView(view);
    panel->orderFront();

    // 2.9 points: nothing; the press stays.
    pressAndMove(*panel, { 50, 20 }, { 50 + 2.9 * std::cos(0.5), 20 + 2.9 * std::sin(0.5) });
    // The move is about 2.54 across and 1.39 up. Added together that is 3.93, over the limit,
    // while the straight line is 2.9, so only a true distance passes this check.
    EXPECT_TRUE(drags->activeDrags().empty());
    EXPECT_EQ(view->downPoint(), (GraphicsPoint { 50, 20 }));
    // 3 points in a straight line, Option and Shift held: one file, copy only.
    const std::uint32_t optionShift = platform::ModifierFlags::option | platform::ModifierFlags::shift;
    // Exactly 3 points from the press, so the limit itself counts as far enough. The distance is
    // taken from the press and not from the last move, which lies only about 1.5 points away.
    panel->sendMouseDragged(MouseEvent { { 53, 20 }, 0, optionShift });
    ASSERT_EQ(drags->activeDrags().size(), 1u);
    // Read while the drag is still active; endDrag() further down takes it out of the active ones,
    // so checks on the request belong before it.
    const auto& request = drags->activeDrags().front();
    EXPECT_EQ(request.items, std::vector<platform::DragItem> { { std::filesystem::path("/Applications/Orvek Beta.app") } });
    EXPECT_EQ(request.allowedOperations, DragOperation::copy);
    // The drag starts at the point of the press, not at 53, where the move crossed the limit.
    EXPECT_EQ(request.startInWindow, (GraphicsPoint { 50, 20 }));
    EXPECT_FALSE(view->downPoint()) << "cleared when the drag starts";
    // This is 40 points from the press, but with the press point cleared there is nothing left to
    // measure from, so no second drag can begin before the next mouse down.
    panel->sendMouseDragged(MouseEvent { { 90, 20 }, 0, 0 });
    EXPECT_EQ(drags->activeDrags().size(), 1u) << "one drag per press";
    EXPECT_EQ(log, std::vector<std::string> { "began" });
    ASSERT_TRUE(drags->endDrag(DragOperation::copy));
    EXPECT_EQ(log.back(), "ended 1");

    // A refused drop ends with none; a press released unmoved starts nothing.
    pressAndMove(*panel, { 50, 20 }, { 50, 30 });
    // A fresh press was enough to start this second drag: the first one left no state behind that
    // blocks it.
    ASSERT_TRUE(drags->endDrag(DragOperation::none));
    EXPECT_EQ(log.back(), "ended 0");
    panel->sendMouseUp(MouseEvent { { 50, 30 }, 0, 0 });
    // Press and release at the same point, a plain click. It must leave no drag behind.
    panel->sendMouseDown(MouseEvent { { 50, 20 }, 0, 0 });
    panel->sendMouseUp(MouseEvent { { 50, 20 }, 0, 0 });
    EXPECT_TRUE(drags->activeDrags().empty());

    // The row cannot be dragged while canDrag is off.
    view->canDrag = false;
    // A move of 30 points, ten times the limit, so the switched-off canDrag is the one thing that
    // can stop this drag.
    pressAndMove(*panel, { 50, 20 }, { 80, 20 });
    EXPECT_TRUE(drags->activeDrags().empty());

    // An owner that is not an application bundle never drags; the press is kept for later moves.
    for (const char* owner : { "/opt/Orvek", "/opt/Orvek.app.zip", "/opt/Orvek.apps" }) {
        // The three owners have no extension, .app in the middle of the name, and an extension
        // that only begins with .app. Searching the path for ".app" would wrongly accept the last
        // two.
        auto plain = std::make_shared<BundleDragView>(setupViewsIdentity(owner), platform::GraphicsRect { 0, 0, 400, 40 });
        int began = 0;
        plain->onBegan = [&] { ++began; };
        panel->setContentView(plain);
        pressAndMove(*panel, { 50, 20 }, { 80, 20 });
        panel->sendMouseDragged(MouseEvent { { 120, 20 }, 0, 0 });
        EXPECT_TRUE(drags->activeDrags().empty()) << owner;
        EXPECT_EQ(began, 0) << owner;
        // Unlike a drag that starts, a refused one leaves the press point in place, so the second
        // move to 120 was checked again and refused again.
        EXPECT_EQ(plain->downPoint(), (GraphicsPoint { 50, 20 })) << owner;
    }
    EXPECT_TRUE(BundleDragView::movedFarEnough({ 0, 0 }, { 3, 0 }));
    EXPECT_FALSE(BundleDragView::movedFarEnough({ 0, 0 }, { 2.9, 0 }));
    // Holds although canDrag was turned off above: taking the first click in a panel that is not
    // key does not depend on whether the row can be dragged.
    EXPECT_TRUE(view->acceptsFirstMouse());
}

// Follows one guide through a refused drag, an accepted one and a change of kind. The demo panel
// has three states here: hidden while a drag runs, still existing after a refusal, and gone after
// a copy.
TEST_F(PermissionSetupViewsTest, ADragOutOfTheGuideHidesTheDemoAndACopyDropMarksTheGuideDragged)
{
    guideFor(PermissionKind::screenRecording);
    const auto& panel = controller->guidePanel();
    ASSERT_TRUE(controller->demoPanel() && controller->demoPanel()->isVisible());
    auto row = AccessibilityQuery(guideHost()).find(setupViewsRowLabel);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->frame.height, 40);
    const double height = panel->frame().size.height;
    // The row's frame counts y down from the top, mouse events count it up from the bottom, so the
    // middle of the 40-point row has to be flipped. In a panel 130 high, a row at y 60 would be
    // pressed at 130 − 80 = 50.
    const GraphicsPoint press { row->frame.x + 100, height - (row->frame.y + 20) };

    // The panel is not key: the press still reaches the row (first mouse).
    pressAndMove(*panel, press, { press.x, press.y + 3 });
    // The move was exactly 3 points up, the smallest that starts a drag.
    ASSERT_EQ(drags->activeDrags().size(), 1u);
    EXPECT_TRUE(controller->dragInProgress());
    EXPECT_FALSE(controller->demoPanel()->isVisible());
    EXPECT_TRUE(guideHas("arrow"));

    // A refused drop keeps the first instruction and the demo.
    drags->endDrag(DragOperation::none);
    // The controller's state after the drop is read only once the main loop has gone idle, so work
    // queued by the end of the drag is done by then.
    scheduler.runUntilIdle();
    EXPECT_FALSE(controller->dragInProgress());
    EXPECT_FALSE(controller->dragged());
    EXPECT_TRUE(controller->demoPanel());
    EXPECT_TRUE(AccessibilityQuery(guideHost()).find("Drag Orvek into the app list above"));

    // The same press point works again because the refusal left the first card in place. The move
    // goes 40 left and 40 up, so the direction of the drag plays no part.
    pressAndMove(*panel, press, { press.x - 40, press.y + 40 });
    drags->endDrag(DragOperation::copy);
    scheduler.runUntilIdle();
    EXPECT_TRUE(controller->dragged());
    EXPECT_FALSE(controller->demoPanel());
    EXPECT_FALSE(guideHas("arrow"));
    EXPECT_TRUE(guideHas("toggle"));
    EXPECT_TRUE(AccessibilityQuery(guideHost()).find("Make sure Orvek Beta is enabled, then return to Orvek Beta"));

    // The microphone's row never drags.
    onMain([&] { controller->beginGuide(PermissionKind::microphone, PermissionController::WaitForSettings::no); });
    ASSERT_TRUE(controller->guidePanel());
    // The row is still found by its label on the microphone's card, so the missing drag below
    // comes from the kind and not from a missing row.
    row = AccessibilityQuery(guideHost()).find(setupViewsRowLabel);
    ASSERT_TRUE(row);
    pressAndMove(*controller->guidePanel(), press, { press.x + 30, press.y });
    EXPECT_TRUE(drags->activeDrags().empty());
    EXPECT_FALSE(controller->dragInProgress());
}

// Uses a guide not yet dropped on, since the outline loses the accent after a drop. The probes
// read image pixels counted from the top left.
TEST_F(PermissionSetupViewsTest, TheCardDrawsItsFillAndTheDashedBoxInTheAccentUntilTheDrop)
{
    guideFor(PermissionKind::screenRecording);
    const auto& panel = *controller->guidePanel();
    // The card for a person to look at, written next to the test's working folder.
    const auto card = std::filesystem::current_path() / "PermissionGuideCard.png";
    // This picture is drawn at scale 2 for the eye only. The probes use a second one at scale 1,
    // where one point is one pixel and the layout numbers can be used as coordinates.
    ASSERT_TRUE(platform::OffscreenPresenter::writePNG(panel, 2, card));
    std::cout << "guide card: " << card << "\n";
    auto image = platform::OffscreenPresenter::render(panel, 1);
    ASSERT_TRUE(image);
    const int width = int(image->width);
    // Outside the card: the 4-point transparent margin; inside: the dark grey at 97 %.
    EXPECT_EQ(pixelAt(*image, width / 2, 1).alpha, 0);
    // An opacity of 97 % gives 0.97 × 255 = 247.35, so 247. The colour is not multiplied by the
    // alpha, so the grey reads as it was set.
    EXPECT_TRUE(pixelNear(*image, 30, 40, { 31, 32, 33, 247 }));
    // The dashed box's left edge at x 4 + 16, dash inside the edge: at 20 and 21 somewhere on the
    // way down an accent pixel, and a gap (card grey) between dashes.
    const int boxTop = 4 + 124 - 10 - 56;
    // With boxTop at 62 the loop runs over y 74 to 105, which is 32 pixels and stays 12 away from
    // both ends of the 56-point edge.
    int accent = 0;
    int grey = 0;
    for (int y = boxTop + 12; y < boxTop + 44; ++y) {
        const auto pixel = pixelAt(*image, 20, y);
        // The two limits leave a band between them: a blended pixel at the end of a dash counts as
        // neither, so the two counts need not add up to 32.
        if (pixel.green > 150 && pixel.red < 140)
            ++accent;
        else if (pixel.green < 60)
            ++grey;
    }
    // At least 9 accent and 4 grey pixels out of 32 are asked for, not an exact pattern, so a
    // shift of the dashes along the edge does not fail the test.
    EXPECT_GT(accent, 8);
    EXPECT_GT(grey, 3) << "dashes, not a solid line";
}

// Compares the switch at two moments of the animation and then under reduced motion. The opaque
// black backing turns each translucent layer into one fixed colour that can be worked out
// beforehand.
TEST_F(PermissionSetupViewsTest, TheToggleKnobMovesFromLeftToRightAndReduceMotionShowsItOn)
{
    make();
    // The scheduler's virtual clock drives the animation, so the picture stands still between
    // calls to advance().
    const auto clock = scheduler.clock();
    // Knob centres at the track's centre ± 7: x 9 and 23 of a 32 × 18 switch; y 9.
    auto panel = blackPanel(32, 18, [clock] { return PermissionToggleDemo(clock).body(); });
    // Each channel is 0.92 × 255 + 0.08 × 51 = 238.7, so 239. The track's 51 has to be worked out
    // first.
    const Rgba knob { 239, 239, 239, 255 }; // white at 92 % over the track over black
    const Rgba track { 51, 51, 51, 255 }; // white at 20 % over black
    const auto accent = Design::accentHover();
    const Rgba accentPixel { int(std::lround(accent.red * 255)), int(std::lround(accent.green * 255)),
        int(std::lround(accent.blue * 255)), 255 };
    // White at 92 % over the accent track.
    auto overAccent = [](double component) { return int(std::lround((0.92 + 0.08 * component) * 255)); };
    // The same mix over the accent: a component of 0.5 would give (0.92 + 0.04) × 255 = 244.8, so
    // 245.
    const Rgba knobOnAccent { overAccent(accent.red), overAccent(accent.green), overAccent(accent.blue), 255 };

    // Drawn at scale 2, so the knob centres at x 9 and 23 are probed at 18 and 46, and y 9 at 18.
    auto atStart = platform::OffscreenPresenter::render(*panel, 2);
    ASSERT_TRUE(atStart);
    EXPECT_TRUE(pixelNear(*atStart, 18, 18, knob)) << "knob 7 left of centre at 0 s";
    EXPECT_TRUE(pixelNear(*atStart, 46, 18, track)) << "the accent capsule invisible";

    advance(1.2);
    auto later = platform::OffscreenPresenter::render(*panel, 2);
    ASSERT_TRUE(later);
    EXPECT_TRUE(pixelNear(*later, 46, 18, knobOnAccent)) << "knob 7 right of centre at 1.2 s";
    EXPECT_TRUE(pixelNear(*later, 18, 18, accentPixel)) << "the accent track fully visible";

    EXPECT_EQ(PermissionToggleDemo::knobOffset(0), -7);
    EXPECT_EQ(PermissionToggleDemo::knobOffset(1), 7);
    // With reduced motion the time is ignored: 0.3 s into the animation already gives the end
    // position 1.
    EXPECT_EQ(PermissionToggleDemo::position(0.3, true), 1);

    // Reduce motion: on at rest from the first picture, and nothing ticks.
    windows->setReducesMotion(true);
    // A new panel is built after the setting changed, so its very first picture has to show the
    // switch on, with no advance in between.
    auto still = blackPanel(32, 18, [clock] { return PermissionToggleDemo(clock).body(); });
    auto reduced = platform::OffscreenPresenter::render(*still, 2);
    ASSERT_TRUE(reduced);
    EXPECT_TRUE(pixelNear(*reduced, 46, 18, knobOnAccent));
    EXPECT_TRUE(pixelNear(*reduced, 18, 18, accentPixel));
    auto host = std::dynamic_pointer_cast<ui::ViewHost>(still->contentView());
    advance(0.5);
    EXPECT_FALSE(host->needsRebuild()) << "the animation clock is paused";
    EXPECT_TRUE(AccessibilityQuery(*host).elements().empty()) << "hidden from accessibility";
}

// Probes the row at its resting place and 220 points higher, on a panel with no backing, so alpha
// 0 means that nothing was drawn there.
TEST_F(PermissionSetupViewsTest, TheDragDemoGlidesTheRowUpAndIsHiddenClickThroughAndStillUnderReduceMotion)
{
    make();
    const auto clock = scheduler.clock();
    const PermissionDragDemo demo(clock, *identity);
    auto host = ui::ViewHost::create({ 0, 0, 480, 352 }, [demo] { return demo.body(); });
    auto panel = std::make_shared<platform::Panel>(windows, platform::ScreenRect { { 100, 100 }, { 480, 352 } });
    panel->setContentView(host);
    panel->orderFront();

    auto atStart = platform::OffscreenPresenter::render(*panel, 1);
    ASSERT_TRUE(atStart);
    // The resting row is 40 high and ends 21 above the bottom, so it spans y 291 to 331 and this
    // probe at 311 hits its middle. It is empty because of the fade, not because it misses the
    // row.
    EXPECT_EQ(pixelAt(*atStart, 300, 352 - 21 - 20).alpha, 0) << "faded out at the start of the loop";

    // 1.9 s into the 2.8 s loop: fully shown, 220 points up: the row spans y 71 to 111, x 28 to 452.
    advance(1.9);
    auto up = platform::OffscreenPresenter::render(*panel, 1);
    ASSERT_TRUE(up);
    // The row's top at rest is 352 − 21 − 40 = 291, and 220 higher that is 71.
    EXPECT_EQ(PermissionDragDemo::pictureTop(352, 220), 71);
    // Four points inside the row's top edge. The colour stays full white and only the alpha
    // carries the 9 %: 0.09 × 255 = 22.95, so 23.
    EXPECT_TRUE(pixelNear(*up, 300, 75, { 255, 255, 255, 23 })) << "the row's fill, white at 9 %";
    EXPECT_EQ(pixelAt(*up, 300, 66).alpha, 0);
    EXPECT_EQ(pixelAt(*up, 20, 90).alpha, 0) << "28 points free on each side";
    // At y 322, inside the resting place: the row has moved away and left no copy behind.
    EXPECT_EQ(pixelAt(*up, 300, 352 - 30).alpha, 0);
    // The row ends at 111, so y 115 lies just below it, and 240 is half the panel's width.
    EXPECT_GT(pixelAt(*up, 240, 115).alpha, 200) << "the badge below the row's bottom centre";

    EXPECT_TRUE(AccessibilityQuery(*host).elements().empty());
    // The y is written from the bottom: 90 points below the top, inside the shown row. A miss here
    // therefore means that clicks pass through, not that the point was empty.
    EXPECT_EQ(host->hitTest({ 300, 352 - 90 }), nullptr) << "transparent to the mouse";

    windows->setReducesMotion(true);
    // The same host is kept, unlike in the toggle test, so a rebuild is asked for to draw with the
    // new setting.
    host->setNeedsRebuild();
    advance(0.4);
    auto reduced = platform::OffscreenPresenter::render(*panel, 1);
    ASSERT_TRUE(reduced);
    // Every fourth pixel each way gives 120 × 88 probes. ASSERT stops at the first painted one
    // instead of reporting thousands.
    for (int y = 0; y < int(reduced->height); y += 4) {
        for (int x = 0; x < int(reduced->width); x += 4)
            ASSERT_EQ(pixelAt(*reduced, x, y).alpha, 0) << x << ", " << y;
    }
}
