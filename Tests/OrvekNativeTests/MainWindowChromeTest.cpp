// The main window's chrome on the panel model: the sidebar toggle's place beside the title-bar
// buttons, the backdrop and window styling, and the re-measuring after resizes.

#include "OrvekNative/Design/Design.h"
#include "OrvekNative/Design/MainWindowBackdrop.h"
#include "OrvekNative/Design/MainWindowChrome.h"
#include "OrvekNative/Design/MainPaneDragRegion.h"
#include "OrvekNative/Design/NativeTitlebarAlignment.h"
#include "Platform/Async/TestScheduler.h"
#include "Platform/Notifications/NotificationCenter.h"
#include "Platform/UI/TitleBar.h"
#include "Platform/UI/ViewHost.h"
#include "PlatformTests/ViewTestSupport.h"

#include <gtest/gtest.h>

using namespace orvek;
using platform::GraphicsPoint;
using platform::GraphicsRect;
using platform::Panel;
using platform::PanelStyle;
using platform::TitleBar;
using platform::TitleBarButton;
using platform::View;
namespace ui = orvek::platform::ui;

namespace {

// A root view that counts the clicks it takes.
class ChromeClickRecorder final : public View {
public:
    ChromeClickRecorder(GraphicsRect frame, bool flipped)
        : View(frame)
        , m_flipped(flipped)
    {
    }
    // One class serves both coordinate directions, so the chrome can be tested against a root
    // whose y grows downward and one whose y grows upward.
    bool isFlipped() const override { return m_flipped; }
    void mouseDown(const platform::MouseEvent&) override { ++clicks; }
    int clicks = 0;

private:
    bool m_flipped;
};

// Where the toggle belongs for a title bar at the top of the window: beside the zoom button,
// centred on it, measured from the top.
GraphicsPoint chromeExpectedOrigin()
{
    // The result is measured from the top whichever way a root runs, so subtracting 14 from the
    // zoom button's middle moves the point up. Both kinds of root are compared with this one
    // value.
    const GraphicsRect zoom = TitleBar::button(TitleBarButton::Kind::zoom).frame;
    return { zoom.x + zoom.width + 12, zoom.y + zoom.height / 2 - 14 };
}

// A presenter that records the window drags it is asked for.
class ChromeDragPresenter final : public platform::PanelPresenter {
public:
    void panelNeedsUpdate(Panel&) override { }
    // Only records the request; the window is not moved. The stored pointer is for comparing
    // identity and does not keep the panel alive.
    void beginMoveDrag(Panel& panel, const platform::MouseEvent& event) override { drags.push_back({ &panel, event.locationInWindow }); }
    void miniaturize(Panel&) override { }
    void zoom(Panel&) override { }
    std::vector<std::pair<Panel*, GraphicsPoint>> drags;
};

} // namespace

class MainWindowChromeTest : public orvek::testing::ViewTestSupport {
protected:
    static constexpr double width = 800;
    static constexpr double height = 500;

    // A visible panel whose root (flipped or not) holds a title bar across its top edge.
    std::shared_ptr<Panel> mainWindow(bool flipped = false, bool withTitleBar = true)
    {
        auto root = std::make_shared<ChromeClickRecorder>(GraphicsRect { 0, 0, width, height }, flipped);
        if (withTitleBar) {
            auto titleBar = std::make_shared<platform::TitleBarView>(width);
            // The top edge is y = 0 in a flipped root. In an unflipped one y grows upward, so the
            // bar's origin has to be its own height below 500 to end at the same edge.
            titleBar->setFrame({ 0, flipped ? 0 : height - TitleBar::height, width, TitleBar::height });
            root->addSubview(titleBar);
        }
        return panelWith(root);
    }

    // The title-bar anchor measures on a later turn, so a test has to drain this scheduler before
    // it looks at a measurement.
    platform::TestScheduler scheduler;
};

TEST_F(MainWindowChromeTest, TheToggleSitsBesideTheZoomButtonWhicheverWayTheRootRuns)
{
    for (bool flipped : { false, true }) {
        auto panel = mainWindow(flipped);
        auto origin = MainWindowLayout::sidebarToggleOrigin(*panel);
        // Stops the test here on an empty result, because the next line dereferences it.
        ASSERT_TRUE(origin) << "flipped " << flipped;
        EXPECT_EQ(*origin, chromeExpectedOrigin()) << "flipped " << flipped;
    }
    // None without a zoom button or without a root.
    EXPECT_FALSE(MainWindowLayout::sidebarToggleOrigin(*mainWindow(false, false)));
    // Built directly instead of through mainWindow, so it has no content view to search for a zoom
    // button.
    Panel empty(windows, platform::ScreenRect { { 0, 0 }, { 100, 100 } });
    EXPECT_FALSE(MainWindowLayout::sidebarToggleOrigin(empty));
}

TEST_F(MainWindowChromeTest, InstallStylesTheWindowAndKeepsOneBackdropLowest)
{
    auto panel = mainWindow();
    auto& root = *panel->contentView();
    auto first = MainWindowBackdrop::install(*panel, ui::ColorScheme::dark);
    ASSERT_TRUE(first);
    EXPECT_TRUE(platform::contains(panel->styleMask(), PanelStyle::fullSizeContentView | PanelStyle::transparentTitlebar));
    EXPECT_TRUE(panel->titleHidden());
    EXPECT_FALSE(panel->isOpaque());
    EXPECT_EQ(panel->fillColor().alpha, 0);
    // The front of the subview list is the lowest in the stacking order. The title bar was added
    // before the backdrop, so install must insert beneath existing views; appending would put the
    // backdrop over the window buttons.
    EXPECT_EQ(root.subviews().front(), first);
    EXPECT_EQ(first->frame(), root.bounds());
    EXPECT_EQ(first->tint()->fillColor(), MainWindowBackdrop::darkTint);
    EXPECT_EQ(first->appearance(), ui::ColorScheme::dark);

    // A scheme switch re-tints the same backdrop; nothing is added, the flags stay.
    const std::size_t subviewCount = root.subviews().size();
    auto second = MainWindowBackdrop::install(*panel, ui::ColorScheme::light);
    EXPECT_EQ(second, first);
    EXPECT_EQ(root.subviews().size(), subviewCount);
    EXPECT_EQ(root.subviews().front(), first);
    // The light tint is derived from the canvas colour with its alpha replaced by 0.45, whereas
    // the dark one is a fixed constant. A change to the design token therefore carries through to
    // the light backdrop.
    const auto canvas = Design::color("--surface-canvas", ui::ColorScheme::light);
    EXPECT_EQ(first->tint()->fillColor(), (platform::GraphicsColor { canvas.red, canvas.green, canvas.blue, 0.45 }));
    EXPECT_EQ(first->appearance(), ui::ColorScheme::light);
    EXPECT_TRUE(platform::contains(panel->styleMask(), PanelStyle::fullSizeContentView));

    // The backdrop follows the window's size.
    panel->setFrame({ { 100, 100 }, { 900, 600 } });
    // The root is resized by hand and then laid out, so the check covers the backdrop and its tint
    // following the root's bounds. The root stays at 0, 0 although the panel sits at 100, 100 on
    // the screen.
    root.setFrame({ 0, 0, 900, 600 });
    root.layoutSubtreeIfNeeded();
    EXPECT_EQ(first->frame(), (GraphicsRect { 0, 0, 900, 600 }));
    EXPECT_EQ(first->tint()->frame(), (GraphicsRect { 0, 0, 900, 600 }));
}

TEST_F(MainWindowChromeTest, InstallWithoutAFrameViewStylesTheWindowOnly)
{
    Panel panel(windows, platform::ScreenRect { { 0, 0 }, { 100, 100 } });
    // With no view to hold a backdrop the result is null, yet the window flags are still applied.
    // Callers have to test the result before using it.
    EXPECT_FALSE(MainWindowBackdrop::install(panel, ui::ColorScheme::dark));
    EXPECT_TRUE(panel.titleHidden());
    EXPECT_FALSE(panel.isOpaque());
}

TEST_F(MainWindowChromeTest, ClicksOnTheBackdropReachTheViewBeneath)
{
    auto panel = mainWindow();
    // The cast holds because mainWindow makes its root a ChromeClickRecorder.
    auto& root = static_cast<ChromeClickRecorder&>(*panel->contentView());
    auto backdrop = MainWindowBackdrop::install(*panel, ui::ColorScheme::dark);
    ASSERT_TRUE(backdrop);
    // The backdrop fills the 800 by 500 root, so this point lies on it. The root counts the click
    // only if the backdrop declines it in hit testing.
    panel->sendMouseDown({ { 400, 200 }, 0, 0 });
    panel->sendMouseUp({ { 400, 200 }, 0, 0 });
    EXPECT_EQ(root.clicks, 1);
}

TEST_F(MainWindowChromeTest, TheAnchorMeasuresOnEntryAndAfterEveryResizeNotification)
{
    auto panel = mainWindow();
    // Both windows post through the same notification center, so this one shows that the anchor
    // listens for its own panel only.
    auto other = mainWindow();
    auto anchor = std::make_shared<NativeTitlebarAlignment::Anchor>();
    std::vector<GraphicsPoint> measured;
    anchor->onOrigin = [&](GraphicsPoint point) { measured.push_back(point); };
    panel->contentView()->addSubview(anchor);
    EXPECT_TRUE(measured.empty()) << "measured on a later turn only";
    scheduler.runUntilIdle();
    ASSERT_EQ(measured.size(), 1U);
    EXPECT_EQ(measured.front(), chromeExpectedOrigin());
    // One observer for each event tried below: resize, end of live resize, and leaving full
    // screen.
    EXPECT_EQ(anchor->observerCount(), 3U);

    // Each of the three window events measures again; another window's do not.
    panel->setFrame({ { 100, 100 }, { 900, 600 } });
    // onOrigin is called for every measurement, even when the point is the same as before.
    // Dropping repeats is left to the binding, which the next test covers.
    scheduler.runUntilIdle();
    EXPECT_EQ(measured.size(), 2U);
    panel->liveResizeEnded();
    scheduler.runUntilIdle();
    EXPECT_EQ(measured.size(), 3U);
    panel->fullScreenExited();
    scheduler.runUntilIdle();
    EXPECT_EQ(measured.size(), 4U);
    other->liveResizeEnded();
    scheduler.runUntilIdle();
    EXPECT_EQ(measured.size(), 4U);

    // Calls are not coalesced: two calls, two measurements.
    anchor->measureSoon();
    anchor->measureSoon();
    scheduler.runUntilIdle();
    EXPECT_EQ(measured.size(), 6U);

    // Out of the window: no observers, no measurement; back in: observed again.
    anchor->removeFromSuperview();
    // The request is still accepted outside a window, but when its turn comes there is no panel to
    // measure, so the count stays at 6.
    anchor->measureSoon();
    scheduler.runUntilIdle();
    EXPECT_EQ(anchor->observerCount(), 0U);
    // The center's own count is checked as well as the anchor's, since a registration the anchor
    // had forgotten would show up only here.
    EXPECT_EQ(platform::NotificationCenter::defaultCenter().observerCount(Panel::didResizeNotification), 0U);
    EXPECT_EQ(measured.size(), 6U);
    panel->contentView()->addSubview(anchor);
    scheduler.runUntilIdle();
    EXPECT_EQ(anchor->observerCount(), 3U);
    EXPECT_EQ(measured.size(), 7U);

    // Stopping ends the observation while the anchor is still in the window, unlike the removal
    // above.
    anchor->stop();
    panel->liveResizeEnded();
    scheduler.runUntilIdle();
    EXPECT_EQ(measured.size(), 7U);
    EXPECT_EQ(platform::NotificationCenter::defaultCenter().observerCount(Panel::didEndLiveResizeNotification), 0U);
}

TEST_F(MainWindowChromeTest, TheBindingIsWrittenOnlyWhenThePointChanged)
{
    for (bool withTitleBar : { true, false }) {
        auto panel = mainWindow(false, withTitleBar);
        GraphicsPoint bound {};
        int writes = 0;
        // The getter lets the alignment compare a new point with the bound one before writing; the
        // counter in the setter exposes any redundant write.
        PointBinding binding { [&] { return bound; }, [&](GraphicsPoint point) {
                                  bound = point;
                                  ++writes;
                              } };
        auto host = std::make_shared<ui::ViewHost>(GraphicsRect { 0, 0, width, height },
            [binding] { return NativeTitlebarAlignment { binding }.body(); });
        panel->contentView()->addSubview(host);
        host->layoutSubtreeIfNeeded();
        scheduler.runUntilIdle();
        // With a title bar, these two events produce two more measurements after the first. All
        // three give the same point, so only the first is written.
        panel->setFrame({ { 100, 100 }, { 900, 600 } });
        panel->fullScreenExited();
        scheduler.runUntilIdle();
        if (withTitleBar) {
            EXPECT_EQ(writes, 1);
            EXPECT_EQ(bound, chromeExpectedOrigin());
        } else {
            EXPECT_EQ(writes, 0) << "no zoom button: the bound point stays";
            EXPECT_EQ(bound, GraphicsPoint {});
        }
        // The binding refers to this round's bound and writes, so the host is detached and pending
        // turns are drained before those locals go away.
        host->removeFromSuperview();
        scheduler.runUntilIdle();
    }
    EXPECT_EQ(platform::NotificationCenter::defaultCenter().observerCount(Panel::didResizeNotification), 0U);
}

TEST_F(MainWindowChromeTest, TheDesignSizeIsGivenOncePerUserAndNeverInSnapshotsOrFixtures)
{
    struct Row {
        const char* name;
        platform::ScreenRect visible;
        std::vector<std::string> arguments;
        std::optional<std::int64_t> storedRevision;
        std::optional<platform::ScreenRect> frame; // nothing: the frame stays
    };
    const platform::ScreenRect large { { 0, 0 }, { 1600, 1000 } };
    // The design size of 1280 by 823 is centred in the visible area: (1600 - 1280) / 2 = 160 and
    // (1000 - 823) / 2 = 88.5. An area of 1200 by 700 is smaller both ways, so there the window
    // takes the whole of it.
    const Row rows[] = {
        { "first launch, large screen", large, {}, std::nullopt, platform::ScreenRect { { 160, 88.5 }, { 1280, 823 } } },
        { "first launch, small screen", { { 0, 0 }, { 1200, 700 } }, {}, std::nullopt,
            platform::ScreenRect { { 0, 0 }, { 1200, 700 } } },
        { "second launch", large, {}, MainWindowChrome::designRevision, std::nullopt },
        { "snapshot switch", large, { "--snapshot-widgets" }, std::nullopt, std::nullopt },
        { "review fixture", large, { "--review-fixture" }, std::nullopt, std::nullopt },
    };
    for (const auto& row : rows) {
        // The first rectangle stays 1600 by 1000 in every row and only the visible one varies, so
        // the small-screen row proves that the visible area sets the limit.
        model->setScreens({ platform::ScreenInfo { 1, { { 0, 0 }, { 1600, 1000 } }, row.visible, 1 } });
        // A fresh store for each row keeps a revision written by one launch from suppressing the
        // next.
        auto preferences = std::make_shared<platform::MemoryPreferences>();
        if (row.storedRevision)
            preferences->setInteger(MainWindowChrome::designRevisionKey, *row.storedRevision);
        auto panel = mainWindow();
        // Taken before the anchor goes in, because adding it can already move the window. No
        // scheduler turn is needed before the checks below.
        const auto before = panel->frame();
        auto anchor = std::make_shared<MainWindowChrome::Anchor>(ui::ColorScheme::dark,
            MainWindowChrome::Context { row.arguments, preferences });
        panel->contentView()->addSubview(anchor);
        EXPECT_TRUE(anchor->backdrop()) << row.name;
        // True even in the rows where the frame stays: it records that the decision was made, not
        // that the window was resized.
        EXPECT_TRUE(anchor->appliedDesignSize()) << row.name;
        EXPECT_EQ(panel->frame(), row.frame.value_or(before)) << row.name;
        // The revision is stored only when the size was given. Snapshot and fixture runs leave it
        // unset, so they do not use up the user's one resize.
        EXPECT_EQ(preferences->integer(MainWindowChrome::designRevisionKey),
            row.frame ? std::optional<std::int64_t>(MainWindowChrome::designRevision) : row.storedRevision)
            << row.name;

        // Tried once per anchor: a later attach leaves a moved window where it is.
        preferences->removeObject(MainWindowChrome::designRevisionKey);
        panel->setFrame({ { 10, 10 }, { 500, 400 } });
        anchor->attach();
        EXPECT_EQ(panel->frame(), (platform::ScreenRect { { 10, 10 }, { 500, 400 } })) << row.name;
    }
}

TEST_F(MainWindowChromeTest, AMouseDownInTheDragRegionDragsTheWindowEvenWhenInactive)
{
    ChromeDragPresenter presenter;
    windows->setPresenter(&presenter);
    auto panel = mainWindow();
    auto other = mainWindow(); // now key: the main window is inactive
    ASSERT_FALSE(panel->isKeyWindow());
    auto region = std::make_shared<MainPaneDragView>();
    // The region spans x 200 to 500 and y 400 to 452, so the press at 250, 420 falls inside it.
    region->setFrame({ 200, 400, 300, 52 });
    panel->contentView()->addSubview(region);
    panel->sendMouseDown({ { 250, 420 }, 0, 0 });
    panel->sendMouseUp({ { 250, 420 }, 0, 0 });
    ASSERT_EQ(presenter.drags.size(), 1U);
    EXPECT_EQ(presenter.drags.front().first, panel.get());
    // The point arrives in window coordinates; converted to the region's own it would have been
    // 50, 20.
    EXPECT_EQ(presenter.drags.front().second, (GraphicsPoint { 250, 420 }));
    EXPECT_TRUE(region->mouseDownCanMoveWindow());
    // The presenter is a local while the window list belongs to the fixture, so the pointer is
    // cleared before the presenter is destroyed.
    windows->setPresenter(nullptr);
}
