#pragma once

// The entries of the main window's sidebar: a glyph and a title on one 48-point row.
//
// SidebarDesignLabel lays out, 8 points apart and centred vertically, the DesignSymbol `icon` at
// 20 points in a frame 20 wide, the title in the 14-point light face and a spacer (minimum 0) that
// makes the row fill the width it is offered; 10 points of leading padding; 48 points high. Glyph
// and title are #EEEEEE when selected and #CCCCCC otherwise on the dark window; the light window
// is as light as those greys, so there they are "--text-primary" and "--text-secondary" of the
// light scheme. It has no interaction of its own.
//
// SidebarDesignRow is a plain button (no bezel) around that label that calls `action`: the whole
// 48-point rectangle takes the click, the empty space right of the title included. Behind the
// label, a continuous-corner rounded rectangle of radius 8 is filled with "--text-primary" of the
// scheme at opacity 0.04 while the pointer is over the row and at opacity 0 otherwise (selection
// never changes it). The button has 8 points of padding left and right, and the hover flag follows
// the pointer over the padded button, without animation; it starts false with each new place.
//
// Values; main loop only.

#include "Platform/Graphics/GraphicsContext.h"
#include "Platform/UI/Element.h"

#include <functional>
#include <string>

namespace orvek {

struct SidebarDesignLabel {
    static constexpr double iconSize = 20;
    static constexpr double spacing = 8;
    static constexpr double fontSize = 14;
    static constexpr double leadingPadding = 10;
    static constexpr double height = 48;
    static constexpr platform::GraphicsColor selectedColor { 0xEE / 255.0, 0xEE / 255.0, 0xEE / 255.0, 1 };
    static constexpr platform::GraphicsColor unselectedColor { 0xCC / 255.0, 0xCC / 255.0, 0xCC / 255.0, 1 };

    std::string title;
    std::string icon;
    bool selected = false;

    // The glyph's and title's colour in `scheme`.
    [[nodiscard]] platform::GraphicsColor color(platform::ui::ColorScheme scheme) const;

    [[nodiscard]] platform::ui::Element body() const;
};

struct SidebarDesignRow {
    static constexpr double cornerRadius = 8;
    static constexpr double hoverOpacity = 0.04;
    static constexpr double horizontalPadding = 8;

    std::string title;
    std::string icon;
    bool selected = false;
    std::function<void()> action;

    [[nodiscard]] platform::ui::Element body() const;
};

} // namespace orvek
