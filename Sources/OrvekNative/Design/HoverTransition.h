#pragma once

// The hover change of a control, animated: a progress from 0 (not hovered) to 1 (hovered) that
// follows `hovering` along an ease-out curve of 0.14 s, or lands at once when the environment asks
// to reduce motion. A change while moving starts from the progress shown then, so nothing jumps.
//
// body() is a component at its place in the tree: `content(progress, environment)` is built at
// every rebuild with the environment of that place. While the progress moves, a timeline on the
// main loop and the system clock (virtual in tests) rebuilds the host up to 60 times a second; it
// stops once the progress rests. mix() blends two colours by a progress, for what a control shows
// between its two states.
//
// A value; main loop only.

#include "Platform/Graphics/GraphicsContext.h"
#include "Platform/UI/Element.h"

#include <functional>

namespace orvek {

struct HoverTransition {
    static constexpr double duration = 0.14;
    static constexpr double frameRate = 60;

    bool hovering = false;
    std::function<platform::ui::Element(double progress, const platform::ui::Environment& environment)> content;

    [[nodiscard]] platform::ui::Element body() const;

    // `from` moved `progress` (0...1) of the way to `to`, component by component, opacity included.
    [[nodiscard]] static platform::GraphicsColor mix(
        const platform::GraphicsColor& from, const platform::GraphicsColor& to, double progress);
};

} // namespace orvek
