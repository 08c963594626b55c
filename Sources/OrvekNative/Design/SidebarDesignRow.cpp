/*
 * Builds the sidebar's entries as components, so that colours and hover are worked out from the
 * scope each component is given and not at the call of body(). The row wraps the label in a button
 * and paints the hover fill behind it, while the label takes its own colour from the scheme. Each
 * closure holds a copy of its struct, so the value body() was called on need not outlive the call.
 */
#include "OrvekNative/Design/SidebarDesignRow.h"

#include "OrvekNative/Design/Design.h"
#include "OrvekNative/Design/DesignSymbol.h"
#include "Platform/UI/Scope.h"

namespace orvek {

namespace ui = platform::ui;

platform::GraphicsColor SidebarDesignLabel::color(ui::ColorScheme scheme) const
{
    if (scheme == ui::ColorScheme::dark)
        return selected ? selectedColor : unselectedColor;
    return Design::color(selected ? "--text-primary" : "--text-secondary", scheme);
}

ui::Element SidebarDesignLabel::body() const
{
    return ui::component([label = *this](ui::Scope& scope) {
        // The glyph's frame has a fixed width, so titles line up whatever the glyph: 10 + 20 + 8 =
        // 38 points from the label's left edge.
        return ui::hstack({ DesignSymbol { label.icon, iconSize }.body().frame(iconSize, std::nullopt),
                              ui::text(label.title, Design::font(fontSize, platform::GraphicsFont::Weight::light)),
                              ui::spacer(0) },
            ui::VerticalAlignment::center, spacing)
            .foregroundColor(label.color(scope.environment().colorScheme))
            .padding(ui::EdgeInsets { 0, leadingPadding, 0, 0 })
            .frame(std::nullopt, height);
    });
}

ui::Element SidebarDesignRow::body() const
{
    return ui::component([row = *this](ui::Scope& scope) -> ui::Element {
        const auto hovering = scope.state(false);
        // Without hover the fill stays in place at opacity 0, so both states build the same
        // elements.
        const auto fill = Design::color("--text-primary", scope.environment().colorScheme)
                              .opacity(*hovering ? hoverOpacity : 0);
        const SidebarDesignLabel label { row.title, row.icon, row.selected };
        return ui::button(
            [label, fill](const ui::ButtonConfiguration&) {
                return label.body().background(ui::roundedRectangle(cornerRadius).fill(fill));
            },
            row.action)
            .padding(ui::EdgeInsets { 0, horizontalPadding, 0, horizontalPadding })
            .onHover([hovering](bool inside) {
                // Sets the state only when it differs, so a repeated report writes nothing.
                if (*hovering != inside)
                    hovering.set(inside);
            });
    });
}

} // namespace orvek
