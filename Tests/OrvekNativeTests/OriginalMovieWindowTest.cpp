// The original-recording panel on scripted players and an app model in a test state: one panel per
// window object, placement over the key panel or the screen, the close button, the content's two
// states and the movie appearing later, and "Add to highlights" through the model's review edit.

#include "ReviewWindowTestSupport.h"
#include "CaptureCore/Frames/FrameSample.h"
#include "CaptureCore/Frames/FrameTimeline.h"
#include "OrvekNative/Design/ActionSpinner.h"
#include "OrvekNative/Design/Design.h"
#include "OrvekNative/Review/OriginalMovieWindow.h"
#include "Platform/Bundle/Bundle.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Json/Json.h"
#include "Platform/Movie/MoviePlayerModel.h"
#include "Platform/Screen/ScreenCaptureModel.h"
#include "Platform/UI/AccessibilityQuery.h"
#include "Platform/UI/HostedView.h"
#include "Platform/UI/Panel.h"
#include "Platform/UI/ViewHost.h"

#include <gtest/gtest.h>

#include <cmath>

namespace orvek {
namespace {

// Checks the original-recording panel with scripted players: the factory keeps each player it
// hands out in players, so a test can read the time and playing state the window gave it. Sessions
// are written to the store as folders with a frame log and, if wanted, a movie file, and the movie
// file can also be added while the panel is open. A test opens the panel through movies->open and
// reads it through content, which first runs posted work and lays the view out. The highlight
// logic is tested directly through OriginalMovieContent::addToHighlights, without a panel.
class OriginalMovieWindowTest : public orvek::testing::ReviewWindowFixture {
protected:
    OriginalMovieWindowTest()
    {
        movies = std::make_unique<OriginalMovieWindow>(windows, factory(), scheduler.clock());
    }
    ~OriginalMovieWindowTest() override
    {
        // The window goes first, and the work its teardown may post is run while the fixture's
        // members still exist.
        movies.reset();
        scheduler.runUntilIdle();
    }

    MoviePlayerFactory factory()
    {
        // The path is ignored, so tests learn how many players were made and in what order, but
        // not for which file.
        return [this](const std::filesystem::path&) -> std::shared_ptr<platform::MoviePlayer> {
            auto player = std::make_shared<platform::ScriptedMoviePlayer>(
                120, std::vector<platform::ScriptedMoviePlayer::Picture> {}, scheduler.clock());
            // This is a strong reference. A test that wants to see a player released has to remove
            // it from players first.
            players.push_back(player);
            return player;
        };
    }

    // A ready session with one frame sample at each of `times`, and the movie when `movie`.
    Session sessionWithFrames(const std::vector<double>& times, double duration, bool movie = true)
    {
        Session session(scheduler.clock()->date());
        session.duration = duration;
        session.state = "ready";
        store->create(session);
        const auto directory = store->directory(session.id);
        std::filesystem::create_directories(directory / "frames");
        std::string log;
        int index = 0;
        for (double time : times) {
            char name[32];
            // Numbered from 1 in the order of times, so the third sample is frames/000003.jpg.
            // That is 17 characters and a terminator, well within the buffer.
            std::snprintf(name, sizeof name, "frames/%06d.jpg", ++index);
            platform::files::writeFile(directory / name, "jpeg", platform::files::WriteOption::plain);
            // One JSON object per line. The picture files hold only a word, so the times in the
            // log are what these tests work with.
            log += platform::writeJson(toJSON(FrameSample(time, name, 1, false, 8, 6))) + "\n";
        }
        // Written even when times is empty, which gives an empty log. A test that needs the log to
        // be absent has to remove it.
        platform::files::writeFile(directory / "frames.jsonl", log, platform::files::WriteOption::plain);
        if (movie)
            writeMovie(session);
        return session;
    }

    // Kept apart from sessionWithFrames so that a test can let the movie appear later. The content
    // is no real movie, which is enough because the scripted player is not given the path.
    void writeMovie(const Session& session)
    {
        platform::files::writeFile(store->directory(session.id) / OriginalMovieWindow::movieFileName, "movie",
            platform::files::WriteOption::plain);
    }

    // The content's host, laid out after the posted work ran.
    platform::ui::ViewHost& content()
    {
        // Posted work can change the content, so it runs before the layout. A panel must be open
        // when this is called, because a missing host is reported but does not stop the function.
        scheduler.runUntilIdle();
        auto host = movies->host();
        EXPECT_TRUE(host);
        host->layoutSubtreeIfNeeded();
        return *host;
    }

    std::string textOf(const std::string& id)
    {
        auto& host = content();
        auto* view = host.content() ? host.content()->find(id) : nullptr;
        // The marker tells an element that is absent from one whose text is empty.
        return view ? view->node().text : std::string("<none>");
    }

    // Its centre is at 700, 500, the point the movie panel is placed around when this panel is
    // key.
    std::shared_ptr<platform::Panel> mainPanel()
    {
        auto panel = std::make_shared<platform::Panel>(windows, platform::ScreenRect { { 100, 100 }, { 1200, 800 } });
        panel->makeKeyAndOrderFront();
        return panel;
    }

    std::size_t moviePanels() const
    {
        std::size_t count = 0;
        // Counted by title, so the panel from mainPanel, which is given none, is left out.
        for (const auto& panel : windows->windows())
            count += panel->title() == OriginalMovieContent::title ? 1 : 0;
        return count;
    }

    std::vector<std::shared_ptr<platform::ScriptedMoviePlayer>> players;
    std::unique_ptr<OriginalMovieWindow> movies;
};

TEST_F(OriginalMovieWindowTest, OpensOnePanelOverTheKeyPanelAtTheReviewTime)
{
    auto main = mainPanel();
    Session session = sessionWithFrames({ 1, 2 }, 3);

    movies->open(model, session, 3.25, platform::ui::ColorScheme::dark);
    ASSERT_EQ(players.size(), 1u);
    // 3.25 lies past the session's 3 s and still reaches the player unchanged.
    EXPECT_EQ(players[0]->currentTime(), 3.25);
    EXPECT_FALSE(players[0]->isPlaying());
    auto panel = movies->window();
    ASSERT_TRUE(panel);
    EXPECT_TRUE(*movies->visible);
    EXPECT_EQ(panel->title(), "Original recording");
    EXPECT_TRUE(panel->titleHidden());
    EXPECT_EQ(panel->styleMask(),
        platform::PanelStyle::titled | platform::PanelStyle::closable | platform::PanelStyle::resizable);
    EXPECT_EQ(panel->minSize().width, 620);
    EXPECT_EQ(panel->minSize().height, 450);
    EXPECT_EQ(panel->frame().size.width, 820);
    EXPECT_EQ(panel->frame().size.height, 590);
    // Centred on the key panel, as its child.
    EXPECT_EQ(panel->parentPanel(), main.get());
    // The key panel's centre is at 700 and half the movie panel's width is 410, which gives 290.
    EXPECT_EQ(panel->frame().origin.x, 100 + 600 - 410);
    // The same vertically: the centre at 500 less half of 590 gives 205.
    EXPECT_EQ(panel->frame().origin.y, 100 + 400 - 295);
    EXPECT_TRUE(panel->isKeyWindow());
    EXPECT_TRUE(panel->isVisible());

    // A second opening closes the first: one panel, the first player paused and released.
    players[0]->play();
    std::weak_ptr<platform::ScriptedMoviePlayer> first = players[0];
    movies->open(model, session, 1, platform::ui::ColorScheme::dark);
    // The factory appends, so index 0 is still the first player and the new one is at index 1.
    EXPECT_FALSE(players[0]->isPlaying());
    EXPECT_TRUE(panel->isClosed());
    EXPECT_EQ(moviePanels(), 1u);
    EXPECT_EQ(movies->player(), players[1]);
    // Drops the fixture's own reference. Together with the panel reset and the idle run below, the
    // weak pointer then expires only if neither the window nor the old content keeps the player.
    players.erase(players.begin());
    panel.reset(); // the closed panel's content no longer holds it either
    scheduler.runUntilIdle();
    EXPECT_TRUE(first.expired());
    EXPECT_TRUE(*movies->visible);
}

TEST_F(OriginalMovieWindowTest, WithoutAKeyPanelItIsCentredOnTheScreenWithoutParent)
{
    Session session = sessionWithFrames({ 1 }, 2);
    movies->open(model, session, 0, platform::ui::ColorScheme::light);
    auto panel = movies->window();
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->parentPanel(), nullptr);
    // On a 1600 by 1000 screen this gives 390 and 205. The vertical value equals the one over the
    // key panel, so the horizontal one tells the two placements apart.
    EXPECT_EQ(panel->frame().origin.x, (1600 - 820) / 2);
    EXPECT_EQ(panel->frame().origin.y, (1000 - 590) / 2);
    EXPECT_TRUE(panel->isKeyWindow());
}

TEST_F(OriginalMovieWindowTest, CloseButtonPausesAndKeepsThePanelUntilTheNextClose)
{
    auto main = mainPanel();
    Session session = sessionWithFrames({ 1 }, 2);
    movies->close(); // nothing open: safe
    EXPECT_FALSE(*movies->visible);

    movies->open(model, session, 0, platform::ui::ColorScheme::dark);
    players[0]->play();
    auto panel = movies->window();
    panel->performClose();
    EXPECT_FALSE(*movies->visible);
    EXPECT_FALSE(players[0]->isPlaying());
    // The close button only hides and pauses; the window object goes on holding both the panel and
    // the player.
    EXPECT_EQ(movies->window(), panel);
    EXPECT_EQ(movies->player(), players[0]);

    movies->close();
    EXPECT_FALSE(movies->window());
    EXPECT_FALSE(movies->player());
    // Read through the test's own reference, since the window object has let go of the panel.
    // Closing also detaches it from the main panel.
    EXPECT_EQ(panel->parentPanel(), nullptr);
    movies->close();
    EXPECT_EQ(moviePanels(), 0u);
}

TEST_F(OriginalMovieWindowTest, WaitsForTheMovieAndShowsItFromTheStartWhenItAppears)
{
    Session session = sessionWithFrames({ 1, 2 }, 3, false);
    movies->open(model, session, 2.5, platform::ui::ColorScheme::dark);
    // Without a movie file the factory is not called at all; the panel shows a state text instead.
    EXPECT_TRUE(players.empty());
    EXPECT_EQ(textOf("state"), "The original video is not ready yet.");
    // The default text stands without a spinner, while the preparing text below comes with one.
    EXPECT_FALSE(platform::AccessibilityQuery(content()).find(ActionSpinner::accessibilityLabel));

    model->movieStates.mutate([&](auto& states) { states[session.id] = "Preparing video…"; });
    EXPECT_EQ(textOf("state"), "Preparing video…");
    EXPECT_TRUE(platform::AccessibilityQuery(content()).find(ActionSpinner::accessibilityLabel));
    EXPECT_TRUE(players.empty());

    // The movie is ready: a player at 0 (not at the review's time), without reopening.
    writeMovie(session);
    // The file is written before the state is erased, so it is already there when the content
    // reacts to the change.
    model->movieStates.mutate([&](auto& states) { states.erase(session.id); });
    content();
    ASSERT_EQ(players.size(), 1u);
    EXPECT_EQ(players[0]->currentTime(), 0);
    EXPECT_EQ(textOf("state"), "<none>");
    const auto add = platform::AccessibilityQuery(content()).find("Add to highlights");
    ASSERT_TRUE(add);
    EXPECT_TRUE(add->enabled);

    // A failure text is shown as it is.
    movies->close();
    players.clear();
    Session other = sessionWithFrames({ 1 }, 2, false);
    const std::string failed
        = "Could not prepare the video. Your original screen images and audio are saved. Click Prepare video to try again.";
    // Set before the panel opens, unlike above, so the content has to read the current text and
    // not only follow later changes.
    model->movieStates.mutate([&](auto& states) { states[other.id] = failed; });
    movies->open(model, other, 0, platform::ui::ColorScheme::dark);
    EXPECT_EQ(textOf("state"), failed);
}

TEST_F(OriginalMovieWindowTest, AddToHighlightsIsDisabledWithoutAFrameLog)
{
    Session session = sessionWithFrames({}, 2);
    // The movie file is there, so the button is shown. The helper wrote an empty log, and removing
    // it creates the case of no log at all.
    std::filesystem::remove(store->directory(session.id) / "frames.jsonl");
    movies->open(model, session, 0, platform::ui::ColorScheme::dark);
    const auto add = platform::AccessibilityQuery(content()).find("Add to highlights");
    ASSERT_TRUE(add);
    EXPECT_FALSE(add->enabled);
}

TEST_F(OriginalMovieWindowTest, AddToHighlightsPicksTheFrameAtTheMovieTime)
{
    Session session = sessionWithFrames({ 10, 20, 65, 6000 }, 6100);
    auto frames = FrameTimeline::load(store->directory(session.id));
    platform::ScriptedMoviePlayer player(6100, {}, scheduler.clock());
    struct Case {
        double movieTime;
        const char* line;
        double time;
        double end;
    };
    // A capture ends where the next sample begins: 65.4 picks the sample at 65 and ends at 6000.
    // Minutes are not folded into hours, so 6000 s reads 100:00.
    const Case cases[] = {
        { 3, "Frame added at 00:10", 10, 20 }, // before the first sample: the first one
        { 65.4, "Frame added at 01:05", 65, 6000 },
        { 6050, "Frame added at 100:00", 6000, 6100 }, // after the last: the session's end
    };
    std::size_t expected = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.movieTime);
        player.seek(c.movieTime);
        // Started on purpose, so the check after the call shows that adding a highlight pauses the
        // movie.
        player.play();
        auto line = OriginalMovieContent::addToHighlights(*model, session, player, frames);
        EXPECT_FALSE(player.isPlaying());
        EXPECT_EQ(line, std::optional<std::string>(c.line));
        auto stored = store->load(session.id);
        ASSERT_TRUE(stored);
        // The count grows by one with each case, so a capture that replaced an earlier one would
        // be noticed.
        ASSERT_EQ(stored->captures.size(), ++expected);
        const Capture* added = nullptr;
        // Searched by time, so the test does not depend on the order of the stored captures. The
        // whole-number times compare exactly as doubles.
        for (const auto& capture : stored->captures)
            added = capture.time == c.time ? &capture : added;
        ASSERT_TRUE(added);
        EXPECT_EQ(added->kind, CaptureKind::manual);
        EXPECT_EQ(added->endTime, std::optional<double>(c.end));
    }
    // One step for each of the three captures added.
    EXPECT_EQ(model->captureUndoRevision, 3);

    // The same frame again: success, no new capture.
    player.seek(11);
    // 11 leads to the sample at 10, which the first case already captured. The caller gets the
    // same line as for a new capture.
    EXPECT_EQ(OriginalMovieContent::addToHighlights(*model, session, player, frames),
        std::optional<std::string>("Frame added at 00:10"));
    EXPECT_EQ(store->load(session.id)->captures.size(), 3u);

    // A non-finite time or no frames: nothing.
    player.forcedTime = std::nan("");
    EXPECT_EQ(OriginalMovieContent::addToHighlights(*model, session, player, frames), std::nullopt);
    // The player reports its sought time of 11 again, so the empty timeline is the only reason for
    // the next call to give nothing.
    player.forcedTime.reset();
    EXPECT_EQ(OriginalMovieContent::addToHighlights(*model, session, player, {}), std::nullopt);

    // Refused by the model: its message, as it stands.
    model->setMessage("Something else.");
    // Busy makes the model refuse the edit. The time sought next, 21, belongs to the sample at 20,
    // which has no capture yet, so this cannot be the duplicate case again.
    model->busy = true;
    player.seek(21);
    EXPECT_EQ(OriginalMovieContent::addToHighlights(*model, session, player, frames),
        std::optional<std::string>("Something else."));
    EXPECT_EQ(store->load(session.id)->captures.size(), 3u);
}

} // namespace
} // namespace orvek
