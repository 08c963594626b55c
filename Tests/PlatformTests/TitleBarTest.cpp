/*
 * Clicks on a title bar and checks what reaches the panel's presenter. The fixture puts a
 * TitleBarView at the top of a 300 × 200 panel with a chosen style, and aims clicks at the centres
 * of the frames in the TitleBar table. A recording presenter logs the requests, so a test can tell
 * a button press from the start of a window drag.
 */
#include "Platform/UI/TitleBar.h"
#include "ViewTestSupport.h"

#include <string>
#include <vector>

using namespace orvek::platform;
using orvek::testing::ViewTestSupport;

namespace {

// Records what the title bar asks of the presenter.
class TitleBarRecordingPresenter : public PanelPresenter {
public:
    // Counted apart from the log, so that update calls do not disturb the exact order of requests
    // the tests compare.
    void panelNeedsUpdate(Panel&) override { ++updates; }
    // The x is cut to a whole number, which keeps the log text stable and still tells which click
    // started the drag.
    void beginMoveDrag(Panel&, const MouseEvent& event) override { log.push_back("drag from " + std::to_string(int(event.locationInWindow.x))); }
    void miniaturize(Panel&) override { log.push_back("miniaturize"); }
    void zoom(Panel&) override { log.push_back("zoom"); }

    int updates = 0;
    std::vector<std::string> log;
};

} // namespace

class TitleBarTest : public ViewTestSupport {
protected:
    // A click at (x, y from the top) of a 300 × 200 window whose title bar spans its top.
    void click(Panel& panel, double x, double yFromTop)
    {
        panel.sendMouseDown(clickAt(x, yFromTop, 200));
        panel.sendMouseUp(clickAt(x, yFromTop, 200));
    }

    // The centre of a button of the table.
    static GraphicsPoint centre(TitleBarButton::Kind kind)
    {
        const auto& frame = TitleBar::button(kind).frame;
        return { frame.x + frame.width / 2, frame.y + frame.height / 2 };
    }

    std::shared_ptr<Panel> window(PanelStyle style)
    {
        auto root = std::make_shared<View>(GraphicsRect { 0, 0, 300, 200 });
        root->addSubview(std::make_shared<TitleBarView>(300));
        // Frame coordinates grow upwards, so the bar's origin is the window height less the bar's
        // height.
        root->subviews().front()->setFrame({ 0, 200 - TitleBar::height, 300, TitleBar::height });
        auto panel = panelWith(root);
        // Set after the panel is built; the style decides which buttons answer clicks.
        panel->setStyleMask(style);
        return panel;
    }
};

TEST_F(TitleBarTest, TheButtonsComeFromOneTableAndAskThePresenter)
{
    TitleBarRecordingPresenter presenter;
    // The presenter is a local passed by plain pointer, so the test takes it out again before
    // returning.
    windows->setPresenter(&presenter);
    auto panel = window(PanelStyle::titled | PanelStyle::closable | PanelStyle::miniaturizable | PanelStyle::resizable);

    const auto& zoom = TitleBar::button(TitleBarButton::Kind::zoom).frame;
    EXPECT_EQ(zoom.x + zoom.width, 64) << "the zoom button's right edge, which the sidebar toggle is placed from";
    EXPECT_DOUBLE_EQ(zoom.y + zoom.height / 2, TitleBar::height / 2);

    click(*panel, centre(TitleBarButton::Kind::miniaturize).x, centre(TitleBarButton::Kind::miniaturize).y);
    click(*panel, centre(TitleBarButton::Kind::zoom).x, centre(TitleBarButton::Kind::zoom).y);
    click(*panel, 200, 10); // the drag area
    EXPECT_EQ(presenter.log, (std::vector<std::string> { "miniaturize", "zoom", "drag from 200" }));
    EXPECT_GT(presenter.updates, 0) << "the presenter hears of the panel's changes";

    // Close comes last because it ends the panel the other clicks need.
    click(*panel, centre(TitleBarButton::Kind::close).x, centre(TitleBarButton::Kind::close).y);
    EXPECT_TRUE(panel->isClosed());
    windows->setPresenter(nullptr);
}

TEST_F(TitleBarTest, AButtonTheStyleLeavesOutIsPartOfTheDragArea)
{
    TitleBarRecordingPresenter presenter;
    windows->setPresenter(&presenter);
    auto panel = window(PanelStyle::titled);
    click(*panel, centre(TitleBarButton::Kind::close).x, centre(TitleBarButton::Kind::close).y);
    click(*panel, centre(TitleBarButton::Kind::zoom).x, centre(TitleBarButton::Kind::zoom).y);
    EXPECT_FALSE(panel->isClosed());
    // The x values are the button centres: the zoom button's right edge is 64 and its centre 58,
    // so it is 12 wide and starts at 52.
    EXPECT_EQ(presenter.log, (std::vector<std::string> { "drag from 18", "drag from 58" }))
        << "a grey button is part of the drag area";
    windows->setPresenter(nullptr);
}
