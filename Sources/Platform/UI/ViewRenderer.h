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
#include <utility>

struct _cairo_surface;

namespace orvek::platform {

class ViewRenderer {
public:
    // The tree of `root` as an image of its bounds × scale pixels (rounded up); none when the
    // bounds are empty or too large.
    [[nodiscard]] static std::optional<images::Image> render(View& root, double scale);
    // The pixel size of `root`'s rendering at `scale` (its layout brought up to date first).
    [[nodiscard]] static std::pair<int, int> pixelSize(View& root, double scale);
    // Draws the tree of `root` into `surface`, a kept Cairo ARGB32 image surface of pixelSize()
    // (its device scale left at 1 while drawing and set to `scale` after), cleared first. Answers
    // false, drawing nothing, when the surface has another size or kind.
    [[nodiscard]] static bool renderInto(View& root, double scale, _cairo_surface* surface);
    // Draws `view` and its subviews into `context`, whose current space is the view's frame with
    // y downward from its top left.
    static void drawTree(View& view, GraphicsContext& context);
};

} // namespace orvek::platform
