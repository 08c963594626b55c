#pragma once

// The plain button style with hover feedback of the HUD, its capsules and widgets and the session
// review: the label padded by `padding` on every edge, brightened by 0.14 while the button is
// enabled and the pointer is over it, at opacity 0.75 while pressed and 0.35 while disabled (the
// two multiply: a pressed disabled button shows 0.2625). Hovering a disabled button changes
// nothing visible.
//
// A value; main loop only.

#include "Platform/UI/Element.h"

#include <functional>

namespace orvek {

struct HoverControlStyle {
    static constexpr double hoverBrightness = 0.14;
    static constexpr double pressedOpacity = 0.75;
    static constexpr double disabledOpacity = 0.35;

    double padding = 0;

    // What a face shows for a button's state.
    struct Appearance {
        double brightness = 0;
        double opacity = 1;

        bool operator==(const Appearance&) const = default;
    };
    [[nodiscard]] static Appearance appearance(const platform::ui::ButtonConfiguration& configuration);

    // The face of a button in this style around `label`.
    [[nodiscard]] platform::ui::Element face(
        const platform::ui::ButtonConfiguration& configuration, const platform::ui::Element& label) const;
    // A button in this style.
    [[nodiscard]] platform::ui::Element button(
        std::function<platform::ui::Element()> label, std::function<void()> action) const;
};

} // namespace orvek
