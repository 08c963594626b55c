/*
 * Derives a button's look from its state alone and applies it to the label, which is built anew
 * for each face.
 */
#include "OrvekNative/Shortcuts/HoverControlStyle.h"

#include <utility>

namespace orvek {

namespace ui = platform::ui;

HoverControlStyle::Appearance HoverControlStyle::appearance(const ui::ButtonConfiguration& configuration)
{
    Appearance shown;
    shown.brightness = configuration.enabled && configuration.hovered ? hoverBrightness : 0;
    shown.opacity = (configuration.pressed ? pressedOpacity : 1) * (configuration.enabled ? 1 : disabledOpacity);
    return shown;
}

ui::Element HoverControlStyle::face(const ui::ButtonConfiguration& configuration, const ui::Element& label) const
{
    const auto shown = appearance(configuration);
    // The padding does not depend on the state, so hovering or pressing leaves the label's spacing
    // as it is.
    return label.padding(padding).brightness(shown.brightness).opacity(shown.opacity);
}

ui::Element HoverControlStyle::button(std::function<ui::Element()> label, std::function<void()> action) const
{
    // The closure holds its own copy, because the button can outlive the style it was made from.
    const HoverControlStyle style = *this;
    return ui::button(
        [style, label = std::move(label)](const ui::ButtonConfiguration& configuration) {
            return style.face(configuration, label());
        },
        std::move(action));
}

} // namespace orvek
