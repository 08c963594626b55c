/*
 * Checks the screen capture model by drawing solid windows, images, panels and a cursor and then
 * reading single pixels of the captured image. Screen rectangles are in points with y growing
 * upwards from the bottom, while image rows count pixels from the top, so at scale 2 the pixel (5,
 * 95) lies near the bottom-left corner of the 50-point-high screen. The fixture's capture() and
 * the fetches run as tasks on the main executor, which advance when the test scheduler is run. A
 * separate test checks how a panel's frame is moved onto the screens.
 */
#include "Platform/Async/Task.h"
#include "Platform/Async/TestScheduler.h"
#include "Platform/Screen/ScreenCaptureModel.h"
#include "Platform/UI/Panel.h"

#include <gtest/gtest.h>

using namespace orvek::platform;

namespace {

// One 100 x 50 point screen at scale 2 (200 x 100 pixels).
class ScreenCaptureModelTest : public ::testing::Test {
protected:
    ScreenCaptureModelTest()
    {
        model->setScreens({ { 1, { { 0, 0 }, { 100, 50 } }, { { 0, 0 }, { 100, 50 } }, 2 } });
        model->setApplicationWindows(windows);
        model->setDesktopColor({ 0, 0, 0, 255 });
    }

    // Asks for 200 x 100 pixels, the screen's full resolution, so image pixels match screen pixels
    // one to one. The task is only spawned here; running the scheduler until idle finishes it, and
    // result() must come after that.
    images::SharedImage capture(ContentFilter filter, bool cursor = false)
    {
        filter.displayID = 1;
        auto task = Task<images::SharedImage>::spawn(mainExecutor(), [this, filter, cursor] {
            return model->captureImage(filter, StreamConfiguration { 200, 100, cursor, false });
        });
        scheduler.runUntilIdle();
        return task.result();
    }

    // Rows are packed without padding, four bytes to a pixel, so (3, 4) in a 200-wide image starts
    // at byte 3212. x and y must lie inside the image, as nothing checks them.
    static PanelColor pixel(const images::SharedImage& image, std::size_t x, std::size_t y)
    {
        const auto* p = &image->pixels[(y * image->width + x) * 4];
        return { p[0], p[1], p[2], p[3] };
    }

    // Members are built in this order and destroyed in reverse: the scheduler outlives the others,
    // and the model must exist before windows is made from it.
    TestScheduler scheduler;
    std::shared_ptr<ScreenCaptureModel> model = std::make_shared<ScreenCaptureModel>();
    std::shared_ptr<ApplicationWindows> windows = std::make_shared<ApplicationWindows>(model);
};

} // namespace

TEST_F(ScreenCaptureModelTest, CompositesKeptWindowsBottomToTopWithOurPanelsOnTop)
{
    // Window 7 covers the left half; window 8 lies on it in the top-left quarter; our panel in the
    // bottom-left corner over both.
    model->addWindow({ 7, 500, "a", "seven", { { 0, 0 }, { 50, 50 } }, { 255, 0, 0, 255 }, nullptr });
    model->addWindow({ 8, 600, "b", "eight", { { 0, 25 }, { 25, 25 } }, { 0, 255, 0, 255 }, nullptr });
    auto panel = std::make_shared<Panel>(windows, ScreenRect { { 0, 0 }, { 10, 10 } });
    panel->setFillColor({ 0, 0, 255, 255 });
    panel->orderFront();

    auto all = capture({});
    EXPECT_EQ(pixel(all, 10, 10), (PanelColor { 0, 255, 0, 255 })) << "top-left: window 8 above 7";
    EXPECT_EQ(pixel(all, 90, 60), (PanelColor { 255, 0, 0, 255 }));
    EXPECT_EQ(pixel(all, 5, 95), (PanelColor { 0, 0, 255, 255 })) << "bottom-left: our panel";
    EXPECT_EQ(pixel(all, 150, 50), (PanelColor { 0, 0, 0, 255 }));

    ContentFilter withoutEight;
    withoutEight.excludedWindowIDs = { 8 };
    EXPECT_EQ(pixel(capture(withoutEight), 10, 10), (PanelColor { 255, 0, 0, 255 }));

    ContentFilter withoutOurs;
    withoutOurs.kind = ContentFilter::Kind::excludingApplications;
    withoutOurs.excludedProcessIDs = { ::getpid(), 600 };
    // Window 8 belongs to process 600, which is excluded, but the exception for the single window
    // wins. Our own process has none, so the panel goes and window 7 shows in its place.
    withoutOurs.exceptedWindowIDs = { 8 };
    auto image = capture(withoutOurs);
    EXPECT_EQ(pixel(image, 10, 10), (PanelColor { 0, 255, 0, 255 })) << "an excepted window stays";
    EXPECT_EQ(pixel(image, 5, 95), (PanelColor { 255, 0, 0, 255 }));

    panel->orderOut();
    EXPECT_EQ(pixel(capture({}), 5, 95), (PanelColor { 255, 0, 0, 255 })) << "a hidden panel is not drawn";
}

TEST_F(ScreenCaptureModelTest, SnapshotListsDisplaysApplicationsAndVisibleWindows)
{
    model->addWindow({ 7, 500, "a", "seven", { { 0, 0 }, { 50, 50 } }, {}, nullptr });
    auto panel = std::make_shared<Panel>(windows, ScreenRect { { 0, 0 }, { 10, 10 } });
    auto fetch = [&] {
        auto task = Task<ShareableContent>::spawn(mainExecutor(), [this] { return model->shareableContent(); });
        scheduler.runUntilIdle();
        return task.result();
    };
    auto content = fetch();
    ASSERT_EQ(content.displays.size(), 1u);
    EXPECT_EQ(content.windows.size(), 1u) << "a hidden panel is not on screen";
    panel->orderFront();
    content = fetch();
    ASSERT_EQ(content.windows.size(), 2u);
    EXPECT_EQ(content.windows[1].windowID, panel->windowNumber());
    EXPECT_EQ(content.windows[1].owningProcessID, ::getpid());
    // Process 500, which owns window 7, and our own process, which owns the panel.
    EXPECT_EQ(content.applications.size(), 2u);
    EXPECT_EQ(content.windows[0].layer, 0);
    EXPECT_EQ(content.windows[1].layer, Panel::floatingLevel);

    // The window list: front first, at once; nothing when the window server gives none.
    auto list = model->onScreenWindows();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    // The content lists windows from bottom to top and the window list from top to bottom, so the
    // panel is last in one and first in the other.
    EXPECT_EQ(list->front(), content.windows[1]);
    EXPECT_EQ(list->back(), content.windows[0]);
    model->setWindowListFails(true);
    // A failed list is an empty optional, which is distinct from a list without windows.
    EXPECT_EQ(model->onScreenWindows(), std::nullopt);

    model->setListedInContent(1, false);
    EXPECT_TRUE(fetch().displays.empty());
    // Counts the three calls of fetch(); the onScreenWindows() calls in between do not add to it.
    EXPECT_EQ(model->contentFetchCount(), 3);
}

TEST_F(ScreenCaptureModelTest, CursorIsDrawnWithItsHotSpotOnThePointerWhenShown)
{
    // The 2 x 2 sprite is drawn in points, so at scale 2 it covers pixels 100 to 103 across and 50
    // to 53 down. The checks take its first and last pixel and the one just outside its corner.
    images::Image sprite { 2, 2, std::vector<std::uint8_t>(16, 255) };
    model->setCursor(ScreenCaptureModel::Cursor { images::share(std::move(sprite)), { 0, 0 } });
    model->setPointerLocation({ 50, 25 }); // the centre: pixel 100, 50
    auto shown = capture({}, true);
    EXPECT_EQ(pixel(shown, 100, 50), (PanelColor { 255, 255, 255, 255 }));
    EXPECT_EQ(pixel(shown, 103, 53), (PanelColor { 255, 255, 255, 255 }));
    EXPECT_EQ(pixel(shown, 99, 49), (PanelColor { 0, 0, 0, 255 }));
    EXPECT_EQ(pixel(capture({}, false), 100, 50), (PanelColor { 0, 0, 0, 255 }));
}

TEST_F(ScreenCaptureModelTest, WholeScreenImagesAreDrawnAsTheyAreOverAnyEarlierCapture)
{
    // A screen-sized image, white, with one half-transparent pixel at (3, 4) when `translucent`.
    auto screenImage = [](bool translucent) {
        images::Image image { 200, 100, std::vector<std::uint8_t>(200 * 100 * 4, 255) };
        if (translucent)
            image.pixels[(4 * 200 + 3) * 4 + 3] = 128;
        return images::share(std::move(image));
    };
    model->addWindow({ 7, 500, "a", "red", { { 0, 0 }, { 100, 50 } }, { 255, 0, 0, 255 }, nullptr });
    EXPECT_EQ(pixel(capture({}), 3, 4), (PanelColor { 255, 0, 0, 255 }));

    // Each image replaces the last one's window; nothing but the model holds it, so a later image
    // may sit where an earlier one was.
    for (bool translucent : { false, true, false, true }) {
        model->removeWindow(7);
        model->addWindow({ 7, 500, "a", "image", { { 0, 0 }, { 100, 50 } }, {}, screenImage(translucent) });
        auto image = capture({});
        EXPECT_EQ(pixel(image, 3, 4), translucent ? (PanelColor { 128, 128, 128, 255 }) : (PanelColor { 255, 255, 255, 255 }))
            << "translucent " << translucent << ": drawn over the black desktop, not over an earlier capture";
        EXPECT_EQ(pixel(image, 4, 4), (PanelColor { 255, 255, 255, 255 }));
    }
}

// The visible frames form a step, 776 high on the left and 600 on the right, and not one
// rectangle. A frame across the seam stays put, but one at y 550 above the second screen comes
// down to 600 - 100 = 500. A frame taller than the screen keeps its top edge visible: 776 - 1000 =
// -224.
TEST(PanelTest, ConstraintKeepsFramesInsideTheUnionOfVisibleFrames)
{
    auto model = std::make_shared<ScreenCaptureModel>();
    // Two screens side by side; the main one has a 24-point menu bar.
    model->setScreens({ { 1, { { 0, 0 }, { 1000, 800 } }, { { 0, 0 }, { 1000, 776 } }, 1 },
        { 2, { { 1000, 0 }, { 800, 600 } }, { { 1000, 0 }, { 800, 600 } }, 1 } });
    auto windows = std::make_shared<ApplicationWindows>(model);
    Panel panel(windows, {});
    struct Case {
        const char* name;
        ScreenRect proposed;
        ScreenRect expected;
    };
    const Case cases[] = {
        { "inside one screen", { { 10, 10 }, { 100, 100 } }, { { 10, 10 }, { 100, 100 } } },
        { "across both screens", { { 950, 10 }, { 100, 100 } }, { { 950, 10 }, { 100, 100 } } },
        { "under the menu bar", { { 10, 700 }, { 100, 100 } }, { { 10, 676 }, { 100, 100 } } },
        { "left of every screen", { { -50, 10 }, { 100, 100 } }, { { 0, 10 }, { 100, 100 } } },
        { "above the second screen", { { 1500, 550 }, { 100, 100 } }, { { 1500, 500 }, { 100, 100 } } },
        { "nowhere: onto the main screen", { { 5000, 5000 }, { 100, 100 } }, { { 900, 676 }, { 100, 100 } } },
        { "taller than the screen", { { 10, -100 }, { 100, 1000 } }, { { 10, -224 }, { 100, 1000 } } },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(panel.constrainFrameRect(c.proposed), c.expected) << c.name;
    }
}

// Guards against dropping a window that still shows through or beside the ones above it. The red
// window must survive under both half-transparent parts, while the opaque part of the image and
// the green window cover what is below them.
TEST_F(ScreenCaptureModelTest, OnlyWindowsUnderOpaqueOnesAreHidden)
{
    // Red on the left half (pixels 0-99); over it and beyond, a white image whose first ten
    // columns are half transparent (pixels 40-119); a green window on the image (pixels 60-79);
    // a half-transparent blue window on top of the red (pixels 0-19).
    images::Image white { 80, 100, std::vector<std::uint8_t>(80 * 100 * 4, 255) };
    // The image has one pixel per screen pixel, 80 for its 40 points, so its columns 0 to 9 land
    // on pixels 40 to 49.
    for (std::size_t row = 0; row < 100; ++row)
        for (std::size_t column = 0; column < 10; ++column)
            white.pixels[(row * 80 + column) * 4 + 3] = 128;
    model->addWindow({ 7, 500, "a", "red", { { 0, 0 }, { 50, 50 } }, { 255, 0, 0, 255 }, nullptr });
    model->addWindow({ 8, 600, "b", "image", { { 20, 0 }, { 40, 50 } }, {}, images::share(std::move(white)) });
    model->addWindow({ 9, 700, "c", "green", { { 30, 0 }, { 10, 50 } }, { 0, 255, 0, 255 }, nullptr });
    model->addWindow({ 10, 800, "d", "blue", { { 0, 0 }, { 10, 50 } }, { 0, 0, 255, 128 }, nullptr });
    auto image = capture({});
    // The x values stand on both sides of nearly every edge, such as 39 and 40 or 119 and 120, so
    // a span one pixel too long or short is seen. With alpha 128 the upper colour weighs 128 and
    // the lower 127: blue over red gives 127, 0, 128, and white over red gives 255, 128, 128.
    const struct {
        std::size_t x;
        PanelColor colour;
    } expected[] = {
        { 10, { 127, 0, 128, 255 } }, // blue over red
        { 30, { 255, 0, 0, 255 } },
        { 39, { 255, 0, 0, 255 } },
        { 40, { 255, 128, 128, 255 } }, // white half over red
        { 49, { 255, 128, 128, 255 } },
        { 50, { 255, 255, 255, 255 } },
        { 59, { 255, 255, 255, 255 } },
        { 60, { 0, 255, 0, 255 } },
        { 79, { 0, 255, 0, 255 } },
        { 80, { 255, 255, 255, 255 } },
        { 119, { 255, 255, 255, 255 } },
        { 120, { 0, 0, 0, 255 } },
    };
    for (const auto& [x, colour] : expected) {
        // The windows span the full height, so the top, middle and bottom rows must agree.
        for (std::size_t y : { 0, 50, 99 })
            EXPECT_EQ(pixel(image, x, y), colour) << x << ", " << y;
    }
}
