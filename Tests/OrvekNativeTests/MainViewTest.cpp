// The main window's content on an app model in a test state, hosted in a 1120 × 800 key panel:
// the pane's choice between settings, review and list, the sidebar and its rules, the chrome's
// frames, texts and colours, the banner's buttons, the status surfaces, the notice alert (drawn in
// the tree, or shown through an alert presenter), the drawing save, and one rendered picture of the
// pane's fill in both schemes.

#include "ReviewWindowTestSupport.h"
#include "OrvekNative/App/ModelViewHost.h"
#include "CaptureCore/Frames/ReviewTimeline.h"
#include "OrvekNative/Design/Design.h"
#include "OrvekNative/Design/MainWindowBackdrop.h"
#include "OrvekNative/Shell/AppIdentity.h"
#include "OrvekNative/Window/MainView.h"
#include "Platform/Bundle/Bundle.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Images/ImageFile.h"
#include "Platform/UI/AccessibilityQuery.h"
#include "Platform/UI/AlertPresenter.h"
#include "Platform/UI/HostedView.h"
#include "Platform/UI/KeyShortcut.h"
#include "Platform/UI/Material.h"
#include "Platform/UI/OffscreenPresenter.h"
#include "Platform/UI/Panel.h"
#include "Platform/UI/ViewHost.h"
#include "PlatformTests/ViewTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sqlite3.h>

namespace orvek {
namespace {

namespace ui = platform::ui;
using orvek::testing::pixelAt;
using orvek::testing::pixelNear;
using orvek::testing::Rgba;

// True when the colours agree within half a step of 255.
::testing::AssertionResult mainViewColorNear(const platform::GraphicsColor& actual, const platform::GraphicsColor& expected)
{
    const auto close = [](double a, double b) { return std::abs(a - b) < 0.6 / 255.0; };
    if (close(actual.red, expected.red) && close(actual.green, expected.green) && close(actual.blue, expected.blue)
        && close(actual.alpha, expected.alpha))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "colour " << actual.red * 255 << "," << actual.green * 255 << ","
                                         << actual.blue * 255 << " at " << actual.alpha;
}

// The fill of the first filled view under `view`, in tree order (clear when none).
platform::GraphicsColor mainViewFirstFill(const platform::View& view)
{
    if (auto fill = view.fillColor())
        return *fill;
    for (const auto& child : view.subviews()) {
        const auto fill = mainViewFirstFill(*child);
        if (fill.alpha > 0)
            return fill;
    }
    return { 0, 0, 0, 0 };
}

class MainViewTest : public orvek::testing::ReviewWindowFixture {
protected:
    static constexpr double width = 1120;
    static constexpr double height = 800;

    ~MainViewTest() override
    {
        if (view)
            view->reviewPlayback()->pause();
        if (panel)
            panel->close();
        panel.reset();
        host.reset();
        view.reset();
        scheduler.runUntilIdle();
    }

    // Shows the main view in a key panel; with a backdrop, over that colour (for rendering).
    void show(ui::ColorScheme scheme = ui::ColorScheme::dark,
        std::optional<platform::GraphicsColor> backdrop = std::nullopt)
    {
        view = MainView::create(model, windows, {},
            std::make_shared<SessionPlayback>(SessionPlayback::FilePlayerFactory {}, scheduler.clock()), alerts);
        if (backdrop) {
            auto shown = view;
            host = makeModelViewHost(model, { 0, 0, width, height },
                [shown, backdrop] { return ui::zstack({ ui::color(*backdrop), shown->body() }); });
            view->observeSharedObjects(*host);
        } else {
            host = MainView::makeHostView(view, { 0, 0, width, height });
        }
        auto environment = host->environment();
        environment.colorScheme = scheme;
        host->setEnvironment(environment);
        panel = std::make_shared<platform::Panel>(windows, platform::ScreenRect { { 100, 100 }, { width, height } });
        panel->setContentView(host);
        panel->makeKeyAndOrderFront();
        settle();
    }

    void settle()
    {
        scheduler.runUntilIdle();
        host->layoutSubtreeIfNeeded();
    }

    // Lets the sidebar's motion end.
    void finishMotion()
    {
        scheduler.advance(std::chrono::milliseconds(500));
        settle();
    }

    ui::HostedView* find(const std::string& id)
    {
        settle();
        return host->content() ? host->content()->find(id) : nullptr;
    }

    platform::GraphicsRect frameOf(const std::string& id)
    {
        auto* found = find(id);
        EXPECT_TRUE(found) << "no view with id " << id;
        return found ? host->convert(found->bounds(), found) : platform::GraphicsRect {};
    }

    std::optional<std::string> textOf(const std::string& id)
    {
        auto* found = find(id);
        return found ? found->accessibilityText() : std::nullopt;
    }

    std::optional<platform::AccessibilityQuery::Element> element(const std::string& label)
    {
        settle();
        return platform::AccessibilityQuery(*host).find(label);
    }

    void click(const platform::GraphicsRect& frame)
    {
        const platform::MouseEvent event { { frame.x + frame.width / 2, height - (frame.y + frame.height / 2) }, 0, 0 };
        panel->sendMouseDown(event);
        panel->sendMouseUp(event);
        settle();
    }

    // The session's review screen: its place and the detail view's left column inside it.
    bool reviewShows(const Session& session)
    {
        auto* place = find(session.id.uuidString());
        return place && place->find("left-column");
    }

    // The notice alert's presenter (set before show(); none: the alert is drawn in the tree).
    std::shared_ptr<platform::AlertPresenterModel> alerts;
    std::shared_ptr<MainView> view;
    std::shared_ptr<ui::ViewHost> host;
    std::shared_ptr<platform::Panel> panel;
};

TEST_F(MainViewTest, SettingsWithASelectedSessionShowTheSettingsPageAndAStripOverTheSidebarOnly)
{
    Session session = storedSession();
    model->selection = session.id;
    model->showSettings();
    show();

    EXPECT_FALSE(view->detailID());
    ASSERT_TRUE(view->selected());
    EXPECT_TRUE(find("settings"));
    EXPECT_FALSE(find("sessions"));
    EXPECT_FALSE(find(session.id.uuidString()));
    EXPECT_FALSE(find("toolbar"));
    EXPECT_TRUE(model->sidebarOpen.get());

    // The pane beside the 180-point sidebar, inside the 0.5-point inset; the page 48 points down.
    const auto pane = frameOf("pane");
    EXPECT_DOUBLE_EQ(pane.x, 180.5);
    EXPECT_DOUBLE_EQ(pane.y, 0.5);
    EXPECT_DOUBLE_EQ(pane.width, width - 181);
    EXPECT_DOUBLE_EQ(pane.height, height - 1);
    EXPECT_DOUBLE_EQ(frameOf("settings").y, 48.5);
    const auto drag = frameOf("paneDragRegion");
    EXPECT_DOUBLE_EQ(drag.x, pane.x);
    EXPECT_DOUBLE_EQ(drag.y, pane.y);
    EXPECT_DOUBLE_EQ(drag.width, pane.width);
    EXPECT_DOUBLE_EQ(drag.height, 28);

    // The strip covers only the sidebar, without fill or separator.
    auto strip = frameOf("titleStrip");
    EXPECT_DOUBLE_EQ(strip.x, 0);
    EXPECT_DOUBLE_EQ(strip.y, 1);
    EXPECT_DOUBLE_EQ(strip.width, 180);
    EXPECT_DOUBLE_EQ(strip.height, 48);
    EXPECT_FALSE(find("titleStripFill"));
    EXPECT_FALSE(find("titleStripSeparator"));

    // Closed sidebar: the strip spans the window with its dark fill and separator.
    model->sidebarOpen = false;
    strip = frameOf("titleStrip");
    EXPECT_DOUBLE_EQ(strip.width, width);
    EXPECT_DOUBLE_EQ(strip.height, 48);
    auto* fill = find("titleStripFill");
    ASSERT_TRUE(fill);
    EXPECT_TRUE(mainViewColorNear(mainViewFirstFill(*fill), { 30 / 255.0, 30 / 255.0, 30 / 255.0, 0.7 }));
    auto* separator = find("titleStripSeparator");
    ASSERT_TRUE(separator);
    EXPECT_TRUE(mainViewColorNear(mainViewFirstFill(*separator), { 238 / 255.0, 238 / 255.0, 238 / 255.0, 0.15 }));
    EXPECT_TRUE(separator->takesNoHits());
    const auto line = frameOf("titleStripSeparator");
    EXPECT_DOUBLE_EQ(line.y, 48);
    EXPECT_DOUBLE_EQ(line.height, 1);
    // Still the settings page: the sidebar stays as the model says.
    EXPECT_TRUE(find("settings"));
    EXPECT_FALSE(model->sidebarOpen.get());
}

TEST_F(MainViewTest, WhileRecordingTheRunningSessionAndNoSelectionShowTheListAndAnotherSessionItsReview)
{
    Session saved = storedSession();
    Session running(scheduler.clock()->date());
    model->active = running;
    model->recording = true;
    show();

    struct Row {
        const char* name;
        std::optional<platform::UUID> selection;
        bool review;
    };
    const Row rows[] = {
        { "no selection", std::nullopt, false },
        { "the running session", running.id, false },
        { "another saved session", saved.id, true },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        model->selection = row.selection;
        settle();
        EXPECT_EQ(find("sessions") != nullptr, !row.review);
        EXPECT_EQ(find("paneDragRegion") != nullptr, !row.review);
        EXPECT_EQ(find("toolbar") != nullptr, row.review);
        EXPECT_EQ(view->detailID().has_value(), row.review);
        if (row.review) {
            EXPECT_TRUE(reviewShows(saved));
        }
    }
}

TEST_F(MainViewTest, ASelectionThatCannotBeLoadedCountsAsNone)
{
    Session session = storedSession();
    model->selection = session.id;
    // The index's record table goes away behind the store's back: loading the session throws.
    sqlite3* database = nullptr;
    ASSERT_EQ(sqlite3_open_v2(store->databaseURL().c_str(), &database, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(database, "ALTER TABLE session_details RENAME TO details_gone", nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(database);
    EXPECT_ANY_THROW((void)model->sessionDetail(session.id));

    show();
    EXPECT_FALSE(view->selected());
    EXPECT_FALSE(view->detailID());
    EXPECT_TRUE(find("sessions"));
    EXPECT_TRUE(find("paneDragRegion"));
    EXPECT_FALSE(find("toolbar"));
    EXPECT_TRUE(model->sidebarOpen.get());
}

TEST_F(MainViewTest, ReviewsCloseTheSidebarAndResetTheDictationSwitchAndBackReopensIt)
{
    Session first = storedSession();
    Session second = storedSession();
    show();
    EXPECT_TRUE(element("Sessions"));

    view->setShowOriginalDictation(true);
    model->selection = first.id;
    settle();
    EXPECT_FALSE(model->sidebarOpen.get());
    EXPECT_FALSE(view->showOriginalDictation());
    EXPECT_TRUE(reviewShows(first));
    finishMotion();
    // Closed: no width, no hits, hidden from accessibility; the pane takes the window.
    EXPECT_DOUBLE_EQ(frameOf("sidebar").width, 0);
    EXPECT_DOUBLE_EQ(frameOf("pane").x, 0.5);
    EXPECT_TRUE(find("sidebar")->takesNoHits());
    EXPECT_FALSE(element("Sessions"));

    // The toolbar's back button sits 40 points right of the toggle, a point higher.
    view->setSidebarToggleOrigin({ 76, 10 });
    settle();
    EXPECT_DOUBLE_EQ(frameOf("sidebarToggle").x, 76);
    EXPECT_DOUBLE_EQ(frameOf("sidebarToggle").y, 10);
    EXPECT_DOUBLE_EQ(frameOf("sidebarToggle").width, 28);
    EXPECT_DOUBLE_EQ(frameOf("sidebarToggle").height, 28);
    EXPECT_EQ(frameOf("toolbar").y, 1);
    auto* back = find("toolbar-back");
    ASSERT_TRUE(back);
    ASSERT_FALSE(back->subviews().empty());
    const auto& button = back->subviews().front();
    const auto backFrame = host->convert(button->bounds(), button.get());
    EXPECT_DOUBLE_EQ(backFrame.x, 76 + 40);
    EXPECT_DOUBLE_EQ(backFrame.y, 1 + 10 - 1);

    // The dictation switch reaches the review and the toolbar; another review resets it.
    view->setShowOriginalDictation(true);
    settle();
    EXPECT_TRUE(view->showOriginalDictation());
    model->sidebarOpen = true; // opened by hand on the review screen
    model->selection = second.id;
    settle();
    EXPECT_FALSE(find(first.id.uuidString()));
    EXPECT_TRUE(reviewShows(second));
    EXPECT_FALSE(model->sidebarOpen.get());
    EXPECT_FALSE(view->showOriginalDictation());

    // Back to the list: the sidebar opens.
    model->selection = std::nullopt;
    settle();
    EXPECT_TRUE(model->sidebarOpen.get());
    finishMotion();
    EXPECT_DOUBLE_EQ(frameOf("sidebar").width, 180);
    EXPECT_TRUE(element("Sessions"));
}

TEST_F(MainViewTest, ShownWithAReviewTheSidebarCloses)
{
    Session session = storedSession();
    model->selection = session.id;
    show();
    EXPECT_FALSE(model->sidebarOpen.get());
    EXPECT_TRUE(reviewShows(session));
}

TEST_F(MainViewTest, TheSessionsRowClearsSettingsAndSelectionAndTheSettingsRowOpensSettings)
{
    Session session = storedSession();
    model->selection = session.id;
    model->showSettings();
    show();

    const auto sessions = element("Sessions");
    ASSERT_TRUE(sessions);
    click(sessions->frame);
    EXPECT_FALSE(model->showingSettings.get());
    EXPECT_FALSE(model->selection.get());
    EXPECT_TRUE(find("sessions"));

    // The rows: 60 points below the top, 12 above the bottom, inside the 0.5-point inset.
    EXPECT_DOUBLE_EQ(frameOf("sidebarSessions").y, 60.5);
    const auto settingsRow = frameOf("sidebarSettings");
    EXPECT_DOUBLE_EQ(settingsRow.y + settingsRow.height, height - 0.5 - 12);
    EXPECT_DOUBLE_EQ(settingsRow.width, 180);
    const auto settings = element("Settings");
    ASSERT_TRUE(settings);
    click(settings->frame);
    EXPECT_TRUE(model->showingSettings.get());
    EXPECT_TRUE(find("settings"));
}

TEST_F(MainViewTest, TheSidebarFollowsItsCurveAndLandsAtOnceWithReducedMotion)
{
    EXPECT_DOUBLE_EQ(MainView::sidebarCurve(0), 0);
    EXPECT_DOUBLE_EQ(MainView::sidebarCurve(1), 1);
    // x(t) = 0.6t(1−t)² + t³ is 0.5 at t = 0.5 + … ; the curve is slow to start and fast to settle.
    EXPECT_NEAR(MainView::sidebarCurve(0.5), 0.8, 0.1);
    EXPECT_LT(MainView::sidebarCurve(0.1), MainView::sidebarCurve(0.2));

    show();
    model->sidebarOpen = false;
    settle();
    scheduler.advance(std::chrono::milliseconds(200));
    // Rendered now, not at the last frame tick.
    host->setNeedsRebuild();
    settle();
    const double halfway = frameOf("sidebar").width;
    EXPECT_NEAR(halfway, 180 * (1 - MainView::sidebarCurve(0.5)), 0.5);
    EXPECT_GT(halfway, 0);
    // The overlays change at once: the strip already spans the window.
    EXPECT_DOUBLE_EQ(frameOf("titleStrip").width, width);
    finishMotion();
    EXPECT_DOUBLE_EQ(frameOf("sidebar").width, 0);

    windows->setReducesMotion(true);
    model->sidebarOpen = true;
    settle();
    EXPECT_DOUBLE_EQ(frameOf("sidebar").width, 180);
    EXPECT_DOUBLE_EQ(frameOf("pane").x, 180.5);
}

TEST_F(MainViewTest, TheBannerShowsItsTitleAndOffersUpdatesAsConfigured)
{
    show();
    EXPECT_FALSE(find("banner"));

    struct Row {
        const char* name;
        bool required;
        bool configured;
        bool download;
        std::function<void(AppModel&)> state;
        const char* title;
        const char* button; // none: no update button
        bool enabled;
    };
    const auto idle = [](AppModel&) { };
    const Row rows[] = {
        { "required", true, true, false, idle, "Update required", "Update now…", true },
        { "optional with download", false, true, true, idle, "App update", "Update…", true },
        { "not configured", false, false, true, idle, "App update", nullptr, false },
        { "recording", false, true, false, [](AppModel& m) { m.recording = true; }, "App update", "Update…", false },
        { "busy", true, true, false, [](AppModel& m) { m.busy = true; }, "Update required", "Update now…", false },
        { "movie task", false, true, false,
            [](AppModel& m) { m.movieTasks[platform::UUID::generate()] = platform::Task<void> {}; }, "App update",
            "Update…", false },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        model->recording = false;
        model->busy = false;
        model->movieTasks.clear();
        model->updateRequired = row.required;
        model->updatesConfigured = row.configured;
        model->updateDownloadAvailable = row.download;
        row.state(*model);
        model->serviceNotice = "Version 9 is out.";
        settle();
        ASSERT_TRUE(find("banner"));
        EXPECT_EQ(textOf("bannerTitle"), row.title);
        EXPECT_EQ(textOf("bannerMessage"), "Version 9 is out.");
        EXPECT_EQ(find("bannerUpdate") != nullptr, row.button != nullptr);
        if (row.button) {
            const auto button = element(row.button);
            ASSERT_TRUE(button);
            EXPECT_EQ(button->enabled, row.enabled);
        }
        EXPECT_EQ(element("Download update").has_value(), row.download);
    }
    model->movieTasks.clear();

    // The banner sits above the content, in the surface colour, and pushes the list down.
    const auto banner = frameOf("banner");
    EXPECT_DOUBLE_EQ(banner.x, 180.5);
    EXPECT_DOUBLE_EQ(banner.y, 0.5);
    EXPECT_DOUBLE_EQ(frameOf("sessions").y, banner.y + banner.height);
    EXPECT_TRUE(mainViewColorNear(mainViewFirstFill(*find("banner")), Design::color("--surface", ui::ColorScheme::dark)));

    model->serviceNotice = std::string();
    EXPECT_FALSE(find("banner"));
}

TEST_F(MainViewTest, StatusSurfacesFollowTheModel)
{
    model->modelLoading = true;
    show();
    auto status = frameOf("modelStatus");
    EXPECT_DOUBLE_EQ(status.x, width - 350);
    EXPECT_DOUBLE_EQ(status.y, height - 74);
    EXPECT_DOUBLE_EQ(status.width, 350);
    EXPECT_DOUBLE_EQ(status.height, 74);
    model->modelLoading = false;
    model->modelError = "The speech model could not load.";
    EXPECT_TRUE(find("modelStatus"));
    model->modelError = std::string();
    EXPECT_FALSE(find("modelStatus"));

    EXPECT_FALSE(find("copyToast"));
    model->copyToast = AppModel::copyToastText;
    const auto toast = frameOf("copyToast");
    EXPECT_DOUBLE_EQ(toast.x, width - 400);
    EXPECT_DOUBLE_EQ(toast.y, 48);
    EXPECT_DOUBLE_EQ(toast.width, 400);
    EXPECT_DOUBLE_EQ(toast.height, 120);
    model->copyToast = std::string();
    EXPECT_FALSE(find("copyToast"));
}

TEST_F(MainViewTest, TheNoticeAlertIsTitledWithTheDisplayNameAndEveryDismissalEmptiesTheMessage)
{
    show();
    EXPECT_FALSE(find("noticeAlert"));
    model->noticeMessage = "Could not save the screenshot edit. Try again.";
    ASSERT_TRUE(find("noticeAlert"));
    EXPECT_EQ(textOf("noticeTitle"), AppIdentity::from(platform::Bundle::main()).displayName);
    EXPECT_EQ(textOf("noticeMessage"), "Could not save the screenshot edit. Try again.");
    const auto ok = element("OK");
    ASSERT_TRUE(ok);
    click(ok->frame);
    EXPECT_EQ(model->noticeMessage.get(), "");
    EXPECT_FALSE(find("noticeAlert"));

    // Escape dismisses too; presenting through the binding changes nothing.
    model->noticeMessage = "Something went wrong.";
    settle();
    view->setNoticePresented(true);
    EXPECT_EQ(model->noticeMessage.get(), "Something went wrong.");
    EXPECT_TRUE(host->performKeyEquivalent({ ui::KeyShortcut::escapeKeyCode, "\x1b", 0 }));
    EXPECT_EQ(model->noticeMessage.get(), "");
    EXPECT_FALSE(find("noticeAlert"));
}

TEST_F(MainViewTest, ThePresenterShowsTheNoticeAlertOnceAndEveryAnswerEmptiesTheMessage)
{
    alerts = std::make_shared<platform::AlertPresenterModel>();
    show();
    const std::string title = AppIdentity::from(platform::Bundle::main()).displayName;
    struct Row {
        const char* name;
        std::function<void()> answer;
    };
    const Row rows[] = {
        { "OK", [&] { EXPECT_TRUE(alerts->answer(0)); } },
        { "Escape or the dialog's close", [&] { EXPECT_TRUE(alerts->answer(std::nullopt)); } },
        // The tree's transparent node stays pressable; its press closes the dialog from code.
        { "the node's OK", [&] {
             const auto ok = element("OK");
             ASSERT_TRUE(ok);
             click(ok->frame);
         } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::size_t before = alerts->shown().size();
        model->noticeMessage = "Could not save the screenshot edit. Try again.";
        settle();
        // Rebuilds while it shows present nothing more.
        model->copyToast = AppModel::copyToastText;
        settle();
        model->copyToast = std::string();
        settle();
        ASSERT_EQ(alerts->shown().size(), before + 1);
        const auto& shown = alerts->shown().back();
        EXPECT_TRUE(shown.open);
        EXPECT_EQ(shown.alert, (platform::Alert { title, "Could not save the screenshot edit. Try again.", { "OK" } }));
        EXPECT_EQ(shown.panel.lock(), panel);
        // The node is there with the alert's texts, drawn fully transparent.
        auto* node = find("noticeAlert");
        ASSERT_TRUE(node);
        EXPECT_EQ(node->alphaValue(), 0);
        EXPECT_EQ(textOf("noticeTitle"), title);
        EXPECT_EQ(textOf("noticeMessage"), "Could not save the screenshot edit. Try again.");

        row.answer();
        settle();
        EXPECT_EQ(model->noticeMessage.get(), "");
        EXPECT_FALSE(find("noticeAlert"));
        EXPECT_TRUE(alerts->open().empty());
        EXPECT_EQ(alerts->shown().size(), before + 1) << "not presented again";
    }
}

TEST_F(MainViewTest, TheNoticeAlertFollowsTheMessageAndClosesWhenItEmpties)
{
    alerts = std::make_shared<platform::AlertPresenterModel>();
    // A message set before the view joins its panel shows once it does.
    model->noticeMessage = "First.";
    show();
    ASSERT_EQ(alerts->shown().size(), 1u);
    EXPECT_EQ(alerts->shown()[0].alert.message, "First.");

    // A new message replaces the alert: the old one is closed from code, the new one shows.
    model->noticeMessage = "Second.";
    settle();
    ASSERT_EQ(alerts->shown().size(), 2u);
    EXPECT_TRUE(alerts->shown()[0].closedByCode);
    EXPECT_TRUE(alerts->shown()[1].open);
    EXPECT_EQ(alerts->shown()[1].alert.message, "Second.");
    EXPECT_EQ(textOf("noticeMessage"), "Second.");

    // Emptied by the model: closed from code, nothing answered.
    model->noticeMessage = std::string();
    settle();
    EXPECT_TRUE(alerts->shown()[1].closedByCode);
    EXPECT_TRUE(alerts->open().empty());
    EXPECT_FALSE(alerts->answer(std::nullopt));
    EXPECT_FALSE(find("noticeAlert"));

    // The window's content going away closes the alert that shows.
    model->noticeMessage = "Third.";
    settle();
    ASSERT_EQ(alerts->open().size(), 1u);
    panel->close();
    panel.reset();
    host.reset();
    scheduler.runUntilIdle();
    EXPECT_TRUE(alerts->open().empty());
    EXPECT_EQ(model->noticeMessage.get(), "Third.");
}

TEST_F(MainViewTest, AFailedDrawingSaveKeepsThePreviewAndAGoodOneClosesIt)
{
    Session session(scheduler.clock()->date());
    session.duration = 4;
    session.state = "ready";
    Capture capture(1.0, std::nullopt, "frames/000001.jpg", CaptureKind::manual, 1, {});
    session.captures.push_back(capture);
    store->create(session);
    const auto directory = store->directory(session.id);
    std::filesystem::create_directories(directory / "frames");
    platform::images::Image image { 200, 100, std::vector<std::uint8_t>(200 * 100 * 4, 200) };
    const auto jpeg = platform::images::encodeJPEG(image, 0.9);
    ASSERT_TRUE(jpeg);
    platform::files::writeFile(directory / capture.filename, *jpeg, platform::files::WriteOption::plain);

    show();
    EXPECT_FALSE(view->drawingPreview());
    model->reviewDrawingSessionID = session.id;
    model->reviewDrawingCapture = capture;
    ASSERT_TRUE(find("drawingPreview"));
    auto preview = view->drawingPreview();
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->directory, store->root() / session.id.uuidString());
    EXPECT_EQ(preview->showStrokeNumbers, model->showStrokeNumbers());

    const ReviewDrawingPreview::Strokes strokes { { { 10, 10 }, { 50, 40 } } };
    // Refused while the model is busy: the preview stays.
    model->busy = true;
    EXPECT_FALSE(preview->save(*jpeg, strokes));
    EXPECT_TRUE(model->reviewDrawingCapture.get());
    EXPECT_TRUE(find("drawingPreview"));
    model->busy = false;

    EXPECT_TRUE(preview->save(*jpeg, strokes));
    EXPECT_FALSE(model->reviewDrawingCapture.get());
    EXPECT_FALSE(find("drawingPreview"));
    const auto stored = store->load(session.id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->captures.front().kind, CaptureKind::drawing);
}

TEST_F(MainViewTest, ThePaneFillRendersInBothSchemesWithRoundedLeadingCorners)
{
    struct Row {
        const char* name;
        ui::ColorScheme scheme;
        platform::GraphicsColor backdrop;
        platform::GraphicsColor fill;
    };
    const platform::GraphicsColor grey { 238 / 255.0, 238 / 255.0, 238 / 255.0, 0.03 };
    const Row rows[] = {
        { "dark", ui::ColorScheme::dark, { 0, 0, 0, 1 }, grey },
        { "light", ui::ColorScheme::light, { 1, 1, 1, 1 }, Design::color("--surface", ui::ColorScheme::light) },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (panel)
            panel->close();
        show(row.scheme, row.backdrop);
        const auto image = platform::OffscreenPresenter::render(*panel, 1);
        ASSERT_TRUE(image);
        const auto over = [&](double fill, double back) {
            return int(std::lround((fill * row.fill.alpha + back * (1 - row.fill.alpha)) * 255));
        };
        const Rgba filled { over(row.fill.red, row.backdrop.red), over(row.fill.green, row.backdrop.green),
            over(row.fill.blue, row.backdrop.blue), 255 };
        const Rgba backdrop { int(row.backdrop.red * 255), int(row.backdrop.green * 255),
            int(row.backdrop.blue * 255), 255 };
        // Inside the pane, below the drag band.
        EXPECT_TRUE(pixelNear(*image, 600, 400, filled));
        // The sidebar draws no fill.
        EXPECT_TRUE(pixelNear(*image, 90, 400, backdrop));
        // The leading top corner is rounded away; the trailing one is square.
        EXPECT_TRUE(pixelNear(*image, 182, 2, backdrop));
        EXPECT_TRUE(pixelNear(*image, 1117, 3, filled));
        EXPECT_TRUE(pixelNear(*image, 182, 400, filled));
    }
}

// Every control of the window and of the review reads in both schemes, measured on the pixels of
// the window drawn over its backdrop (the HUD material with the scheme's tint, opaque without a
// compositor): the farthest pixel of a control from the most common one behind it (WCAG contrast
// ratio) reaches 4.5 for texts and 3 for glyphs.
TEST_F(MainViewTest, EveryControlOfTheWindowAndTheReviewReadsInBothSchemes)
{
    const auto luminance = [](const Rgba& pixel) {
        const auto linear = [](int channel) {
            const double value = channel / 255.0;
            return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(pixel.red) + 0.7152 * linear(pixel.green) + 0.0722 * linear(pixel.blue);
    };
    const auto ratio = [](double a, double b) { return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05); };
    const auto over = [](const platform::GraphicsColor& top, const platform::GraphicsColor& bottom) {
        const auto mix = [&](double a, double b) { return a * top.alpha + b * (1 - top.alpha); };
        return platform::GraphicsColor { mix(top.red, bottom.red), mix(top.green, bottom.green), mix(top.blue, bottom.blue), 1 };
    };

    Session session(scheduler.clock()->date());
    session.duration = 40;
    session.state = "ready";
    session.frameCount = 2;
    session.speech = { { 0, 5, " Open the settings." } };
    session.captures.push_back(Capture(0, 20, "frames/000001.jpg", CaptureKind::manual, 1, {}));
    session.captures.push_back(Capture(20, 40, "frames/000002.jpg", CaptureKind::manual, 1, {}));
    store->create(session);
    const auto block = ReviewTimeline::intervals(session.captures, session.duration).front().id();

    struct Control {
        const char* id;
        double minimum; // 4.5 for a text, 3 for a glyph
        bool review; // shown on the review, else on the session list
    };
    const std::vector<Control> controls {
        { "sidebarSessions", 4.5, false },
        { "sidebarSettings", 4.5, false },
        { "toolbar-title", 4.5, true },
        { "toolbar-back", 3, true },
        { "toolbar-more", 3, true },
        { "delete", 3, true },
        { "draw", 3, true },
        { "back", 3, true },
        { "play", 3, true },
        { "forward", 3, true },
        { "open-video", 3, true },
        { "zoom-label", 4.5, true },
        { "mark-0", 4.5, true },
        { block.c_str(), 4.5, true },
        { "heading", 4.5, true },
        { "passage-0", 4.5, true },
    };
    // The icons as the application ships them (ReviewIcons of its bundle).
    platform::Bundle::setMainBundle(platform::Bundle::open(ORVEK_APP_BUNDLE_DIR));
    struct MainBundleBack {
        ~MainBundleBack() { platform::Bundle::setMainBundle(std::nullopt); }
    } mainBundleBack;
    for (const auto scheme : { ui::ColorScheme::dark, ui::ColorScheme::light }) {
        const auto backdrop = over(MainWindowBackdrop::tintColor(scheme), ui::materialColor(ui::Material::hudWindow, scheme, false));
        for (const bool review : { false, true }) {
            model->selection = review ? std::optional(session.id) : std::nullopt;
            // The list with its sidebar open (a review closed it).
            model->sidebarOpen = !review;
            if (panel)
                panel->close();
            show(scheme, backdrop);
            finishMotion();
            const auto image = platform::OffscreenPresenter::render(*panel, 1);
            ASSERT_TRUE(image);
            for (const auto& control : controls) {
                if (control.review != review)
                    continue;
                SCOPED_TRACE(std::string(scheme == ui::ColorScheme::dark ? "dark " : "light ") + control.id);
                auto frame = frameOf(control.id);
                ASSERT_GT(frame.width, 2);
                if (std::string(control.id) == "toolbar-back") {
                    // Drawn moved by its offset beside the sidebar toggle (the layout frame stays).
                    frame.x += view->sidebarToggleOrigin().x + MainView::backOffsetX;
                    frame.y += view->sidebarToggleOrigin().y + MainView::backOffsetY;
                }
                // The most common colour in the control's frame is what lies behind it.
                std::map<std::uint32_t, int> counts;
                const int left = int(std::ceil(frame.x)), top = int(std::ceil(frame.y));
                const int right = std::min(int(std::floor(frame.x + frame.width)), int(image->width));
                const int bottom = std::min(int(std::floor(frame.y + frame.height)), int(image->height));
                for (int y = top; y < bottom; ++y) {
                    for (int x = left; x < right; ++x) {
                        const auto p = pixelAt(*image, x, y);
                        ++counts[std::uint32_t(p.red) << 16 | std::uint32_t(p.green) << 8 | std::uint32_t(p.blue)];
                    }
                }
                ASSERT_FALSE(counts.empty());
                const auto behind = std::max_element(counts.begin(), counts.end(),
                    [](const auto& a, const auto& b) { return a.second < b.second; })->first;
                const double back = luminance({ int(behind >> 16), int(behind >> 8 & 0xFF), int(behind & 0xFF), 255 });
                double best = 1;
                for (int y = top; y < bottom; ++y) {
                    for (int x = left; x < right; ++x)
                        best = std::max(best, ratio(back, luminance(pixelAt(*image, x, y))));
                }
                EXPECT_GE(best, control.minimum) << "behind it " << std::hex << behind;
            }
        }
    }
}

} // namespace
} // namespace orvek
