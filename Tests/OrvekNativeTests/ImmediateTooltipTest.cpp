// Immediate tooltips: the placement rule, and anchors in panels driven by pointer, click and key
// events through the application's local monitors.

#include "AppModelTestSupport.h"
#include "OrvekNative/Design/ImmediateTooltip.h"
#include "OrvekNative/Design/TooltipAnchor.h"
#include "OrvekNative/Design/TooltipPlacement.h"
#include "Platform/Events/EventMonitorsModel.h"
#include "Platform/UI/AccessibilityQuery.h"
#include "PlatformTests/ViewTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace orvek;
using platform::ScreenPoint;
using platform::ScreenRect;
using platform::ScreenSize;
namespace ui = orvek::platform::ui;

namespace {

// A 100 × 40 button that counts its actions.
ui::Element tooltipTestButton(const std::string& id, int& performed)
{
    // The label is a solid 100 × 40 colour, so the control's place in a host can be worked out
    // exactly. The action holds `performed` by reference, so the counter must outlive the host
    // that the button is built into.
    return ui::button([](const ui::ButtonConfiguration&) { return ui::color({ 0, 0, 1, 1 }).frame(100, 40); },
        [&performed] { ++performed; })
        .id(id);
}

} // namespace

// Gives the windows an event monitors model that the tests can read. A shown tooltip holds one
// click monitor, so monitorCount() tells whether hiding or releasing an anchor also took its
// monitor away.
class ImmediateTooltipTest : public orvek::testing::ViewTestSupport {
protected:
    // `monitors` has its initialiser below, which runs before this body, so the windows receive a
    // real model.
    ImmediateTooltipTest() { windows->setEventMonitors(monitors); }

    // The visible tooltip panels.
    std::vector<std::shared_ptr<platform::Panel>> tooltipPanels() const
    {
        // The window level alone tells a tooltip from the panel under test, so a test panel must
        // not be put on that level.
        std::vector<std::shared_ptr<platform::Panel>> found;
        for (const auto& panel : windows->visibleBackToFront()) {
            if (panel->level() == TooltipPanel::windowLevel)
                found.push_back(panel);
        }
        return found;
    }

    // A point of the host (flipped, `height` high) as the panel's content location.
    static platform::MouseEvent pointer(double x, double yFromTop, double height = 100)
    {
        // The default height fits the 100 high hosts used here; a host of another height has to
        // pass its own, or the flipped y lands elsewhere.
        return clickAt(x, yFromTop, height);
    }

    std::shared_ptr<platform::EventMonitorsModel> monitors = std::make_shared<platform::EventMonitorsModel>();
};

// Screen coordinates grow upwards. The tooltip starts 6 right of the control's right edge and 6
// above its top edge, drops below the control when it would come nearer than 10 to the screen's
// top, and is then kept 10 inside the other edges.
TEST(TooltipPlacementTest, AboveFirstBelowNearTheTopAndTheLeftAndBottomMarginsWin)
{
    const ScreenRect screen { { 0, 0 }, { 1600, 1000 } };
    struct Row {
        const char* name;
        ScreenRect anchor;
        ScreenSize size;
        ScreenPoint origin;
    };
    // In the first row x is 100 + 40 + 6 = 146, and above the control the tooltip would span 976
    // to 1000, past the limit of 990. In the second it spans 966 to 990 and just fits. The row
    // 1700 wide would start at 1600 - 10 - 1700 = -110 to respect the right margin, so the left
    // margin decides and gives 10. The row 1200 high fits neither above nor below and rests on the
    // bottom margin.
    const Row rows[] = {
        // Top edge 30 below the top: 24 high above would reach 4 from the top, so it goes below,
        // its top 6 under the control's bottom.
        { "30 below the top", { { 100, 950 }, { 40, 20 } }, { 80, 24 }, { 146, 950 - 6 - 24 } },
        // Top edge 40 below the top: it ends exactly 10 from the top and stays above.
        { "40 below the top", { { 100, 940 }, { 40, 20 } }, { 80, 24 }, { 146, 966 } },
        { "at the right edge", { { 1560, 500 }, { 40, 20 } }, { 80, 24 }, { 1600 - 10 - 80, 526 } },
        { "wider than the frame", { { 100, 500 }, { 40, 20 } }, { 1700, 24 }, { 10, 526 } },
        { "taller than the frame", { { 100, 500 }, { 40, 20 } }, { 80, 1200 }, { 146, 10 } },
        { "at the bottom left", { { 0, 0 }, { 4, 4 } }, { 80, 24 }, { 10, 10 } },
    };
    for (const auto& row : rows)
        EXPECT_EQ(TooltipPlacement::origin(row.anchor, row.size, screen), row.origin) << row.name;

    // This screen spans x 1600 to 2880 and y 100 to 900, and the control sits in its top right
    // corner. Above, the tooltip would end at 930, over the limit of 890, so it goes below at 850;
    // x is held at 2880 - 10 - 80 = 2790. A rule that used the size without the origin would fail
    // here.
    const ScreenRect second { { 1600, 100 }, { 1280, 800 } };
    EXPECT_EQ(TooltipPlacement::origin({ { 2860, 880 }, { 20, 20 } }, { 80, 24 }, second),
        (ScreenPoint { 2880 - 90, 880 - 30 }))
        << "the margins of a screen away from the origin";
}

TEST_F(ImmediateTooltipTest, EnteringShowsAPaddedRowInANonActivatingPanelBesideTheControl)
{
    int performed = 0;
    std::optional<std::string> shortcut = "\u2318R";
    // The closure reads `shortcut` by reference each time the host builds its content, so the test
    // can later clear it and rebuild instead of making a second host.
    auto host = ui::ViewHost::create({ 0, 0, 300, 100 }, [&] {
        return immediateHelp(tooltipTestButton("record", performed), "Record", shortcut);
    });
    auto panel = panelWith(host);
    EXPECT_TRUE(tooltipPanels().empty());

    // The tooltip is up as soon as the move returns: no time is advanced between the entry and the
    // checks.
    panel->sendMouseMoved(pointer(150, 50));
    auto anchor = TooltipAnchor::current();
    ASSERT_TRUE(anchor);
    ASSERT_EQ(tooltipPanels().size(), 1u);
    ASSERT_TRUE(anchor->panel());
    // This reference and the pointers taken from it below are used only while the tooltip shows;
    // after the pointer leaves, the test asks the anchor for its panel again.
    const auto& tooltip = *anchor->panel();
    EXPECT_EQ(tooltipPanels().front().get(), &tooltip);
    EXPECT_TRUE(tooltip.ignoresMouseEvents());
    EXPECT_FALSE(tooltip.canBecomeKey());
    EXPECT_FALSE(tooltip.hasShadow());
    EXPECT_FALSE(tooltip.isOpaque());
    EXPECT_FALSE(tooltip.hidesOnDeactivate());
    EXPECT_EQ(tooltip.styleMask(), platform::PanelStyle::borderless);
    EXPECT_TRUE(panel->isKeyWindow()) << "the tooltip takes no focus";
    ASSERT_TRUE(anchor->clickMonitor());
    EXPECT_EQ(monitors->monitorCount(), 1u);

    // The anchor covers the control exactly: 100 × 40 centred in the 300 × 100 host, whose panel
    // lies at (100, 100); the tooltip goes 6 right of and 6 above it.
    EXPECT_EQ(anchor->frame().width, 100);
    EXPECT_EQ(anchor->frame().height, 40);
    // Within the host the control spans x 100 to 200 and y 30 to 70. Adding the panel's origin
    // puts its right edge at 300 and its top at 170, so the tooltip starts at (306, 176).
    const auto frame = tooltip.frame();
    EXPECT_EQ(frame.origin, (ScreenPoint { 100 + 200 + 6, 100 + 70 + 6 }));

    // Text and keycaps in one row, 8 apart, padded 8 and 5; the panel is exactly that size.
    auto* content = tooltip.contentView().get();
    ASSERT_TRUE(content);
    ASSERT_EQ(content->subviews().size(), 1u);
    // The cast holds because the tooltip's content view has a single subview, its view host; the
    // count is asserted first.
    auto& tooltipHost = static_cast<ui::ViewHost&>(*content->subviews().front());
    const auto text = frameOf(tooltipHost, "text");
    const auto keycaps = frameOf(tooltipHost, "keycaps");
    // Text widths are fractional; the host centres the row in the whole points of its size.
    EXPECT_NEAR(text.x, 8, 0.5);
    EXPECT_NEAR(keycaps.x - (text.x + text.width), 8, 1e-9);
    EXPECT_EQ(keycaps.y, 5);
    EXPECT_NEAR(frame.size.width, keycaps.x + keycaps.width + 8, 1);
    // The padding of 5 above and below leaves 18 for the row itself.
    EXPECT_NEAR(frame.size.height, 18 + 10, 1e-9);
    EXPECT_TRUE(platform::AccessibilityQuery(*content).find("Record"));
    // The command symbol is exposed to accessibility as "Super", and once only, so its keycap is
    // not announced twice.
    EXPECT_EQ(platform::AccessibilityQuery(*content).findAll("Super").size(), 1u);

    // Without a shortcut: the text alone, with the same padding.
    panel->sendMouseMoved(pointer(5, 5));
    // The point (5, 5) lies outside the control, so this move is an exit, which hides the tooltip
    // and removes its click monitor.
    EXPECT_TRUE(tooltipPanels().empty());
    EXPECT_EQ(monitors->monitorCount(), 0u);
    // The shortcut changes while nothing shows, and the next entry builds the tooltip from the
    // rebuilt content. The same anchor is used afterwards, so it has to survive the rebuild.
    shortcut.reset();
    host->rebuild();
    panel->sendMouseMoved(pointer(150, 50));
    ASSERT_TRUE(anchor->panel());
    auto& textOnly = static_cast<ui::ViewHost&>(*anchor->panel()->contentView()->subviews().front());
    const auto alone = frameOf(textOnly, "text");
    EXPECT_NEAR(alone.x, 8, 0.5);
    EXPECT_NEAR(alone.y, 5, 0.5);
    EXPECT_NEAR(anchor->panel()->frame().size.width, alone.width + 16, 1);
    EXPECT_NEAR(anchor->panel()->frame().size.height, alone.height + 10, 1);
    EXPECT_FALSE(platform::AccessibilityQuery(textOnly).find("Super"));
}

TEST_F(ImmediateTooltipTest, MovingStraightToAnotherControlLeavesOneTooltip)
{
    int performed = 0;
    // Two buttons 100 wide without spacing fill the host, so they meet at x = 100 and a single
    // move leads from one into the other without crossing empty space.
    auto host = ui::ViewHost::create({ 0, 0, 200, 100 }, [&] {
        return ui::hstack({ immediateHelp(tooltipTestButton("left", performed), "Left"),
                              immediateHelp(tooltipTestButton("right", performed), "Right", "\u2325") },
            ui::VerticalAlignment::center, 0);
    });
    auto panel = panelWith(host);
    panel->sendMouseMoved(pointer(50, 50));
    auto left = TooltipAnchor::current();
    ASSERT_TRUE(left);
    EXPECT_EQ(left->text(), "Left");

    panel->sendMouseMoved(pointer(150, 50));
    // `left` is still held here, so its panel can be checked after the right anchor has become the
    // current one.
    auto right = TooltipAnchor::current();
    ASSERT_TRUE(right);
    EXPECT_EQ(right->text(), "Right");
    EXPECT_EQ(tooltipPanels().size(), 1u);
    EXPECT_FALSE(left->panel());
    EXPECT_EQ(monitors->monitorCount(), 1u);

    // hide() is idempotent and keeps current; the app model's way hides through current.
    right->hide();
    right->hide();
    EXPECT_TRUE(tooltipPanels().empty());
    // The current anchor is the last one entered, not proof of a visible tooltip; whether one
    // shows is told by its panel().
    EXPECT_EQ(TooltipAnchor::current(), right);
    EXPECT_EQ(monitors->monitorCount(), 0u);
}

TEST_F(ImmediateTooltipTest, AClickOrAKeyHidesTheTooltipAndStillReachesTheApplication)
{
    int performed = 0;
    auto host = ui::ViewHost::create({ 0, 0, 200, 100 }, [&] {
        return immediateHelp(tooltipTestButton("capture", performed), "Capture", "\u2318K");
    });
    auto panel = panelWith(host);

    panel->sendMouseMoved(pointer(100, 50));
    ASSERT_EQ(tooltipPanels().size(), 1u);
    // The press already hides the tooltip, before the release. The monitor must pass the event on,
    // since the button performs its action only if it receives the press as well as the release.
    panel->sendMouseDown(pointer(100, 50));
    EXPECT_TRUE(tooltipPanels().empty());
    panel->sendMouseUp(pointer(100, 50));
    EXPECT_EQ(performed, 1) << "the click reaches the button";
    EXPECT_EQ(monitors->monitorCount(), 0u);

    // The pointer leaves and comes back because a tooltip hidden by a click returns with a new
    // entry.
    panel->sendMouseMoved(pointer(5, 5));
    panel->sendMouseMoved(pointer(100, 50));
    ASSERT_EQ(tooltipPanels().size(), 1u);
    panel->sendKeyDown({ 0, "a", 0 });
    EXPECT_TRUE(tooltipPanels().empty());
    // Nothing in the host handles this key, so it ends up in the panel's unhandled keys, which
    // proves that the monitor did not swallow it.
    ASSERT_EQ(panel->unhandledKeys().size(), 1u) << "the key is still delivered";
    EXPECT_EQ(panel->unhandledKeys().front().keyCode, 0);

    // Other buttons hide it too.
    panel->sendMouseMoved(pointer(5, 5));
    panel->sendMouseMoved(pointer(100, 50));
    // The location is given directly, without the flip; in a host 100 high, y = 50 is the middle
    // either way.
    panel->sendRightMouseDown({ { 100, 50 }, 0, 0, 1 });
    EXPECT_TRUE(tooltipPanels().empty());
}

// The first half drives a bare anchor by calling mouseEntered() itself, so the panel's visibility
// is tested apart from pointer tracking. The second half goes through a host again.
TEST_F(ImmediateTooltipTest, NothingShowsWithoutAVisiblePanelAndTheTooltipGoesWithItsView)
{
    auto loose = std::make_shared<TooltipAnchor>("Loose", std::nullopt);
    loose->mouseEntered({});
    EXPECT_FALSE(loose->panel()) << "no panel";

    auto container = std::make_shared<platform::View>(platform::GraphicsRect { 0, 0, 200, 100 });
    auto hidden = std::make_shared<platform::Panel>(windows, ScreenRect { { 100, 100 }, { 200, 100 } });
    hidden->setContentView(container);
    // The panel has not been ordered front yet. Joining its view tree is enough to install the
    // tracking area, but not to show a tooltip.
    container->addSubview(loose);
    loose->mouseEntered({});
    EXPECT_FALSE(loose->panel()) << "an invisible panel";
    ASSERT_TRUE(loose->area()) << "a tracking area once in a panel";
    EXPECT_EQ(loose->trackingAreas().size(), 1u);
    loose->updateTrackingAreas();
    EXPECT_EQ(loose->trackingAreas().size(), 1u) << "the previous area is replaced";

    // Shown, then released without hide(): its monitor goes with it.
    hidden->orderFront();
    loose->setFrame({ 0, 0, 50, 20 });
    loose->mouseEntered({});
    ASSERT_TRUE(loose->panel());
    EXPECT_EQ(monitors->monitorCount(), 1u);
    // The container shares ownership of the anchor, so it has to let go first for reset() to
    // release the last reference. The weak pointer then observes the tooltip panel without keeping
    // it alive.
    loose->removeFromSuperview();
    std::weak_ptr<platform::Panel> tooltipPanel = loose->panel();
    loose.reset();
    EXPECT_EQ(monitors->monitorCount(), 0u);
    EXPECT_TRUE(tooltipPanel.expired());
    EXPECT_FALSE(TooltipAnchor::current()) << "current lapses with its anchor";

    // An update keeps a shown tooltip's content until the next entry; dismantling hides it.
    platform::ui::Published<std::string> label(std::string("Draw"));
    platform::ui::Published<bool> decorated(true);
    int performed = 0;
    auto host = ui::ViewHost::create({ 0, 0, 200, 100 }, [&] {
        auto control = tooltipTestButton("draw", performed);
        // Turning `decorated` off leaves the button in place and drops only its tooltip wrapper,
        // which is what dismantles the anchor.
        return decorated.get() ? immediateHelp(control, label.get()) : control;
    });
    host->observe(label);
    host->observe(decorated);
    auto panel = panelWith(host);
    panel->sendMouseMoved(pointer(100, 50));
    auto anchor = TooltipAnchor::current();
    ASSERT_TRUE(anchor && anchor->panel());
    // The observed value only asks for a rebuild; layoutSubtreeIfNeeded() carries it out. The
    // anchor then has the new text while the panel on screen keeps what it was built with.
    label = std::string("Draw on screen");
    host->layoutSubtreeIfNeeded();
    EXPECT_EQ(anchor->text(), "Draw on screen");
    EXPECT_TRUE(platform::AccessibilityQuery(*anchor->panel()->contentView()).find("Draw"));
    panel->sendMouseMoved(pointer(5, 5));
    panel->sendMouseMoved(pointer(100, 50));
    ASSERT_TRUE(anchor->panel());
    EXPECT_TRUE(platform::AccessibilityQuery(*anchor->panel()->contentView()).find("Draw on screen"));

    // The pointer is still over the button, so no exit event can have hidden this tooltip;
    // removing the anchor has to do it.
    decorated = false;
    host->layoutSubtreeIfNeeded();
    EXPECT_TRUE(tooltipPanels().empty()) << "dismantled";
    EXPECT_EQ(monitors->monitorCount(), 0u);
}

class AppModelTooltipTest : public orvek::testing::AppModelFixture { };

// The model is given neither these windows nor the anchor, so it can find the tooltip only through
// the shared current anchor.
TEST_F(AppModelTooltipTest, TheModelHidesTheCurrentTooltipThroughItsAnchor)
{
    auto screens = std::make_shared<platform::ScreenCaptureModel>();
    auto windows = std::make_shared<platform::ApplicationWindows>(screens);
    screens->setApplicationWindows(windows);
    screens->setScreens({ platform::ScreenInfo { 1, { { 0, 0 }, { 1600, 1000 } }, { { 0, 0 }, { 1600, 1000 } }, 1 } });
    auto container = std::make_shared<platform::View>(platform::GraphicsRect { 0, 0, 100, 40 });
    auto panel = std::make_shared<platform::Panel>(windows, ScreenRect { { 100, 100 }, { 100, 40 } });
    panel->setContentView(container);
    panel->orderFront();
    auto anchor = std::make_shared<TooltipAnchor>("Stop", "\u2318S");
    anchor->setFrame({ 0, 0, 100, 40 });
    container->addSubview(anchor);

    model->hideTooltip(); // nothing shows: nothing happens
    anchor->mouseEntered({});
    ASSERT_TRUE(anchor->panel());
    ASSERT_TRUE(model->hideTooltip);
    model->hideTooltip();
    EXPECT_FALSE(anchor->panel());
    // Hiding through the model leaves the anchor current, just as calling hide() on it does.
    EXPECT_EQ(TooltipAnchor::current(), anchor);
}
