#include "OrvekNative/Design/TooltipPlacement.h"

#include <algorithm>

namespace orvek {

platform::ScreenPoint TooltipPlacement::origin(
    const platform::ScreenRect& anchor, const platform::ScreenSize& size, const platform::ScreenRect& screen)
{
    double y = anchor.maxY() + gap;
    if (y + size.height > screen.maxY() - margin)
        y = anchor.minY() - size.height - gap;
    double x = std::min(anchor.maxX() + gap, screen.maxX() - size.width - margin);
    // The lower and left margins are applied last, so they win when the tooltip does not fit.
    x = std::max(x, screen.minX() + margin);
    y = std::max(y, screen.minY() + margin);
    return { x, y };
}

} // namespace orvek
