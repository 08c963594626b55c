#pragma once

// Shortcut hints (ShortcutController::shortcutHint(), such as "⌃⇧C", "⌥ ×2" or "Option") shown as a
// row of small keycaps, one per token of ShortcutKeyTokens::parse(), in order.
//
// The row is centred vertically with 3 points between caps. A cap: the token on one line, never
// cut or compressed, in the 11-point light face; 4 points of padding left and right; at least
// 18 × 18 with the text centred; a rounded rectangle of radius 3 filled with white at 14 % and
// outlined 0.5 wide in white at 12 %. The text colour is the surroundings' (a tooltip sets its
// own). An empty hint is an empty row.
//
// A value; main loop only.

#include "Platform/UI/Element.h"

#include <string>
#include <vector>

namespace orvek {

struct CompactShortcutKeycaps {
    static constexpr double spacing = 3;
    static constexpr double fontSize = 11;
    static constexpr double horizontalPadding = 4;
    static constexpr double minimumSide = 18;
    static constexpr double cornerRadius = 3;

    std::string hint;

    // The caps' texts, in order.
    [[nodiscard]] std::vector<std::string> tokens() const;
    [[nodiscard]] platform::ui::Element body() const;
};

} // namespace orvek
