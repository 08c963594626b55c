#pragma once

// The design tokens shared by name with the web front end: 95 CSS custom properties ("--name")
// for each colour scheme, "dark" and "light". Values are CSS text: hexadecimal and rgba()
// colours, "transparent", references written var(--name), and a few lengths, durations, an easing
// curve and a shadow that are not colours.
//
// The table is built into the program as one JSON text and decoded on first use, once (guarded
// for concurrent first uses); afterwards it is only read and may be read from any thread. Nothing
// is read from disk. Design::color() is its one reader.

#include <map>
#include <string>
#include <string_view>

namespace orvek {

struct OrvekTokens {
    // Token name → value text.
    using Palette = std::map<std::string, std::string, std::less<>>;

    // The embedded JSON text: {"dark": {...}, "light": {...}}, names in ascending order.
    static const std::string_view json;

    // Scheme key ("dark", "light") → palette; decoded from `json` on first use and kept for the
    // life of the process.
    [[nodiscard]] static const std::map<std::string, Palette, std::less<>>& palettes();
};

} // namespace orvek
