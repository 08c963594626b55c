#pragma once

// A small icon chosen by a symbol name: a glyph of the shipped symbol font (Material Symbols
// Rounded) drawn as text, centred in a square whose side is the size, hidden from accessibility,
// in the foreground colour of its surroundings (it sets none of its own).
//
// Names follow the system-symbol naming ("arrow.up", "play.fill", "xmark") and are matched exactly
// (case-sensitive, whole string). A name without a glyph falls back to the system symbol of that
// name; this platform has no system symbol set, so the fallback draws nothing and takes no space
// (every name the views use is mapped). The symbol font's axes are wght 300, FILL 0 and opsz the
// larger of the size and 20; when the font is not available the light system face is used.
//
// A value; its font is made each time the view is built. Main loop only.

#include "OrvekNative/Design/Design.h"
#include "Platform/UI/Element.h"

#include <optional>
#include <string>
#include <string_view>

namespace orvek {

struct DesignSymbol {
    std::string name;
    double size = 0;

    // The family of the symbol font (its PostScript name is "MaterialSymbolsRounded-Regular").
    static constexpr const char* symbolFamily = "Material Symbols Rounded";

    // The glyph of a symbol name (a private-use code point), none for a name outside the map.
    [[nodiscard]] static std::optional<char32_t> glyph(std::string_view name);

    // What the view shows: the glyph as UTF-8 text in the symbol font, or the system-symbol
    // fallback (the system font of the size at weight light, and no text: nothing is drawn).
    struct Appearance {
        enum class Kind { glyph, systemSymbol };
        Kind kind = Kind::glyph;
        std::string text;
        DesignFont font;
    };
    [[nodiscard]] Appearance appearance() const;

    // The symbol font at the view's size with its axis settings, or the light system face when
    // the symbol font is not available.
    [[nodiscard]] DesignFont symbolFont() const;

    [[nodiscard]] platform::ui::Element body() const;
};

} // namespace orvek
