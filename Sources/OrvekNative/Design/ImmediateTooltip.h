#pragma once

// The tooltip without delay that any view can carry: immediateHelp(view, text, shortcut) puts an
// ImmediateTooltip behind the view, centred and exactly its size, whose TooltipAnchor shows the
// tooltip the moment the pointer enters (TooltipAnchor.h).
//
// ImmediateTooltip as a view: made, it creates the anchor with its text and shortcut; updated, it
// copies them into the anchor (a tooltip on screen keeps its content until the pointer enters
// again); dismantled, it hides the anchor's tooltip.
//
// Values; main loop only.

#include "Platform/UI/Element.h"

#include <optional>
#include <string>

namespace orvek {

struct ImmediateTooltip {
    std::string text;
    std::optional<std::string> shortcut; // shown as keycaps; none: the text alone

    [[nodiscard]] platform::ui::Element body() const;
};

// `view` with ImmediateTooltip { text, shortcut } as its background.
[[nodiscard]] platform::ui::Element immediateHelp(
    const platform::ui::Element& view, std::string text, std::optional<std::string> shortcut = std::nullopt);

} // namespace orvek
