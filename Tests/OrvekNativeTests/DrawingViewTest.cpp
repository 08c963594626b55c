/*
 * Sends mouse, scroll and key events to a panel holding a DrawingView and checks the strokes,
 * callbacks, redraws and cursor that come out. The fixture turns the view's callbacks into text
 * lines in one shared log, so a test can compare both what was reported and in which order. Tests
 * that need a clean log empty it just before the step they examine, because drawing and discarding
 * report changes too. Painting is checked through alpha values read from rendered images, and a
 * last table covers the splitting of shortcut descriptions into key caps.
 */
#include "OrvekNative/Drawing/DrawingMist.h"
#include "OrvekNative/Drawing/DrawingView.h"
#include "OrvekNative/Drawing/ShortcutKeyTokens.h"
#include "OrvekNative/Screen/FloatingPanel.h"
#include "ScreenTestFixture.h"
#include "TestSupport/ImageAlpha.h"

#include <string>
#include <vector>

using namespace orvek;
using namespace orvek::platform;

namespace {

using orvek::testing::alphaAt;

using Strokes = DrawingView::Strokes;

// View, shot and panel all measure 400 × 300, so a stroke fraction is a view coordinate divided by
// 400 or 300. The scheduler, windows and model used in the tests come from the base class.
class DrawingViewTest : public orvek::testing::ScreenTestFixture {
protected:
    // Connects the callbacks before the panel is shown, then makes the view first responder so
    // that keys sent to the panel arrive at it.
    DrawingViewTest()
    {
        view->complete = [this](const Strokes& strokes) { log.push_back("complete " + std::to_string(strokes.size())); };
        view->changed = [this](const Strokes& strokes) { log.push_back("changed " + std::to_string(strokes.size())); };
        view->cancel = [this] { log.push_back("cancel"); };
        // Returns the member `saves` as it is at the moment of the call, so a test can make saving
        // fail halfway by changing the flag.
        view->saveGroup = [this](const Strokes& strokes) {
            log.push_back("save " + std::to_string(strokes.size()));
            return saves;
        };
        panel->setContentView(view);
        panel->makeKeyAndOrderFront();
        panel->makeFirstResponder(view.get());
    }

    // The seed fills the red, green and blue bytes of a single pixel, so pixels[0] tells which
    // shot the view currently holds: 1 is the one from construction.
    static ScreenShot shotOf(std::uint8_t seed)
    {
        ScreenShot shot;
        shot.image = images::share(images::Image { 1, 1, { seed, seed, seed, 255 } });
        shot.displayID = 1;
        shot.bounds = { { 0, 0 }, { 400, 300 } };
        return shot;
    }

    // An event at view point (x, y), y downward, `time` seconds of uptime.
    static MouseEvent at(double x, double y, double time = 100) { return { { x, 300 - y }, time, 0 }; }

    // Gives one finished stroke from x 10 to x 90. The release adds a "changed" line with the new
    // number of strokes to the log.
    void drawStroke(double y)
    {
        panel->sendMouseDown(at(10, y));
        panel->sendMouseDragged(at(50, y));
        panel->sendMouseUp(at(90, y));
    }

    bool saves = true;
    std::vector<std::string> log;
    // Stroke times count from 90.0 seconds of uptime, so the default event time of 100 lies 10
    // seconds into the timeline.
    std::shared_ptr<DrawingView> view = std::make_shared<DrawingView>(shotOf(1), 90.0);
    std::shared_ptr<DrawingPanel> panel = std::make_shared<DrawingPanel>(windows, ScreenRect { { 0, 0 }, { 400, 300 } });
};

} // namespace

TEST_F(DrawingViewTest, KeysCompleteDiscardAndUndo)
{
    // Undo accepts either sign of a Z: key code 6 whatever it types, or the character z from
    // another key. It needs Command or Control, and Shift rules it out. Escape reports the emptied
    // strokes before it cancels.
    struct Case {
        const char* name;
        KeyEvent key;
        std::vector<std::string> expected; // after two strokes were drawn
    };
    const auto command = ModifierFlags::command;
    const auto control = ModifierFlags::control;
    const Case cases[] = {
        { "Return", { 36, "\r", 0 }, { "complete 2" } },
        { "Escape", { 53, "\x1b", 0 }, { "changed 0", "cancel" } },
        { "Command-Z", { 6, "z", command }, { "changed 1" } },
        { "Control-Z", { 6, "z", control }, { "changed 1" } },
        { "Command-Shift-Z", { 6, "Z", command | ModifierFlags::shift }, {} },
        { "Z without modifiers", { 6, "z", 0 }, {} },
        { "Z key typing y (another layout)", { 6, "y", command }, { "changed 1" } },
        { "z typed by another key", { 16, "z", command }, { "changed 1" } },
        { "Command-A", { 0, "a", command }, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes what the previous case left, since most keys here keep one or two strokes. The
        // "changed" lines from this and from the two new strokes are cleared before the key is
        // sent.
        view->discard();
        drawStroke(20);
        drawStroke(40);
        log.clear();
        panel->sendKeyDown(c.key);
        EXPECT_EQ(log, c.expected);
    }

    // Return with no strokes completes with an empty list; unhandled keys go on to the panel.
    view->discard();
    log.clear();
    panel->sendKeyDown({ 36, "\r", 0 });
    EXPECT_EQ(log, (std::vector<std::string> { "complete 0" }));
    // Compared as a difference, because keys from the table above may already have been passed on
    // to the panel.
    const auto unhandled = panel->unhandledKeys().size();
    panel->sendKeyDown({ 0, "a", 0 });
    EXPECT_EQ(panel->unhandledKeys().size(), unhandled + 1);
}

// Here the shortcut goes through performKeyEquivalent, whose result tells whether the panel
// handled it. Both panel types are tried with the same view.
TEST_F(DrawingViewTest, PanelsUndoThroughTheirKeyEquivalents)
{
    drawStroke(20);
    EXPECT_TRUE(panel->performKeyEquivalent({ 6, "z", ModifierFlags::command }));
    EXPECT_TRUE(view->strokes().empty());
    EXPECT_FALSE(panel->performKeyEquivalent({ 6, "z", ModifierFlags::command | ModifierFlags::shift }));

    auto floating = std::make_shared<FloatingPanel>(windows, ScreenRect { { 0, 0 }, { 400, 300 } });
    floating->setContentView(view);
    drawStroke(20);
    EXPECT_TRUE(floating->performKeyEquivalent({ 6, "z", ModifierFlags::control }));
    EXPECT_TRUE(view->strokes().empty());
    // With a plain View as its content the floating panel no longer handles the shortcut, so the
    // undo depends on the content being a drawing view.
    floating->setContentView(std::make_shared<View>(GraphicsRect { 0, 0, 10, 10 }));
    EXPECT_FALSE(floating->performKeyEquivalent({ 6, "z", ModifierFlags::control }));
}

TEST_F(DrawingViewTest, StrokePointsAreClampedFractionsOnTheTimeline)
{
    // 100 / 400 gives x 0.25, 150 / 300 gives y 0.5, and 91.5 - 90 gives 1.5 seconds. The next two
    // points lie outside the view and are held to 0 or 1 on each axis, while their times are kept
    // as they are.
    panel->sendMouseDown(at(100, 150, 91.5));
    EXPECT_TRUE(view->strokeInProgress());
    panel->sendMouseDragged(at(-50, 400, 92)); // beyond the left and bottom edges
    panel->sendMouseUp(at(500, -10, 92.25)); // beyond the right and top edges
    EXPECT_FALSE(view->strokeInProgress());
    ASSERT_EQ(view->strokes().size(), 1u);
    EXPECT_EQ(view->strokes()[0],
        (std::vector<Point> { { 0.25, 0.5, 1.5 }, { 0, 1, 2 }, { 1, 0, 2.25 } }));
    // One line for three events: the change is reported at the release, not at the press or the
    // drag.
    EXPECT_EQ(log, (std::vector<std::string> { "changed 1" }));

    // A drag without a stroke does nothing.
    view->discard();
    panel->sendMouseDragged(at(10, 10));
    EXPECT_TRUE(view->strokes().empty());
}

TEST_F(DrawingViewTest, DraggingRedrawsOnlyAroundTheNewSegment)
{
    panel->sendMouseDown(at(100, 100));
    // Drops whatever the press marked for redrawing, so that the drag's rectangle stands alone.
    view->clearInvalidatedRects();
    panel->sendMouseDragged(at(130, 80));
    ASSERT_EQ(view->invalidatedRects().size(), 1u);
    // The segment spans x 100 to 130 and y 80 to 100. Grown by 11 on each side it starts at 89, 69
    // and measures 30 + 22 = 52 by 20 + 22 = 42.
    const auto rect = view->invalidatedRects()[0];
    EXPECT_NEAR(rect.x, 89, 1e-9);
    EXPECT_NEAR(rect.y, 69, 1e-9);
    EXPECT_NEAR(rect.width, 52, 1e-9);
    EXPECT_NEAR(rect.height, 42, 1e-9);
    panel->sendMouseUp(at(130, 80));
    // The release marks the whole view, not just the last segment.
    EXPECT_EQ(view->invalidatedRects().back(), view->bounds());
}

// A shot reported with a scene change would end the current group of strokes, so during a stroke
// it is kept as deferredCleanShot and applied at the release.
TEST_F(DrawingViewTest, SceneChangeDuringAStrokeWaitsForTheRelease)
{
    drawStroke(20);
    panel->sendMouseDown(at(10, 60));
    view->updateCleanShot(shotOf(2), true);
    EXPECT_EQ(view->shot().image->pixels[0], 1) << "nothing changes during the stroke";
    // The stroke still being drawn already counts in strokes().
    EXPECT_EQ(view->strokes().size(), 2u);
    ASSERT_TRUE(view->deferredCleanShot());
    log.clear();
    panel->sendMouseUp(at(90, 60));
    // The order matters: the finished stroke joins the group, the group is saved with both
    // strokes, and the strokes are then cleared.
    EXPECT_EQ(log, (std::vector<std::string> { "changed 2", "save 2", "changed 0" }));
    EXPECT_EQ(view->shot().image->pixels[0], 2);
    EXPECT_TRUE(view->strokes().empty());
    EXPECT_FALSE(view->deferredCleanShot());

    // A second report without a change before the release cancels the waiting one.
    panel->sendMouseDown(at(10, 60));
    view->updateCleanShot(shotOf(3), true);
    view->updateCleanShot(shotOf(4), false);
    EXPECT_FALSE(view->deferredCleanShot());
    log.clear();
    panel->sendMouseUp(at(90, 60));
    // No "save" line and no new background: shot 3 was dropped, and shot 4, reported without a
    // change, was not taken either.
    EXPECT_EQ(log, (std::vector<std::string> { "changed 1" }));
    EXPECT_EQ(view->shot().image->pixels[0], 2);

    // A failed save at the release keeps the deferred shot waiting.
    saves = false;
    panel->sendMouseDown(at(10, 80));
    view->updateCleanShot(shotOf(5), true);
    panel->sendMouseUp(at(90, 80));
    // Shot 2 is still the background, because replacing it would leave the unsaved strokes over a
    // different scene.
    EXPECT_EQ(view->shot().image->pixels[0], 2);
    EXPECT_TRUE(view->deferredCleanShot());
}

TEST_F(DrawingViewTest, GroupsThatCannotBeSavedKeepStrokesAndBackground)
{
    drawStroke(20);
    saves = false;
    view->updateCleanShot(shotOf(2), true);
    EXPECT_EQ(view->strokes().size(), 1u);
    EXPECT_EQ(view->shot().image->pixels[0], 1);

    // A missing handler counts as a failed save while there are strokes: commitGroup returns false
    // and the scene change leaves everything in place.
    view->saveGroup = nullptr;
    EXPECT_FALSE(view->commitGroup());
    view->updateCleanShot(shotOf(2), true);
    EXPECT_EQ(view->strokes().size(), 1u);
    EXPECT_EQ(view->shot().image->pixels[0], 1);

    // Without a scene change the background is replaced and the strokes stay.
    view->updateCleanShot(shotOf(3), false);
    EXPECT_EQ(view->shot().image->pixels[0], 3);
    EXPECT_EQ(view->strokes().size(), 1u);

    // Nothing to save commits at once.
    view->discard();
    log.clear();
    // An empty group does not call saveGroup, as the missing "save 0" shows, but the change is
    // still reported.
    EXPECT_TRUE(view->commitGroup());
    EXPECT_EQ(log, (std::vector<std::string> { "changed 0" }));
}

TEST_F(DrawingViewTest, ScrollCompletesOutsideReviewMode)
{
    drawStroke(20);
    log.clear();
    panel->sendScrollWheel({ { 10, 10 }, 0, 3, 100 });
    view->reviewMode = true;
    panel->sendScrollWheel({ { 10, 10 }, 0, 3, 100 });
    // Two identical scrolls leave a single line: the first completes the drawing, the second is
    // ignored in review mode.
    EXPECT_EQ(log, (std::vector<std::string> { "complete 1" }));
}

TEST_F(DrawingViewTest, CompletionHintReadsItsKeysAndIsLaidOutAboveTheBottom)
{
    // "Enter" has no leading verb, so the hint supplies "Press "; a verb already in the text, such
    // as "Release ", is kept.
    struct Case {
        std::string hint;
        std::string words;
        std::vector<std::string> keys;
    };
    for (const auto& c : { Case { "Release \u2325", "Release ", { "Alt" } }, Case { "Enter", "Press ", { "\u21A9" } },
             Case { "Press \u2303\u21E7C", "Press ", { "Ctrl", "Shift", "C" } } }) {
        SCOPED_TRACE(c.hint);
        const auto hint = DrawingView::completionHint(c.hint, 400, 300);
        EXPECT_EQ(hint.words, c.words);
        EXPECT_EQ(hint.keys, c.keys);
        EXPECT_EQ(hint.closingWords, " to finish drawing");
        // For a height of 300 the pill covers y 220 to 254, which leaves 46 below it. Caps of
        // height 18 at y 228 have 8 above and 8 below.
        EXPECT_EQ(hint.pill.y, 220);
        EXPECT_EQ(hint.pill.height, 34);
        EXPECT_NEAR(hint.pill.x + hint.pill.width / 2, 200, 1e-9) << "centred";
        EXPECT_EQ(hint.wordsOrigin, (GraphicsPoint { hint.pill.x + 14, 229 }));
        ASSERT_EQ(hint.caps.size(), c.keys.size());
        // The pill has a margin of 14 at both ends, hence 28 less for the content.
        double contentWidth = hint.pill.width - 28;
        double capsRight = hint.caps.back().x + hint.caps.back().width;
        for (std::size_t i = 0; i < hint.caps.size(); ++i) {
            EXPECT_EQ(hint.caps[i].y, 228);
            EXPECT_EQ(hint.caps[i].height, 18);
            EXPECT_GE(hint.caps[i].width, 18);
            if (i > 0) {
                EXPECT_NEAR(hint.caps[i].x, hint.caps[i - 1].x + hint.caps[i - 1].width + 3, 1e-9);
            }
        }
        // The closing words start right at the last cap's edge; their own leading space makes the
        // gap.
        EXPECT_EQ(hint.closingOrigin, (GraphicsPoint { capsRight, 229 }));
        EXPECT_GT(hint.caps.front().x, hint.wordsOrigin.x + 20) << "after the first word";
        EXPECT_GT(hint.pill.x + 14 + contentWidth, capsRight + 60) << "room for the closing words";
    }
    // A wide token makes its cap wider than the minimum: token width + 8.
    const auto wide = DrawingView::completionHint("Press Tab", 400, 300);
    EXPECT_NEAR(wide.caps[0].width,
        GraphicsContext::measureText("Tab", { "Inter", 11, GraphicsFont::Weight::medium, false }).width + 8, 1e-9);

    // The pill is drawn where laid out, over the 1 % veil.
    panel->display();
    // Row 222 lies inside the pill but above the text at 229 and the caps at 228, so only the
    // pill's fill is measured. Row 237 is the pill's middle, where its rounded end reaches
    // furthest out.
    const auto& image = *panel->contentImage();
    const auto hint = DrawingView::completionHint("Enter", 400, 300);
    EXPECT_NEAR(alphaAt(image, 200, 222), 0.85 * 255, 3) << "inside the pill";
    EXPECT_NEAR(alphaAt(image, 200, 210), 0.01 * 255, 1) << "above it only the veil";
    EXPECT_NEAR(alphaAt(image, int(hint.pill.x) - 2, 237), 0.01 * 255, 1) << "left of it";
    EXPECT_GT(alphaAt(image, int(hint.pill.x) + 2, 237), 0.5 * 255) << "its left end";

    view->showsCompletionHint = false;
    panel->display();
    EXPECT_NEAR(alphaAt(*panel->contentImage(), 200, 222), 0.01 * 255, 1);
    // The hint is switched on again here to show that review mode overrides the flag.
    view->reviewMode = true;
    view->showsCompletionHint = true;
    panel->display();
    EXPECT_EQ(alphaAt(*panel->contentImage(), 200, 222), 0) << "no veil and no hint in review mode";
}

TEST_F(DrawingViewTest, DrawingSkipsStrokesThatMissTheDirtyRectangle)
{
    // Stroke numbers and the hint are switched off so that the sampled pixels hold only veil,
    // stroke or the blue fill.
    view->showStrokeNumbers = false;
    view->showsCompletionHint = false;
    drawStroke(20); // x 10...90 at y 20
    auto context = GraphicsContext::create(400, 300, GraphicsContext::Origin::topLeft);
    // The opaque fill makes touched areas visible: where the view draws without a stroke, alpha
    // falls from 255 to the veil's 0.01 × 255, about 3.
    context->fillRect({ 0, 0, 400, 300 }, { 0, 0, 1, 1 });
    // The stroke's bounds grown by 9 reach x = 99: a dirty rectangle from x = 100 misses it, one from
    // 98 does not (and then only the part inside the rectangle is painted).
    view->draw(context.get(), { 100, 0, 50, 50 });
    EXPECT_NEAR(alphaAt(context->image(), 120, 20), 3, 1) << "the veil replaced the blue";
    view->draw(context.get(), { 80, 0, 20, 50 });
    EXPECT_GT(alphaAt(context->image(), 85, 20), 120);
    EXPECT_EQ(alphaAt(context->image(), 60, 20), 255) << "clipped to the dirty rectangle";
}

TEST_F(DrawingViewTest, InkOpacityFadesTheStrokesOnly)
{
    view->showStrokeNumbers = false;
    view->showsCompletionHint = false;
    drawStroke(20);
    // Each opacity gets a new context, so nothing painted earlier adds to the alpha. The sample at
    // 50, 20 lies in the middle of the stroke.
    auto strokeAlpha = [&](double opacity) {
        view->inkOpacity = opacity;
        auto context = GraphicsContext::create(400, 300, GraphicsContext::Origin::topLeft);
        view->draw(context.get(), { 0, 0, 400, 300 });
        return alphaAt(context->image(), 50, 20);
    };
    auto full = strokeAlpha(1);
    EXPECT_GT(full, 120);
    // The mist's layers each fade, so half the opacity is not exactly half the coverage.
    auto half = strokeAlpha(0.5);
    EXPECT_LT(half, full - 40);
    EXPECT_GT(half, 40);
    EXPECT_LE(strokeAlpha(0), 4) << "only the veil is left";
}

TEST_F(DrawingViewTest, CursorFollowsThePointerAndTheKeyPanel)
{
    // Cursors are compared by address, so DrawingMist::cursor() has to return the same object each
    // time.
    const Cursor* drawing = &DrawingMist::cursor();
    EXPECT_EQ(view->cursorRects().size(), 1u);
    ASSERT_TRUE(view->drawingTrackingArea());
    EXPECT_EQ(view->trackingAreas().size(), 1u);

    // The current cursor is reset to null before each step, so that a drawing cursor found
    // afterwards was set by that step.
    windows->setCurrentCursor(nullptr);
    panel->sendMouseMoved(at(50, 50));
    EXPECT_EQ(windows->currentCursor(), drawing) << "on enter";
    windows->setCurrentCursor(nullptr);
    panel->sendMouseDown(at(50, 50));
    EXPECT_EQ(windows->currentCursor(), drawing) << "on mouse down";

    // Becoming key: the pointer test now, and once more on the next turn of the main loop.
    panel->orderOut();
    windows->setCurrentCursor(nullptr);
    model->setPointerLocation({ 500, 100 }); // on the other display
    panel->makeKeyAndOrderFront();
    EXPECT_EQ(windows->currentCursor(), nullptr);
    // The pointer enters the panel's area after the first test has failed but before the queued
    // one runs, so only the second test can set the cursor.
    model->setPointerLocation({ 100, 100 });
    scheduler.runUntilIdle();
    EXPECT_EQ(windows->currentCursor(), drawing);

    panel->orderOut();
    windows->setCurrentCursor(nullptr);
    panel->makeKeyAndOrderFront();
    EXPECT_EQ(windows->currentCursor(), drawing);
    windows->setCurrentCursor(nullptr);
    panel->orderOut(); // no longer visible and key on the next turn
    scheduler.runUntilIdle();
    EXPECT_EQ(windows->currentCursor(), nullptr);
}

// Spaces separate tokens, yet "Page Up" stays whole, and symbols split without spaces. A × 2
// repeats the key, Left and Right are dropped before a modifier, and "Key" is removed before a
// letter while "Digit5" stays. A plus sign is no separator: it remains as text, even joined to the
// next key as in "+C".
TEST(ShortcutKeyTokensTest, DescriptionsBecomeKeyCaps)
{
    using Tokens = std::vector<std::string>;
    // Modifier caps show the names printed on a PC keyboard, whether the description holds the
    // symbol or the name; the other keys keep their symbols.
    const std::pair<const char*, Tokens> cases[] = {
        { "\u2303\u21E7C", { "Ctrl", "Shift", "C" } },
        { "Enter", { "\u21A9" } },
        { "Option", { "Alt" } },
        { "\u2325", { "Alt" } },
        { "  Left Option ", { "Alt" } },
        { "\u2325 \u00D72", { "Alt", "Alt" } },
        { "Escape", { "\u238B" } },
        { "Control+Shift+KeyC", { "Ctrl", "+", "Shift", "+C" } },
        { "Tab", { "Tab" } },
        { "F5 \u2192 x", { "F5", "\u2192", "x" } },
        { "   ", {} },
        { "", {} },
        { "fn \u00D72", { "Fn", "Fn" } },
        { "Fn", { "Fn" } },
        { "\u21E7Right Command", { "Shift", "Super" } },
        { "\u2318", { "Super" } },
        { "\u2325\u2303R", { "Alt", "Ctrl", "R" } },
        { "Esc", { "\u238B" } },
        { "Space", { "\u2423" } },
        { "Left Shift", { "Shift" } },
        { "KeyK", { "K" } },
        { "Digit5", { "Digit5" } },
        { "Page Up", { "Page Up" } },
        { "A\u2318B", { "A", "Super", "B" } },
        { "Delete", { "\u232B" } },
    };
    for (const auto& [description, expected] : cases)
        EXPECT_EQ(ShortcutKeyTokens::parse(description), expected) << description;
}
