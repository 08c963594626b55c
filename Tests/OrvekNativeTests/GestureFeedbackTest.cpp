/*
 * Checks the overlay that briefly shows a highlight or a drawing above a display, and the view
 * that paints the drawing. Showing something creates a panel at once; a fade then works on the
 * scheduler, sets the panel's alpha from the elapsed time and closes it at the end. The tests move
 * virtual time and read the panel and the fixture's window list, which must be empty once the
 * feedback has gone. The last test needs no overlay: it draws the view straight into a graphics
 * context.
 */
#include "OrvekNative/Drawing/FeedbackViews.h"
#include "OrvekNative/Drawing/GestureFeedbackOverlay.h"
#include "ScreenTestFixture.h"
#include "TestSupport/ImageAlpha.h"

#include <chrono>

using namespace orvek;
using namespace orvek::platform;
using namespace std::chrono_literals;

namespace {

using orvek::testing::alphaAt;

class GestureFeedbackTest : public orvek::testing::ScreenTestFixture {
protected:
    // A shot of display 2 (640 × 480 points) with a 1280 × 960 image.
    ScreenShot shot() const
    {
        // The image has two pixels per point in each direction, so a view that mixed up pixels and
        // points would draw at the wrong place.
        ScreenShot result;
        result.image = images::share(images::Image { 1280, 960, std::vector<std::uint8_t>(1280 * 960 * 4, 0) });
        result.displayID = 2;
        result.bounds = secondScreen.frame;
        return result;
    }

    // Moves virtual time without running the main loop in between, then runs it.
    void jump(std::chrono::nanoseconds by)
    {
        // The fade wakes once after the whole gap, so the alpha has to follow from the time passed
        // and not from the number of steps.
        scheduler.clock()->advance(by);
        scheduler.runUntilIdle();
    }

    // Origin and size are fractions of the image. On 640 × 480 points the box runs from 160 to 480
    // across and from 120 to 360 down.
    const GestureHighlight box { GestureHighlight::Kind::rectangle, { { 0.25, 0.25 }, { 0.5, 0.5 } }, {}, {} };
    // The empty first stroke must not stop the second one from being shown.
    const std::vector<std::vector<Point>> strokes { {}, { { 0.5, 0.25, 3 }, { 0.75, 0.25, 4 } } };
    std::shared_ptr<GestureFeedbackOverlay> overlay = std::make_shared<GestureFeedbackOverlay>(windows);
};

} // namespace

TEST_F(GestureFeedbackTest, HighlightFadesInHoldsAndFadesOut)
{
    overlay->showHighlight(box, shot());
    // Keeps a handle of its own, so the panel can still be asked whether it closed after the
    // overlay has let go of it.
    auto panel = overlay->panel();
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->alphaValue(), 0) << "starts transparent";
    scheduler.runUntilIdle();
    struct Step {
        std::chrono::milliseconds by;
        double alpha;
    };
    // At 0.5 s, 1.5 s, 2.75 s after presenting.
    for (const Step step : { Step { 500ms, 0.5 }, Step { 1000ms, 1 }, Step { 1250ms, 0.5 } }) {
        jump(step.by);
        EXPECT_NEAR(panel->alphaValue(), step.alpha, 1e-9);
        EXPECT_TRUE(panel->isVisible());
    }
    jump(750ms); // 3.5 s
    EXPECT_TRUE(panel->isClosed());
    EXPECT_FALSE(overlay->panel());
    EXPECT_FALSE(overlay->isAnimating());
    EXPECT_TRUE(windows->windows().empty());
}

TEST_F(GestureFeedbackTest, PanelCoversTheDisplayAndNeverTakesInput)
{
    overlay->showHighlight(box, shot());
    const auto& panel = overlay->panel();
    EXPECT_EQ(panel->frame(), secondScreen.frame);
    EXPECT_EQ(panel->identifier(), "gesture-feedback");
    EXPECT_EQ(panel->level(), 1000);
    EXPECT_TRUE(panel->ignoresMouseEvents());
    EXPECT_TRUE(panel->isVisible());
    // Transparent around what it shows: opaque, it would cover the display with black where no
    // compositor blends it.
    EXPECT_FALSE(panel->isOpaque());
    EXPECT_FALSE(panel->hasShadow());
    EXPECT_EQ(panel->collectionBehavior(),
        PanelCollectionBehavior::canJoinAllSpaces | PanelCollectionBehavior::fullScreenAuxiliary);
    // Asks outright for key status, which the panel has to refuse so that typing stays with the
    // window in use.
    panel->makeKeyAndOrderFront();
    EXPECT_FALSE(panel->isKeyWindow());
    EXPECT_EQ(windows->keyWindow(), nullptr);

    // The highlight view is scaled from the image's 1280 × 960 pixels to 640 × 480 points; the box's
    // top edge lies at 120 points from the top.
    auto* view = dynamic_cast<GestureHighlightView*>(panel->contentView().get());
    ASSERT_TRUE(view);
    EXPECT_FALSE(view->isFlipped());
    EXPECT_EQ(view->imageSize(), (PlaneSize { 1280, 960 }));
    panel->display();
    const auto& image = *panel->contentImage();
    // One pixel per point here, so the three probes go straight down column 320: on the box's edge
    // at 120, inside its faint fill at 240 (0.16 × 255 is 40.8), and above the box at 100.
    EXPECT_EQ(image.width, 640u);
    EXPECT_GE(alphaAt(image, 320, 120), 128);
    EXPECT_NEAR(alphaAt(image, 320, 240), 0.16 * 255, 2);
    EXPECT_EQ(alphaAt(image, 320, 100), 0);
}

TEST_F(GestureFeedbackTest, ReducedMotionAndDrawingsShowAtFullOpacity)
{
    struct Case {
        const char* name;
        bool drawing;
        bool reducesMotion;
        std::chrono::milliseconds shownFor;
        double alphaAtHalf; // at half the display time
    };
    // Reduced motion keeps the alpha at 1 until the end but does not change how long the feedback
    // stays. A drawing without it starts at 1 and is at half after 750 of its 1500 ms.
    for (const Case c : { Case { "highlight, reduced", false, true, 3500ms, 1 },
             Case { "drawing", true, false, 1500ms, 0.5 }, Case { "drawing, reduced", true, true, 1500ms, 1 } }) {
        SCOPED_TRACE(c.name);
        windows->setReducesMotion(c.reducesMotion);
        if (c.drawing)
            overlay->showDrawing(strokes, shot(), true);
        else
            overlay->showHighlight(box, shot());
        auto panel = overlay->panel();
        ASSERT_TRUE(panel);
        EXPECT_EQ(panel->alphaValue(), 1);
        scheduler.runUntilIdle();
        jump(c.shownFor / 2);
        EXPECT_NEAR(panel->alphaValue(), c.alphaAtHalf, 1e-9);
        // Stops 1 ms before the end: 1750 + 1749 is 3499 of 3500 ms, and 750 + 749 is 1499 of 1500
        // ms.
        jump(c.shownFor / 2 - 1ms);
        EXPECT_TRUE(panel->isVisible());
        scheduler.advance(GestureFeedbackOverlay::fadeStep); // the first step at or after the end
        EXPECT_TRUE(panel->isClosed());
    }
}

TEST_F(GestureFeedbackTest, ReplacementEndsTheOldFadeWithoutTouchingTheNewPanel)
{
    overlay->showHighlight(box, shot());
    scheduler.runUntilIdle();
    // At 3 s the first highlight is still fading out, with half a second left, so its fade is live
    // when the replacement comes.
    jump(3s);
    auto first = overlay->panel();

    overlay->showHighlight(box, shot());
    auto second = overlay->panel();
    EXPECT_NE(first, second);
    EXPECT_TRUE(first->isClosed()) << "replaced at once";
    jump(1s); // the old fade would have ended here and dismissed
    EXPECT_FALSE(second->isClosed());
    // Nothing ran between the second show and the jump, so full opacity after 1 s also means that
    // the fade counts from the call and not from its first step.
    EXPECT_NEAR(second->alphaValue(), 1, 1e-9);

    // All-empty strokes change nothing.
    overlay->showDrawing({ {}, {} }, shot(), true);
    EXPECT_EQ(overlay->panel(), second);
    overlay->showDrawing({}, shot(), true);
    EXPECT_EQ(overlay->panel(), second);

    overlay->dismiss();
    EXPECT_TRUE(second->isClosed());
    EXPECT_FALSE(overlay->isAnimating());
    overlay->dismiss(); // harmless when nothing is shown
    // Longer than a whole highlight, so a leftover step of either fade would have run by now.
    scheduler.advance(5s);
    EXPECT_TRUE(windows->windows().empty());
}

TEST_F(GestureFeedbackTest, FadeHoldsTheOverlayOnlyWeakly)
{
    overlay->showHighlight(box, shot());
    // Gets the fade under way before the overlay goes; a strong reference held by it would keep
    // the overlay alive and fail the check below.
    scheduler.runUntilIdle();
    std::weak_ptr<GestureFeedbackOverlay> weak = overlay;
    overlay.reset();
    EXPECT_TRUE(weak.expired());
    scheduler.advance(5s);
    EXPECT_TRUE(windows->windows().empty());
}

TEST_F(GestureFeedbackTest, DrawingFeedbackIsFlippedWithDotsAndBadges)
{
    // A dot at the top-left quarter and a line a quarter down; badges numbered from 1.
    const std::vector<std::vector<Point>> drawn { { { 0.25, 0.25, 0 } }, {}, { { 0.5, 0.75, 2 }, { 0.9, 0.75, 3 } } };
    // On 400 × 200 points the dot lies at (100, 50) and the line runs from (200, 150) to (360,
    // 150).
    DrawingFeedbackView view(drawn, true, { 0, 0, 400, 200 });
    EXPECT_TRUE(view.isFlipped());
    auto context = GraphicsContext::create(400, 200, GraphicsContext::Origin::topLeft);
    // Opaque blue beforehand, so the zero alpha found at (300, 50) proves that drawing clears the
    // context first. That point is also where the line would land if the view were upside down.
    context->fillRect({ 0, 0, 400, 200 }, { 0, 0, 1, 1 });
    view.draw(context.get(), view.bounds());
    const auto image = context->image();
    EXPECT_GT(alphaAt(image, 100, 50), 120) << "the dot";
    EXPECT_GT(alphaAt(image, 300, 150), 120) << "the line, three quarters down";
    EXPECT_EQ(alphaAt(image, 300, 50), 0) << "cleared, and nothing mirrored";
    // The line's badge: centre (200 − 13.5, 150 − 13.5); its dark fill 7 points below the centre.
    const auto* fill = &image.pixels[(std::size_t(136 + 7) * 400 + 186) * 4];
    EXPECT_GT(fill[3], 230);
    EXPECT_LT(fill[0], 60);

    view.draw(nullptr, view.bounds()); // no context: nothing happens
    DrawingFeedbackView plain(drawn, false, { 0, 0, 400, 200 });
    auto bare = GraphicsContext::create(400, 200, GraphicsContext::Origin::topLeft);
    plain.draw(bare.get(), plain.bounds());
    // The same pixel as the badge's dark fill above, now without stroke numbers.
    EXPECT_LT(alphaAt(bare->image(), 186, 143), 30) << "no badge without stroke numbers";
}
