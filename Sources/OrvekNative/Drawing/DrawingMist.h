#pragma once

// The annotation colour, the soft "mist" brush and the drawing cursor, shared by the feedback
// views, the drawing overlay and the capture rendering.
//
// The mist brush strokes one path 32 times, widest and faintest first: pass k (32 down to 1) has
// width W × k ÷ 32 and alpha 0.95 × (e^−(2.5·(k − 1)/32)² − e^−(2.5·k/32)²), so a stroke is densest
// along its centre line and fades towards its edges. W is 27 points for the cursor and 18 for
// strokes.
//
// Stateless apart from the cursor, made once on first use; any thread may read them.

#include "Platform/Graphics/GraphicsContext.h"
#include "Platform/Images/ImageFile.h"
#include "Platform/UI/View.h"

#include <vector>

namespace orvek {

struct DrawingMist {
    static constexpr int passes = 32;
    static constexpr double cursorWidth = 27;
    static constexpr double strokeWidth = 18;
    static constexpr int cursorSize = 32; // points

    // sRGB 239, 75, 60 at alpha 1.
    static const platform::GraphicsColor color;

    // The alpha of pass k (1...32).
    [[nodiscard]] static double passAlpha(int k);

    // Strokes the polyline through `points` with the mist brush of maximum width `width`. A single
    // point gets a second point 0.01 to its right, so that it shows as a dot; no point draws nothing.
    static void stroke(platform::GraphicsContext& context, std::vector<platform::GraphicsPoint> points, double width);

    // 32 × 32, one mist dot centred at (16, 16), the hot spot there; an empty image without a context.
    using Cursor = platform::Cursor;
    [[nodiscard]] static const Cursor& cursor();
};

} // namespace orvek
