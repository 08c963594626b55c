/*
 * Computes the detail view's metrics in one pass; later values use earlier ones, so the order
 * matters.
 */
#include "OrvekNative/Review/ReviewLayout.h"

#include <algorithm>

namespace orvek {

ReviewLayout ReviewLayout::forPane(double width, double height)
{
    ReviewLayout layout;
    layout.top = 84;
    layout.transcriptWidth = 360;
    layout.gap = 24;
    // At width 1000 the raw margin is 136, capped at 72, which leaves a preview of 448 by 252.
    layout.margin = std::min(std::max((width - layout.transcriptWidth - rowSpacing - 320) * 0.5, 32.0), 72.0);
    layout.previewWidth = std::max(width - 2 * layout.margin - rowSpacing - layout.transcriptWidth, 1.0);
    layout.previewHeight = layout.previewWidth * 9 / 16;
    layout.columnWidth = layout.previewWidth;
    layout.columnHeight = std::max(height - layout.top, 120.0);
    layout.summaryHeight
        = std::max(layout.columnHeight - layout.previewHeight - controlsHeight - seekbarHeight - gapsHeight, 120.0);
    return layout;
}

} // namespace orvek
