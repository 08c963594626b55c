// The design system's shared components: the shortcut badge, the sidebar rows and the overlay
// panels' square glyph button.

#include "DesignControlsTestSupport.h"
#include "OrvekNative/Design/HoverTransition.h"
#include "OrvekNative/Design/OverlayCloseButton.h"
#include "OrvekNative/Design/ShortcutBadge.h"
#include "OrvekNative/Design/SidebarDesignRow.h"
#include "OrvekNative/Shortcuts/CompactShortcutKeycaps.h"
#include "Platform/UI/AccessibilityQuery.h"
#include "Platform/UI/Animator.h"

#include <gtest/gtest.h>

#include <vector>

using namespace orvek;
using orvek::testing::colorNear;
using orvek::testing::designRgb;
using platform::AccessibilityQuery;
using platform::GraphicsColor;
using Scheme = platform::ui::ColorScheme;
namespace ui = orvek::platform::ui;

// Common base of the three suites named by the aliases below. A test shows an element through
// show(), then reads the result back through an AccessibilityQuery on the returned host or sends
// mouse events to panels.back(), the panel shown last.
class SharedComponentsFixture : public orvek::testing::DesignControlsTest {
protected:
    std::shared_ptr<ui::ViewHost> show(std::function<ui::Element()> content, Scheme scheme = Scheme::dark,
        platform::GraphicsSize size = { 300, 100 })
    {
        return showIn(size, std::move(content), scheme);
    }

    // The texts shown in the host, in tree order.
    static std::vector<std::string> textsOf(ui::ViewHost& host)
    {
        // Elements without a text are skipped, so the result can be compared directly with a list
        // of keycap tokens.
        std::vector<std::string> texts;
        const AccessibilityQuery query(host);
        for (const auto& element : query.elements()) {
            if (element.text)
                texts.push_back(*element.text);
        }
        return texts;
    }

};

using ShortcutBadgeTest = SharedComponentsFixture;
using SidebarDesignRowTest = SharedComponentsFixture;
using OverlayCloseButtonTest = SharedComponentsFixture;

TEST_F(ShortcutBadgeTest, ShowsExactlyTheKeycapsOfItsHint)
{
    for (const char* hint : { "\u2318\u21e7C", "\u2325 \u00d72", "Option", "", "   " }) {
        SCOPED_TRACE(hint);
        auto badge = show([hint] { return ShortcutBadge { hint }.body(); });
        auto caps = show([hint] { return CompactShortcutKeycaps { hint }.body(); });
        // The badge is compared with separately shown keycaps and with the tokens themselves, so
        // both what is drawn and how the hint is split have to agree.
        EXPECT_EQ(textsOf(*badge), textsOf(*caps));
        EXPECT_EQ(textsOf(*badge), CompactShortcutKeycaps { hint }.tokens());
        EXPECT_EQ(badge->sizeThatFits({}), caps->sizeThatFits({})) << "nothing around the caps";
    }
    // Pins the actual result for one hint: a double tap becomes two equal caps, not one cap and a
    // count. The loop above only shows that badge and keycaps agree with each other.
    auto doubleTap = show([] { return ShortcutBadge { "\u2325 \u00d72" }.body(); });
    EXPECT_EQ(textsOf(*doubleTap), (std::vector<std::string> { "Alt", "Alt" }));
}

TEST_F(SidebarDesignRowTest, GreysOnTheDarkWindowTextColoursOnTheLightOneAndTheHoverBackgroundFollowsTheScheme)
{
    for (auto scheme : { Scheme::dark, Scheme::light }) {
        for (bool selected : { true, false }) {
            SCOPED_TRACE(std::string(scheme == Scheme::dark ? "dark" : "light") + (selected ? " selected" : ""));
            auto host = show(
                [selected] {
                    return SidebarDesignRow { "Sessions", "clock.arrow.circlepath", selected, [] {} }.body();
                },
                scheme, { 240, 60 });
            const auto title = AccessibilityQuery(*host).find("Sessions");
            // The checks below dereference title, so a missing row has to end the test here.
            ASSERT_TRUE(title);
            // On the dark scheme the row uses two fixed greys, the lighter one when selected; on
            // the light scheme it takes the design's text colours instead.
            const auto grey = scheme == Scheme::dark
                ? (selected ? designRgb(0xee, 0xee, 0xee) : designRgb(0xcc, 0xcc, 0xcc))
                : Design::color(selected ? "--text-primary" : "--text-secondary", scheme);
            EXPECT_TRUE(colorNear(*title->foregroundColor, grey));
            // Not hovered: the background shape is fully clear, selected or not.
            ASSERT_TRUE(title->backgroundColor);
            EXPECT_EQ(title->backgroundColor->alpha, 0);
            // The panel is 60 high, so 48 is the row's own height and not the space it was
            // offered.
            EXPECT_EQ(host->content()->frame().height, 48);

            // The third argument of clickAt is the height of the panel, here 60, and has to change
            // along with the size given to show().
            panels.back()->sendMouseMoved(clickAt(120, 24, 60));
            host->layoutSubtreeIfNeeded();
            // Queried again after the layout pass, since title describes the row before the
            // pointer arrived. No time is advanced in between, so the full hover colour has to be
            // reported at once.
            const auto hovered = AccessibilityQuery(*host).find("Sessions");
            EXPECT_TRUE(colorNear(*hovered->backgroundColor, Design::color("--text-primary", scheme).opacity(0.04)));
            EXPECT_TRUE(colorNear(*hovered->foregroundColor, grey)) << "hover keeps the grey";
        }
    }
}

TEST_F(SidebarDesignRowTest, TheWholeRowTakesTheClickPaddedEightOnEachSide)
{
    // Declared before the host, because the row's action holds a reference to it.
    int clicks = 0;
    auto host = show([&clicks] { return SidebarDesignRow { "Settings", "gearshape", false, [&clicks] { ++clicks; } }.body(); },
        Scheme::dark, { 240, 48 });
    const auto title = AccessibilityQuery(*host).find("Settings");
    ASSERT_TRUE(title);
    // The glyph's 20-point frame starts at 8 + 10, the title 8 points after it.
    EXPECT_NEAR(title->frame.x, 8 + 10 + 20 + 8, 0.01);
    // The row is 240 wide with 8 of padding on each side, so the button spans 8 to 232. The points
    // 9 and 231 lie one point inside its edges, and 200 is in the empty part behind the title.
    for (double x : { 200.0, 9.0, 231.0 }) {
        panels.back()->sendMouseDown(clickAt(x, 5, 48));
        panels.back()->sendMouseUp(clickAt(x, 5, 48));
    }
    EXPECT_EQ(clicks, 3) << "right of the title, and at both inner edges";
    // 3 and 236 fall in the padding to the left of 8 and to the right of 232, so the count must
    // stay at 3.
    for (double x : { 3.0, 236.0 }) {
        panels.back()->sendMouseDown(clickAt(x, 24, 48));
        panels.back()->sendMouseUp(clickAt(x, 24, 48));
    }
    EXPECT_EQ(clicks, 3) << "the padding is outside the button";
}

TEST_F(OverlayCloseButtonTest, OnlyTwelvePointGlyphsGetTheSmallSquare)
{
    // Sizes on both sides of 12 show that the small square belongs to exactly 12 and is no
    // threshold: 11 and 12.5 both get 44. The default host of 300 by 100 is larger than either
    // square, so it does not limit the frame.
    const std::pair<double, double> sizes[] = { { 11, 44 }, { 12, 24 }, { 12.5, 44 }, { 30, 44 } };
    for (const auto& [size, side] : sizes) {
        SCOPED_TRACE(size);
        auto host = show([size] { return OverlayCloseButton { size, "Close", "xmark", false, [] {} }.body(); });
        const auto button = AccessibilityQuery(*host).find("Close");
        ASSERT_TRUE(button);
        EXPECT_EQ(button->frame.width, side);
        EXPECT_EQ(button->frame.height, side);
        EXPECT_EQ(OverlayCloseButton::side(size), side);
    }
}

TEST_F(OverlayCloseButtonTest, HoverBackgroundWinsOverFilledAndAnimatesUnlessMotionIsReduced)
{
    for (auto scheme : { Scheme::dark, Scheme::light }) {
        const OverlayCloseButton filled { 12, "Delete", "trash", true, [] {} };
        const OverlayCloseButton plain { 12, "Delete", "trash", false, [] {} };
        // The second argument of colors() says whether the button is hovered. A filled button
        // changes from its resting background to the elevated one on hover, while an unfilled one
        // is fully clear at rest; the glyph colour is checked for the unfilled button.
        EXPECT_EQ(filled.colors(scheme, true).background, Design::color("--surface-elevated", scheme));
        EXPECT_EQ(filled.colors(scheme, false).background, Design::color("--listening-control-bar-bg", scheme));
        EXPECT_EQ(plain.colors(scheme, false).background.alpha, 0);
        EXPECT_EQ(plain.colors(scheme, true).glyph, Design::color("--text-primary", scheme));
        EXPECT_EQ(plain.colors(scheme, false).glyph, Design::color("--text-secondary", scheme));
    }

    for (bool reduce : { false, true }) {
        SCOPED_TRACE(reduce ? "reduce motion" : "motion");
        // Set before the host is made, so the button is under this setting from its first layout.
        windows->setReducesMotion(reduce);
        int pressed = 0;
        const OverlayCloseButton button { 12, "Delete", "trash", true, [&pressed] { ++pressed; } };
        auto host = show([button] { return button.body(); }, Scheme::dark, { 24, 24 });
        const auto rest = button.colors(Scheme::dark, false);
        const auto hovered = button.colors(Scheme::dark, true);
        // Reads the fill anew on each call, because the colour changes as time is advanced.
        auto backgroundNow = [&] { return firstFill(*host); };
        EXPECT_TRUE(colorNear(backgroundNow(), rest.background));
        panels.back()->sendMouseMoved(clickAt(12, 12, 24));
        // The layout pass takes in the hover before time moves, so the 0.05 s below count from the
        // start of the transition.
        host->layoutSubtreeIfNeeded();
        advance(0.05);
        // The expected colour halfway is computed from the same easing curve and duration the
        // button uses, so the test follows a change of HoverTransition::duration. With reduced
        // motion the hover colour is due immediately.
        const double part = ui::Animation::easeOut(HoverTransition::duration).fraction(0.05);
        EXPECT_TRUE(colorNear(
            backgroundNow(), reduce ? hovered.background : HoverTransition::mix(rest.background, hovered.background, part)));
        // This makes 0.15 s since the hover, by which time the transition has to be complete.
        advance(0.1);
        EXPECT_TRUE(colorNear(backgroundNow(), hovered.background));
        // The host is exactly the button's 24 by 24 square, so this point lies in its corner, away
        // from the glyph.
        panels.back()->sendMouseDown(clickAt(2, 2, 24));
        panels.back()->sendMouseUp(clickAt(2, 2, 24));
        EXPECT_EQ(pressed, 1) << "the whole square takes the click";
        // Drops this pass's panel so that the next pass starts with none left over.
        panels.clear();
    }
}
