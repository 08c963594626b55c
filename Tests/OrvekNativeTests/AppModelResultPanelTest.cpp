// The result panel: fitting it to its page within the limits, revealing it once with its closing
// timer (also from the completion page's load), and opening the announced session.

#include "RecordingTestSupport.h"

#include "OrvekNative/Screen/FloatingPanel.h"
#include "OrvekNative/Web/ProductWebView.h"
#include "Platform/Web/WebViewModel.h"

#include <cmath>
#include <fstream>
#include <limits>

namespace orvek {
namespace {

using platform::ScreenRect;

// A notice goes through fixed stages here: showResult() creates a hidden panel, the first
// fitCompletion() or a revealCompletion() shows it and starts resultTimer, and the timer,
// dismissResult() or openCompletedResult() removes it. Fit and reveal calls carry a session id
// that must match the announced one. Time moves when a test advances the scheduler, so delays can
// be checked to the millisecond.
class AppModelResultPanelTest : public testing::RecordingFixture {
protected:
    // With stored set to false the session exists in memory but not in the store, which stands for
    // one deleted after its notice appeared.
    Session stoppedSession(bool stored = true)
    {
        Session session(scheduler.clock()->date());
        session.state = "processing";
        if (stored) {
            store->create(session);
        }
        return session;
    }

    // The notice of a fresh session: hidden, 520 × 68, its bottom 20 points above the main
    // screen's visible bottom, centred on x 960.
    Session showNotice(bool stored = true)
    {
        // Calling this again replaces the previous notice, so loops can use it to start each row
        // from a hidden panel of the default size.
        auto session = stoppedSession(stored);
        model->showResult(session);
        EXPECT_TRUE(model->resultPanel);
        return session;
    }

    // The left edge is 960 − 260 = 700, half the width of 520 to the left of the centre. The
    // origin is the bottom-left corner, so a taller panel keeps y at 20 and grows upwards.
    static constexpr ScreenRect shownFrame { { 960 - 260, 20 }, { 520, 68 } };
    static constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    static constexpr double inf = std::numeric_limits<double>::infinity();
};

TEST_F(AppModelResultPanelTest, FittingKeepsThePanelWithinItsLimitsCentredOnItsBottomEdge)
{
    struct Row {
        const char* name;
        double height;
        // Empty when the page reports no width. The panel then keeps the width it has.
        std::optional<double> width;
        ScreenRect frame;
    };
    // Heights are held between 68 and 229 and widths between 300 and 520, with x following from
    // the centre: 960 − 150 = 810 for a width of 300, 960 − 200 = 760 for 400. A width that is not
    // finite leaves the panel at 520 and the height of 80 still applies.
    const Row rows[] = {
        { "short page", 40, std::nullopt, { { 700, 20 }, { 520, 68 } } },
        { "tall page", 500, std::nullopt, { { 700, 20 }, { 520, 229 } } },
        { "in between", 120.5, std::nullopt, { { 700, 20 }, { 520, 120.5 } } },
        { "narrow", 80, 100, { { 810, 20 }, { 300, 80 } } },
        { "wide", 80, 900, { { 700, 20 }, { 520, 80 } } },
        { "in between width", 80, 400, { { 760, 20 }, { 400, 80 } } },
        { "width not a number", 80, nan, { { 700, 20 }, { 520, 80 } } },
        { "infinite width", 80, inf, { { 700, 20 }, { 520, 80 } } },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto session = showNotice();
        // Guards against a width carried over from the row before, which would make the rows
        // without a width depend on their order.
        ASSERT_EQ(model->resultPanel->frame(), shownFrame);
        model->fitCompletion(session.id, row.height, row.width);
        EXPECT_EQ(model->resultPanel->frame(), row.frame);
        EXPECT_TRUE(model->resultPanel->isVisible());
    }

    // From 520 to 300 the left edge moves right by 110; back to 520 it returns.
    const auto session = showNotice();
    // The new left edge is 960 − 300 / 2 = 810, which is 110 to the right of 700.
    model->fitCompletion(session.id, 68, 300);
    EXPECT_EQ(model->resultPanel->frame().origin.x, 700 + 110);
    // The rows above start at 520 and can't tell keeping the width from returning to the default.
    // Starting from 300 does.
    model->fitCompletion(session.id, 68, std::nullopt);
    EXPECT_EQ(model->resultPanel->frame().size.width, 300) << "no width keeps the width";
    model->fitCompletion(session.id, 68, 520);
    EXPECT_EQ(model->resultPanel->frame(), shownFrame);
}

TEST_F(AppModelResultPanelTest, ReportsForAnotherSessionWithoutAPanelOrWithoutAFiniteHeightAreIgnored)
{
    const auto session = showNotice();
    // The width of 300 is valid on purpose. If such a report were only partly ignored, the frame
    // would become narrower and the comparison below would fail.
    for (double height : { nan, inf, -inf }) {
        model->fitCompletion(session.id, height, 300);
    }
    model->fitCompletion(platform::UUID::generate(), 100, 300);
    model->revealCompletion(platform::UUID::generate());
    EXPECT_EQ(model->resultPanel->frame(), shownFrame);
    EXPECT_FALSE(model->resultPanel->isVisible());
    EXPECT_FALSE(model->resultTimer);

    // The id now belongs to a notice that is gone, so late reports from its page must neither
    // bring the panel back nor start a timer.
    model->dismissResult();
    model->fitCompletion(session.id, 100, 300);
    model->revealCompletion(session.id);
    EXPECT_FALSE(model->resultPanel);
    EXPECT_FALSE(model->resultTimer);
}

TEST_F(AppModelResultPanelTest, TheFirstFitRevealsThePanelAndItsTimerClosesItSevenSecondsLater)
{
    const auto session = showNotice();
    // Keeps the panel alive after the model lets go of it, so its visibility can still be checked
    // once the timer has fired.
    const auto panel = model->resultPanel;
    model->fitCompletion(session.id, 90, std::nullopt);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_FALSE(panel->isKeyWindow()) << "shown without taking keys";
    ASSERT_TRUE(model->resultTimer);

    // Later reports resize without restarting the timer.
    scheduler.advance(std::chrono::seconds(5));
    // Had this fit or the reveal after it restarted the timer, the panel would close 12 seconds
    // after the first fit instead of 7.
    model->fitCompletion(session.id, 120, std::nullopt);
    model->revealCompletion(session.id);
    EXPECT_EQ(panel->frame().size.height, 120);
    // 5 s + 1.999 s is one millisecond short of the limit. The next single millisecond closes the
    // panel.
    scheduler.advance(std::chrono::milliseconds(1999));
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(model->resultSessionID, session.id);
    scheduler.advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(model->resultPanel);
    EXPECT_FALSE(model->resultSessionID);
    EXPECT_FALSE(model->resultTimer);
}

TEST_F(AppModelResultPanelTest, ATimerWhosePanelWasReplacedDoesNothing)
{
    // Dismissed by a newer notice: the old timer is cancelled with it.
    const auto first = showNotice();
    model->revealCompletion(first.id);
    scheduler.advance(std::chrono::seconds(4));
    const auto second = showNotice();
    model->revealCompletion(second.id);
    const auto panel = model->resultPanel;
    // Counted from the first reveal this is second 8, past the first timer's limit of 7. The
    // second notice was revealed at second 4 and so closes at second 11.
    scheduler.advance(std::chrono::seconds(4));
    EXPECT_TRUE(panel->isVisible()) << "the first notice's timer does not close the second";
    scheduler.advance(std::chrono::seconds(3));
    EXPECT_FALSE(panel->isVisible());

    // A timer that fires after its panel stopped being the model's does nothing.
    const auto third = showNotice();
    model->revealCompletion(third.id);
    auto replacement = std::make_shared<DrawingPanel>(windows, ScreenRect { { 0, 0 }, { 520, 68 } });
    // Assigned directly, without dismissResult(), so the third notice's timer keeps running and
    // fires at 7 seconds. It has to notice that the model now holds another panel and leave both
    // panel and session id alone.
    model->resultPanel = replacement;
    scheduler.advance(std::chrono::seconds(8));
    EXPECT_EQ(model->resultPanel, replacement);
    EXPECT_EQ(model->resultSessionID, third.id);
    model->dismissResult();
}

TEST_F(AppModelResultPanelTest, TheCompletionPageRevealsItsPanelAQuarterSecondAfterLoading)
{
    const auto renderer = folder / "Orvek.app" / "Contents" / "Resources" / "Renderer";
    std::filesystem::create_directories(renderer);
    // The temporary stream closes at the end of this statement, so the page is complete on disk
    // before a view is given the folder.
    std::ofstream(renderer / "index.html") << "<p>Development front end</p>";
    platform::web::WebEngineModel engine;

    struct Row {
        const char* name;
        bool withSession;
        std::string surface;
        bool reveals;
    };
    // Both conditions are needed: the surface must be the completion page and it must have a
    // session to name in the reveal. The other two rows each lack one of them.
    const Row rows[] = {
        { "completion with its session", true, "completion", true },
        { "completion without a session", false, "completion", false },
        { "another surface", true, "sessions", false },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto session = showNotice();
        ProductWebView value { model, row.withSession ? std::optional(session) : std::nullopt, row.surface, "dark" };
        auto coordinator = value.makeCoordinator();
        // The cast gives the test finishLoading(), with which it decides when the load ends and
        // the delay begins.
        auto page = std::static_pointer_cast<platform::web::WebViewModel>(
            value.makeView(coordinator, engine, std::optional<std::filesystem::path>(renderer)));
        page->finishLoading();
        // One millisecond before the 250 ms delay is over, so the panel must still be hidden in
        // each row.
        scheduler.advance(std::chrono::milliseconds(249));
        EXPECT_FALSE(model->resultPanel->isVisible());
        scheduler.advance(std::chrono::milliseconds(1));
        EXPECT_EQ(model->resultPanel->isVisible(), row.reveals);
        EXPECT_EQ(static_cast<bool>(model->resultTimer), row.reveals);
        // For the rows that don't reveal, this rules out a late reveal. For the one that does,
        // 1.25 seconds after loading is still well inside the 7 seconds before closing.
        scheduler.advance(std::chrono::seconds(1));
        EXPECT_EQ(model->resultPanel->isVisible(), row.reveals);

        // A surface gone before its delay reveals nothing.
        const auto next = showNotice();
        ProductWebView gone { model, std::optional(next), std::string("completion"), "dark" };
        auto goneCoordinator = gone.makeCoordinator();
        auto gonePage = std::static_pointer_cast<platform::web::WebViewModel>(
            gone.makeView(goneCoordinator, engine, std::optional<std::filesystem::path>(renderer)));
        gonePage->finishLoading();
        // Dismantling and dropping the coordinator both happen after the load has finished but
        // before the 250 ms have passed, so the reveal is already due when its surface goes away.
        ProductWebView::dismantleView(*gonePage, *goneCoordinator);
        goneCoordinator.reset();
        scheduler.advance(std::chrono::seconds(1));
        EXPECT_FALSE(model->resultPanel->isVisible());
        model->dismissResult();
    }
}

TEST_F(AppModelResultPanelTest, OpeningTheResultSelectsItsSessionAndShowsTheMainWindow)
{
    // Both start open so that the checks below show them being closed by opening the result.
    model->showingSettings = true;
    model->sidebarOpen = true;
    const auto session = showNotice();
    // Starts the closing timer, which gives the later check on resultTimer something to prove.
    model->revealCompletion(session.id);
    model->openCompletedResult();
    EXPECT_EQ(model->selection.get(), session.id);
    EXPECT_FALSE(model->showingSettings);
    EXPECT_FALSE(model->sidebarOpen);
    EXPECT_FALSE(model->resultPanel);
    EXPECT_FALSE(model->resultSessionID);
    EXPECT_FALSE(model->resultTimer);
    EXPECT_EQ(mainWindowShown, 1);

    // Nothing without a notice.
    model->openCompletedResult();
    EXPECT_EQ(mainWindowShown, 1);

    // A session the store no longer holds: nothing, and the panel stays open.
    model->selection = std::nullopt;
    model->showingSettings = true;
    const auto deleted = showNotice(false);
    model->revealCompletion(deleted.id);
    model->openCompletedResult();
    EXPECT_FALSE(model->selection.get());
    EXPECT_TRUE(model->showingSettings);
    EXPECT_TRUE(model->resultPanel && model->resultPanel->isVisible());
    EXPECT_EQ(mainWindowShown, 1);
    model->dismissResult();
}

TEST_F(AppModelResultPanelTest, ElectronModeOpensTheResultThroughHostEvents)
{
    model = buildModel({ "/opt/Orvek/OrvekNative", AppModel::electronHelperArgument });
    const auto session = stoppedSession();
    model->showResult(session);
    // Drops what showResult() sent, so the list below holds just the events of opening the result.
    hostEvents.clear();
    model->openCompletedResult();
    EXPECT_EQ(model->selection.get(), session.id);
    // The order counts: the completion is dismissed before the main window is requested. The
    // selection is still made in this model, while showing the window is left to the host, so the
    // native counter stays at 0.
    EXPECT_EQ(hostEventNames(), (std::vector<std::string> { "dismissCompletion", "showMain" }));
    EXPECT_EQ(mainWindowShown, 0);
}

} // namespace
} // namespace orvek
