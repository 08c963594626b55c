#pragma once

// What a declarative view reads from its surroundings: the colour scheme, the reduce-motion
// setting (from ApplicationWindows), whether controls are enabled, the foreground colour that text,
// shapes and template images take when they set none, and whether a compositor blends translucent
// windows, and the line limit, line spacing and alignment of text. A ViewHost makes the root environment;
// modifiers change it for a subtree.
//
// Plain values; main loop only.

#include "Platform/Graphics/GraphicsContext.h"

#include <optional>

namespace orvek::platform::ui {

enum class ColorScheme { light, dark };

struct Environment {
    ColorScheme colorScheme = ColorScheme::light;
    bool reduceMotion = false;
    bool isEnabled = true;
    std::optional<GraphicsColor> foregroundColor; // none: the scheme's primary text colour
    bool composited = false;
    // How text is set where no text sets it itself.
    std::optional<int> lineLimit;
    double lineSpacing = 0;
    TextStyle::Alignment textAlignment = TextStyle::Alignment::leading;

    // The foreground colour in effect.
    [[nodiscard]] GraphicsColor foreground() const
    {
        if (foregroundColor)
            return *foregroundColor;
        return colorScheme == ColorScheme::dark ? GraphicsColor { 1, 1, 1, 0.85 }
                                                : GraphicsColor { 0, 0, 0, 0.85 };
    }

    bool operator==(const Environment&) const = default;
};

} // namespace orvek::platform::ui
