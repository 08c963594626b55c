// The review's vector icons: where they are found, how they are drawn (a template in the
// foreground colour, fitted and centred), re-read when they change, and the icon buttons around
// them (fallback glyph, colours, hover style, tooltip, disabled state); and the icons the build
// installs into the application bundle.

#include "DesignControlsTestSupport.h"
#include "OrvekNative/Design/DesignSymbol.h"
#include "OrvekNative/Design/TooltipAnchor.h"
#include "OrvekNative/Review/ReviewIcons.h"
#include "OrvekNative/Shortcuts/HoverControlStyle.h"
#include "Platform/Graphics/SvgImage.h"
#include "Platform/UI/AccessibilityQuery.h"
#include "Platform/UI/OffscreenPresenter.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace orvek;
using orvek::testing::colorNear;
using orvek::testing::designRgb;
using platform::AccessibilityQuery;
using platform::GraphicsColor;
namespace ui = orvek::platform::ui;

namespace {

// A square icon filled in red, or a wide one (2:1) when `wide`.
std::string reviewIconRedSquare(bool wide = false)
{
    // Red is used so that any red left in a render gives away the file's own fill. The shapes also
    // differ in intrinsic width, 40 against 24, which tells a test which one was loaded. Both
    // texts have the same number of bytes, so the length of the file alone does not show that one
    // replaced the other.
    return wide ? R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="20"><rect width="40" height="20" fill="#ff0000"/></svg>)"
                : R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24"><rect width="24" height="24" fill="#ff0000"/></svg>)";
}

} // namespace

// Each test gets a Review.app of its own as the main bundle, with an icon folder that starts
// empty, so an icon exists only after writeIcon. The main bundle and the current tooltip are
// shared beyond the fixture, which is why the destructor resets both.
class ReviewIconsFixture : public orvek::testing::DesignControlsTest {
protected:
    ReviewIconsFixture()
    {
        // The folder must exist before writeIcon runs: an ofstream does not create missing
        // folders, and the write would fail without a word.
        std::filesystem::create_directories(icons);
        platform::Bundle::setMainBundle(platform::Bundle(folder.path() / "Review.app", platform::Json::object()));
    }
    ~ReviewIconsFixture() override
    {
        // The hover test opens a tooltip, and a failed assertion there returns before its own
        // hide. The destructor body runs before the members go, so the tooltip closes while the
        // panels still exist.
        if (auto anchor = TooltipAnchor::current())
            anchor->hide();
        // Without this the next test in the process would still look for icons in this test's
        // folder.
        platform::Bundle::setMainBundle(std::nullopt);
    }

    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // caller goes on. Opening it truncates, so writing the same name again replaces the icon.
    void writeIcon(const std::string& name, const std::string& svg) { std::ofstream(icons / (name + ".svg")) << svg; }

    // Returns the host already laid out, so frames can be read at once. The content is a callback
    // rather than a finished element, which lets a later rebuild() evaluate it again against
    // changed files.
    std::shared_ptr<ui::ViewHost> show(std::function<ui::Element()> content, platform::GraphicsSize size = { 60, 40 })
    {
        auto host = ui::ViewHost::create({ 0, 0, size.width, size.height }, std::move(content));
        // The newest panel is at the back: tests render and send events through panels.back(),
        // which belongs to the latest show() call.
        panels.push_back(panelWith(host));
        host->layoutSubtreeIfNeeded();
        return host;
    }

    orvek::testing::TemporaryDirectory folder;
    // This initialiser reads `folder`, so it has to stay declared after it.
    std::filesystem::path icons = folder.path() / "Review.app/Contents/Resources/ReviewIcons";
    std::vector<std::shared_ptr<platform::Panel>> panels;
};

using ReviewAssetTest = ReviewIconsFixture;
using ReviewIconTest = ReviewIconsFixture;

// The file is red and wide while the view asks for green and a square, so one render tests the
// colouring, the fitting and the centring together.
TEST_F(ReviewAssetTest, AnIconWithItsOwnColoursIsDrawnWhollyInTheForegroundFittedAndCentred)
{
    writeIcon("layout-gesture", reviewIconRedSquare(true));
    EXPECT_EQ(ReviewAsset::file("layout-gesture"), icons / "layout-gesture.svg");
    auto host = show([] {
        return ReviewAsset { "layout-gesture", 24 }.body().id("icon").foregroundColor(designRgb(0, 255, 0));
    });
    auto& icon = viewWithId(*host, "icon");
    EXPECT_EQ(icon.frame().width, 24);
    EXPECT_EQ(icon.frame().height, 24);
    // At scale 1 a pixel is a point, so layout coordinates can be used as pixel positions.
    auto image = platform::OffscreenPresenter::render(*panels.back(), 1);
    ASSERT_TRUE(image);
    // The 40 × 20 drawing fits as 24 × 12, centred in the square at (18, 8): rows 14...25.
    const int left = int(host->convert(icon.bounds(), &icon).x);
    EXPECT_TRUE(orvek::testing::pixelNear(*image, left + 12, 20, { 0, 255, 0, 255 })) << "no red: a template";
    // Rows 11 and 28 lie inside the 24-point square, which covers rows 8 to 31, but outside the
    // drawing. A picture stretched to fill the square would colour them.
    EXPECT_EQ(orvek::testing::pixelAt(*image, left + 12, 11).alpha, 0) << "above the fitted drawing";
    EXPECT_EQ(orvek::testing::pixelAt(*image, left + 12, 28).alpha, 0) << "below it";
}

// Takes one icon name through its whole life: absent, written, replaced, broken, removed. The
// row's width shows what was drawn and load() shows what was read.
TEST_F(ReviewAssetTest, AMissingFileTakesNoSpaceAndChangesShowAtTheNextRebuild)
{
    auto host = show([] {
        // With no spacing and a fixed size, the row is as wide as its children together: 10 for
        // the blue box alone, 24 + 10 = 34 once the icon is there.
        return ui::hstack({ ReviewAsset { "layout-more", 24 }.body(), ui::color(designRgb(0, 0, 255)).frame(10, 10) },
            ui::VerticalAlignment::center, 0)
            .fixedSize()
            .id("row");
    });
    EXPECT_EQ(viewWithId(*host, "row").frame().width, 10) << "no file: nothing at all";

    writeIcon("layout-more", reviewIconRedSquare());
    // The file changes behind the host's back, so the test asks for the new evaluation itself.
    host->rebuild();
    EXPECT_EQ(viewWithId(*host, "row").frame().width, 34) << "the file appeared";

    // Rewritten with another shape (and size): the next rebuild draws the new one.
    writeIcon("layout-more", reviewIconRedSquare(true));
    host->rebuild();
    auto loaded = ReviewAsset::load("layout-more");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->intrinsicSize().width, 40);

    // Same size, a later modification time: read again.
    writeIcon("layout-more", reviewIconRedSquare(false));
    // Two quick writes can get the same time stamp on a coarse file clock, and the two icons are
    // equally long. Moving the time on by five seconds makes the change certain to be visible.
    std::filesystem::last_write_time(icons / "layout-more.svg",
        std::filesystem::last_write_time(icons / "layout-more.svg") + std::chrono::seconds(5));
    EXPECT_EQ(ReviewAsset::load("layout-more")->intrinsicSize().width, 24);

    // The name still resolves to a file here; it is the parsing that has to fail and give an empty
    // result instead of a half-read picture.
    std::ofstream(icons / "layout-more.svg") << "<svg broken";
    EXPECT_FALSE(ReviewAsset::load("layout-more")) << "an unreadable file is no icon";
    std::filesystem::remove(icons / "layout-more.svg");
    host->rebuild();
    EXPECT_EQ(viewWithId(*host, "row").frame().width, 10) << "removed: gone again";

    // A folder can carry an icon's name too: the path exists, but there is nothing in it to load
    // as a picture.
    std::filesystem::create_directories(icons / "folder.svg");
    EXPECT_FALSE(ReviewAsset::load("folder"));
    platform::Bundle::setMainBundle(platform::Bundle(folder.path() / "Nowhere.app", platform::Json::object()));
    EXPECT_FALSE(ReviewAsset::file("layout-more")) << "no resources folder";
}

// Only layout-next is written, so the two icons differ in having a file or not, and equal frames
// show that the fallback keeps the layout steady.
TEST_F(ReviewIconTest, AMissingAssetFallsBackToTheGlyphAtTheSameSizeAndKeepsWorking)
{
    int presses = 0;
    writeIcon("layout-next", reviewIconRedSquare());
    auto host = show(
        [&presses] {
            ReviewIcon asset { "forward.end", "Forward 5 seconds", false, 24, std::nullopt, std::nullopt, "layout-next",
                [&presses] { ++presses; } };
            ReviewIcon missing { "backward.end", "Back 5 seconds", false, 24, std::nullopt, std::nullopt,
                "layout-previous", [&presses] { ++presses; } };
            return ui::hstack({ asset.body(), missing.body() }, ui::VerticalAlignment::center, 8);
        },
        { 80, 40 });
    const AccessibilityQuery query(*host);
    const auto withAsset = query.find("Forward 5 seconds");
    const auto withGlyph = query.find("Back 5 seconds");
    ASSERT_TRUE(withAsset && withGlyph);
    EXPECT_EQ(withAsset->frame.width, 24);
    EXPECT_EQ(withGlyph->frame.width, 24);
    EXPECT_EQ(withGlyph->frame.height, 24);
    // The glyph is drawn as text of the symbol font; the asset is not.
    const auto glyph = DesignSymbol { "backward.end", 24 }.appearance().text;
    bool glyphShown = false;
    // The search calls itself for each subview, so it is held in a std::function: a plain lambda
    // has no name to call itself by.
    std::function<void(platform::View&)> look = [&](platform::View& view) {
        if (view.accessibilityText() == glyph)
            glyphShown = true;
        for (const auto& child : view.subviews())
            look(*child);
    };
    look(*host);
    EXPECT_TRUE(glyphShown);

    // One point inside the corner is as far from the middle as a click can usefully be, so it
    // proves that the empty area around the glyph belongs to the button. The last argument is the
    // height of the host.
    const auto corner = clickAt(withGlyph->frame.x + 1, withGlyph->frame.y + 1, 40);
    panels.back()->sendMouseDown(corner);
    panels.back()->sendMouseUp(corner);
    EXPECT_EQ(presses, 1) << "the whole square takes the click";
}

TEST_F(ReviewIconTest, ColoursAreGreyForBackLightOnTheDarkPaneDarkOnTheLightOneAndTheTintWins)
{
    // The asset is a solid square, so its middle pixel is pure foreground with no edge blending to
    // allow for.
    writeIcon("layout-back", reviewIconRedSquare());
    struct Row {
        const char* symbol;
        std::optional<GraphicsColor> tint;
        GraphicsColor dark;
        GraphicsColor light;
    };
    // The first two rows differ only in symbol and show that arrow.left is grey in both schemes
    // while another symbol follows the scheme. The third repeats arrow.left with a tint, which
    // must replace the grey.
    const Row rows[] = {
        { "arrow.left", std::nullopt, designRgb(0x77, 0x77, 0x77), designRgb(0x77, 0x77, 0x77) },
        { "trash", std::nullopt, designRgb(0xee, 0xee, 0xee), Design::color("--text-primary", ui::ColorScheme::light) },
        { "arrow.left", designRgb(255, 0, 0), designRgb(255, 0, 0), designRgb(255, 0, 0) },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.symbol);
        for (auto scheme : { ui::ColorScheme::dark, ui::ColorScheme::light }) {
            const auto expected = scheme == ui::ColorScheme::dark ? row.dark : row.light;
            const ReviewIcon icon { row.symbol, "Back", false, 24, row.tint, std::nullopt, "layout-back", [] {} };
            EXPECT_EQ(icon.foreground(scheme), expected);
            auto host = show([icon] { return icon.body(); });
            auto environment = host->environment();
            // show() has already laid the host out under its former scheme, so the changed
            // environment needs a second layout before the render.
            environment.colorScheme = scheme;
            host->setEnvironment(environment);
            host->layoutSubtreeIfNeeded();
            auto image = platform::OffscreenPresenter::render(*panels.back(), 1);
            // The 24-point square sits centred in the 60 × 40 host; its middle at (30, 20).
            const auto middle = orvek::testing::pixelAt(*image, 30, 20);
            // Colour parts run from 0 to 1 and pixels from 0 to 255: grey 0x77 is 119 / 255, which
            // comes back as 119. The margin of 2 allows for rounding in the render.
            EXPECT_NEAR(middle.red, std::lround(expected.red * 255), 2);
            EXPECT_NEAR(middle.green, std::lround(expected.green * 255), 2);
        }
    }
}

// Runs the same button enabled and then disabled, so each expectation is tested against its
// opposite.
TEST_F(ReviewIconTest, ADisabledIconIgnoresClicksAndItsShortcutAndShowsTheHoverStyle)
{
    for (bool disabled : { false, true }) {
        SCOPED_TRACE(disabled ? "disabled" : "enabled");
        int presses = 0;
        auto host = show([&presses, disabled] {
            // The text given to the icon is what the tooltip shows; the KeyShortcut given to
            // body() is what makes the key work. Both have to be passed.
            return ReviewIcon { "undo", "Undo last frame change", disabled, 24, std::nullopt, "\u2318Z", "layout-undo",
                [&presses] { ++presses; } }
                .body({ ui::KeyShortcut { 6, platform::ModifierFlags::command } });
        });
        const auto button = AccessibilityQuery(*host).find("Undo last frame change");
        ASSERT_TRUE(button);
        EXPECT_EQ(button->enabled, !disabled);
        const auto centre = clickAt(30, 20, 40);
        panels.back()->sendMouseDown(centre);
        panels.back()->sendMouseUp(centre);
        panels.back()->sendKeyDown({ 6, "z", platform::ModifierFlags::command });
        // The enabled button counts one press for the click and one for the key, hence 2.
        EXPECT_EQ(presses, disabled ? 0 : 2);

        // HoverControlStyle: the face is brighter only while enabled, at 0.35 while disabled.
        panels.back()->sendMouseMoved(centre);
        host->layoutSubtreeIfNeeded();
        bool styled = false;
        std::function<void(platform::View&)> look = [&](platform::View& view) {
            // Brightness 0 or opacity 1 alone would match many plain views, so the view must also
            // be a padding node with a single child. The dynamic_cast comes first in the chain
            // because the static_cast after it is valid only for a HostedView.
            if (view.brightness() == (disabled ? 0 : HoverControlStyle::hoverBrightness)
                && view.alphaValue() == (disabled ? HoverControlStyle::disabledOpacity : 1) && view.subviews().size() == 1
                && dynamic_cast<ui::HostedView*>(&view)
                && static_cast<ui::HostedView&>(view).node().kind == ui::Node::Kind::padding)
                styled = true;
            for (const auto& child : view.subviews())
                look(*child);
        };
        look(*host);
        EXPECT_TRUE(styled);

        // The immediate tooltip shows the label and the shortcut's keycaps.
        const auto anchor = TooltipAnchor::current();
        ASSERT_TRUE(anchor && anchor->panel());
        const AccessibilityQuery tooltip(*anchor->panel()->contentView());
        EXPECT_TRUE(tooltip.find("Undo last frame change"));
        // The shortcut text is split into one keycap per key, and the command sign is shown as the
        // word Super.
        EXPECT_TRUE(tooltip.find("Super"));
        EXPECT_TRUE(tooltip.find("Z"));
        // The anchor is shared, so a tooltip left open in the first round could be taken for that
        // of the second.
        anchor->hide();
        panels.clear();
    }
}

// Works on the built bundle instead of the fixture's temporary one, so it fails when the build
// leaves an icon out or adds one.
TEST_F(ReviewIconTest, TheBundleHoldsElevenReadableIconsOneWithColoursOfItsOwn)
{
    const auto bundled = std::filesystem::path(ORVEK_APP_BUNDLE_DIR) / "Contents/Resources/ReviewIcons";
    platform::Bundle::setMainBundle(platform::Bundle::open(ORVEK_APP_BUNDLE_DIR));
    int coloured = 0;
    for (const char* name : { "layout-previous", "layout-play", "layout-next", "layout-video", "layout-delete",
             "layout-draw", "layout-undo", "layout-back", "layout-more", "layout-copy", "layout-gesture" }) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ReviewAsset::file(name), bundled / (std::string(name) + ".svg"));
        const auto icon = ReviewAsset::load(name);
        ASSERT_TRUE(icon);
        EXPECT_GT(icon->intrinsicSize().width, 0);
        // The colour is looked for in the file's text, because a render shows only the foreground
        // colour.
        std::ifstream stream(bundled / (std::string(name) + ".svg"));
        const std::string text { std::istreambuf_iterator<char>(stream), {} };
        if (text.find("#e5484d") != std::string::npos)
            ++coloured;
    }
    EXPECT_EQ(coloured, 1);
    // Each of the eleven names was found above, so a count of exactly eleven entries means that
    // the folder holds nothing else.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(bundled), {}), 11);
}
