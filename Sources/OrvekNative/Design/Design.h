#pragma once

// The design system's colours and fonts for the native views.
//
// Colours: color(name, scheme) resolves a design token (OrvekTokens.h) for a colour scheme. Four
// native overrides take precedence over the table, so that the native accent is green where the
// table's is orange (--accent, --accent-hover, --button-primary-fg, --button-brand-outline-fg);
// references are followed in the overridden palette, so tokens that refer to those follow them.
// Pure and callable from any thread; nothing is cached but the two accents.
//
// Resolution: a missing name is "#000000"; exactly eight reference steps (a value beginning with
// "var(" loses its first four characters and its last one, whatever it is, and is looked up, a
// missing name giving "#000000"); then "transparent" is clear, "#" and an unsigned 32-bit hex
// number is opaque sRGB from its low 24 bits (one number, not CSS shorthand: "#fff" is 0, 15/255,
// 1), "rgba(" with exactly four pieces that read completely as decimals is sRGB with the fourth
// piece as the opacity, unclamped (drawing clamps it); everything else, including a chain still
// unresolved after eight steps, is clear.
//
// Fonts: font(size, weight) is the Inter face for a weight at exactly that size (fixed; it does not
// follow a text-size setting). Faces go by family and weight through Pango; the face name the
// weight chose ("Inter-Medium", "Inter-SemiBold", "Inter-Regular", "Inter-Light") rides on the value.
// registerFonts() registers the TrueType files shipped in the owner bundle's "Fonts" folder for
// this process, once, at start-up, before the first view; it reports nothing.
//
// Main loop, except color() and the accents.

#include "OrvekNative/Design/OrvekTokens.h"
#include "Platform/Bundle/Bundle.h"
#include "Platform/Graphics/GraphicsContext.h"
#include "Platform/UI/Environment.h"

#include <string>
#include <string_view>

namespace orvek {

// A font of the design system: what drawing uses, and the face it stands for.
struct DesignFont : platform::GraphicsFont {
    std::string face; // the PostScript name of the face asked for, as "Inter-Medium"
};

struct Design {
    using ColorScheme = platform::ui::ColorScheme;

    [[nodiscard]] static platform::GraphicsColor color(std::string_view name, ColorScheme scheme);
    // The resolution of `name` in a palette as it stands (color() passes the scheme's palette with
    // the overrides written in).
    [[nodiscard]] static platform::GraphicsColor resolve(std::string_view name, const OrvekTokens::Palette& palette);
    // --accent in the dark scheme (#3bac5f) and --accent-hover in the dark scheme (#4be47c),
    // each computed once.
    [[nodiscard]] static const platform::GraphicsColor& accent();
    [[nodiscard]] static const platform::GraphicsColor& accentHover();

    // The family every text face of the design system comes from.
    static constexpr const char* textFamily = "Inter";
    [[nodiscard]] static DesignFont font(double size, platform::GraphicsFont::Weight weight);

    // Registers the fonts of the main bundle's owner bundle.
    static void registerFonts();
    // Registers "<resources>/Fonts/*.ttf" of `mainBundle`'s owner bundle: entries whose extension
    // is exactly "ttf", in listing order; a missing resources or fonts folder and a file that
    // cannot be registered are skipped silently.
    static void registerFonts(const platform::Bundle& mainBundle);
};

} // namespace orvek
