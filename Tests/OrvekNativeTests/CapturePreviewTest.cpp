// The capture preview bound to an app model in a test state: stepping with keys and buttons,
// removal and the selection it leaves (also when the model refuses), closing by key, button and
// backdrop, the time and position labels, the layout fractions and the model's preview panel.

#include "OrvekNative/Design/CapturePreview.h"

#include "OrvekNative/Design/TooltipAnchor.h"
#include "OrvekNative/Screen/FloatingPanel.h"
#include "RecordingSurfacesTestSupport.h"

namespace orvek {
namespace {

namespace ui = platform::ui;

class CapturePreviewTest : public testing::RecordingSurfacesFixture {
protected:
    ~CapturePreviewTest() override
    {
        if (auto anchor = TooltipAnchor::current())
            anchor->hide();
    }

    // The preview of the live capture at `position`, 800 × 600.
    std::shared_ptr<ui::ViewHost> open(std::size_t position)
    {
        CapturePreview preview;
        preview.model = model;
        preview.initialID = model->liveCaptures.get().at(position).id;
        preview.close = [this] { ++closes; };
        return show(CapturePreview::makeHostView(std::move(preview), { 0, 0, 800, 600 }));
    }

    void press(ui::ViewHost& host, std::uint16_t key)
    {
        host.window()->sendKeyDown(platform::KeyEvent { key, "", 0 });
        settle(host);
    }

    // The position label's text, "" when none shows.
    std::string position(ui::ViewHost& host)
    {
        settle(host);
        const platform::AccessibilityQuery query(host);
        for (const auto& element : query.elements()) {
            if (element.label.find(" / ") != std::string::npos)
                return element.label;
        }
        return "";
    }

    std::vector<platform::UUID> liveIDs() const
    {
        std::vector<platform::UUID> ids;
        for (const auto& capture : model->liveCaptures.get())
            ids.push_back(capture.id);
        return ids;
    }

    int closes = 0;
};

TEST_F(CapturePreviewTest, StepsThroughTheScreenshotsWithoutWrapping)
{
    startSession(5);
    auto host = open(2);
    EXPECT_EQ(position(*host), "3 / 5");
    press(*host, CapturePreview::leftArrowKey);
    EXPECT_EQ(position(*host), "2 / 5");
    click(*host, "Prev");
    EXPECT_EQ(position(*host), "1 / 5");
    EXPECT_FALSE(find(*host, "Prev")->enabled);
    press(*host, CapturePreview::leftArrowKey);
    EXPECT_EQ(position(*host), "1 / 5");
    for (int step = 0; step < 6; ++step)
        press(*host, CapturePreview::rightArrowKey);
    EXPECT_EQ(position(*host), "5 / 5");
    EXPECT_FALSE(find(*host, "Next")->enabled);
    EXPECT_TRUE(find(*host, "Prev")->enabled);
    click(*host, "Prev");
    EXPECT_EQ(position(*host), "4 / 5");
    EXPECT_EQ(closes, 0);

    // The selected screenshot leaving the list by other means: the first shows.
    auto captures = model->liveCaptures.get();
    captures.erase(captures.begin() + 3);
    model->liveCaptures = captures;
    EXPECT_EQ(position(*host), "1 / 4");
}

TEST_F(CapturePreviewTest, RemovalSelectsTheNeighbourAndClosesAfterTheLast)
{
    startSession(4);
    const auto ids = liveIDs();
    auto host = open(1);
    // A middle one: the one after it shows.
    press(*host, CapturePreview::deleteKey);
    EXPECT_EQ(liveIDs(), (std::vector<platform::UUID> { ids[0], ids[2], ids[3] }));
    EXPECT_EQ(position(*host), "2 / 3");
    // The last one: the one before it shows (Forward Delete and the trash button remove too).
    press(*host, CapturePreview::rightArrowKey);
    press(*host, CapturePreview::forwardDeleteKey);
    EXPECT_EQ(liveIDs(), (std::vector<platform::UUID> { ids[0], ids[2] }));
    EXPECT_EQ(position(*host), "2 / 2");
    click(*host, "Remove screenshot from result");
    EXPECT_EQ(liveIDs(), (std::vector<platform::UUID> { ids[0] }));
    EXPECT_EQ(position(*host), "1 / 1");
    EXPECT_EQ(closes, 0);
    // The only one: removed, then the panel closes; the empty preview has no image or labels.
    press(*host, CapturePreview::deleteKey);
    EXPECT_TRUE(liveIDs().empty());
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(position(*host), "");
    EXPECT_FALSE(viewWithId(*host, "screenshot"));
    EXPECT_FALSE(find(*host, "Remove screenshot from result")->enabled);
    EXPECT_FALSE(find(*host, "Prev")->enabled);
    EXPECT_FALSE(find(*host, "Next")->enabled);
    // Delete on an empty list closes.
    press(*host, CapturePreview::deleteKey);
    EXPECT_EQ(closes, 2);
}

TEST_F(CapturePreviewTest, DeleteWhileBusyKeepsTheListAndStillMovesTheSelection)
{
    startSession(3);
    const auto ids = liveIDs();
    auto host = open(0);
    model->busy = true;
    EXPECT_FALSE(find(*host, "Remove screenshot from result")->enabled);
    press(*host, CapturePreview::deleteKey);
    EXPECT_EQ(liveIDs(), ids);
    EXPECT_EQ(position(*host), "2 / 3");
    press(*host, CapturePreview::forwardDeleteKey);
    EXPECT_EQ(liveIDs(), ids);
    EXPECT_EQ(position(*host), "3 / 3");
    EXPECT_EQ(closes, 0);
}

TEST_F(CapturePreviewTest, TheTimeLabelEndsAtTheRecordingTimeWithoutAnEndTime)
{
    startSession(2);
    auto captures = model->liveCaptures.get();
    captures[0].time = 65;
    captures[0].endTime = 70.9;
    captures[1].time = 3;
    captures[1].endTime = std::nullopt;
    model->liveCaptures = captures;
    model->elapsed = 125.4;
    auto host = open(0);
    EXPECT_TRUE(find(*host, "01:05 \u2013 01:10"));
    press(*host, CapturePreview::rightArrowKey);
    EXPECT_TRUE(find(*host, "00:03 \u2013 02:05"));
    model->elapsed = 130;
    model->busy = false; // any publication redraws
    EXPECT_TRUE(find(*host, "00:03 \u2013 02:10"));
}

TEST_F(CapturePreviewTest, EscapeTheCloseButtonAndTheBackdropCloseButNotTheScreenshotOrLabels)
{
    startSession(2);
    auto host = open(0);
    // The screenshot, its labels and the row of step buttons do not reach the backdrop.
    const auto image = frameOf(*host, "screenshot");
    clickAt(*host, image.x + image.width / 2, image.y + image.height / 2);
    const auto time = frameOf(*host, "time");
    clickAt(*host, time.x + time.width / 2, time.y + time.height / 2);
    const auto label = frameOf(*host, "position");
    clickAt(*host, label.x + label.width / 2, label.y + label.height / 2);
    EXPECT_EQ(closes, 0);
    EXPECT_EQ(position(*host), "1 / 2");

    clickAt(*host, 10, 590);
    EXPECT_EQ(closes, 1);
    press(*host, ui::KeyShortcut::escapeKeyCode);
    EXPECT_EQ(closes, 2);
    click(*host, "Close");
    EXPECT_EQ(closes, 3);
}

TEST_F(CapturePreviewTest, LaysOutTheScreenshotLabelsAndControlsByTheScreenSize)
{
    startSession(2);
    auto host = open(0);
    // 800 × 600: the image 720 by min(max(400, 100), 486), below a spacer of 21 and 12 of spacing.
    const auto image = frameOf(*host, "screenshot");
    EXPECT_NEAR(image.width, 720, 0.01);
    EXPECT_NEAR(image.height, 400, 0.01);
    EXPECT_NEAR(image.x, 40, 0.01);
    EXPECT_NEAR(image.y, 600 * 0.035 + 12, 0.01);
    const auto time = frameOf(*host, "time");
    EXPECT_NEAR(time.y, image.y + image.height + 12, 0.01);
    const auto prev = find(*host, "Prev");
    ASSERT_TRUE(prev);
    EXPECT_NEAR(prev->frame.height, 28, 0.01);
    EXPECT_NEAR(prev->frame.y, time.y + time.height + 12, 0.01);
    // The controls in the top trailing corner, inset 40.
    const auto close = find(*host, "Close");
    const auto trash = find(*host, "Remove screenshot from result");
    ASSERT_TRUE(close && trash);
    EXPECT_NEAR(close->frame.x + close->frame.width, 760, 0.01);
    EXPECT_NEAR(close->frame.y, 40, 0.01);
    EXPECT_NEAR(close->frame.x - (trash->frame.x + trash->frame.width), 12, 0.01);
    EXPECT_EQ(host->effectiveEnvironment().colorScheme, ui::ColorScheme::dark);

    // A short screen: the image keeps at least 100 points, at most 81 % of the height.
    for (const auto& [screenHeight, imageHeight] : std::vector<std::pair<double, double>> { { 250, 100 }, { 110, 89.1 }, { 1000, 800 } }) {
        SCOPED_TRACE(screenHeight);
        host->setFrame({ 0, 0, 800, screenHeight });
        settle(*host);
        EXPECT_NEAR(frameOf(*host, "screenshot").height, imageHeight, 0.01);
    }
}

TEST_F(CapturePreviewTest, TheModelsPreviewPanelHoldsThePreviewAndClosesThroughTheModel)
{
    startSession(3);
    const auto captures = model->liveCaptures.get();
    model->previewLiveCapture(captures[1]);
    scheduler.runUntilIdle();
    ASSERT_TRUE(model->capturePreview);
    auto host = std::dynamic_pointer_cast<ui::ViewHost>(model->capturePreview->contentView());
    ASSERT_TRUE(host);
    EXPECT_EQ(host->frame().width, 1600);
    EXPECT_EQ(host->frame().height, 1000);
    EXPECT_EQ(position(*host), "2 / 3");
    press(*host, ui::KeyShortcut::escapeKeyCode);
    scheduler.runUntilIdle();
    EXPECT_FALSE(model->capturePreview);
}

} // namespace
} // namespace orvek
