// The review screen's derived values (the capture at the playhead, the zoom label) and its control
// rules and actions on an app model in a test state, a silent clock and a scripted movie player.

#include "ReviewWindowTestSupport.h"
#include "OrvekNative/Review/SessionDetailView.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Movie/MoviePlayerModel.h"
#include "Platform/Files/FileURL.h"
#include "Platform/Screen/ScreenCaptureModel.h"
#include "Platform/UI/AccessibilityQuery.h"
#include "Platform/UI/ViewHost.h"
#include "Platform/Workspace/WorkspaceModel.h"

#include <gtest/gtest.h>

#include <chrono>

namespace orvek {
namespace {

TEST(SessionDetailViewTest, ZoomLabelRoundsToOneDecimalWithoutTrailingZero)
{
    const std::pair<double, const char*> cases[] = { { 1, "1x" }, { 1.5, "1.5x" }, { 2, "2x" }, { 2.5, "2.5x" },
        { 3, "3x" }, { 2.46, "2.5x" }, { 7.96, "8x" }, { 8, "8x" } };
    for (const auto& [zoom, label] : cases)
        EXPECT_EQ(SessionDetailView::zoomLabel(zoom), label) << zoom;
}

TEST(SessionDetailViewTest, CurrentCaptureIsNoneInAnUncoveredSpan)
{
    Session session;
    session.duration = 20;
    EXPECT_FALSE(SessionDetailView::currentCapture(session, 5)) << "no captures";
    session.captures = { Capture(4, std::nullopt, "a.jpg", CaptureKind::manual, 1, {}),
        Capture(10, std::nullopt, "b.jpg", CaptureKind::manual, 1, {}) };
    EXPECT_FALSE(SessionDetailView::currentCapture(session, 2)) << "before the first capture";
    ASSERT_TRUE(SessionDetailView::currentCapture(session, 6));
    EXPECT_EQ(SessionDetailView::currentCapture(session, 6)->filename, "a.jpg");
    EXPECT_EQ(SessionDetailView::currentCapture(session, 15)->filename, "b.jpg");
}

class SessionDetailViewActionsTest : public orvek::testing::ReviewWindowFixture {
protected:
    SessionDetailViewActionsTest()
    {
        movie = scriptedMovieWindow();
    }
    ~SessionDetailViewActionsTest() override
    {
        playback->pause();
        movie.reset();
        scheduler.runUntilIdle();
    }

    // A stored 20-second session with captures at 4 s and 10 s, and a movie file.
    SessionDetailView detail()
    {
        Session session(scheduler.clock()->date());
        session.duration = 20;
        session.state = "ready";
        session.frameCount = 2;
        session.captures = { Capture(4, std::nullopt, "a.jpg", CaptureKind::manual, 1, {}),
            Capture(10, std::nullopt, "b.jpg", CaptureKind::manual, 1, {}) };
        store->create(session);
        platform::files::writeFile(store->directory(session.id) / OriginalMovieWindow::movieFileName, "movie",
            platform::files::WriteOption::plain);
        playback->load(session, store->directory(session.id));
        return SessionDetailView { model, session, playback, movie };
    }

    std::shared_ptr<SessionPlayback> playback
        = std::make_shared<SessionPlayback>(SessionPlayback::FilePlayerFactory {}, scheduler.clock());
    std::shared_ptr<OriginalMovieWindow> movie;
};

TEST_F(SessionDetailViewActionsTest, UncoveredPlayheadDisablesDeleteAndDraw)
{
    const auto view = detail();
    playback->seek(2);
    EXPECT_FALSE(view.current());
    EXPECT_TRUE(view.frameEditDisabled());
    playback->seek(5);
    EXPECT_FALSE(view.frameEditDisabled());
    model->busy = true;
    EXPECT_TRUE(view.frameEditDisabled());
    model->busy = false;
}

TEST_F(SessionDetailViewActionsTest, PlayIsIgnoredWhileTheMovieIsVisibleAndBackNavigationToo)
{
    const auto view = detail();
    view.openVideo();
    ASSERT_TRUE(*movie->visible);
    EXPECT_TRUE(view.playDisabled());
    view.togglePlay();
    EXPECT_FALSE(*playback->playing);
    model->selection = view.session.id;
    view.goBack();
    EXPECT_TRUE(model->selection.get().has_value());

    movie->close();
    view.togglePlay();
    EXPECT_TRUE(*playback->playing);
    view.goBack();
    EXPECT_FALSE(*playback->playing);
    EXPECT_FALSE(model->selection.get().has_value());
}

TEST_F(SessionDetailViewActionsTest, BackAndForwardFiveSeconds)
{
    const auto view = detail();
    playback->seek(3, true);
    view.back5();
    EXPECT_EQ(*playback->time, 0);
    EXPECT_TRUE(*playback->playing);

    playback->seek(17);
    view.forward5();
    EXPECT_EQ(*playback->time, 20);
    scheduler.advance(std::chrono::milliseconds(200));
    EXPECT_EQ(*playback->time, 20);
    EXPECT_FALSE(*playback->playing);
}

TEST_F(SessionDetailViewActionsTest, DeleteRecordsAnUndoEntryAndDrawOpensTheDrawingOnTheCapture)
{
    auto view = detail();
    EXPECT_TRUE(view.undoDisabled()) << "no history";
    playback->seek(5, true);
    view.deleteCurrentFrame();
    scheduler.runUntilIdle();
    EXPECT_FALSE(*playback->playing);
    view.session = *store->load(view.session.id);
    ASSERT_EQ(view.session.captures.size(), 1u);
    EXPECT_EQ(view.session.captures[0].filename, "b.jpg");
    EXPECT_FALSE(view.undoDisabled());

    view.openVideo();
    EXPECT_TRUE(view.undoDisabled()) << "the movie is visible";
    playback->seek(12);
    view.drawOnCurrentFrame();
    EXPECT_FALSE(*movie->visible);
    EXPECT_EQ(model->reviewDrawingSessionID.get(), view.session.id);
    ASSERT_TRUE(model->reviewDrawingCapture.get());
    EXPECT_EQ(model->reviewDrawingCapture.get()->filename, "b.jpg");
    EXPECT_TRUE(view.undoDisabled()) << "a drawing is open";
    EXPECT_TRUE(view.playDisabled());
    model->reviewDrawingCapture = std::nullopt;
    model->reviewDrawingSessionID = std::nullopt;
}

TEST_F(SessionDetailViewActionsTest, PreviewIsBlackInAnUncoveredSpanAndShowsTheResultFolder)
{
    const auto view = detail();
    auto labelled = [&] {
        auto host = platform::ui::ViewHost::create({ 0, 0, 320, 180 }, [&] { return view.preview(320, 180); });
        host->layoutSubtreeIfNeeded();
        return platform::AccessibilityQuery(*host).find("No screenshot at this time").has_value();
    };
    playback->seek(2);
    EXPECT_TRUE(labelled());
    playback->seek(5);
    EXPECT_FALSE(labelled());

    auto workspace = std::make_shared<platform::WorkspaceModel>();
    model->workspace = workspace;
    const auto items = view.previewMenu();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].title, "Show in Finder");
    items[0].action();
    EXPECT_EQ(workspace->openedURLs(),
        std::vector<std::string> { platform::fileURL(store->resultDirectory(view.session.id)) });
}

TEST_F(SessionDetailViewActionsTest, DisappearancePausesAndClosesTheMovie)
{
    const auto view = detail();
    view.openVideo();
    playback->seek(1, true);
    view.disappear();
    EXPECT_FALSE(*playback->playing);
    EXPECT_FALSE(*movie->visible);
}

} // namespace
} // namespace orvek
