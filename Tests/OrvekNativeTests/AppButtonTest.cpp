// The design system's buttons, materials, cards and spinner: the colour rules of AppButton, its
// layout, loading state, focus ring and hover animation; the spinner's turn; the card's frame.

#include "DesignControlsTestSupport.h"
#include "OrvekNative/Design/ActionCard.h"
#include "OrvekNative/Design/ActionSpinner.h"
#include "OrvekNative/Design/AppButton.h"
#include "OrvekNative/Design/HoverTransition.h"
#include "OrvekNative/Design/NativeMaterial.h"
#include "Platform/UI/AccessibilityQuery.h"
#include "Platform/UI/Animator.h"
#include "Platform/UI/OffscreenPresenter.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <vector>

using namespace orvek;
using orvek::testing::colorNear;
using orvek::testing::designRgb;
using platform::AccessibilityQuery;
using platform::GraphicsColor;
using Scheme = platform::ui::ColorScheme;
namespace ui = orvek::platform::ui;

namespace {

// A review-sized button of `kind` that counts its presses.
AppButton appButtonSample(AppButton::Kind kind, int* pressed = nullptr)
{
    // The action holds the bare pointer, so the counter has to outlive every host that shows the
    // button. With a null `pressed` the action still exists and does nothing.
    AppButton button;
    button.title = "Save";
    button.kind = kind;
    button.action = [pressed] {
        if (pressed)
            ++*pressed;
    };
    return button;
}

// The expected resting background of outline and ghost buttons. Their hover tables replace it with
// a translucent fill.
const GraphicsColor appButtonClear { 0, 0, 0, 0 };

} // namespace

// Adds a shorter way to show content to the shared fixture, which also supplies `windows`,
// `panels`, the virtual clock behind `advance` and the view lookups used below.
class AppButtonTest : public orvek::testing::DesignControlsTest {
protected:
    // Tests that keep the default size pass 80 as the last argument of `clickAt`, the height of
    // this host. Change the two together, or the pointer lands elsewhere.
    std::shared_ptr<ui::ViewHost> show(std::function<ui::Element()> content, Scheme scheme = Scheme::dark,
        platform::GraphicsSize size = { 200, 80 })
    {
        return showIn(size, std::move(content), scheme);
    }

};

// Converts each kind to its word and back, then tries words that must not parse.
TEST_F(AppButtonTest, KindsReadExactlyTheirFourRawWords)
{
    for (auto kind : { AppButton::Kind::primary, AppButton::Kind::tertiary, AppButton::Kind::outline,
             AppButton::Kind::ghost })
        EXPECT_EQ(fromString<AppButton::Kind>(toString(kind)), kind);
    // The round trip would also hold if two words were swapped in both directions, so one spelling
    // is pinned outright.
    EXPECT_EQ(toString(AppButton::Kind::outline), "outline");
    // Near misses on purpose: empty, wrong case, a word that is no kind, and a trailing space.
    // Parsing neither trims nor folds case.
    for (const char* other : { "", "Primary", "secondary", "ghost ", "danger" })
        EXPECT_FALSE(fromString<AppButton::Kind>(other)) << other;
}

// Asks `colors` directly, without a host, so a failure here points at the colour rules and not at
// drawing or animation.
TEST_F(AppButtonTest, ColoursFollowTheTableForEachKindSchemeAndHover)
{
    using Kind = AppButton::Kind;
    // There is one foreground for both states because hovering must leave the text colour alone;
    // the loop compares it at rest and hovered.
    struct Row {
        Kind kind;
        Scheme scheme;
        GraphicsColor foreground, background, hoverBackground, border, hoverBorder;
    };
    const auto green = designRgb(0x3b, 0xac, 0x5f);
    const auto brightGreen = designRgb(0x4b, 0xe4, 0x7c);
    // The ghost rows leave both borders empty because they are never compared: a ghost button is
    // checked for a line width of 0 instead.
    const Row rows[] = {
        { Kind::primary, Scheme::dark, designRgb(255, 255, 255), green, brightGreen, green, brightGreen },
        { Kind::primary, Scheme::light, designRgb(255, 255, 255), green, brightGreen, green, brightGreen },
        { Kind::tertiary, Scheme::dark, designRgb(0xf4, 0xf4, 0xf6), designRgb(42, 42, 42, 0.7),
            designRgb(34, 34, 34, 0.7), designRgb(238, 238, 238, 0.08), designRgb(238, 238, 238, 0.12) },
        { Kind::tertiary, Scheme::light, designRgb(0x18, 0x18, 0x1b), designRgb(240, 240, 242, 0.4),
            designRgb(247, 247, 248, 0.4), designRgb(0, 0, 0, 0.08), designRgb(0xd1, 0xd1, 0xd6) },
        { Kind::outline, Scheme::dark, brightGreen, appButtonClear, designRgb(34, 34, 34, 0.7), brightGreen,
            brightGreen },
        { Kind::outline, Scheme::light, brightGreen, appButtonClear, designRgb(247, 247, 248, 0.4), brightGreen,
            brightGreen },
        { Kind::ghost, Scheme::dark, designRgb(0xcd, 0xcd, 0xcd), appButtonClear, designRgb(42, 42, 42, 0.7), {}, {} },
        { Kind::ghost, Scheme::light, designRgb(0x3f, 0x3f, 0x46), appButtonClear, designRgb(240, 240, 242, 0.4),
            {}, {} },
    };
    for (const auto& row : rows) {
        const auto button = appButtonSample(row.kind);
        SCOPED_TRACE(toString(row.kind) + (row.scheme == Scheme::dark ? " dark" : " light"));
        const auto rest = button.colors(row.scheme, false);
        const auto hovered = button.colors(row.scheme, true);
        EXPECT_TRUE(colorNear(rest.foreground, row.foreground));
        EXPECT_TRUE(colorNear(hovered.foreground, row.foreground));
        EXPECT_TRUE(colorNear(rest.background, row.background));
        EXPECT_TRUE(colorNear(hovered.background, row.hoverBackground));
        if (row.kind == Kind::ghost) {
            EXPECT_EQ(button.borderLineWidth(), 0);
        } else {
            EXPECT_EQ(button.borderLineWidth(), 1);
            EXPECT_TRUE(colorNear(rest.border, row.border));
            EXPECT_TRUE(colorNear(hovered.border, row.hoverBorder));
        }
    }

    // A disabled or loading tertiary button: the tertiary text colour wins even over `foreground`;
    // hovering changes its border but not its background.
    for (auto scheme : { Scheme::dark, Scheme::light }) {
        auto button = appButtonSample(Kind::tertiary);
        // Red appears nowhere in the tertiary colours, so the expected grey can only come out if
        // the button sets this override aside.
        button.foreground = designRgb(255, 0, 0);
        const auto text = scheme == Scheme::dark ? designRgb(0x9c, 0x9c, 0x9d) : designRgb(0x71, 0x71, 0x7a);
        // State 0 is disabled alone and state 1 is loading alone, so each flag must be enough by
        // itself to bring the muted text.
        for (int state = 0; state < 2; ++state) {
            button.disabled = state == 0;
            button.loading = state == 1;
            const auto hovered = button.colors(scheme, true);
            EXPECT_TRUE(colorNear(hovered.foreground, text));
            // Both sides come from the same rules, so they are compared exactly; `colorNear` is
            // for values written out by hand in the table.
            EXPECT_EQ(hovered.background, button.colors(scheme, false).background);
            // The reference is an enabled button under the pointer: the border goes on reacting to
            // hover while the background stands still.
            EXPECT_EQ(hovered.border, appButtonSample(Kind::tertiary).colors(scheme, true).border);
        }
        // Other kinds keep a given foreground when disabled.
        auto primary = appButtonSample(Kind::primary);
        primary.disabled = true;
        primary.foreground = designRgb(255, 0, 0);
        EXPECT_EQ(primary.colors(scheme, false).foreground, designRgb(255, 0, 0));
    }

    // An outline button with a background shows it at rest and hovered; its border stays the kind's.
    auto outline = appButtonSample(Kind::outline);
    outline.background = designRgb(10, 20, 30);
    EXPECT_EQ(outline.colors(Scheme::dark, false).background, designRgb(10, 20, 30));
    // Without the override, hovering would give 34, 34, 34 at 0.7 here, so this shows that the
    // given background replaces the hover colour as well.
    EXPECT_EQ(outline.colors(Scheme::dark, true).background, designRgb(10, 20, 30));
    EXPECT_TRUE(colorNear(outline.colors(Scheme::dark, false).border, designRgb(0x4b, 0xe4, 0x7c)));

    EXPECT_TRUE(colorNear(AppButton::focusRingColor(Scheme::dark, true), designRgb(255, 255, 255, 0.28)));
    EXPECT_TRUE(colorNear(AppButton::focusRingColor(Scheme::light, true), designRgb(17, 17, 17, 0.28)));
    // Without focus the ring counts as clear by its alpha alone, whatever its other channels hold.
    EXPECT_EQ(AppButton::focusRingColor(Scheme::dark, false).alpha, 0);
}

// Compares what is drawn with the results of `colors`: at rest, partway through the hover, after
// it has ended, and once the pointer has left again.
TEST_F(AppButtonTest, HoverMovesTheDrawnColoursOverAFourteenthOfASecondUnlessMotionIsReduced)
{
    const auto rest = appButtonSample(AppButton::Kind::primary).colors(Scheme::dark, false);
    const auto hovered = appButtonSample(AppButton::Kind::primary).colors(Scheme::dark, true);
    for (bool reduce : { false, true }) {
        SCOPED_TRACE(reduce ? "reduce motion" : "motion");
        // Set before the host is built, so the button is shown under this setting from its first
        // layout on.
        windows->setReducesMotion(reduce);
        auto host = show([] { return appButtonSample(AppButton::Kind::primary).body(); });
        // Reads the fill afresh on every call, so the same expression can follow the animation as
        // the clock moves.
        auto backgroundNow = [&] { return firstFill(*host); };
        EXPECT_TRUE(colorNear(backgroundNow(), rest.background));
        const auto frame = AccessibilityQuery(*host).find("Save")->frame;
        // A point 10 in from the button's own corner, taken from its accessible frame, stays
        // inside it even if the host places the button differently.
        panels.back()->sendMouseMoved(clickAt(frame.x + 10, frame.y + 10, 80));
        // The layout pass lets the hover change reach the views before the clock moves, so that
        // the 0.07 s count from the start of the animation.
        host->layoutSubtreeIfNeeded();
        advance(0.07);
        // The expected fraction comes from the same duration and easing curve the button is meant
        // to use. The curve is not linear, so the midpoint in time is not simply a half-and-half
        // mix.
        const double halfway = ui::Animation::easeOut(HoverTransition::duration).fraction(0.07);
        // With reduced motion the final colour must already be there at 0.07 s, with no blend in
        // between.
        EXPECT_TRUE(colorNear(backgroundNow(),
            reduce ? hovered.background : HoverTransition::mix(rest.background, hovered.background, halfway)));
        advance(0.1);
        EXPECT_TRUE(colorNear(backgroundNow(), hovered.background));
        // A point 5 in from the far corner of the 200 by 80 host, clear of the button, so the
        // hover ends and the colour runs back.
        panels.back()->sendMouseMoved(clickAt(195, 75, 80));
        host->layoutSubtreeIfNeeded();
        advance(0.2);
        EXPECT_TRUE(colorNear(backgroundNow(), rest.background));
    }
}

TEST_F(AppButtonTest, TheLeadingImageStandsFourOrEightPointsBeforeTheTitle)
{
    // The images come from a small bundle built here, so the test does not depend on the
    // application's own resources.
    orvek::testing::TemporaryDirectory folder;
    const auto bundle = folder.path() / "Icons.app";
    std::filesystem::create_directories(bundle / "Contents/Resources/ReviewIcons");
    std::ofstream(bundle / "Contents/Resources/ReviewIcons/layout-copy.svg")
        << R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24"><rect width="24" height="24"/></svg>)";
    // The main bundle is shared state outside this fixture. It stays set for all rows and is
    // cleared after the loop, so that later tests do not find a folder that is gone.
    platform::Bundle::setMainBundle(platform::Bundle(bundle, platform::Json::object()));

    struct Row {
        const char* name;
        std::optional<std::string> asset;
        std::optional<std::string> icon;
        std::optional<double> gap; // none: the title stands alone
        double leadingWidth;
    };
    // The asset wins when both are given, as the width of 18 shows, while the gap follows the
    // icon: 4 whenever an icon is named, 8 for an asset alone. In the last row the missing file
    // does not fall back to the icon; the title simply stands alone.
    const Row rows[] = {
        { "asset and icon", "layout-copy", "copy", 4, 18 },
        { "asset only", "layout-copy", std::nullopt, 8, 18 },
        { "icon only", std::nullopt, "copy", 4, 16 },
        { "neither", std::nullopt, std::nullopt, std::nullopt, 0 },
        { "missing asset file", "layout-missing", "copy", std::nullopt, 0 },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto button = appButtonSample(AppButton::Kind::tertiary);
        button.leadingAsset = row.asset;
        button.leadingIcon = row.icon;
        // This sizes the icon only: the icon row is 16 wide, while the asset rows stay at 18.
        button.leadingIconSize = 16;
        auto host = show([button] { return button.body(); });
        const auto whole = AccessibilityQuery(*host).find("Save")->frame;
        const auto title = frameOf(*host, "title");
        // The height is the same in all rows, so an image never makes the button taller than one
        // with a bare title.
        EXPECT_EQ(whole.height, 38);
        if (!row.gap) {
            // Without an image there must be no leading view at all, since an empty one could
            // still claim its gap.
            EXPECT_EQ(host->content()->find("leading"), nullptr);
            EXPECT_NEAR(title.x - whole.x, 16, 0.01) << "the title starts at the padding";
            continue;
        }
        const auto leading = frameOf(*host, "leading");
        EXPECT_NEAR(leading.x - whole.x, 16, 0.01);
        EXPECT_EQ(leading.width, row.leadingWidth);
        // With asset and icon the title starts 16 + 18 + 4 = 38 points from the button's left
        // edge, with the asset alone 16 + 18 + 8 = 42, and with the icon alone 16 + 16 + 4 = 36.
        EXPECT_NEAR(title.x - (leading.x + leading.width), *row.gap, 0.01);
    }
    platform::Bundle::setMainBundle(std::nullopt);
}

// Puts a loading button above an idle twin with the same title and hint. The twin is the measure
// for the frame, the opacity and the presses.
TEST_F(AppButtonTest, ALoadingButtonKeepsItsFrameShowsOnlyTheSpinnerAndIgnoresPresses)
{
    // The counters are declared before the host, whose buttons keep pointers to them, and so
    // outlive it.
    int loadingPresses = 0;
    int twinPresses = 0;
    auto host = show(
        [&] {
            auto loading = appButtonSample(AppButton::Kind::primary, &loadingPresses);
            loading.loading = true;
            loading.shortcutHint = "\u2318S";
            auto twin = appButtonSample(AppButton::Kind::primary, &twinPresses);
            twin.shortcutHint = "\u2318S";
            return ui::vstack({ loading.body().id("loading"), twin.body().id("twin") },
                ui::HorizontalAlignment::leading, 10);
        },
        Scheme::dark, { 300, 100 });
    const auto loading = frameOf(*host, "loading");
    const auto twin = frameOf(*host, "twin");
    EXPECT_EQ(loading.width, twin.width);
    EXPECT_EQ(loading.height, twin.height);
    // Equal sizes alone would also hold if both buttons had collapsed, so the width must leave
    // room for the title and hint too.
    EXPECT_GT(loading.width, 60);
    const AccessibilityQuery query(*host);
    // The loading button comes first in the stack and therefore first in the result. It is still
    // found under its title, although the title is invisible.
    const auto buttons = query.findAll("Save");
    ASSERT_FALSE(buttons.empty());
    EXPECT_FALSE(buttons.front().enabled);

    // The spinner sits at the centre; the row under it is fully transparent.
    const auto spinner = query.find(ActionSpinner::accessibilityLabel);
    ASSERT_TRUE(spinner);
    EXPECT_EQ(query.findAll(ActionSpinner::accessibilityLabel).size(), 1u);
    EXPECT_EQ(spinner->frame.width, 14);
    // Adding 7, half the spinner's 14 points, turns its corner into its centre. The half point of
    // slack allows for rounding in layout.
    EXPECT_NEAR(spinner->frame.x + 7, loading.x + loading.width / 2, 0.5);
    EXPECT_NEAR(spinner->frame.y + 7, loading.y + loading.height / 2, 0.5);
    // Both buttons hold a view with the id "title", so the search starts from the loading button
    // and not from the host.
    auto* title = viewWithId(*host, "loading").find("title");
    ASSERT_TRUE(title && title->superview());
    // The opacity sits on the row that holds the title. Hiding the row this way keeps its place in
    // the layout, which is why the frame matches the twin's.
    EXPECT_EQ(title->superview()->alphaValue(), 0);
    EXPECT_EQ(viewWithId(*host, "twin").find("title")->superview()->alphaValue(), 1);

    // Both buttons get the same press at their centre. The twin's count of 1 proves that the
    // coordinates are right, so the loading button's 0 is not just a missed click.
    for (const auto& frame : { loading, twin }) {
        const auto at = clickAt(frame.x + frame.width / 2, frame.y + frame.height / 2, 100);
        panels.back()->sendMouseDown(at);
        panels.back()->sendMouseUp(at);
    }
    EXPECT_EQ(loadingPresses, 0);
    EXPECT_EQ(twinPresses, 1);
}

TEST_F(AppButtonTest, AGhostButtonDrawsNoLineWhereAnOutlineButtonDoes)
{
    // Two hovered buttons on a blue backdrop: the probe sits on the left edge of each outline.
    for (auto kind : { AppButton::Kind::outline, AppButton::Kind::ghost }) {
        SCOPED_TRACE(toString(kind));
        auto host = show([kind] {
            auto button = appButtonSample(kind);
            // A fixed width gives known edges: 100 points centred in 200 leaves 50 on either side.
            button.width = 100;
            return button.body().padding(20).background(ui::color(designRgb(0, 0, 255)));
        });
        // The centre of the host, and so of the button. Both kinds fill on hover, which gives the
        // edge pixel something to be compared with.
        panels.back()->sendMouseMoved(clickAt(100, 40, 80));
        // Lets the hover animation run out, so the picture shows the final colours.
        advance(0.2);
        // Two pixels per point: the edge at (50, 40) is pixel (100, 80), and pixel 110 lies 5
        // points further in.
        auto image = platform::OffscreenPresenter::render(*panels.back(), 2);
        ASSERT_TRUE(image);
        // The button spans x 50...150 in the 200-point host: its edge at x = 50, its middle at y = 40.
        const auto edge = orvek::testing::pixelAt(*image, 100, 80);
        const auto inside = orvek::testing::pixelAt(*image, 110, 80);
        if (kind == AppButton::Kind::outline) {
            // The line's green channel is 0xe4, or 228. The bound of 150 leaves room for smoothing
            // at the edge, and the blue backdrop adds no green of its own.
            EXPECT_GT(edge.green, 150) << "the green border line";
        } else {
            // Without a line, the outermost pixel is the same hover fill as the pixel further in,
            // so the channels must match exactly.
            EXPECT_EQ(edge.green, inside.green);
            EXPECT_EQ(edge.blue, inside.blue);
            EXPECT_EQ(edge.red, inside.red);
        }
    }
}

TEST_F(AppButtonTest, TheFocusRingLiesTwoPointsOutsideAndIsClearWithoutFocus)
{
    // On a black backdrop the red channel of a white ring is its opacity times 255, so one channel
    // is enough to measure it.
    auto host = show([] {
        auto button = appButtonSample(AppButton::Kind::primary);
        button.width = 100;
        return button.body().padding(20).background(ui::color(designRgb(0, 0, 0)));
    });
    auto ringPixel = [&] {
        auto image = platform::OffscreenPresenter::render(*panels.back(), 2);
        // 2 points left of the left edge (x = 50), the middle of the 3-point ring at x = 48.
        return orvek::testing::pixelAt(*image, 96, 80);
    };
    EXPECT_EQ(ringPixel().red, 0) << "no ring without focus";
    panels.back()->sendKeyDown({ 48, "\t", 0 }); // Tab
    // Moving the focus changes the button's state; the layout pass brings that into the views
    // before the next picture is taken.
    host->layoutSubtreeIfNeeded();
    // 255 * 0.28 is 71.4, rounded to 71, with 3 levels of slack for blending.
    EXPECT_NEAR(ringPixel().red, std::lround(255 * 0.28), 3) << "white at 0.28 over black";
}

// Checks the rotation twice, as the angle the view reports and as the place of the gap in a
// rendered picture.
TEST_F(AppButtonTest, TheSpinnerTurnsOncePerEightTenthsOfASecondAndStandsStillWithReduceMotion)
{
    for (bool reduce : { false, true }) {
        SCOPED_TRACE(reduce ? "reduce motion" : "motion");
        windows->setReducesMotion(reduce);
        auto host = show([] { return ActionSpinner {}.body().foregroundColor(designRgb(255, 255, 255)); },
            Scheme::dark, { 40, 40 });
        auto* spinner = firstOfType<ActionSpinner::View>(*host);
        ASSERT_TRUE(spinner);
        const auto label = AccessibilityQuery(*host).find("Loading");
        ASSERT_TRUE(label);
        EXPECT_EQ(label->frame.width, 14);
        EXPECT_EQ(label->frame.height, 14);
        // The spinner has no colour of its own here: it has to pick up the foreground colour set
        // around it.
        EXPECT_EQ(spinner->color(), designRgb(255, 255, 255));
        EXPECT_EQ(spinner->turns(), !reduce);

        // At rest the gap (0.85...1.1 of the circle) faces right; a quarter turn later, down.
        auto inked = [&](int x, int y) {
            // Renders anew on each call, because the picture changes with the clock. Coordinates
            // are pixels at two per point, so (54, 40) is the point (27, 20); the alpha bound
            // accepts a partly smoothed stroke.
            auto image = platform::OffscreenPresenter::render(*panels.back(), 2);
            return orvek::testing::pixelAt(*image, x, y).alpha > 100;
        };
        // The circle of radius 7 around (20, 20): right (27, 20), left (13, 20), bottom (20, 27).
        EXPECT_FALSE(inked(54, 40));
        EXPECT_TRUE(inked(26, 40));
        EXPECT_TRUE(inked(40, 54));
        advance(0.2);
        // 0.2 s of 0.8 s is a quarter of a turn, or pi / 2.
        EXPECT_NEAR(spinner->angle(), reduce ? 0 : M_PI / 2, 1e-6);
        // The gap spans a quarter of the circle, from 0.85 to 1.1. Moved on by 0.25 it runs from
        // 1.1 to 1.35 and covers the bottom, so the right is inked again. With reduced motion the
        // picture has not changed.
        EXPECT_EQ(inked(54, 40), !reduce);
        EXPECT_EQ(inked(40, 54), reduce);
        advance(0.6);
        // The tiny addition matters: an angle a hair below a full turn would otherwise leave a
        // remainder near 2 pi instead of near 0.
        EXPECT_NEAR(std::fmod(spinner->angle() + 1e-9, 2 * M_PI), 0, 1e-6) << "one whole turn in 0.8 s";
        panels.clear();
    }
}

TEST_F(AppButtonTest, TheCardPadsItsContentOnTheListeningBarColourAndMaterialsFollowTheScheme)
{
    auto host = show(
        [] {
            // `fixedSize` keeps the card at the size its content asks for; otherwise the 200 by
            // 120 host could stretch it and the sums below would say nothing.
            return ActionCard { ui::color(designRgb(255, 0, 0)).frame(100, 50).id("content") }.body().fixedSize();
        },
        Scheme::dark, { 200, 120 });
    const auto content = frameOf(*host, "content");
    // 2 outer + 24 leading, 2 outer + 28 top; the whole card is 100 + 48 + 4 by 50 + 48 + 4.
    const auto whole = host->content()->frame();
    EXPECT_EQ(whole.width, 152);
    EXPECT_EQ(whole.height, 102);
    EXPECT_EQ(content.x - whole.x, 26);
    // The padding is uneven from top to bottom: 30 above and 50 of content leave 102 - 80 = 22
    // below, which is 20 inside and 2 outside.
    EXPECT_EQ(content.y - whole.y, 30);
    auto image = platform::OffscreenPresenter::render(*panels.back(), 1);
    const auto fill = Design::color("--listening-control-bar-bg", Scheme::dark);
    // 10 points in from the corner is past the outer 2 and still short of the content at (26, 30),
    // so the probe meets the card's own colour and not the red.
    const auto card = orvek::testing::pixelAt(*image, int(whole.x) + 10, int(whole.y) + 10);
    EXPECT_NEAR(card.red, std::lround(fill.red * 255), 3);
    EXPECT_NEAR(card.green, std::lround(fill.green * 255), 3);

    for (auto scheme : { Scheme::dark, Scheme::light }) {
        auto materialHost = show([] { return NativeMaterial { ui::Material::popover }.body().id("material"); },
            scheme, { 20, 20 });
        const auto shown = viewWithId(*materialHost, "material").fillColor();
        // The fill is optional, so it has to be present before it is read below.
        ASSERT_TRUE(shown);
        EXPECT_EQ(*shown, ui::materialColor(ui::Material::popover, scheme, false));
    }
}

// Draws one row per kind and one column per state, and writes a picture for each scheme. The test
// itself checks only that the files get written; judging the look is left to a person.
TEST_F(AppButtonTest, AContactSheetOfEveryKindAndStateForAPerson)
{
    // Here the real application bundle is used, so that "layout-copy" is looked up among the
    // shipped images.
    platform::Bundle::setMainBundle(platform::Bundle::open(ORVEK_APP_BUNDLE_DIR));
    for (auto scheme : { Scheme::dark, Scheme::light }) {
        std::vector<ui::Element> rows;
        for (auto kind : { AppButton::Kind::primary, AppButton::Kind::tertiary, AppButton::Kind::outline,
                 AppButton::Kind::ghost }) {
            std::vector<ui::Element> row;
            // The columns are plain, disabled, loading, with a leading image, and with a shortcut
            // hint.
            for (int state = 0; state < 5; ++state) {
                auto button = appButtonSample(kind);
                button.title = toString(kind);
                button.disabled = state == 1;
                button.loading = state == 2;
                if (state == 3) {
                    button.leadingAsset = "layout-copy";
                    button.leadingIcon = "copy";
                }
                if (state == 4)
                    button.shortcutHint = "\u2318\u21e7C";
                // These ids repeat from row to row. The kind set as the row's own id tells the
                // rows apart.
                row.push_back(button.body().id(std::to_string(state)));
            }
            rows.push_back(ui::hstack(std::move(row), ui::VerticalAlignment::center, 12).id(toString(kind)));
        }
        auto host = show(
            [rows, scheme] {
                // The content function owns a copy of the rows and passes on another, so it can be
                // called again after a first build.
                return ui::vstack(rows, ui::HorizontalAlignment::leading, 12)
                    .padding(16)
                    .frame(ui::Element::Flexible { {}, ui::infinity, {}, ui::infinity, ui::alignment::topLeading })
                    .background(ui::color(Design::color("--surface-canvas", scheme)));
            },
            scheme, { 760, 240 });
        // The sheets land in the working directory of the test run, with a name per scheme so that
        // the second does not replace the first.
        const auto sheet = std::filesystem::current_path()
            / (scheme == Scheme::dark ? "AppButtonSheetDark.png" : "AppButtonSheetLight.png");
        ASSERT_TRUE(platform::OffscreenPresenter::writePNG(*panels.back(), 2, sheet));
        std::cout << "button sheet: " << sheet << "\n";
        EXPECT_TRUE(std::filesystem::exists(sheet));
    }
    platform::Bundle::setMainBundle(std::nullopt);
}
