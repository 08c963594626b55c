// The drawing overlay of a running recording: the panel over the draw request's screenshot, the
// draft files while strokes exist, the drawing capture saved on finishing (time, end time,
// numbered strokes), failures that keep the overlay open, the fade of a cancelled overlay and the
// draw shortcut's tap, hold, release and cancel. The drawing view is driven through its mouse
// events and callbacks; a real store in a temporary folder and virtual time.

#include "RecordingTestSupport.h"

#include "OrvekNative/Drawing/DrawingMist.h"
#include "OrvekNative/Drawing/DrawingView.h"
#include "OrvekNative/Drawing/GestureFeedbackOverlay.h"
#include "OrvekNative/Screen/FloatingPanel.h"
#include "TestSupport/FileContents.h"

namespace orvek {
namespace {

using namespace std::chrono_literals;
using DrawShortcutOutput = ModifierGestureDecision::Output;
using Strokes = std::vector<std::vector<Point>>;

class AppModelDrawingTest : public testing::LiveRecordingFixture {
protected:
    AppModelDrawingTest()
    {
        model->frameSampler = []() -> platform::Awaitable<void> { co_return; };
    }

    // The draw shortcut's output, with the screenshot it may ask for taken.
    void shortcut(DrawShortcutOutput output)
    {
        model->handleDrawShortcut(output);
        scheduler.runUntilIdle();
    }

    std::shared_ptr<DrawingView> view() const
    {
        return model->drawing ? std::dynamic_pointer_cast<DrawingView>(model->drawing->contentView()) : nullptr;
    }

    // One horizontal stroke drawn on the open overlay, `time` seconds into the recording.
    void drawStroke(double time, double y = 90)
    {
        auto panel = model->drawing;
        ASSERT_TRUE(panel);
        panel->sendMouseDown({ { 20, y }, model->origin + time, 0 });
        panel->sendMouseDragged({ { 160, y }, model->origin + time + 0.1, 0 });
        panel->sendMouseUp({ { 300, y }, model->origin + time + 0.2, 0 });
    }

    std::string hint(const char* words) const { return words + model->shortcutController->shortcutHint("draw"); }

    // Which draft files the session folder holds: the image, the strokes, the staging image.
    std::vector<bool> drafts() const
    {
        return { std::filesystem::exists(sessionFolder / "annotation-draft.jpg"),
            std::filesystem::exists(sessionFolder / "annotation-draft.json"),
            std::filesystem::exists(sessionFolder / "annotation-draft.next.jpg") };
    }
    const std::vector<bool> noDrafts { false, false, false };
    const std::vector<bool> bothDrafts { true, true, false };
};

TEST_F(AppModelDrawingTest, TheOverlayLiesOverTheScreenshotOfTheRecordedDisplay)
{
    startRecording();
    shortcut(DrawShortcutOutput::tap);
    auto panel = model->drawing;
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->identifier(), std::optional<std::string>("annotation-overlay"));
    EXPECT_EQ(panel->level(), 1000);
    EXPECT_EQ(panel->collectionBehavior(),
        platform::PanelCollectionBehavior::canJoinAllSpaces | platform::PanelCollectionBehavior::fullScreenAuxiliary);
    EXPECT_EQ(panel->frame(), smallMain.frame);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(panel->isKeyWindow());
    EXPECT_FALSE(panel->isOpaque());
    // It takes every click on the display: without a compositor it shows the screen's still.
    EXPECT_EQ(panel->uncompositedBackdrop(), platform::PanelUncompositedBackdrop::screenStill);
    EXPECT_FALSE(panel->hasShadow());
    EXPECT_FALSE(panel->hidesOnDeactivate());
    EXPECT_FALSE(panel->ignoresMouseEvents());
    EXPECT_TRUE(model->drawingActive.get());
    EXPECT_TRUE(model->drawingSave);
    EXPECT_EQ(windows->currentCursor(), &DrawingMist::cursor());

    auto drawn = view();
    ASSERT_TRUE(drawn);
    EXPECT_EQ(drawn->shot().displayID, 1U);
    EXPECT_EQ(drawn->timelineOrigin(), model->origin);
    EXPECT_TRUE(drawn->showsCompletionHint);
    EXPECT_EQ(drawn->showStrokeNumbers, model->showStrokeNumbers());
    EXPECT_EQ(drawn->doneShortcutHint, hint("Press "));
    EXPECT_NE(hint("Press "), "Press ");
}

TEST_F(AppModelDrawingTest, TheElectronBackEndShowsNoCompletionHint)
{
    model = buildModel({ "/opt/Orvek/OrvekNative", AppModel::electronHelperArgument });
    model->active = Session(scheduler.clock()->date());
    ScreenShot shot;
    shot.displayID = 1;
    shot.bounds = smallMain.frame;
    model->showDrawing(shot, 0);
    auto drawn = view();
    ASSERT_TRUE(drawn);
    EXPECT_FALSE(drawn->showsCompletionHint);
    EXPECT_EQ(drawn->doneShortcutHint, hint("Press "));
    model->dismissDrawing(true);
    model->active.reset();
}

TEST_F(AppModelDrawingTest, DraftsExistOnlyWhileThereAreStrokes)
{
    startRecording();
    shortcut(DrawShortcutOutput::tap);
    drawStroke(1);
    EXPECT_EQ(drafts(), bothDrafts);
    const auto coded = platform::parseJson(testing::readText(sessionFolder / "annotation-draft.json"));
    ASSERT_EQ(coded.size(), 1U);
    Strokes decoded;
    for (const auto& stroke : coded) {
        decoded.emplace_back();
        for (const auto& point : stroke) {
            Point decodedPoint;
            fromJSON(point, decodedPoint);
            decoded.back().push_back(decodedPoint);
        }
    }
    EXPECT_EQ(decoded, view()->strokes());
    drawStroke(2, 40);
    EXPECT_EQ(drafts(), bothDrafts);

    // Undoing down to no strokes removes both.
    view()->undoLastStroke();
    EXPECT_EQ(drafts(), bothDrafts);
    view()->undoLastStroke();
    EXPECT_EQ(drafts(), noDrafts);

    // Finishing.
    drawStroke(3);
    EXPECT_EQ(drafts(), bothDrafts);
    view()->complete(view()->strokes());
    EXPECT_EQ(drafts(), noDrafts);
    EXPECT_EQ(model->active->captures.size(), 1U);

    // Discarding.
    shortcut(DrawShortcutOutput::tap);
    drawStroke(4);
    EXPECT_EQ(drafts(), bothDrafts);
    view()->discard();
    EXPECT_EQ(drafts(), noDrafts);
    EXPECT_EQ(model->active->captures.size(), 1U);
}

TEST_F(AppModelDrawingTest, FinishingSavesOneDrawingCaptureAndClosesAtOnce)
{
    startRecording();
    model->gestureFeedback = std::make_shared<GestureFeedbackOverlay>(windows, scheduler.clock());
    model->setShowStrokeNumbers(true);
    scheduler.advance(1s);
    shortcut(DrawShortcutOutput::tap);
    auto panel = model->drawing;
    auto drawn = view();
    ASSERT_TRUE(drawn);
    scheduler.advance(3s);
    const double savedAt = now();

    // Three strokes, one of them empty; the earliest point is in the last one.
    const Strokes strokes { { { 0.1, 0.1, 3.0 }, { 0.2, 0.1, 3.1 } }, {}, { { 0.3, 0.3, 2.5 }, { 0.4, 0.3, 2.6 } } };
    const auto drawRequest = model->drawRequest;
    drawn->complete(strokes);
    ASSERT_EQ(model->active->captures.size(), 1U);
    const auto capture = model->active->captures.front();
    EXPECT_EQ(capture.kind, CaptureKind::drawing);
    EXPECT_EQ(capture.time, 2.5);
    EXPECT_EQ(capture.endTime, std::optional(savedAt));
    EXPECT_EQ(capture.strokes, strokes);
    EXPECT_EQ(capture.numberedStrokeCount, std::optional<std::int64_t>(2));
    EXPECT_FALSE(capture.highlight);
    EXPECT_EQ(testing::storedCaptures(model->liveCaptures.get()), testing::storedCaptures(model->active->captures));
    EXPECT_EQ(testing::storedCaptures(store->load(model->active->id)->captures), testing::storedCaptures(model->active->captures));
    EXPECT_EQ(model->captureFeedback.get(), "Drawing saved");
    EXPECT_EQ(model->message(), "Captured 1 screenshot.");
    EXPECT_EQ(count("annotation_saved"), 1);
    EXPECT_FALSE(model->captureMistStartedAt.get());
    ASSERT_TRUE(model->gestureFeedback->panel());
    EXPECT_TRUE(model->gestureFeedback->panel()->isVisible());

    // Closed at once.
    EXPECT_FALSE(model->drawing);
    EXPECT_FALSE(model->drawingActive.get());
    EXPECT_FALSE(model->drawingSave);
    EXPECT_NE(model->drawRequest, drawRequest);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(panel->alphaValue(), 0);
    EXPECT_EQ(windows->currentCursor(), nullptr);

    // The model's own save (the stop and a display switch use it) saves the view's strokes with
    // full ink; without numbers the capture counts none.
    model->setShowStrokeNumbers(false);
    shortcut(DrawShortcutOutput::tap);
    drawStroke(5);
    view()->inkOpacity = 0.3;
    drawn = view();
    model->drawingSave();
    EXPECT_EQ(drawn->inkOpacity, 1);
    ASSERT_EQ(model->active->captures.size(), 2U);
    EXPECT_EQ(model->active->captures.back().strokes, drawn->strokes());
    EXPECT_FALSE(model->active->captures.back().numberedStrokeCount);
    EXPECT_EQ(model->message(), "Captured 2 screenshots.");
    EXPECT_FALSE(model->drawing);
}

TEST_F(AppModelDrawingTest, FinishingWithoutStrokesAddsNothing)
{
    startRecording();
    shortcut(DrawShortcutOutput::tap);
    view()->complete({});
    EXPECT_FALSE(model->drawing);
    EXPECT_TRUE(model->active->captures.empty());
    EXPECT_EQ(model->message(), "");
    EXPECT_EQ(count("annotation_saved"), 0);
}

TEST_F(AppModelDrawingTest, ACancelledOverlayFadesOutWithoutSaving)
{
    startRecording();
    shortcut(DrawShortcutOutput::tap);
    auto panel = model->drawing;
    drawStroke(1);
    view()->discard();
    EXPECT_FALSE(model->drawing);
    EXPECT_FALSE(model->drawingActive.get());
    EXPECT_TRUE(model->active->captures.empty());
    EXPECT_TRUE(panel->isVisible());
    scheduler.advance(80ms);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_GT(panel->alphaValue(), 0.3);
    EXPECT_LT(panel->alphaValue(), 0.7);
    scheduler.advance(100ms);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(panel->alphaValue(), 0);
}

TEST_F(AppModelDrawingTest, FailuresKeepTheOverlayAndItsStrokes)
{
    startRecording();
    shortcut(DrawShortcutOutput::tap);

    // A draft that cannot be written: a folder in the staging file's place.
    std::filesystem::create_directory(sessionFolder / "annotation-draft.next.jpg");
    drawStroke(1);
    EXPECT_EQ(model->message(), "Could not save the drawing draft. Check available disk space.");
    EXPECT_EQ(std::ranges::count(appModelErrors(), std::string(AppModel::draftFailedDiagnostic)), 1);
    ASSERT_TRUE(model->drawing);
    EXPECT_EQ(view()->strokes().size(), 1U);
    std::filesystem::remove(sessionFolder / "annotation-draft.next.jpg");

    // Another recording's session: the group save answers false and nothing is saved.
    const auto sessionID = model->active->id;
    model->active->id = platform::UUID::generate();
    EXPECT_FALSE(view()->saveGroup(view()->strokes()));
    model->active->id = sessionID;
    EXPECT_TRUE(model->active->captures.empty());

    // A session the store refuses to save (a link in place of its folder).
    model->setMessage("");
    const auto moved = sessionFolder.parent_path() / "moved";
    std::filesystem::rename(sessionFolder, moved);
    std::filesystem::create_directory_symlink(moved, sessionFolder);
    view()->complete(view()->strokes());
    EXPECT_EQ(model->message(), "Could not save the drawing. Try saving it again.");
    EXPECT_EQ(std::ranges::count(appModelErrors(), std::string(AppModel::drawingSaveFailedDiagnostic)), 1);
    ASSERT_TRUE(model->drawing);
    EXPECT_EQ(view()->strokes().size(), 1U);
    std::filesystem::remove(sessionFolder);
    std::filesystem::rename(moved, sessionFolder);

    // Trying again succeeds.
    view()->complete(view()->strokes());
    EXPECT_FALSE(model->drawing);
}

TEST_F(AppModelDrawingTest, TheDrawShortcutTapsHoldsAndCancels)
{
    startRecording();

    // Nothing while the model is busy.
    model->busy = true;
    shortcut(DrawShortcutOutput::tap);
    shortcut(DrawShortcutOutput::holdStart);
    EXPECT_FALSE(model->drawing);
    EXPECT_FALSE(model->holdOwnsDrawing);
    model->busy = false;

    // A hold released before its screenshot arrives opens nothing.
    model->handleDrawShortcut(DrawShortcutOutput::holdStart);
    EXPECT_TRUE(model->holdOwnsDrawing);
    EXPECT_TRUE(model->manualTask);
    model->handleDrawShortcut(DrawShortcutOutput::holdEnd);
    EXPECT_FALSE(model->holdOwnsDrawing);
    scheduler.runUntilIdle();
    EXPECT_FALSE(model->drawing);
    EXPECT_TRUE(model->active->captures.empty());

    // A hold that opened the overlay: its release saves and closes it.
    shortcut(DrawShortcutOutput::holdStart);
    ASSERT_TRUE(model->drawing);
    EXPECT_EQ(view()->doneShortcutHint, hint("Release "));
    drawStroke(1);
    view()->inkOpacity = 0.5;
    shortcut(DrawShortcutOutput::holdEnd);
    EXPECT_FALSE(model->drawing);
    EXPECT_EQ(model->active->captures.size(), 1U);

    // A cancelled hold discards what it opened.
    shortcut(DrawShortcutOutput::holdStart);
    drawStroke(2);
    shortcut(DrawShortcutOutput::cancel);
    EXPECT_FALSE(model->drawing);
    EXPECT_EQ(model->active->captures.size(), 1U);
    EXPECT_EQ(drafts(), noDrafts);

    // A hold over an overlay opened by a tap does not own it: cancelling keeps it, releasing
    // saves it.
    shortcut(DrawShortcutOutput::tap);
    ASSERT_TRUE(model->drawing);
    EXPECT_EQ(view()->doneShortcutHint, hint("Press "));
    shortcut(DrawShortcutOutput::holdStart);
    EXPECT_FALSE(model->holdOwnsDrawing);
    EXPECT_EQ(view()->doneShortcutHint, hint("Release "));
    drawStroke(3);
    shortcut(DrawShortcutOutput::cancel);
    ASSERT_TRUE(model->drawing);
    EXPECT_EQ(view()->doneShortcutHint, hint("Press "));
    shortcut(DrawShortcutOutput::holdStart);
    shortcut(DrawShortcutOutput::holdEnd);
    EXPECT_FALSE(model->drawing);
    EXPECT_EQ(model->active->captures.size(), 2U);
}

} // namespace
} // namespace orvek
