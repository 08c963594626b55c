// The review screen's derived values (the capture at the playhead, the zoom label) and its control
// rules and actions on an app model in a test state, a silent clock and a scripted movie player;
// then the whole view in a key panel, its controls found by label: the layout for three panes, the
// keys (Space, Command-Z and Control-Z, Delete for back), the clock's load per session id and the
// pause on leaving.

#include "ReviewWindowTestSupport.h"
#include "OrvekNative/Review/SessionDetailView.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Movie/MoviePlayerModel.h"
#include "Platform/Files/FileURL.h"
#include "Platform/Screen/ScreenCaptureModel.h"
#include "Platform/UI/AccessibilityQuery.h"
#include "Platform/UI/ViewHost.h"
#include "Platform/Events/EventMonitorsModel.h"
#include "Platform/Events/ModifierFlags.h"
#include "Platform/Workspace/WorkspaceModel.h"
#include "OrvekNative/Design/TooltipAnchor.h"

#include <gtest/gtest.h>

#include <chrono>

namespace orvek {
namespace {

TEST(SessionDetailViewTest, ZoomLabelRoundsToOneDecimalWithoutTrailingZero)
{
    // 2.46 rounds up to 2.5, and 7.96 rounds to 8.0, which then loses its zero and reads "8x", the
    // same as an exact 8.
    const std::pair<double, const char*> cases[] = { { 1, "1x" }, { 1.5, "1.5x" }, { 2, "2x" }, { 2.5, "2.5x" },
        { 3, "3x" }, { 2.46, "2.5x" }, { 7.96, "8x" }, { 8, "8x" } };
    for (const auto& [zoom, label] : cases)
        EXPECT_EQ(SessionDetailView::zoomLabel(zoom), label) << zoom;
}

// A capture applies from its own time until the next one takes over, and the last one carries on.
// With captures at 4 and 10 seconds, 2 has none, 6 gives a.jpg and 15 gives b.jpg.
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

// Calls the view's rules and actions directly, without building its body. The view returned by
// detail() shares the fixture's model, clock and movie window, so a test changes those and reads
// the effect through the view.
class SessionDetailViewActionsTest : public orvek::testing::ReviewWindowFixture {
protected:
    SessionDetailViewActionsTest()
    {
        movie = scriptedMovieWindow();
    }
    // Stops the clock and releases the movie window while the scheduler and the members still
    // exist, then runs whatever they had posted.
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
        // Only the file names are recorded; no images are written. A test that needs the images in
        // the folder has to create them itself.
        session.captures = { Capture(4, std::nullopt, "a.jpg", CaptureKind::manual, 1, {}),
            Capture(10, std::nullopt, "b.jpg", CaptureKind::manual, 1, {}) };
        store->create(session);
        // The content is just a word, which is enough because the movie player is scripted.
        platform::files::writeFile(store->directory(session.id) / OriginalMovieWindow::movieFileName, "movie",
            platform::files::WriteOption::plain);
        // Loading here gives the clock its 20-second length, which the seeks and the limits at
        // both ends rely on. The actions tests never build the body, so nothing else would load
        // it.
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
    // 2 seconds lies before the first capture at 4, so there is nothing to delete or draw on. At 5
    // the playhead is on a.jpg, and only a busy model disables the edits.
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
    // The action itself must refuse, not only the disabled button, because it can be called
    // without the button.
    view.togglePlay();
    EXPECT_FALSE(*playback->playing);
    // A selection has to exist first, or the check after goBack() could not tell an ignored call
    // from one that cleared it.
    model->selection = view.session.id;
    view.goBack();
    EXPECT_TRUE(model->selection.get().has_value());

    // The same two calls now take effect, which shows that the visible movie was the only thing
    // blocking them.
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
    // The second argument starts playback at the new position. Going back 5 from 3 would give -2,
    // so the time stops at 0, and playback carries on.
    playback->seek(3, true);
    view.back5();
    EXPECT_EQ(*playback->time, 0);
    EXPECT_TRUE(*playback->playing);

    playback->seek(17);
    // 17 plus 5 would be 22, so the time stops at the session's end, 20.
    view.forward5();
    EXPECT_EQ(*playback->time, 20);
    // Gives the clock time to notice the end: it must stop playing and stay at 20, not run past
    // it.
    scheduler.advance(std::chrono::milliseconds(200));
    EXPECT_EQ(*playback->time, 20);
    EXPECT_FALSE(*playback->playing);
}

TEST_F(SessionDetailViewActionsTest, DeleteRecordsAnUndoEntryAndDrawOpensTheDrawingOnTheCapture)
{
    // Not const, unlike in the other tests, because the record inside the view is replaced after
    // the deletion.
    auto view = detail();
    EXPECT_TRUE(view.undoDisabled()) << "no history";
    // At 5 seconds the current capture is a.jpg, and playback is running so that the deletion can
    // be seen to pause it.
    playback->seek(5, true);
    view.deleteCurrentFrame();
    scheduler.runUntilIdle();
    EXPECT_FALSE(*playback->playing);
    // The view holds its own copy of the session, which the deletion in the store does not change.
    // It has to be read again before the captures are checked.
    view.session = *store->load(view.session.id);
    ASSERT_EQ(view.session.captures.size(), 1u);
    EXPECT_EQ(view.session.captures[0].filename, "b.jpg");
    EXPECT_FALSE(view.undoDisabled());

    view.openVideo();
    EXPECT_TRUE(view.undoDisabled()) << "the movie is visible";
    // 12 seconds lies on b.jpg, the capture that is left after the deletion.
    playback->seek(12);
    // Drawing closes the movie and sets both the session id and the capture in the model. Those
    // two fields mark a drawing as open, which in turn disables undo and play.
    view.drawOnCurrentFrame();
    EXPECT_FALSE(*movie->visible);
    EXPECT_EQ(model->reviewDrawingSessionID.get(), view.session.id);
    ASSERT_TRUE(model->reviewDrawingCapture.get());
    EXPECT_EQ(model->reviewDrawingCapture.get()->filename, "b.jpg");
    EXPECT_TRUE(view.undoDisabled()) << "a drawing is open";
    EXPECT_TRUE(view.playDisabled());
    // Clears the open drawing so that the fixture is torn down without one.
    model->reviewDrawingCapture = std::nullopt;
    model->reviewDrawingSessionID = std::nullopt;
}

TEST_F(SessionDetailViewActionsTest, PreviewIsBlackInAnUncoveredSpanAndShowsTheResultFolder)
{
    const auto view = detail();
    // Builds a new host on each call, so the result reflects the playhead at that moment. The
    // label belongs to the black placeholder and is absent when a capture covers the time.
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
    // The workspace is replaced only now, since the preview checks above do not need it; the
    // recorder must be in place before the menu item runs.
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
    // Starts the clock while the movie is visible, so that disappear() has both to stop.
    playback->seek(1, true);
    view.disappear();
    EXPECT_FALSE(*playback->playing);
    EXPECT_FALSE(*movie->visible);
}

// The whole view in a key panel of the pane's size. The host is rebuilt by refresh() (the main view
// rebuilds on every change of the model and the clock).
class SessionDetailViewBodyTest : public SessionDetailViewActionsTest {
protected:
    SessionDetailViewBodyTest() { windows->setEventMonitors(monitors); }
    // Hides a tooltip that is still showing before its panel goes, since the current anchor is
    // reached through a static call and could outlast this test. The panel and the host are then
    // released while shown, which the host's builder reads, is still alive. The base destructor
    // runs afterwards and stops the clock.
    ~SessionDetailViewBodyTest() override
    {
        if (auto anchor = TooltipAnchor::current())
            anchor->hide();
        panel.reset();
        host.reset();
        scheduler.runUntilIdle();
    }

    // Keeps the view in shown and lets the host's builder read it on each rebuild. A test can
    // therefore change shown->session, or reset shown to take the view out of the tree, and then
    // call refresh(). Calling show() again replaces both the host and the panel.
    void show(SessionDetailView view, platform::GraphicsSize pane = { 1000, 800 })
    {
        shown = std::move(view);
        paneHeight = pane.height;
        host = platform::ui::ViewHost::create({ 0, 0, pane.width, pane.height },
            [this] { return shown ? shown->body() : platform::ui::Element(); });
        panel = std::make_shared<platform::Panel>(
            windows, platform::ScreenRect { { 100, 100 }, { pane.width, pane.height } });
        panel->setContentView(host);
        panel->makeKeyAndOrderFront();
        refresh();
    }

    // Rebuilds, then runs what the rebuild posted (the clock's load).
    void refresh()
    {
        // Work that is already posted runs first, so the rebuild sees its results. The second
        // layout at the end takes in what the rebuild's own posted work changed.
        scheduler.runUntilIdle();
        host->setNeedsRebuild();
        host->layoutSubtreeIfNeeded();
        scheduler.runUntilIdle();
        host->layoutSubtreeIfNeeded();
    }

    // A missing label records a failure and returns an empty element, so the test goes on to its
    // other checks instead of stopping.
    platform::AccessibilityQuery::Element element(const std::string& label)
    {
        refresh();
        const auto found = platform::AccessibilityQuery(*host).find(label);
        EXPECT_TRUE(found) << "no element " << label;
        return found.value_or(platform::AccessibilityQuery::Element {});
    }

    // Unlike element(), a missing label is not a failure here, so this is the one to use for
    // checking that something is absent.
    bool has(const std::string& label)
    {
        refresh();
        return platform::AccessibilityQuery(*host).find(label).has_value();
    }

    void click(const std::string& label)
    {
        const auto frame = element(label).frame;
        // Element frames count y down from the top, mouse events up from the bottom, so y is
        // flipped with the pane's height. In the 1000 x 800 pane the delete button's centre is at
        // (81, 360), and the click goes to (81, 440).
        const platform::MouseEvent event { { frame.x + frame.width / 2, paneHeight - (frame.y + frame.height / 2) }, 0, 0 };
        panel->sendMouseDown(event);
        panel->sendMouseUp(event);
        refresh();
    }

    // Refreshes before the key so that it meets the current state of the view, and afterwards so
    // that the next check sees its effect.
    void key(std::uint16_t code, const char* characters, std::uint32_t flags = 0)
    {
        refresh();
        panel->sendKeyDown({ code, characters, flags });
        refresh();
    }

    // Finds a view by id, for parts without a label, and gives its frame in the host's
    // coordinates. The content is checked for null, and a missing view records a failure and
    // returns an empty rectangle.
    platform::GraphicsRect frameOf(const std::string& id)
    {
        refresh();
        auto* view = host->content() ? host->content()->find(id) : nullptr;
        EXPECT_TRUE(view) << "no view with id " << id;
        return view ? host->convert(view->bounds(), view) : platform::GraphicsRect {};
    }

    std::shared_ptr<platform::EventMonitorsModel> monitors = std::make_shared<platform::EventMonitorsModel>();
    std::optional<SessionDetailView> shown;
    std::shared_ptr<platform::ui::ViewHost> host;
    std::shared_ptr<platform::Panel> panel;
    double paneHeight = 0;
};

// Virtual key codes of macOS. Code 51 is the Delete key above Return, which removes backwards.
constexpr std::uint16_t detailSpaceKey = 49;
constexpr std::uint16_t detailZKey = 6;
constexpr std::uint16_t detailDeleteKey = 51;

TEST_F(SessionDetailViewBodyTest, PanesPlaceTheColumnAndTheTranscriptAtTheLayoutMetrics)
{
    struct Pane {
        double width, height;
        double margin, previewWidth, previewHeight, columnHeight, summaryHeight;
    };
    // The preview takes what two margins, the gap of 48 and the transcript of 360 leave: 1000 -
    // 144 - 48 - 360 = 448, and its height is 9/16 of that, 252. The column runs from y 84 to the
    // bottom: 800 - 84 = 716. Preview and fixed parts take 446 of it, so the summary gets 270. In
    // the 300-point pane nothing is left over, and the summary keeps 120. The 473-point pane
    // leaves just 1 point for the preview, and its summary height is not checked.
    const Pane panes[] = {
        { 1000, 800, 72, 448, 252, 716, 270 },
        { 700, 300, 32, 228, 128.25, 216, 120 }, // the column scrolls
        { 473, 400, 32, 1, 0.5625, 316, 0 },
    };
    for (const Pane& pane : panes) {
        SCOPED_TRACE(::testing::Message() << pane.width << " x " << pane.height);
        // detail() stores a new session for each pane, and show() builds a new host and panel, so
        // no layout carries over from the previous size.
        show(detail(), { pane.width, pane.height });
        const auto preview = frameOf("preview");
        EXPECT_NEAR(preview.x, pane.margin, 0.01);
        EXPECT_NEAR(preview.width, pane.previewWidth, 0.01);
        EXPECT_NEAR(preview.height, pane.previewHeight, 0.01);

        // The scroll view reaches 8 past the column on both sides.
        const auto column = frameOf("left-column");
        EXPECT_NEAR(column.x, pane.margin - 8, 0.01);
        EXPECT_NEAR(column.y, 84, 0.01);
        EXPECT_NEAR(column.width, pane.previewWidth + 16, 0.01);
        EXPECT_NEAR(column.height, pane.columnHeight, 0.01);

        const auto transcript = frameOf("transcript");
        // For the widest pane this is 72 + 448 + 48 = 568. With its 360 points the transcript ends
        // at 928, one margin short of the pane's edge.
        EXPECT_NEAR(transcript.x, pane.margin + pane.previewWidth + 48, 0.01);
        EXPECT_NEAR(transcript.y, 84, 0.01);
        EXPECT_NEAR(transcript.width, 360, 0.01);
        playback->pause();
        if (pane.previewWidth <= 1)
            continue; // the controls overflow a 1-point column: no stacking to check

        // Controls 12 below the preview, the seekbar 24 below them, the divider 23 below that and
        // the summary 24 below the divider.
        EXPECT_NEAR(preview.y, 84, 0.01);
        // In the 800-point pane the controls start at 348, the seekbar at 396, the divider at 505
        // and the summary at 530. The summary's 270 points then end exactly at the bottom of the
        // pane.
        const auto controls = frameOf("controls");
        EXPECT_NEAR(controls.y, 84 + pane.previewHeight + 12, 0.01);
        EXPECT_NEAR(controls.height, 24, 0.01);
        const auto seekbar = frameOf("seekbar");
        EXPECT_NEAR(seekbar.y, controls.y + 24 + 24, 0.01);
        EXPECT_NEAR(seekbar.height, 86, 0.01);
        const auto divider = frameOf("divider");
        EXPECT_NEAR(divider.y, seekbar.y + 86 + 23, 0.01);
        EXPECT_NEAR(divider.height, 1, 0.01);
        EXPECT_NEAR(divider.width, pane.previewWidth, 0.01);
        const auto summary = frameOf("summary-panel");
        EXPECT_NEAR(summary.y, divider.y + 1 + 24, 0.01);
        EXPECT_NEAR(summary.height, pane.summaryHeight, 0.01);
    }
}

TEST_F(SessionDetailViewBodyTest, ControlsFoundByLabelFollowThePlayheadTheZoomAndTheAudio)
{
    show(detail());
    // 5 seconds lies on a.jpg, so delete and draw are enabled, and the clock is paused, so the
    // transport button is labelled "Play".
    playback->seek(5);
    for (const char* label : { "Delete current frame", "Draw on current frame", "Undo last frame change",
             "Back 5 seconds", "Play", "Forward 5 seconds", "Open video", "Timeline zoom", "Playback timeline" })
        EXPECT_TRUE(has(label)) << label;

    // The left group starts at the margin, the right one ends there; transport sits over the middle.
    const auto controls = frameOf("controls");
    EXPECT_NEAR(element("Delete current frame").frame.x, 72, 0.01);
    EXPECT_NEAR(element("Delete current frame").frame.width, 18, 0.01);
    const auto zoom = element("Timeline zoom").frame;
    // The slider ends 2 points inside the right edge of the column, at 518, so with its width of
    // 36 it starts at 482.
    EXPECT_NEAR(zoom.x + zoom.width, 72 + 448 - 2, 0.01);
    EXPECT_NEAR(zoom.width, 36, 0.01);
    const auto play = element("Play").frame;
    EXPECT_NEAR(play.x + play.width / 2, 72 + 448 / 2.0, 0.01);
    EXPECT_NEAR(play.y + play.height / 2, controls.y + 12, 0.01);
    EXPECT_FALSE(has("No screenshot at this time"));
    EXPECT_TRUE(element("Delete current frame").enabled);
    EXPECT_TRUE(element("Draw on current frame").enabled);
    EXPECT_FALSE(element("Undo last frame change").enabled) << "no history";

    // A playhead before the first capture: the black placeholder, delete and draw disabled.
    playback->seek(2);
    EXPECT_TRUE(has("No screenshot at this time"));
    EXPECT_FALSE(element("Delete current frame").enabled);
    EXPECT_FALSE(element("Draw on current frame").enabled);
    EXPECT_TRUE(element("Play").enabled);

    // Playing shows "Pause"; the zoom slider drives the label beside it.
    playback->toggle();
    EXPECT_TRUE(element("Pause").enabled);
    playback->pause();
    EXPECT_TRUE(has("1x"));
    refresh();
    // Moves the slider through accessibility instead of a drag; one step goes from 1x to 2x. The
    // refresh before it makes sure the query finds the current tree.
    ASSERT_TRUE(platform::AccessibilityQuery(*host).adjust("Timeline zoom", platform::AccessibilityAdjustment::increment));
    EXPECT_TRUE(has("2x"));

    // The silent clock has no saved audio: the note stands 8 below the summary, and goes with it.
    ASSERT_TRUE(*playback->audioUnavailable);
    const auto summary = frameOf("summary-panel");
    EXPECT_NEAR(frameOf("audio-note").y, summary.y + summary.height + 8, 0.01);
    EXPECT_TRUE(has(SessionDetailView::audioUnavailableNote));
    // Sets the clock's flag directly, so the note's removal is tested without any audio file.
    playback->audioUnavailable = false;
    refresh();
    EXPECT_FALSE(has(SessionDetailView::audioUnavailableNote));
}

TEST_F(SessionDetailViewBodyTest, SpaceAndBackAreIgnoredWhileTheMovieIsVisibleAndWorkAfterItCloses)
{
    show(detail());
    // Back has to clear a selection, so one is set before any key is sent.
    model->selection = shown->session.id;
    key(detailSpaceKey, " ");
    EXPECT_TRUE(*playback->playing);
    key(detailSpaceKey, " ");
    EXPECT_FALSE(*playback->playing);

    // The movie panel takes the keys until the review's panel is key again.
    click("Open video");
    ASSERT_TRUE(*movie->visible);
    // Makes the review panel key again while the movie stays visible. The keys below then do reach
    // the review, so it is the movie rule that ignores them and not the lack of focus.
    panel->makeKeyAndOrderFront();
    EXPECT_FALSE(element("Play").enabled);
    key(detailSpaceKey, " ");
    EXPECT_FALSE(*playback->playing);
    key(detailDeleteKey, "");
    EXPECT_TRUE(model->selection.get().has_value());

    movie->close();
    // Closing the movie lifts the rule; the review panel is made key once more so that it gets the
    // next two keys.
    panel->makeKeyAndOrderFront();
    key(detailSpaceKey, " ");
    EXPECT_TRUE(*playback->playing);
    key(detailDeleteKey, "");
    EXPECT_FALSE(*playback->playing);
    EXPECT_FALSE(model->selection.get().has_value());
}

TEST_F(SessionDetailViewBodyTest, CommandZAndControlZUndoOnlyWithHistory)
{
    show(detail());
    const auto id = shown->session.id;
    // An undo puts back only captures whose images are still in the folder.
    for (const char* name : { "a.jpg", "b.jpg" })
        platform::files::writeFile(store->directory(id) / name, "jpeg", platform::files::WriteOption::plain);
    playback->seek(5);
    // No frame has been changed yet, so there is no history and both captures must remain in the
    // store.
    key(detailZKey, "z", platform::ModifierFlags::command);
    EXPECT_EQ(store->load(id)->captures.size(), 2u) << "nothing to undo";

    // Delete, as the main view would, re-reads the record; the clock is not reloaded for it.
    click("Delete current frame");
    ASSERT_EQ(store->load(id)->captures.size(), 1u);
    // Stands in for the main view, which would hand the new record to the screen; the view keeps
    // showing its old copy until this is done.
    shown->session = *store->load(id);
    refresh();
    // The record has changed but its id has not, so the clock stays at 5 and does not start again
    // from 0.
    EXPECT_EQ(*playback->time, 5);
    EXPECT_TRUE(element("Undo last frame change").enabled);
    // Control-Z must work as Command-Z does: the store goes from one capture back to two.
    key(detailZKey, "z", platform::ModifierFlags::control);
    EXPECT_EQ(store->load(id)->captures.size(), 2u);

    click("Delete current frame");
    shown->session = *store->load(id);
    key(detailZKey, "z", platform::ModifierFlags::command);
    EXPECT_EQ(store->load(id)->captures.size(), 2u);
}

TEST_F(SessionDetailViewBodyTest, TheClockLoadsOncePerSessionIdAndLeavingPausesAndClosesTheMovie)
{
    show(detail());
    // A position other than 0 and a running clock make a reload visible, since a load resets the
    // time and stops playback.
    playback->seek(7, true);

    // A new record of the same session keeps the clock where it is.
    Session edited = shown->session;
    // Changes the record but keeps its id, and the load depends on the id alone.
    edited.captures.pop_back();
    shown->session = edited;
    refresh();
    EXPECT_EQ(*playback->time, 7);
    EXPECT_TRUE(*playback->playing);

    // Another session loads the clock at 0.
    Session other(scheduler.clock()->date());
    other.duration = 30;
    other.state = "ready";
    store->create(other);
    shown->session = other;
    // The load is posted by the rebuild and not run inside it, so the clock can only be checked
    // after refresh() has drained the scheduler.
    refresh();
    EXPECT_EQ(*playback->time, 0);
    EXPECT_FALSE(*playback->playing);

    // Leaving the tree pauses and closes the movie window.
    playback->seek(3, true);
    // The clock is running and the movie is open at the same time, so leaving has both to stop.
    movie->open(model, other, 3, platform::ui::ColorScheme::dark);
    ASSERT_TRUE(*movie->visible);
    // With shown empty the builder returns an empty element, so the next rebuild takes the whole
    // view out of the tree. That is what triggers the pause and the closing; disappear() is not
    // called here directly.
    shown.reset();
    refresh();
    EXPECT_FALSE(*playback->playing);
    EXPECT_FALSE(*movie->visible);
}

} // namespace
} // namespace orvek
