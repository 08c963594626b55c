// Shortcut keycaps: the keycap row of a hint (laid out and drawn offscreen) and the hover button
// style's brightness and opacity.

#include "OrvekNative/Shortcuts/CompactShortcutKeycaps.h"
#include "OrvekNative/Shortcuts/HoverControlStyle.h"
#include "OrvekNative/Shortcuts/ShortcutController.h"
#include "Platform/UI/AccessibilityQuery.h"
#include "Platform/UI/OffscreenPresenter.h"
#include "PlatformTests/ViewTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace orvek;
using orvek::testing::pixelAt;
using orvek::testing::pixelNear;
using platform::AccessibilityQuery;
namespace ui = orvek::platform::ui;

// Checks the keycap row from hint string to drawn pixels, and then the hover style from its pure
// state table to a live button. Both tests host the view in a panel, read laid-out frames in
// points, and render offscreen at scale 2, so a point coordinate is doubled to find its pixel. The
// button test goes on to send pointer events to the same panel and renders again after each, so
// its steps build on one another and must keep their order.
class ShortcutKeycapsTest : public orvek::testing::ViewTestSupport { };

TEST_F(ShortcutKeycapsTest, ADoubleTapHintShowsItsKeyTwiceAsCapsOfAtLeastEighteenPoints)
{
    const auto hint = ShortcutController::shortcutHint("draw", platform::Json { { "doubleTapKey", "option" } });
    ASSERT_EQ(hint, "\u2325 \u00D72");
    const CompactShortcutKeycaps keycaps { hint };
    EXPECT_EQ(keycaps.tokens(), (std::vector<std::string> { "Alt", "Alt" }));

    auto host = ui::ViewHost::create({ 0, 0, 120, 40 }, [keycaps] {
        return ui::zstack({ ui::color({ 0, 0, 0, 1 }), keycaps.body().foregroundColor({ 1, 1, 1, 1 }) });
    });
    auto panel = panelWith(host);
    // The caps carry their position in the row as id, so "0" is the left one and "1" the right
    // one.
    const auto first = frameOf(*host, "0");
    const auto second = frameOf(*host, "1");
    EXPECT_GE(first.width, 18);
    EXPECT_EQ(first.height, 18);
    EXPECT_EQ(second.width, first.width);
    EXPECT_NEAR(second.x - (first.x + first.width), 3, 1e-9) << "3 points between caps";
    EXPECT_NEAR(first.y, second.y, 1e-9);
    EXPECT_EQ(AccessibilityQuery(*host).findAll("Alt").size(), 2u);

    // Each cap is white at 14 % over what lies beneath (black here), with its text in the middle.
    auto image = platform::OffscreenPresenter::render(*panel, 2);
    ASSERT_TRUE(image);
    // Sampled 1.5 points inside the left edge to stay clear of the centred text: 0.14 * 255 =
    // 35.7, hence 36.
    EXPECT_TRUE(pixelNear(*image, int((first.x + 1.5) * 2), int((first.y + first.height / 2) * 2), { 36, 36, 36, 255 }));
    EXPECT_TRUE(pixelNear(*image, int((first.x + first.width + 1.5) * 2), int((first.y + 9) * 2), { 0, 0, 0, 255 }))
        << "the gap between caps";
    // The cap's own fill is only about 36, so a red value above 120 can come only from the white
    // text.
    int inked = 0;
    for (int y = int(first.y * 2); y < int((first.y + first.height) * 2); ++y) {
        for (int x = int(first.x * 2); x < int((first.x + first.width) * 2); ++x)
            inked += pixelAt(*image, x, y).red > 120 ? 1 : 0;
    }
    EXPECT_GT(inked, 4) << "the symbol is drawn in the surroundings' colour";

    // A hint of blanks alone counts as empty too: it gives no tokens and takes no width.
    for (const char* empty : { "", "   " }) {
        const CompactShortcutKeycaps none { empty };
        EXPECT_TRUE(none.tokens().empty());
        auto emptyHost = ui::ViewHost::create({ 0, 0, 100, 30 }, [none] { return none.body().id("row"); });
        EXPECT_EQ(frameOf(*emptyHost, "row").width, 0) << "an empty row";
    }
}

TEST_F(ShortcutKeycapsTest, TheHoverStyleBrightensEnabledButtonsAndDimsPressedAndDisabledOnes)
{
    struct Row {
        bool pressed;
        bool hovered;
        bool enabled;
        double brightness;
        double opacity;
    };
    // Brightness needs both hover and enabled. The opacity factors multiply: 0.75 for pressed and
    // 0.35 for disabled give 0.75 * 0.35 = 0.2625 when both hold.
    const Row rows[] = {
        { false, false, true, 0, 1 },
        { false, true, true, 0.14, 1 },
        { true, true, true, 0.14, 0.75 },
        { true, false, true, 0, 0.75 },
        { false, false, false, 0, 0.35 },
        { false, true, false, 0, 0.35 },
        { true, true, false, 0, 0.2625 },
    };
    for (const auto& row : rows) {
        const auto shown = HoverControlStyle::appearance({ row.pressed, row.hovered, row.enabled });
        EXPECT_EQ(shown.brightness, row.brightness) << row.pressed << row.hovered << row.enabled;
        EXPECT_NEAR(shown.opacity, row.opacity, 1e-12) << row.pressed << row.hovered << row.enabled;
    }

    // On a button: the label padded, brightened under the pointer, dimmed while pressed and while
    // disabled (where the pointer changes nothing), drawn red over a clear panel.
    bool enabled = true;
    int performed = 0;
    const HoverControlStyle style { 6 };
    // The builder captures by reference, so a later change of the enabled flag shows up once the
    // host rebuilds.
    auto host = ui::ViewHost::create({ 0, 0, 100, 60 }, [&] {
        return style.button([] { return ui::color({ 1, 0, 0, 1 }).frame(20, 20); }, [&] { ++performed; })
            .disabled(!enabled)
            .id("button");
    });
    auto panel = panelWith(host);
    const auto button = frameOf(*host, "button");
    EXPECT_EQ(button.width, 32) << "6 points of padding on each side";
    // The padded button is 20 + 2 * 6 = 32 points wide, so 16 points in is its centre; doubling
    // gives the pixel at scale 2.
    const int x = int(button.x + 16) * 2;
    const int y = int(button.y + 16) * 2;
    auto expect = [&](orvek::testing::Rgba expected, const char* state) {
        auto image = platform::OffscreenPresenter::render(*panel, 2);
        ASSERT_TRUE(image);
        EXPECT_TRUE(pixelNear(*image, x, y, expected)) << state;
    };
    const auto centre = clickAt(button.x + 16, button.y + 16, 60);
    expect({ 255, 0, 0, 255 }, "at rest");
    panel->sendMouseMoved(centre);
    // 0.14 * 255 = 35.7 is added to each channel: green and blue rise to 36 while red is already
    // full.
    expect({ 255, 36, 36, 255 }, "hovered: brighter by 0.14");
    panel->sendMouseDown(centre);
    // The colour stays as it was and only alpha drops: 0.75 * 255 = 191.25.
    expect({ 255, 36, 36, 191 }, "pressed: at 0.75");
    panel->sendMouseUp(centre);
    EXPECT_EQ(performed, 1);
    enabled = false;
    host->setNeedsRebuild();
    // No further pointer event is sent, so the pointer still rests on the button; alpha is 0.35 *
    // 255 = 89.25.
    expect({ 255, 0, 0, 89 }, "disabled and hovered: at 0.35, not brighter");
}
