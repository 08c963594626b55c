// The review toolbar on an app model in a test state: the menu's items and rules, delete and back
// acting on the clock and the movie window, "Show in Finder" through the workspace recorder, the
// date title within its paddings, and clicks passing through the title.

#include "ReviewWindowTestSupport.h"
#include "CaptureCore/AI/AIProcessing.h"
#include "OrvekNative/Design/Design.h"
#include "OrvekNative/Review/SessionDetailToolbar.h"
#include "Platform/Bundle/Bundle.h"
#include "Platform/Files/FileURL.h"
#include "Platform/Movie/MoviePlayerModel.h"
#include "Platform/Screen/ScreenCaptureModel.h"
#include "Platform/UI/Panel.h"
#include "Platform/UI/ViewHost.h"
#include "Platform/Workspace/WorkspaceModel.h"

#include <gtest/gtest.h>

namespace orvek {
namespace {

// Gives each toolbar a silent clock, a scripted movie window and a workspace that records what it
// opens. The scheduler, model, store and window list come from the base fixture.
class SessionDetailToolbarTest : public orvek::testing::ReviewWindowFixture {
protected:
    SessionDetailToolbarTest()
    {
        movie = scriptedMovieWindow();
        model->workspace = workspace;
    }
    // Runs before the members and the base fixture are destroyed, so work that the clock or the
    // movie window has posted can still finish on live objects. The pause comes first so that no
    // playing clock is left when the scheduler is drained.
    ~SessionDetailToolbarTest() override
    {
        playback->pause();
        movie.reset();
        scheduler.runUntilIdle();
    }

    // Builds a new toolbar on each call. The session and the switch value are copied in, so a test
    // calls this again for another state, while the model, clock and movie window are shared.
    SessionDetailToolbar toolbar(const Session& session, bool original = false)
    {
        SessionDetailToolbar bar;
        bar.model = model;
        bar.session = session;
        bar.playback = playback;
        bar.movie = movie;
        bar.showOriginalDictation = original;
        // Only records the requested value; showOriginalDictation of the toolbar does not change.
        bar.setShowOriginalDictation = [this](bool value) { switched.push_back(value); };
        bar.backOrigin = { 40, 9 };
        return bar;
    }

    // Flattens a menu to strings so that one comparison covers order, dividers, titles and the
    // enabled state. A disabled item reads "Delete session (disabled)".
    static std::vector<std::string> titles(const std::vector<platform::MenuItem>& items)
    {
        std::vector<std::string> result;
        for (const auto& item : items)
            result.push_back(item.isDivider ? "-" : item.title + (item.enabled ? "" : " (disabled)"));
        return result;
    }

    std::shared_ptr<platform::WorkspaceModel> workspace = std::make_shared<platform::WorkspaceModel>();
    // The factory is empty, so there is no audio player and time moves only with the test's
    // scheduler.
    std::shared_ptr<SessionPlayback> playback
        = std::make_shared<SessionPlayback>(SessionPlayback::FilePlayerFactory {}, scheduler.clock());
    std::shared_ptr<OriginalMovieWindow> movie;
    std::vector<bool> switched;
};

TEST_F(SessionDetailToolbarTest, MenuItemsFollowTheAIResultTheSwitchAndBusy)
{
    Session plain = storedSession();
    Session noPassages = plain;
    // The digest matches the speech here, but there are no cleaned passages, so the menu has
    // nothing to switch to.
    noPassages.ai = AIResult(AIProcessing::digest(plain.speech), AIOptions {}, std::nullopt, std::nullopt);
    Session cleaned = plain;
    cleaned.ai = AIResult(
        AIProcessing::digest(plain.speech), AIOptions {}, std::vector<Speech> { { 0, 2, "Hello world." } }, std::nullopt);
    // Copies the cleaned result and then adds speech. The stored digest still describes the
    // shorter speech, which makes the result stale and removes the switch item.
    Session stale = cleaned;
    stale.speech.push_back({ 2, 3, " Again." });

    struct Row {
        const char* name;
        const Session* session;
        bool original;
        bool busy;
        std::vector<std::string> titles;
    };
    // The switch item appears only for a current result with passages, and its title names the
    // text that a click would show. Busy disables the deletion alone.
    const Row rows[] = {
        { "no AI result", &plain, false, false, { "Show in Finder", "-", "Delete session" } },
        { "AI result without passages", &noPassages, false, false, { "Show in Finder", "-", "Delete session" } },
        { "stale AI result", &stale, false, false, { "Show in Finder", "-", "Delete session" } },
        { "cleaned shown", &cleaned, false, false,
            { "Show original dictation", "Show in Finder", "-", "Delete session" } },
        { "original shown", &cleaned, true, false,
            { "Show cleaned dictation", "Show in Finder", "-", "Delete session" } },
        { "busy", &cleaned, false, true,
            { "Show original dictation", "Show in Finder", "-", "Delete session (disabled)" } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        model->busy = row.busy;
        const auto items = toolbar(*row.session, row.original).menuItems();
        EXPECT_EQ(titles(items), row.titles);
        // Delete session is the last item in every row, so back() reaches it whether or not the
        // switch item is present.
        EXPECT_EQ(items.back().role, platform::MenuItem::Role::destructive);
    }
    model->busy = false;

    // The switch inverts the value it was built with; playback is not touched.
    toolbar(cleaned, false).menuItems().front().action();
    toolbar(cleaned, true).menuItems().front().action();
    EXPECT_EQ(switched, (std::vector<bool> { true, false }));
}

TEST_F(SessionDetailToolbarTest, DeletePausesAndClosesTheMovieEvenWhenTheModelRefuses)
{
    Session session = storedSession();
    // The refused pass has to run first: it leaves the session in the store for the second pass to
    // delete.
    for (bool busy : { true, false }) {
        SCOPED_TRACE(busy ? "refused while busy" : "deleted");
        playback->load(session, store->directory(session.id));
        playback->toggle();
        movie->open(model, session, 1, platform::ui::ColorScheme::dark);
        ASSERT_TRUE(*playback->playing);
        ASSERT_TRUE(*movie->visible);
        model->busy = busy;

        toolbar(session).deleteSession();
        // Lets posted work finish before the clock, the window and the store are checked.
        scheduler.runUntilIdle();
        EXPECT_FALSE(*playback->playing);
        EXPECT_FALSE(*movie->visible);
        // The record must survive exactly when the model was busy, so one comparison serves both
        // passes.
        EXPECT_EQ(store->load(session.id).has_value(), busy);
        model->busy = false;
    }
}

TEST_F(SessionDetailToolbarTest, BackPausesThenClearsTheSelectionAndShowInFinderOpensTheResultFolder)
{
    Session session = storedSession();
    model->selection = session.id;
    playback->load(session, store->directory(session.id));
    playback->toggle();
    toolbar(session).goBack();
    EXPECT_FALSE(*playback->playing);
    EXPECT_FALSE(model->selection.get().has_value());

    const auto items = toolbar(session).menuItems();
    // The stored session has no AI result, so there is no switch item and "Show in Finder" comes
    // first.
    items.front().action();
    EXPECT_EQ(workspace->openedURLs(), std::vector<std::string> { platform::fileURL(store->resultDirectory(session.id)) });
}

TEST_F(SessionDetailToolbarTest, DateTitleHasTheWrittenMonthAndTheLocalesHour)
{
    // The time zone is passed explicitly, so the result does not depend on the machine. The checks
    // look for parts of the title, which leaves the separators between date, hour and PM free to
    // vary.
    const auto date = platform::Date::fromTimeIntervalSince1970(1709665620.0); // 2024-03-05 19:07 UTC
    const std::string us = SessionDetailToolbar::dateTitle(date, platform::TimeZone::utc(), "en_US");
    EXPECT_NE(us.find("March 5, 2024"), std::string::npos) << us;
    EXPECT_NE(us.find("7:07"), std::string::npos) << us;
    EXPECT_NE(us.find("PM"), std::string::npos) << us;
    const std::string gb = SessionDetailToolbar::dateTitle(date, platform::TimeZone::utc(), "en_GB");
    EXPECT_NE(gb.find("19:07"), std::string::npos) << gb;
}

TEST_F(SessionDetailToolbarTest, TitleStaysInsideItsPaddingsAndPassesClicksThrough)
{
    Session session = storedSession();
    int taps = 0;
    const double width = 420;
    auto host = platform::ui::ViewHost::create({ 0, 0, width, 48 }, [&] {
        // The tappable colour lies beneath the toolbar and fills the same area, so it receives a
        // tap only if the toolbar lets the click through.
        return platform::ui::zstack({ platform::ui::color({ 0, 0, 0, 1 }).onTapGesture([&] { ++taps; }),
                                        toolbar(session).body() })
            .frame(width, 48);
    });
    auto panel = std::make_shared<platform::Panel>(windows, platform::ScreenRect { { 100, 100 }, { width, 48 } });
    host->setFrame({ 0, 0, width, 48 });
    panel->setContentView(host);
    panel->makeKeyAndOrderFront();
    host->layoutSubtreeIfNeeded();

    auto* title = host->content()->find("toolbar-title");
    ASSERT_TRUE(title);
    // Converts to the host's coordinates, so both edges can be compared with the 420-point width.
    // The half point on each side allows for rounding.
    const auto frame = host->convert(title->bounds(), title);
    EXPECT_GE(frame.x, SessionDetailToolbar::titlePadding - 0.5);
    EXPECT_LE(frame.x + frame.width, width - SessionDetailToolbar::titlePadding + 0.5);

    // The point is (210, 24), the middle of the toolbar. At half the height it is the same point
    // whether y is counted from the top or the bottom. A title that took the click would leave
    // taps at 0.
    const platform::MouseEvent centre { { width / 2, 24 }, 0, 0 };
    panel->sendMouseDown(centre);
    panel->sendMouseUp(centre);
    EXPECT_EQ(taps, 1);
}

} // namespace
} // namespace orvek
