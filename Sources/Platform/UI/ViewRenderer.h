#pragma once

// Draws a view tree into an image at any device scale (pixels per point), the way every presenter
// draws: each visible view in back-to-front order, in its own coordinates (y downward when the
// view is flipped), with its alpha and brightness applied to it and its subviews as one layer,
// its scale about its anchor, and its subviews clipped as the view asks (View::clipSubviews()).
// Layout is brought up to date first (View::layoutSubtreeIfNeeded()).
//
// Main loop only, like the views.

#include "Platform/UI/View.h"

#include <optional>

namespace orvek::platform {

class ViewRenderer {
public:
    // The tree of `root` as an image of its bounds × scale pixels (rounded up); none when the
    // bounds are empty or too large.
    [[nodiscard]] static std::optional<images::Image> render(View& root, double scale);
    // Draws `view` and its subviews into `context`, whose current space is the view's frame with
    // y downward from its top left.
    static void drawTree(View& view, GraphicsContext& context);
};

} // namespace orvek::platform
