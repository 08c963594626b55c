/*
 * Builds a square glyph button whose look is a blend of two colour sets: body() asks colors() for
 * the resting and the hovered set and mixes them by the progress that HoverTransition supplies.
 */
#include "OrvekNative/Design/OverlayCloseButton.h"

#include "OrvekNative/Design/Design.h"
#include "OrvekNative/Design/DesignSymbol.h"
#include "OrvekNative/Design/HoverTransition.h"

namespace orvek {

namespace ui = platform::ui;

OverlayCloseButton::Colors OverlayCloseButton::colors(ui::ColorScheme scheme, bool hovered) const
{
    Colors shown;
    shown.glyph = Design::color(hovered ? "--text-primary" : "--text-secondary", scheme);
    if (hovered)
        shown.background = Design::color("--surface-elevated", scheme);
    else if (filled)
        shown.background = Design::color("--listening-control-bar-bg", scheme);
    else
        shown.background = { 0, 0, 0, 0 };
    return shown;
}

ui::Element OverlayCloseButton::body() const
{
    // The nested callbacks can run after body() has returned, so they hold copies of the whole
    // value; capturing `this` could leave them with a dangling pointer.
    const OverlayCloseButton button = *this;
    return ui::button(
        [button](const ui::ButtonConfiguration& configuration) {
            return HoverTransition { configuration.hovered,
                [button](double progress, const ui::Environment& environment) {
                    // Both ends are worked out from the environment handed to this call, so a
                    // changed scheme is picked up. At progress 0.5 each colour is a mix of the
                    // two.
                    const auto rest = button.colors(environment.colorScheme, false);
                    const auto hovered = button.colors(environment.colorScheme, true);
                    const double square = side(button.size);
                    return DesignSymbol { button.symbol, button.size }
                        .body()
                        .foregroundColor(HoverTransition::mix(rest.glyph, hovered.glyph, progress))
                        .frame(square, square)
                        .background(ui::roundedRectangle(cornerRadius)
                                .fill(HoverTransition::mix(rest.background, hovered.background, progress)));
                } }
                .body();
        },
        action)
        .accessibilityLabel(label);
}

} // namespace orvek
