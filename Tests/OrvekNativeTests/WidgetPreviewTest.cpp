// The widget gallery over an app model in a test state: its items found by label in both schemes
// with the text in the scheme's primary colour, presses on its sample controls that change nothing,
// and one render through the PNG presenter probed at a few pixels.

#include "OrvekNative/Design/WidgetPreview.h"

#include "DesignControlsTestSupport.h"
#include "OrvekNative/App/ModelViewHost.h"
#include "OrvekNative/Design/RecordingHUD.h"
#include "OrvekNative/Design/TooltipAnchor.h"
#include "OrvekNative/Permissions/PermissionDragGuide.h"
#include "Platform/Images/ImageFile.h"
#include "Platform/UI/HostedView.h"
#include "Platform/UI/OffscreenPresenter.h"
#include "PlatformTests/ViewTestSupport.h"
#include "RecordingSurfacesTestSupport.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace orvek {
namespace {

namespace ui = platform::ui;
using platform::GraphicsColor;
using platform::GraphicsRect;

class WidgetPreviewTest : public testing::RecordingSurfacesFixture {
protected:
    ~WidgetPreviewTest() override
    {
        if (auto anchor = TooltipAnchor::current())
            anchor->hide();
    }

    std::shared_ptr<ui::ViewHost> showGallery(ui::ColorScheme scheme)
    {
        return show(WidgetPreview::makeHostView(WidgetPreview { model, {} }, { 0, 0, 1120, 800 }, scheme));
    }

    // Whether the view at a point of the host (y downward) is a button or lies inside one.
    static bool buttonAt(ui::ViewHost& host, double x, double y)
    {
        const platform::GraphicsPoint inWindow { x, host.frame().height - y };
        for (auto* view = host.hitTest(inWindow); view; view = view->superview()) {
            if (auto* hosted = dynamic_cast<ui::HostedView*>(view);
                hosted && hosted->node().kind == ui::Node::Kind::button)
                return true;
        }
        return false;
    }

    static bool inside(const GraphicsRect& outer, const GraphicsRect& inner)
    {
        return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width
            && inner.y + inner.height <= outer.y + outer.height;
    }

    // `top` drawn over `bottom` (source over, straight alpha as the PNG holds it).
    static GraphicsColor over(const GraphicsColor& top, const GraphicsColor& bottom)
    {
        const double alpha = top.alpha + bottom.alpha * (1 - top.alpha);
        if (alpha <= 0)
            return { 0, 0, 0, 0 };
        const auto mix = [&](double a, double b) {
            return (a * top.alpha + b * bottom.alpha * (1 - top.alpha)) / alpha;
        };
        return { mix(top.red, bottom.red), mix(top.green, bottom.green), mix(top.blue, bottom.blue), alpha };
    }

    static testing::Rgba rgba(const GraphicsColor& color)
    {
        const auto byte = [](double value) { return int(std::lround(std::clamp(value, 0.0, 1.0) * 255)); };
        return { byte(color.red), byte(color.green), byte(color.blue), byte(color.alpha) };
    }
};

TEST_F(WidgetPreviewTest, TheGalleryIsFoundByLabelsWithItsTextInTheSchemesPrimaryColour)
{
    const auto instruction
        = PermissionDragGuide { model->permissions, model->permissions->identity() }.instruction();
    for (const auto scheme : { ui::ColorScheme::light, ui::ColorScheme::dark }) {
        SCOPED_TRACE(scheme == ui::ColorScheme::light ? "light" : "dark");
        auto host = showGallery(scheme);
        const auto primary = Design::color("--text-primary", scheme);
        for (const std::string label :
            { WidgetPreview::heading, WidgetPreview::cardTitle, WidgetPreview::sampleLine }) {
            SCOPED_TRACE(label);
            const auto element = find(*host, label);
            ASSERT_TRUE(element);
            ASSERT_TRUE(element->foregroundColor);
            EXPECT_TRUE(testing::colorNear(*element->foregroundColor, primary));
        }
        // The HUD's controls, both capsules, the two "Allow" buttons (the loading one disabled),
        // the card's buttons and the guide's instruction.
        for (const std::string label : { "Draw on screen", "Screenshot", "Microphone activity",
                 "Finishing session", "Copy result", "Copy images", instruction.c_str() })
            EXPECT_TRUE(find(*host, label)) << label;
        // The button and its title both carry the label: the loading twin's are disabled.
        const auto allow = frameOf(*host, "allow");
        const auto loading = frameOf(*host, "allow-loading");
        int enabled = 0, disabled = 0;
        for (const auto& element : platform::AccessibilityQuery(*host).findAll("Allow")) {
            if (inside(allow, element.frame))
                enabled += element.enabled ? 1 : 100;
            else if (inside(loading, element.frame))
                disabled += element.enabled ? 100 : 1;
        }
        EXPECT_GE(enabled, 1);
        EXPECT_LT(enabled, 100);
        EXPECT_GE(disabled, 1);
        EXPECT_LT(disabled, 100);

        // One column from the top leading corner, padded 48, items 30 apart.
        const auto heading = find(*host, WidgetPreview::heading)->frame;
        EXPECT_NEAR(heading.x, 48, 0.01);
        EXPECT_NEAR(heading.y, 48, 0.01);
        const auto hud = frameOf(*host, "hud");
        const auto capsules = frameOf(*host, "capsules");
        const auto card = frameOf(*host, "card");
        const auto guide = frameOf(*host, "guide");
        EXPECT_EQ(hud.width, RecordingHUD::width);
        EXPECT_EQ(hud.height, RecordingHUD::height);
        EXPECT_NEAR(card.width, 404, 0.01);
        EXPECT_NEAR(guide.width, 520, 0.01);
        EXPECT_NEAR(guide.height, 132, 0.01);
        double bottom = heading.y + heading.height;
        for (const auto& item : { hud, capsules, card, guide }) {
            EXPECT_NEAR(item.x, 48, 0.01);
            EXPECT_NEAR(item.y, bottom + 30, 0.01);
            bottom = item.y + item.height;
        }
        panels.clear();
    }
}

TEST_F(WidgetPreviewTest, PressingTheCapsulesAndTheSampleButtonsChangesNothing)
{
    auto host = showGallery(ui::ColorScheme::dark);
    // The model keeps its observers for its lifetime: the count outlives this test's body with it.
    auto modelChanges = std::make_shared<int>(0);
    int permissionChanges = 0;
    model->addObserver([modelChanges] { ++*modelChanges; });
    auto subscription = model->permissions->observe([&] { ++permissionChanges; });
    const auto messageBefore = model->message();

    // The capsules' stop buttons (the HUD has its own, which does act), both "Allow" buttons and
    // the card's two.
    std::vector<GraphicsRect> targets;
    const auto capsules = frameOf(*host, "capsules");
    for (const auto& stop : platform::AccessibilityQuery(*host).findAll("Stop")) {
        if (inside(capsules, stop.frame))
            targets.push_back(stop.frame);
    }
    // The button and its glyph share the label: one press each.
    targets.erase(
        std::unique(targets.begin(), targets.end(),
            [](const GraphicsRect& a, const GraphicsRect& b) { return inside(a, b) || inside(b, a); }),
        targets.end());
    ASSERT_EQ(targets.size(), 2U);
    for (const std::string id : { "allow", "allow-loading" })
        targets.push_back(frameOf(*host, id));
    for (const std::string label : { "Copy result", "Copy images" })
        targets.push_back(find(*host, label)->frame);

    const auto labelsBefore = platform::AccessibilityQuery(*host).elements().size();
    for (const auto& frame : targets) {
        const double x = frame.x + frame.width / 2;
        const double y = frame.y + frame.height / 2;
        // The press lands on a button of the gallery, not on something above it.
        EXPECT_TRUE(buttonAt(*host, x, y)) << x << ", " << y;
        clickAt(*host, x, y);
        advance(1, *host);
    }
    EXPECT_EQ(*modelChanges, 0);
    EXPECT_EQ(permissionChanges, 0);
    EXPECT_FALSE(model->recording.get());
    EXPECT_FALSE(model->busy.get());
    EXPECT_EQ(model->message(), messageBefore);
    EXPECT_EQ(platform::AccessibilityQuery(*host).elements().size(), labelsBefore);
}

TEST_F(WidgetPreviewTest, ARenderThroughThePNGPresenterShowsTheCanvasTheButtonAndTheGuideCard)
{
    const auto canvas = Design::color("--surface-canvas", ui::ColorScheme::light);
    auto host = show(makeModelViewHost(model, { 0, 0, 1120, 800 }, [this, canvas] {
        return WidgetPreview { model, {} }.body().background(ui::color(canvas));
    }));
    const auto allow = frameOf(*host, "allow");
    const auto guide = frameOf(*host, "guide");

    const auto file = folder / "WidgetPreview.png";
    ASSERT_TRUE(platform::OffscreenPresenter::writePNG(*panels.back(), 1, file));
    std::ifstream stream(file, std::ios::binary);
    const std::vector<std::uint8_t> bytes { std::istreambuf_iterator<char>(stream), {} };
    const auto image = platform::images::decode(bytes);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width, 1120U);
    ASSERT_EQ(image->height, 800U);

    // The padding shows the canvas; the "Allow" button's leading padding its primary background;
    // the guide card, left of its centred instruction and above its box, the card's dark fill.
    EXPECT_TRUE(testing::pixelNear(*image, 20, 20, rgba(canvas)));
    const auto buttonFill = Design::color("--button-primary-bg", ui::ColorScheme::light);
    EXPECT_TRUE(testing::pixelNear(
        *image, int(allow.x + 6), int(allow.y + allow.height / 2), rgba(over(buttonFill, canvas))));
    EXPECT_TRUE(testing::pixelNear(
        *image, int(guide.x + 12), int(guide.y + 40), rgba(over(PermissionDragGuide::cardFill, canvas))));
}

} // namespace
} // namespace orvek
