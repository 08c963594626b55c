#pragma once

// The square glyph button of overlay panels (the capture preview's trash and close buttons): a
// plain button (no bezel) that calls `action`, with `label` as its accessibility label.
//
// The glyph DesignSymbol `symbol` at `size` is centred in a square of 24 × 24 points when `size` is
// exactly 12 and of 44 × 44 for every other size. The square's background is a continuous-corner
// rounded rectangle of radius 6: "--surface-elevated" while the pointer is over the button (this
// wins over `filled`), else "--listening-control-bar-bg" when `filled`, else nothing (clear). The
// glyph is "--text-primary" while hovered and "--text-secondary" otherwise. Colours come from the
// scheme of the environment; hover changes them along HoverTransition (0.14 s ease-out, at once
// with reduce motion). The hover flag is the button's own and starts false with each new place.
//
// A value; main loop only.

#include "Platform/Graphics/GraphicsContext.h"
#include "Platform/UI/Element.h"
#include "Platform/UI/Environment.h"

#include <functional>
#include <string>

namespace orvek {

struct OverlayCloseButton {
    static constexpr double compactGlyphSize = 12;
    static constexpr double compactSide = 24;
    static constexpr double regularSide = 44;
    static constexpr double cornerRadius = 6;

    double size = 0;
    std::string label;
    std::string symbol;
    bool filled = false;
    std::function<void()> action;

    // The side of the square for a glyph size.
    [[nodiscard]] static double side(double size) { return size == compactGlyphSize ? compactSide : regularSide; }

    struct Colors {
        platform::GraphicsColor glyph;
        platform::GraphicsColor background;

        bool operator==(const Colors&) const = default;
    };
    // What the button shows at rest or hovered.
    [[nodiscard]] Colors colors(platform::ui::ColorScheme scheme, bool hovered) const;

    [[nodiscard]] platform::ui::Element body() const;
};

} // namespace orvek
