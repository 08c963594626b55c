#pragma once

// A padded rounded card on the listening-bar background: `content` padded 24 points left and
// right, 28 at the top and 20 at the bottom, on a continuous-corner rounded rectangle of radius 8
// filled with "--listening-control-bar-bg" and outlined 1 point wide with "--stroke-default" (the
// colour scheme of its surroundings), with 2 points of padding around the whole. The outline takes
// no clicks: they reach the content under it.
//
// A value; main loop only.

#include "Platform/UI/Element.h"

namespace orvek {

struct ActionCard {
    static constexpr platform::ui::EdgeInsets contentPadding { 28, 24, 20, 24 };
    static constexpr double cornerRadius = 8;
    static constexpr double outerPadding = 2;

    platform::ui::Element content;

    [[nodiscard]] platform::ui::Element body() const;
};

} // namespace orvek
