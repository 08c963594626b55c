// The live captures of a running recording: manual capture and draw requests, the capture preview
// with its HUD hover handling, and removing a capture from the result. A real store in a temporary
// folder, small displays and virtual time.

#include "RecordingTestSupport.h"

#include "CaptureCore/Session/SessionExports.h"
#include "OrvekNative/Drawing/DrawingView.h"
#include "Platform/Images/ImageFile.h"
#include "TestSupport/FileContents.h"

namespace orvek {
namespace {

using namespace std::chrono_literals;

class LiveCaptureTest : public testing::LiveRecordingFixture {
protected:
    // Opens a drawing overlay whose view records its completion and, when `closes`, closes the
    // overlay as the real save does.
    std::shared_ptr<DrawingView> openDrawing(bool closes)
    {
        ScreenShot shot;
        shot.displayID = 1;
        shot.bounds = smallMain.frame;
        auto view = std::make_shared<DrawingView>(shot, 0);
        view->inkOpacity = 0.4;
        if (closes) {
            view->complete = [this](const DrawingView::Strokes& strokes) {
                completions.push_back(strokes);
                model->drawing = nullptr;
            };
        }
        auto panel = std::make_shared<DrawingPanel>(windows, smallMain.frame);
        panel->setContentView(view);
        model->drawing = panel;
        // One stroke drawn, so that finishing hands over real strokes.
        panel->makeKeyAndOrderFront();
        panel->makeFirstResponder(view.get());
        panel->sendMouseDown({ { 10, 10 }, 100, 0 });
        panel->sendMouseDragged({ { 50, 20 }, 100.1, 0 });
        panel->sendMouseUp({ { 90, 30 }, 100.2, 0 });
        EXPECT_EQ(view->strokes().size(), 1u);
        return view;
    }

    // A manual capture stored in the running session, with its image in the session folder.
    Capture addCapture(const std::string& file)
    {
        Capture capture(1, std::nullopt, file, CaptureKind::manual, 1, {});
        std::ofstream(sessionFolder / file) << "image";
        model->active->captures.push_back(capture);
        model->liveCaptures = model->active->captures;
        model->includedCaptureCount = static_cast<std::int64_t>(model->active->captures.size());
        store->saveMetadata(*model->active);
        return capture;
    }

    // Cancels the running recording and lets it finish.
    void cancelRecording()
    {
        auto task = platform::Task<void>::spawn(platform::mainExecutor(), [model = model] { return model->cancelRecording(); });
        scheduler.runUntilIdle();
        EXPECT_TRUE(task.isFinished());
    }

    std::vector<DrawingView::Strokes> completions;
};

TEST_F(LiveCaptureTest, ManualRequests)
{
    struct Case {
        const char* name;
        bool manual;
        bool pendingDraw;
        int drawing; // 0: none, 1: finishing closes it, 2: it stays open
        bool draw;
        std::optional<bool> scheduled; // the capture task's draw switch; nothing: no task
        bool drawRequestRenewed;
        int completed;
    };
    const std::vector<Case> cases {
        { "capture", true, false, 0, false, false, false, 0 },
        { "draw", true, false, 0, true, true, false, 0 },
        { "manual off: capture", false, false, 0, false, std::nullopt, false, 0 },
        { "manual off: drawing open", false, false, 1, true, std::nullopt, false, 0 },
        { "second draw request withdraws the first", true, true, 0, true, std::nullopt, true, 0 },
        { "capture while a draw waits", true, true, 0, false, false, false, 0 },
        { "capture finishes the drawing, then a screenshot", true, false, 1, false, false, false, 1 },
        { "draw only finishes the drawing", true, false, 1, true, std::nullopt, false, 1 },
        { "drawing stays open: no screenshot", true, false, 2, false, std::nullopt, false, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startRecording({ true, c.manual, true });
        ASSERT_FALSE(model->manualTask);
        completions.clear();
        model->pendingDraw = c.pendingDraw;
        std::shared_ptr<DrawingView> view;
        if (c.drawing) {
            view = openDrawing(c.drawing == 1);
        }
        const auto drawRequest = model->drawRequest;
        model->captureManual(c.draw);
        EXPECT_EQ(static_cast<bool>(model->manualTask), c.scheduled.has_value());
        if (c.scheduled) {
            EXPECT_EQ(model->pendingDraw, *c.scheduled);
        }
        EXPECT_EQ(model->drawRequest != drawRequest, c.drawRequestRenewed);
        EXPECT_EQ(static_cast<int>(completions.size()), c.completed);
        if (!completions.empty()) {
            EXPECT_EQ(completions[0].size(), 1u) << "finished with the view's strokes";
        }
        if (view) {
            EXPECT_EQ(view->inkOpacity, c.manual ? 1 : 0.4);
        }
        model->pendingDraw = false;
        model->drawing = nullptr;
        cancelRecording();
        ASSERT_FALSE(model->recording);
    }
    // No recording: nothing.
    model->captureManual(false);
    EXPECT_FALSE(model->manualTask);
}

TEST_F(LiveCaptureTest, DismissingADrawingRestoresItsInkAndDiscardsIt)
{
    auto view = openDrawing(true);
    model->dismissDrawing(true);
    EXPECT_EQ(view->inkOpacity, 1);
    EXPECT_EQ(model->drawing, nullptr);
    EXPECT_TRUE(completions.empty()) << "closed without saving";
}

TEST_F(LiveCaptureTest, ThePreviewCoversTheScreenUnderThePointerAndLowersTheHUD)
{
    // Without a recording there is nothing to preview.
    Capture capture(1, std::nullopt, "capture-1.png", CaptureKind::manual, 1, {});
    model->previewLiveCapture(capture);
    EXPECT_FALSE(model->capturePreview);

    startRecording();
    int tooltips = 0;
    model->hideTooltip = [&tooltips] { ++tooltips; };
    screen->setPointerLocation({ 400, 50 });
    hudPreviews.clear();
    model->previewLiveCapture(capture);
    auto first = model->capturePreview;
    ASSERT_TRUE(first);
    EXPECT_EQ(tooltips, 1);
    EXPECT_EQ(first->frame(), smallSide.frame);
    EXPECT_EQ(first->level(), 1000);
    EXPECT_EQ(first->identifier(), std::optional<std::string>("capture-preview"));
    EXPECT_FALSE(first->hidesOnDeactivate());
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(first->isKeyWindow());
    EXPECT_EQ(model->previewedCaptureID, capture.id);
    EXPECT_EQ(hudPreviews, std::vector<std::optional<bool>> { true });
    EXPECT_EQ(hudPlacements.back(), 2U);
    EXPECT_FALSE(model->previewHUDRaised);
    EXPECT_TRUE(model->previewHoverTask && !model->previewHoverTask.isFinished());

    // The bottom of the screen near its centre raises the HUD; leaving both areas lowers it.
    // Display 2: frame x 320...520, y 0...100; lowered area y -30...50, raised area y 8...88.
    const auto hover = [&](platform::ScreenPoint point) {
        screen->setPointerLocation(point);
        scheduler.advance(60ms);
    };
    hover({ 420, 10 });
    EXPECT_TRUE(model->previewHUDRaised);
    EXPECT_EQ(hudPreviews.size(), 2U);
    hover({ 420, 80 }); // inside the raised HUD: stays raised
    EXPECT_TRUE(model->previewHUDRaised);
    EXPECT_EQ(hudPreviews.size(), 2U);
    hover({ 420, 95 });
    EXPECT_FALSE(model->previewHUDRaised);
    EXPECT_EQ(hudPreviews.size(), 3U);
    EXPECT_EQ(hudPreviews.back(), std::optional(true));
    hover({ 420, 10 });
    ASSERT_TRUE(model->previewHUDRaised);

    // A second preview replaces the panel, lowers the HUD and restarts the hover task.
    const auto firstTask = model->previewHoverTask;
    Capture second(2, std::nullopt, "capture-2.png", CaptureKind::manual, 2, {});
    model->previewLiveCapture(second);
    EXPECT_TRUE(first->isClosed());
    ASSERT_TRUE(model->capturePreview);
    EXPECT_NE(model->capturePreview, first);
    EXPECT_EQ(model->previewedCaptureID, second.id);
    EXPECT_TRUE(firstTask.isCancelled());
    EXPECT_FALSE(model->previewHoverTask.isCancelled());
    scheduler.advance(60ms);
    EXPECT_TRUE(firstTask.isFinished());
    // The pointer still lies in the lowered HUD's area: the new task raises it again.
    EXPECT_TRUE(model->previewHUDRaised);

    // On the main display too the preview covers the whole frame, menu bar included: a borderless
    // overlay is not kept inside the visible frame.
    screen->setPointerLocation({ 100, 170 });
    Capture third(3, std::nullopt, "capture-3.png", CaptureKind::manual, 3, {});
    model->previewLiveCapture(third);
    ASSERT_TRUE(model->capturePreview);
    EXPECT_EQ(model->capturePreview->frame(), smallMain.frame);

    // The cancellation of the recording closes the preview and ends the hover task.
    const auto secondPanel = model->capturePreview;
    const auto secondTask = model->previewHoverTask;
    cancelRecording();
    EXPECT_FALSE(model->capturePreview);
    EXPECT_TRUE(secondPanel->isClosed());
    EXPECT_FALSE(model->previewHUDRaised);
    EXPECT_TRUE(secondTask.isFinished());
}

TEST_F(LiveCaptureTest, ElectronModeRaisesThePreviewEvent)
{
    model = buildModel({ "/opt/Orvek/OrvekNative", AppModel::electronHelperArgument });
    hostEvents.clear();
    Capture capture(1, std::nullopt, "capture-1.png", CaptureKind::manual, 1, {});
    model->previewLiveCapture(capture);
    ASSERT_EQ(hostEvents.size(), 1U);
    EXPECT_EQ(hostEvents.front().first, "preview");
    EXPECT_EQ(hostEvents.front().second, (platform::Json { { "captureID", capture.id.uuidString() } }));
    EXPECT_FALSE(model->capturePreview);
}

TEST_F(LiveCaptureTest, RemovingACaptureKeepsItsImageUnreferenced)
{
    startRecording();
    const auto removed = addCapture("capture-1.png");
    const auto kept = addCapture("capture-2.png");
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        model->captureFeedback = "";
        model->removeLiveCapture(removed);
        EXPECT_EQ(model->captureFeedback.get(), "Screenshot removed from result");
        ASSERT_EQ(model->active->captures.size(), 1U);
        EXPECT_EQ(model->active->captures.front().id, kept.id);
        ASSERT_EQ(model->liveCaptures.get().size(), 1U);
        EXPECT_EQ(model->liveCaptures.get().front().id, kept.id);
        EXPECT_EQ(model->includedCaptureCount.get(), 1);
        const auto stored = store->load(model->active->id);
        ASSERT_TRUE(stored);
        ASSERT_EQ(stored->captures.size(), 1U);
        EXPECT_EQ(stored->captures.front().id, kept.id);
        EXPECT_TRUE(std::filesystem::exists(sessionFolder / "capture-1.png"));
    }
}

TEST_F(LiveCaptureTest, ARemovedCaptureDoesNotReachTheExportFolder)
{
    store->setExports(std::make_shared<SessionExports>(folder.path() / "Save", folder.path() / "Fallback",
        [](const std::filesystem::path&) { return true; }));
    startRecording();
    const auto image = [](std::uint8_t red) {
        platform::images::Image pixels { 4, 4, {} };
        for (int i = 0; i < 16; ++i) {
            pixels.pixels.insert(pixels.pixels.end(), { red, 20, 20, 255 });
        }
        return *platform::images::encodeJPEG(pixels, 0.9);
    };
    const auto removed = addCapture("capture-1.jpg");
    addCapture("capture-2.jpg");
    platform::files::writeFile(sessionFolder / "capture-1.jpg", image(200), platform::files::WriteOption::plain);
    platform::files::writeFile(sessionFolder / "capture-2.jpg", image(40), platform::files::WriteOption::plain);
    const auto screenshots = store->exports()->directory(sessionFolder) / "Screenshots";
    store->publish(*model->active);
    ASSERT_EQ(testing::listing(screenshots).size(), 2U);

    model->removeLiveCapture(removed);
    EXPECT_EQ(model->captureFeedback.get(), AppModel::captureRemovedFeedback);
    EXPECT_EQ(testing::listing(screenshots).size(), 1U);
    EXPECT_TRUE(std::filesystem::exists(sessionFolder / "capture-1.jpg"));
    cancelRecording();
    EXPECT_FALSE(std::filesystem::exists(screenshots));
}

TEST_F(LiveCaptureTest, ARemovalThatCannotBeSavedLeavesTheRecordingAsItWas)
{
    startRecording();
    const auto removed = addCapture("capture-1.png");
    const auto sessionID = model->active->id;
    // A link in place of the session folder is not a folder of ours: the store refuses to write.
    const auto moved = sessionFolder.parent_path() / "moved";
    std::filesystem::rename(sessionFolder, moved);
    std::filesystem::create_directory_symlink(moved, sessionFolder);
    model->removeLiveCapture(removed);
    EXPECT_EQ(model->message(), "Could not remove the screenshot. Try again.");
    EXPECT_EQ(std::ranges::count(appModelErrors(), std::string(AppModel::removeCaptureFailedMessage)), 1);
    EXPECT_EQ(model->active->captures.size(), 1U);
    EXPECT_EQ(model->liveCaptures.get().size(), 1U);
    EXPECT_EQ(model->includedCaptureCount.get(), 1);
    EXPECT_EQ(model->captureFeedback.get(), "");
    std::filesystem::remove(sessionFolder);
    std::filesystem::rename(moved, sessionFolder);
    auto stored = store->load(sessionID);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->captures.size(), 1U);
}

// Not recording or busy: nothing is removed.
TEST_F(LiveCaptureTest, RemovalNeedsAnIdleRecording)
{
    startRecording();
    const auto capture = addCapture("capture-1.png");
    model->busy = true;
    model->removeLiveCapture(capture);
    EXPECT_EQ(model->active->captures.size(), 1U);
    model->busy = false;
}

} // namespace
} // namespace orvek
