#pragma once

// Paints a gesture highlight into an image: an ellipse or rectangle filled faintly and outlined in
// the annotation colour, or a line over a wide translucent band. The outline is max(W ÷ 550, 3)
// pixels wide and the band max(W ÷ 140, 12), for an image W pixels wide. Used for the on-screen
// feedback and for saved captures. Any thread, one context at a time.

#include "CaptureCore/Frames/GestureHighlight.h"
#include "Platform/Graphics/GraphicsContext.h"

namespace orvek {

struct GestureHighlightRenderer {
    // `context`'s space is an image of width × height pixels with the origin at the bottom left;
    // the highlight's fractions (y downward) become y' = height × (1 − y).
    static void paint(const GestureHighlight& highlight, PlaneSize size, platform::GraphicsContext& context);

    [[nodiscard]] static double outlineWidth(double imageWidth);
    [[nodiscard]] static double bandWidth(double imageWidth);
};

} // namespace orvek
