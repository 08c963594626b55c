/*
 * Checks how weights and symbol names turn into fonts and glyphs, which files of a bundle get
 * registered, and what a glyph looks like when drawn offscreen. The registered fonts are state of
 * the whole process, so the fixture clears them around each test, and a test that needs the
 * bundled ones registers them itself. Several tests first look at the result without fonts and
 * then register, so the order of their steps matters. The bundle's own files serve both as the
 * expected paths and as material for made-up bundles in a temporary folder.
 */
#include "OrvekNative/Design/Design.h"
#include "OrvekNative/Design/DesignSymbol.h"
#include "Platform/Graphics/FontRegistry.h"
#include "Platform/UI/OffscreenPresenter.h"
#include "PlatformTests/ViewTestSupport.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <vector>

using namespace orvek;
using platform::GraphicsFont;
namespace fonts = orvek::platform::fonts;
namespace ui = orvek::platform::ui;

namespace {

const std::filesystem::path bundledFonts = std::filesystem::path(ORVEK_APP_BUNDLE_DIR) / "Contents/Resources/Fonts";

// Every test starts with no fonts registered for the process.
class DesignFontsTest : public orvek::testing::ViewTestSupport {
protected:
    DesignFontsTest() { fonts::clearApplicationFonts(); }
    // The destructor also runs after a fatal assertion, so fonts registered by a test that stopped
    // halfway do not reach later tests in the process.
    ~DesignFontsTest() override { fonts::clearApplicationFonts(); }

    // Kept out of the constructor because the tests of the fallback and of registration have to
    // see the state before it.
    static void registerBundledFonts()
    {
        Design::registerFonts(platform::Bundle::open(ORVEK_APP_BUNDLE_DIR));
    }
};

} // namespace

// Medium, semibold, bold and regular are the weights with a choice of their own, bold sharing the
// semibold face. The others listed take the light face, and that includes heavy and black.
TEST_F(DesignFontsTest, AWeightChoosesItsInterFaceAtExactlyTheSize)
{
    using Weight = GraphicsFont::Weight;
    struct Case {
        Weight weight;
        const char* face;
        int cssWeight;
    };
    const std::vector<Case> cases {
        { Weight::medium, "Inter-Medium", 500 },
        { Weight::semibold, "Inter-SemiBold", 600 },
        { Weight::bold, "Inter-SemiBold", 600 },
        { Weight::regular, "Inter-Regular", 400 },
        { Weight::light, "Inter-Light", 300 },
        { Weight::thin, "Inter-Light", 300 },
        { Weight::ultraLight, "Inter-Light", 300 },
        { Weight::heavy, "Inter-Light", 300 },
        { Weight::black, "Inter-Light", 300 },
    };
    for (const auto& c : cases) {
        // A fractional size shows that the size is passed through without rounding.
        const auto font = Design::font(13.5, c.weight);
        EXPECT_EQ(font.face, c.face) << int(c.weight);
        // The font carries the weight of the chosen face, not the one asked for: bold comes back
        // as 600 and thin as 300.
        EXPECT_EQ(int(font.weight), c.cssWeight) << int(c.weight);
        EXPECT_EQ(font.family, "Inter");
        EXPECT_EQ(font.size, 13.5);
    }
}

// Some names are aliases of one glyph: "xmark" and "close" both give 0xE5CD, "pencil.and.scribble"
// and "draw" both give 0xE746.
TEST_F(DesignFontsTest, SymbolNamesMapExactlyToTheirGlyphs)
{
    struct Case {
        const char* name;
        char32_t glyph;
    };
    const std::vector<Case> cases {
        { "arrow.up", 0xE5D8 }, { "chevron.down", 0xE5CF }, { "play.fill", 0xE037 }, { "pause.fill", 0xE034 },
        { "photo", 0xE3F4 }, { "hand.point.up.left.fill", 0xE925 }, { "xmark", 0xE5CD }, { "close", 0xE5CD },
        { "check", 0xE668 }, { "screenshot.monitor", 0xEC08 }, { "ellipsis", 0xE5D3 }, { "copy", 0xE14D },
        { "trash", 0xE872 }, { "pencil.and.scribble", 0xE746 }, { "draw", 0xE746 }, { "undo", 0xE166 },
        { "viewfinder", 0xE63A }, { "backward.end", 0xE045 }, { "forward.end", 0xE044 },
        { "play.circle", 0xE1C4 }, { "pause.circle", 0xE1A2 }, { "arrow.left", 0xE5C4 },
        { "clock.arrow.circlepath", 0xE889 }, { "gearshape", 0xE8B8 }, { "auto.fix", 0xE663 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(DesignSymbol::glyph(c.name), c.glyph) << c.name;

    // Near misses: the lookup folds no case, trims no space and accepts no prefix of a known name.
    // An unknown name is not an error; it becomes a system symbol with the light weight at the
    // requested size.
    for (const char* name : { "XMark", "Close", "xmark ", "arrow", "" }) {
        EXPECT_FALSE(DesignSymbol::glyph(name)) << name;
        const auto shown = DesignSymbol { name, 16 }.appearance();
        EXPECT_EQ(shown.kind, DesignSymbol::Appearance::Kind::systemSymbol) << name;
        EXPECT_EQ(shown.font.weight, GraphicsFont::Weight::light);
        EXPECT_EQ(shown.font.size, 16);
        EXPECT_TRUE(shown.text.empty()) << "no system symbols here: nothing is drawn";
    }
    // The text is the glyph's code point in UTF-8. 0xE5CD splits into 4, 6 and 6 bits (0xE, 0x17,
    // 0x0D), which gives the bytes EE, 97, 8D.
    EXPECT_EQ((DesignSymbol { "xmark", 16 }).appearance().text, "\xEE\x97\x8D"); // U+E5CD
}

TEST_F(DesignFontsTest, TheSymbolFontTakesItsAxesAndFallsBackToTheLightSystemFace)
{
    // Has to come before the registration below, which would make the symbol family available.
    const auto missing = DesignSymbol { "xmark", 14 }.symbolFont();
    EXPECT_EQ(missing.family, "") << "the symbol font is not installed on the system";
    EXPECT_EQ(missing.weight, GraphicsFont::Weight::light);
    EXPECT_EQ(missing.size, 14);

    registerBundledFonts();
    const auto small = DesignSymbol { "xmark", 14 }.symbolFont();
    EXPECT_EQ(small.family, DesignSymbol::symbolFamily);
    EXPECT_EQ(small.face, "MaterialSymbolsRounded-Regular");
    EXPECT_EQ(small.size, 14);
    // The optical size follows the point size but does not go as low as 14: there it is 20, while
    // the font's size stays 14. The sizes 24 and 30.5 below go through as they are, fraction
    // included.
    EXPECT_EQ(small.variations, "wght=300,FILL=0,opsz=20");
    EXPECT_EQ((DesignSymbol { "xmark", 24 }).symbolFont().variations, "wght=300,FILL=0,opsz=24");
    EXPECT_EQ((DesignSymbol { "xmark", 30.5 }).symbolFont().variations, "wght=300,FILL=0,opsz=30.5");
}

TEST_F(DesignFontsTest, TheBundledFilesCarryTheFamiliesAndRegistrationMakesThemResolve)
{
    const auto inter = bundledFonts / "Inter.var.ttf";
    const auto symbols = bundledFonts / "MaterialSymbolsRounded.ttf";
    ASSERT_TRUE(std::filesystem::exists(inter));
    ASSERT_TRUE(std::filesystem::exists(symbols));
    EXPECT_TRUE(std::filesystem::exists(bundledFonts / "Inter-LICENSE.txt"));
    EXPECT_TRUE(std::filesystem::exists(bundledFonts / "MaterialSymbolsRounded-LICENSE.txt"));
    EXPECT_EQ(fonts::familiesInFile(inter), std::vector<std::string> { "Inter" });
    EXPECT_EQ(fonts::familiesInFile(symbols), std::vector<std::string> { "Material Symbols Rounded" });
    // A file that is no font gives an empty list rather than an error.
    EXPECT_TRUE(fonts::familiesInFile(bundledFonts / "Inter-LICENSE.txt").empty());

    // The family must not resolve yet; otherwise the match after registration would not show that
    // registration caused it.
    EXPECT_FALSE(fonts::fileForFamily(DesignSymbol::symbolFamily));
    registerBundledFonts();
    // The comparison is of ordered lists, so the order of registration is fixed too: Inter first,
    // then the symbols.
    EXPECT_EQ(fonts::applicationFontFiles(), (std::vector<std::filesystem::path> { inter, symbols }));
    EXPECT_EQ(fonts::fileForFamily(DesignSymbol::symbolFamily), symbols) << "not a system copy";
}

TEST_F(DesignFontsTest, RegistrationTakesOnlyTrueTypeFilesAndIsSilentWithoutFonts)
{
    orvek::testing::TemporaryDirectory folder;
    const auto bundle = folder.path() / "Sample.app";
    const auto fontsFolder = bundle / "Contents/Resources/Fonts";
    std::filesystem::create_directories(fontsFolder);
    const auto inter = bundledFonts / "Inter.var.ttf";
    // Every copy holds the same valid font, so only the name can decide. "A.TTF" shows that the
    // extension is matched by case, "ttf" that a bare name is not an extension, and ".hidden.ttf"
    // that hidden files count.
    for (const char* name : { "b.ttf", "A.TTF", "c.otf", ".hidden.ttf", "ttf" })
        std::filesystem::copy_file(inter, fontsFolder / name);
    // The name fits but the content is no font, so the file must be left out. The temporary stream
    // closes at the end of the statement, which puts the text on disk before the registration.
    std::ofstream(fontsFolder / "broken.ttf") << "not a font";
    // A folder with a matching name must be passed over as well.
    std::filesystem::create_directories(fontsFolder / "folder.ttf");

    Design::registerFonts(platform::Bundle(bundle, platform::Json::object()));
    // The files come in order of name, not of creation: ".hidden.ttf" was copied after "b.ttf" but
    // is listed before it.
    EXPECT_EQ(fonts::applicationFontFiles(),
        (std::vector<std::filesystem::path> { fontsFolder / ".hidden.ttf", fontsFolder / "b.ttf" }));

    // Without this the two files from above would still be registered and the last check would
    // fail.
    fonts::clearApplicationFonts();
    std::filesystem::remove_all(fontsFolder);
    ::testing::internal::CaptureStderr();
    // First a bundle whose fonts folder is gone, then one that does not exist at all. Neither may
    // write to stderr or register anything.
    Design::registerFonts(platform::Bundle(bundle, platform::Json::object()));
    Design::registerFonts(platform::Bundle(folder.path() / "Nowhere.app", platform::Json::object()));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(fonts::applicationFontFiles().empty());
}

TEST_F(DesignFontsTest, GlyphsDrawCentredInTheirSquareAndHiddenFromAccessibility)
{
    registerBundledFonts();
    // A sheet of every glyph for a person to look at, written next to the test's working folder.
    std::vector<ui::Element> rows;
    std::vector<ui::Element> row;
    // The aliases "close" and "draw" are left out, since their glyphs are already here under other
    // names.
    const std::vector<const char*> names { "arrow.up", "chevron.down", "play.fill", "pause.fill", "photo",
        "hand.point.up.left.fill", "xmark", "check", "screenshot.monitor", "ellipsis", "copy", "trash",
        "pencil.and.scribble", "undo", "viewfinder", "backward.end", "forward.end", "play.circle",
        "pause.circle", "arrow.left", "clock.arrow.circlepath", "gearshape", "auto.fix" };
    for (const char* name : names) {
        row.push_back(DesignSymbol { name, 24 }.body());
        if (row.size() == 6) {
            rows.push_back(ui::hstack(std::move(row), ui::VerticalAlignment::center, 8));
            // A moved-from vector has no guaranteed content, so it is cleared before it takes the
            // next row.
            row.clear();
        }
    }
    // The 23 names fill three rows of six and leave five for this one. Four rows of 24 points,
    // three gaps of 8 and two paddings of 8 make the sheet's height of 136.
    rows.push_back(ui::hstack(std::move(row), ui::VerticalAlignment::center, 8));
    // The rows are passed as a copy, not moved, so the content can be built again. They are
    // captured by reference and must stay alive as long as the host builds from them.
    auto sheetHost = ui::ViewHost::create({ 0, 0, 208, 136 }, [&] {
        return ui::vstack(rows, ui::HorizontalAlignment::leading, 8).padding(8).foregroundColor({ 0, 0, 0, 1 })
            .background(ui::color({ 1, 1, 1, 1 }));
    });
    auto sheetPanel = panelWith(sheetHost);
    const auto sheet = std::filesystem::current_path() / "DesignSymbolSheet.png";
    ASSERT_TRUE(platform::OffscreenPresenter::writePNG(*sheetPanel, 2, sheet));
    std::cout << "glyph sheet: " << sheet << "\n";

    // One glyph alone in a 40-point panel: it inks its centred 24-point square and nothing else.
    auto host = ui::ViewHost::create({ 0, 0, 40, 40 },
        [] { return DesignSymbol { "xmark", 24 }.body().foregroundColor({ 0, 0, 0, 1 }); });
    auto panel = panelWith(host);
    auto image = platform::OffscreenPresenter::render(*panel, 2);
    ASSERT_TRUE(image);
    int inside = 0;
    int outside = 0;
    for (int y = 0; y < int(image->height); ++y) {
        for (int x = 0; x < int(image->width); ++x) {
            // Pixels less than half covered are skipped, so faint antialiased edges count neither
            // inside nor outside.
            if (orvek::testing::pixelAt(*image, x, y).alpha < 128)
                continue;
            // At scale 2 the panel is 80 pixels wide. The 24-point square leaves (40 - 24) / 2 = 8
            // points on each side, so it covers pixels 16 to 63.
            const bool inSquare = x >= 16 && x < 64 && y >= 16 && y < 64;
            ++(inSquare ? inside : outside);
        }
    }
    // The threshold is a twentieth of the square: 2304 / 20 = 115 pixels in whole numbers.
    EXPECT_GT(inside, 48 * 48 / 20) << "the glyph inks its square (thin strokes: weight 300)";
    EXPECT_EQ(outside, 0);
    EXPECT_TRUE(orvek::testing::pixelNear(*image, 40, 40, { 0, 0, 0, 255 })) << "the cross meets in the middle";

    host->layoutSubtreeIfNeeded();
    ASSERT_TRUE(host->content());
    EXPECT_TRUE(host->content()->accessibility().hidden);
}
