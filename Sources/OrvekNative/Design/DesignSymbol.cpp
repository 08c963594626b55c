/*
 * Draws an icon by looking its name up in a fixed table and setting the glyph found there as text
 * in the symbol font. appearance() makes the whole decision, between a glyph and the empty
 * fallback, and body() only turns it into an element. The font is chosen separately from the
 * glyph, so a missing symbol font changes the face but not the text.
 */
#include "OrvekNative/Design/DesignSymbol.h"

#include "Platform/Graphics/FontRegistry.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace orvek {

namespace {

struct DesignSymbolEntry {
    std::string_view name;
    char32_t glyph;
};

// 23 glyphs under 25 names ("xmark" and "close", "pencil.and.scribble" and "draw" share one).
constexpr std::array<DesignSymbolEntry, 25> designSymbolMap { {
    { "arrow.up", 0xE5D8 },
    { "chevron.down", 0xE5CF },
    { "play.fill", 0xE037 },
    { "pause.fill", 0xE034 },
    { "photo", 0xE3F4 },
    { "hand.point.up.left.fill", 0xE925 },
    { "xmark", 0xE5CD },
    { "close", 0xE5CD },
    { "check", 0xE668 },
    { "screenshot.monitor", 0xEC08 },
    { "ellipsis", 0xE5D3 },
    { "copy", 0xE14D },
    { "trash", 0xE872 },
    { "pencil.and.scribble", 0xE746 },
    { "draw", 0xE746 },
    { "undo", 0xE166 },
    { "viewfinder", 0xE63A },
    { "backward.end", 0xE045 },
    { "forward.end", 0xE044 },
    { "play.circle", 0xE1C4 },
    { "pause.circle", 0xE1A2 },
    { "arrow.left", 0xE5C4 },
    { "clock.arrow.circlepath", 0xE889 },
    { "gearshape", 0xE8B8 },
    { "auto.fix", 0xE663 },
} };

// A private-use code point (three bytes) as UTF-8.
std::string designSymbolUtf8(char32_t code)
{
    // Holds only for codes from 0x0800 to 0xFFFF, so new table entries must stay in that range.
    // The code is cut into 4, 6 and 6 bits: 0xE5CD becomes EE 97 8D.
    std::string text;
    text += char(0xE0 | (code >> 12));
    text += char(0x80 | ((code >> 6) & 0x3F));
    text += char(0x80 | (code & 0x3F));
    return text;
}

// An axis value in its shortest form ("20", "30.5").
std::string designSymbolAxis(double value)
{
    char text[32];
    // "%g" drops trailing zeros and keeps six significant digits, which fits the buffer easily.
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

DesignFont designSystemLightFont(double size)
{
    DesignFont font;
    font.family = {}; // the system's sans face
    font.size = size;
    font.weight = platform::GraphicsFont::Weight::light;
    font.face = "system";
    return font;
}

} // namespace

std::optional<char32_t> DesignSymbol::glyph(std::string_view name)
{
    for (const auto& entry : designSymbolMap) {
        if (entry.name == name)
            return entry.glyph;
    }
    return std::nullopt;
}

DesignFont DesignSymbol::symbolFont() const
{
    // Checked at each call instead of being remembered.
    if (!platform::fonts::fileForFamily(symbolFamily))
        return designSystemLightFont(size);
    DesignFont font;
    font.family = symbolFamily;
    font.size = size;
    font.weight = platform::GraphicsFont::Weight::light;
    // A size of 14 asks for opsz=20, and one of 30.5 for opsz=30.5; the drawn size itself is not
    // raised.
    font.variations = "wght=300,FILL=0,opsz=" + designSymbolAxis(std::max(size, 20.0));
    font.face = "MaterialSymbolsRounded-Regular";
    return font;
}

DesignSymbol::Appearance DesignSymbol::appearance() const
{
    if (auto code = glyph(name))
        return { Appearance::Kind::glyph, designSymbolUtf8(*code), symbolFont() };
    return { Appearance::Kind::systemSymbol, {}, designSystemLightFont(size) };
}

platform::ui::Element DesignSymbol::body() const
{
    auto shown = appearance();
    // Returned before any frame is set, so an unknown name leaves no empty square behind.
    if (shown.kind == Appearance::Kind::systemSymbol)
        return {};
    // The glyph keeps its natural size first and is then placed in the square, so a tight frame
    // does not shorten the text.
    return platform::ui::text(std::move(shown.text), shown.font)
        .lineLimit(1)
        .fixedSize()
        .frame(size, size)
        .accessibilityHidden();
}

} // namespace orvek
