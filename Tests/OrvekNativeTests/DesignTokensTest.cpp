/*
 * Checks how the name of a design token becomes a colour in the dark or light scheme. The first
 * test pins the embedded table, the second looks up real tokens through the native overrides, and
 * the third gives Design::resolve small palettes of its own, so its rules are tested apart from
 * the table. Two outcomes are kept apart throughout: a name that is missing gives opaque black,
 * while a name whose value does not end in a readable colour gives clear.
 */
#include "OrvekNative/Design/Design.h"
#include "OrvekNative/Design/OrvekTokens.h"
#include "Platform/Crypto/Sha256.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

using namespace orvek;
using platform::GraphicsColor;
using Scheme = platform::ui::ColorScheme;

namespace {

// Clear and black differ only in their alpha, so sameColor has to compare alpha to tell the two
// outcomes apart.
constexpr GraphicsColor tokenClear { 0, 0, 0, 0 };
constexpr GraphicsColor tokenBlack { 0, 0, 0, 1 };

GraphicsColor rgb(int red, int green, int blue, double alpha = 1)
{
    return { red / 255.0, green / 255.0, blue / 255.0, alpha };
}

// Reads 0xRRGGBB as an opaque colour: 0x3bac5f gives 59, 172, 95. Bits above the lowest 24 are
// ignored.
GraphicsColor hex(std::uint32_t value)
{
    return rgb(int((value >> 16) & 0xff), int((value >> 8) & 0xff), int(value & 0xff));
}

::testing::AssertionResult sameColor(const GraphicsColor& actual, const GraphicsColor& expected)
{
    // The tolerance only absorbs floating-point rounding. One step of a channel is 1/255, about
    // 0.004, so a colour that is off by a single step fails.
    auto near = [](double a, double b) { return std::abs(a - b) < 1e-9; };
    if (near(actual.red, expected.red) && near(actual.green, expected.green) && near(actual.blue, expected.blue)
        && near(actual.alpha, expected.alpha))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got (" << actual.red * 255 << ", " << actual.green * 255 << ", "
                                         << actual.blue * 255 << ", " << actual.alpha << "), expected ("
                                         << expected.red * 255 << ", " << expected.green * 255 << ", "
                                         << expected.blue * 255 << ", " << expected.alpha << ")";
}

} // namespace

TEST(DesignTokensTest, TheEmbeddedTableIsTheSharedTextAndHoldsTheSameNamesInBothSchemes)
{
    // Size and hash pin the text byte by byte. Any edit of the table needs a new hash here, and
    // usually a new size; a token added or removed also changes the count of 95 below.
    EXPECT_EQ(OrvekTokens::json.size(), 7790u);
    EXPECT_EQ(platform::sha256Hex(OrvekTokens::json),
        "5a316d6b8936cc5b5b4c1d12b11cdad2c0475f7e02556da7c19cb3b0f0daec4e");
    const auto& palettes = OrvekTokens::palettes();
    ASSERT_EQ(palettes.size(), 2u);
    const auto& dark = palettes.at("dark");
    const auto& light = palettes.at("light");
    EXPECT_EQ(dark.size(), 95u);
    // Must be fatal: the loop below moves both iterators together but only checks the end of the
    // dark palette.
    ASSERT_EQ(light.size(), dark.size());
    for (auto d = dark.begin(), l = light.begin(); d != dark.end(); ++d, ++l)
        EXPECT_EQ(d->first, l->first);
    // The stored table keeps its own accent: the native overrides work on a copy.
    EXPECT_EQ(dark.at("--accent"), "#bb4a00");
    // Comparing addresses shows that a second call returns the same object and not an equal copy.
    EXPECT_EQ(&OrvekTokens::palettes(), &palettes) << "decoded once";
}

TEST(DesignTokensTest, TokensResolveThroughTheOverridesAndReferences)
{
    struct Case {
        const char* name;
        Scheme scheme;
        GraphicsColor expected;
    };
    // The first rows expect the overriding accent 0x3bac5f, not the table's own #bb4a00, even
    // though they reach it by reference. A name has to be given in full: "accent" without its
    // dashes counts as missing.
    const std::vector<Case> cases {
        { "--button-primary-bg", Scheme::dark, hex(0x3bac5f) }, // through --accent, overridden
        { "--button-primary-bg", Scheme::light, hex(0x3bac5f) },
        { "--button-primary-border-hover", Scheme::dark, hex(0x4be47c) }, // two references
        { "--button-outline-fg", Scheme::light, hex(0x4be47c) },
        { "--button-brand-outline-border", Scheme::dark, hex(0x3bac5f) },
        { "--button-brand-outline-border", Scheme::light, hex(0x426900) },
        { "--button-primary-fg", Scheme::light, hex(0xffffff) },
        { "--button-tertiary-border-hover", Scheme::dark, rgb(238, 238, 238, 0.12) },
        { "--button-tertiary-border-hover", Scheme::light, hex(0xd1d1d6) },
        { "--button-danger-bg", Scheme::dark, rgb(204, 36, 29, 0.4) },
        { "--text-primary", Scheme::light, hex(0x18181b) },
        { "--button-ghost-bg", Scheme::dark, tokenClear }, // "transparent"
        { "--control-height-default", Scheme::dark, tokenClear }, // lengths, durations, curves, shadows
        { "--motion-fast", Scheme::light, tokenClear },
        { "--ease-standard", Scheme::dark, tokenClear },
        { "--focus-ring", Scheme::dark, tokenClear },
        { "--material-canvas-saturation", Scheme::dark, tokenClear },
        { "accent", Scheme::dark, tokenBlack }, // not in the table
        { "", Scheme::light, tokenBlack },
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(sameColor(Design::color(c.name, c.scheme), c.expected))
            << c.name << (c.scheme == Scheme::dark ? " (dark)" : " (light)");
    }
    // These take no scheme, and they must match what the tokens above resolve to through their
    // references.
    EXPECT_TRUE(sameColor(Design::accent(), hex(0x3bac5f)));
    EXPECT_TRUE(sameColor(Design::accentHover(), hex(0x4be47c)));
}

TEST(DesignTokensTest, ValuesAreReadByTheResolutionRules)
{
    // A chain of `links` references --c1 → --c2 → … ending in a colour.
    auto chain = [](int links) {
        OrvekTokens::Palette palette;
        // With 8 links, --c1 to --c8 are references and --c9 holds the colour, so the eighth step
        // arrives. With 9 links the eighth step ends on --c9, which still holds "var(--c10)", and
        // that text is no colour.
        for (int index = 1; index <= links; ++index)
            palette["--c" + std::to_string(index)] = "var(--c" + std::to_string(index + 1) + ")";
        palette["--c" + std::to_string(links + 1)] = "#102030";
        return palette;
    };
    EXPECT_TRUE(sameColor(Design::resolve("--c1", chain(8)), hex(0x102030))) << "eight references are followed";
    EXPECT_TRUE(sameColor(Design::resolve("--c1", chain(9)), tokenClear)) << "a ninth stays unresolved";

    struct Case {
        const char* value;
        GraphicsColor expected;
    };
    // Hex digits are read as one number: "#fff" is 0x000fff, so 0, 15, 255, and "#11223344" loses
    // its top byte 0x11. For rgba, exactly four readable numbers must remain after the other
    // pieces are dropped: "10, 20, 30, x, 1" still has four, "10, 20, 30, 1x" only three.
    const std::vector<Case> cases {
        { "#fff", rgb(0, 15, 255) }, // one number, not CSS shorthand
        { "#FF8000", rgb(255, 128, 0) },
        { "#11223344", rgb(0x22, 0x33, 0x44) }, // the low 24 bits
        { "#+abc", hex(0xabc) },
        { "#", tokenClear },
        { "#12345g", tokenClear },
        { "#123456789", tokenClear }, // more than 32 bits
        { "rgba( 10 , 20 , 30 , 0.5 )", rgb(10, 20, 30, 0.5) },
        { "rgba(10,20,30,+0.5)", rgb(10, 20, 30, 0.5) },
        { "rgba(10, 20, 30, 2)", rgb(10, 20, 30, 2) }, // the opacity is kept as written
        { "rgba(10, 20, 30)", tokenClear },
        { "rgba(10, 20, 30, x, 1)", rgb(10, 20, 30, 1) }, // unreadable pieces are left out
        { "rgba(10, 20, 30, 1x)", tokenClear },
        { "rgba(10,,20,30,1)", rgb(10, 20, 30, 1) }, // empty pieces are dropped
        { "rgb(10, 20, 30)", tokenClear },
        { "red", tokenClear },
        { "var(", tokenBlack }, // refers to the empty name, which is missing
    };
    for (const auto& c : cases) {
        OrvekTokens::Palette palette { { "--x", c.value } };
        EXPECT_TRUE(sameColor(Design::resolve("--x", palette), c.expected)) << c.value;
    }

    // The limit of eight references is what ends a cycle. After eight steps the lookup is back at
    // --a, whose value is still a reference, so the result is clear.
    OrvekTokens::Palette cycle { { "--a", "var(--b)" }, { "--b", "var(--a)" } };
    EXPECT_TRUE(sameColor(Design::resolve("--a", cycle), tokenClear));
    // Here the last step finds no entry at all, so the outcome is black and not clear as in the
    // cycle.
    OrvekTokens::Palette dangling { { "--a", "var(--nowhere)" } };
    EXPECT_TRUE(sameColor(Design::resolve("--a", dangling), tokenBlack));
    // The last character goes whatever it is.
    OrvekTokens::Palette sloppy { { "--a", "var(--bX" }, { "--b", "#010203" } };
    EXPECT_TRUE(sameColor(Design::resolve("--a", sloppy), rgb(1, 2, 3)));
}
