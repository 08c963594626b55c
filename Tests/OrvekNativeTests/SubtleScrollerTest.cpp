// The subtle scroller: its knob rectangle and drawing, and its installation into the enclosing
// scroll view on a later turn of the main loop.

#include "OrvekNative/Design/SubtleScroller.h"
#include "Platform/Async/TestScheduler.h"
#include "Platform/UI/HostedView.h"
#include "Platform/UI/OffscreenPresenter.h"
#include "Platform/UI/ViewRenderer.h"
#include "PlatformTests/ViewTestSupport.h"

#include <gtest/gtest.h>

using namespace orvek;
using orvek::testing::pixelNear;
using platform::GraphicsRect;
namespace ui = orvek::platform::ui;

namespace {

// A scroller drawn with y upward, like an unflipped view.
class UnflippedSubtleScroller final : public SubtleScroller {
public:
    // Everything else is inherited, so the tests compare the two directions on the same placement
    // code.
    bool isFlipped() const override { return false; }
};

} // namespace

// Gives the tests a main loop that turns only when told to, so the state before and after a
// deferred installation can both be checked.
class SubtleScrollerTest : public orvek::testing::ViewTestSupport {
protected:
    // The scroll view of a host whose root is one.
    static ui::HostedView& scrollViewOf(ui::ViewHost& host)
    {
        // Layout comes first so that the scroll view and its content have their frames. The
        // reference is good only while the host keeps this content.
        host.layoutSubtreeIfNeeded();
        return *host.content();
    }

    platform::TestScheduler scheduler;
};

TEST_F(SubtleScrollerTest, TheKnobIsThreeWideAndTwentyEightLongAndRunsFromTopToBottom)
{
    struct Row {
        const char* name;
        double slotHeight;
        double value;
        bool flipped;
        GraphicsRect knob;
    };
    // The knob is 28 long, or as long as a shorter slot, and travels over what is left: 100 - 28 =
    // 72, so halfway lies at 36. Unflipped, the travel is counted from the other end, which puts
    // value 0 at y = 72. A slot of 20 leaves no travel, so value and direction make no difference
    // there.
    const Row rows[] = {
        { "short slot, start, flipped", 20, 0, true, { 5, 0, 3, 20 } },
        { "short slot, end, flipped", 20, 1, true, { 5, 0, 3, 20 } },
        { "short slot, start, unflipped", 20, 0, false, { 5, 0, 3, 20 } },
        { "short slot, end, unflipped", 20, 1, false, { 5, 0, 3, 20 } },
        { "start, flipped: at the top", 100, 0, true, { 5, 0, 3, 28 } },
        { "end, flipped: at the bottom", 100, 1, true, { 5, 72, 3, 28 } },
        { "halfway, flipped", 100, 0.5, true, { 5, 36, 3, 28 } },
        // With y upward the top of the slot is its maxY.
        { "start, unflipped: at the top", 100, 0, false, { 5, 72, 3, 28 } },
        { "end, unflipped: at the bottom", 100, 1, false, { 5, 0, 3, 28 } },
    };
    for (const auto& row : rows) {
        EXPECT_EQ(SubtleScroller::knobRect({ 0, 0, 10, row.slotHeight }, row.value, row.flipped), row.knob)
            << row.name;
        std::shared_ptr<SubtleScroller> scroller
            = row.flipped ? std::make_shared<SubtleScroller>() : std::make_shared<UnflippedSubtleScroller>();
        scroller->setFrame({ 0, 0, 10, row.slotHeight });
        // A proportion of 0.5 would make an ordinary knob half the slot long; here it must leave
        // the length at 28.
        scroller->setKnob(0.5, row.value);
        EXPECT_EQ(scroller->knobRect(), row.knob) << row.name << " (as the scroller places it)";
    }
    EXPECT_TRUE(SubtleScroller::isCompatibleWithOverlayScrollers);
    EXPECT_EQ(SubtleScroller::knobColor(ui::ColorScheme::dark), (platform::GraphicsColor { 14.0 / 15, 14.0 / 15, 14.0 / 15, 0.08 }));
    EXPECT_EQ(SubtleScroller::knobColor(ui::ColorScheme::light), (platform::GraphicsColor { 0, 0, 0, 0.08 }));
}

TEST_F(SubtleScrollerTest, OnlyContentLongerThanTheViewDrawsAKnobAndNothingElse)
{
    auto scroller = std::make_shared<SubtleScroller>();
    scroller->setFrame({ 0, 0, 10, 100 });
    // Both 0 and 1 mean there is nothing to scroll and must leave the image empty; only a value in
    // between draws.
    for (const double proportion : { 0.0, 1.0, 0.5 }) {
        scroller->setKnob(proportion, 0);
        auto image = platform::ViewRenderer::render(*scroller, 1);
        ASSERT_TRUE(image);
        int inked = 0;
        // Starts at the fourth byte and steps by four, so it reads just the alpha of each pixel
        // and finds black ink as well.
        for (std::size_t i = 3; i < image->pixels.size(); i += 4)
            inked += image->pixels[i] != 0 ? 1 : 0;
        if (proportion == 0.5) {
            EXPECT_GT(inked, 0) << "a knob for content longer than the view";
            // The knob covers x 5 to 8 and y 0 to 28, so (6, 14) is inside it and (2, 14) beside
            // it. Its alpha is 0.08 * 255 = 20.4.
            EXPECT_TRUE(pixelNear(*image, 6, 14, { 0, 0, 0, 20 })) << "black at 0.08 outside a dark view";
            EXPECT_TRUE(pixelNear(*image, 2, 14, { 0, 0, 0, 0 })) << "no track";
        } else {
            EXPECT_EQ(inked, 0) << "proportion " << proportion;
        }
    }
}

TEST_F(SubtleScrollerTest, TheStyleReplacesTheEnclosingScrollersOnceOnALaterTurnAndSetsOverlayEveryTime)
{
    // The test keeps its own reference, so the scroller can still be asked for its superview after
    // it has been replaced.
    auto given = std::make_shared<ui::Scroller>();
    bool withScroller = true;
    auto host = ui::ViewHost::create({ 0, 0, 100, 100 }, [&] {
        std::vector<ui::Element> rows;
        // Four rows of 50 make 200 points of content in a view of 100, which is where the knob
        // proportion of 0.5 further down comes from.
        for (int i = 0; i < 4; ++i)
            rows.push_back(ui::color({ 0, 0, 0, 1 }).frame(100, 50));
        // The style sits behind the scrolled content, inside the scroll view whose scroller it is
        // to replace.
        auto column = ui::vstack(std::move(rows), ui::HorizontalAlignment::center, 0)
                          .background(SubtleScrollStyle {}.body());
        auto scroll = ui::scrollView(ui::Axis::vertical, column);
        if (withScroller)
            scroll = scroll.scroller([given] { return given; });
        return scroll.colorScheme(ui::ColorScheme::dark);
    });
    auto panel = panelWith(host);
    auto& scrollView = scrollViewOf(*host);
    EXPECT_EQ(scrollView.verticalScroller(), given.get()) << "deferred to a later turn";
    EXPECT_EQ(scrollView.scrollerStyle(), ui::ScrollerStyle::legacy);

    scheduler.runUntilIdle();
    // The cast gives null for any other kind of scroller, so the check also proves the type.
    auto* subtle = dynamic_cast<SubtleScroller*>(scrollView.verticalScroller());
    ASSERT_TRUE(subtle);
    EXPECT_EQ(scrollView.scrollerStyle(), ui::ScrollerStyle::overlay);
    EXPECT_EQ(given->superview(), nullptr) << "the earlier scroller left";
    // Ten points wide against the right edge of the 100-point view.
    EXPECT_EQ(subtle->frame(), (GraphicsRect { 90, 0, 10, 100 }));
    EXPECT_DOUBLE_EQ(subtle->knobProportion(), 0.5);

    // Updates try again: the scroller stays, the style is set again.
    scrollView.setScrollerStyle(ui::ScrollerStyle::legacy);
    // The rebuild makes the style run again; comparing the pointer with the earlier one shows that
    // no second scroller was made.
    host->rebuild();
    scheduler.runUntilIdle();
    EXPECT_EQ(scrollView.verticalScroller(), subtle) << "idempotent";
    EXPECT_EQ(scrollView.scrollerStyle(), ui::ScrollerStyle::overlay);

    // In the dark scheme the knob is white 14/15 at 0.08, over black here.
    auto image = platform::OffscreenPresenter::render(*panel, 1);
    ASSERT_TRUE(image);
    // The scroller starts at x = 90 and its knob 5 further in, so 96 is on the knob and 92 is not.
    // Over black, 14/15 * 0.08 * 255 gives about 19.
    EXPECT_TRUE(pixelNear(*image, 96, 14, { 19, 19, 19, 255 }));
    EXPECT_TRUE(pixelNear(*image, 92, 14, { 0, 0, 0, 255 })) << "no track";
    EXPECT_TRUE(pixelNear(*image, 96, 60, { 0, 0, 0, 255 })) << "a knob of 28 points";

    // Without a scroller of its own the scroll view gets one too; a gone anchor does nothing.
    withScroller = false;
    auto plain = ui::ViewHost::create({ 0, 0, 100, 100 }, [&] {
        return ui::scrollView(ui::Axis::vertical,
            ui::color({ 0, 0, 0, 1 }).frame(100, 300).background(SubtleScrollStyle {}.body()));
    });
    auto plainPanel = panelWith(plain);
    auto& plainScroll = scrollViewOf(*plain);
    // Content of 300 points alone brings no scroller, so the one found after the next turn was
    // added by the style.
    EXPECT_FALSE(plainScroll.verticalScroller());
    scheduler.runUntilIdle();
    EXPECT_TRUE(dynamic_cast<SubtleScroller*>(plainScroll.verticalScroller()));

    auto orphan = std::make_shared<SubtleScrollStyle::Anchor>();
    orphan->installSoon();
    // Drops the test's reference between the request and the turn that would carry it out. No
    // check follows: running the queued work to the end without a crash is the result.
    orphan.reset();
    scheduler.runUntilIdle();
}
