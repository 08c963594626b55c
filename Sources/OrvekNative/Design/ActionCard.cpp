#include "OrvekNative/Design/ActionCard.h"

#include "OrvekNative/Design/Design.h"
#include "Platform/UI/Scope.h"

namespace orvek {

namespace ui = platform::ui;

ui::Element ActionCard::body() const
{
    return ui::component([content = content](ui::Scope& scope) -> ui::Element {
        const auto scheme = scope.environment().colorScheme;
        return content.padding(contentPadding)
            .background(ui::roundedRectangle(cornerRadius).fill(Design::color("--listening-control-bar-bg", scheme)))
            // The outline lies over the content: clicks pass through it to the card's controls.
            .overlay(ui::roundedRectangle(cornerRadius).stroke(Design::color("--stroke-default", scheme), 1).allowsHitTesting(false))
            .padding(outerPadding);
    });
}

} // namespace orvek
