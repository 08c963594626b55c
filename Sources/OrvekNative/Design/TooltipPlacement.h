#pragma once

// Where an immediate tooltip's panel goes beside its control (TooltipAnchor.h), as a pure rule.
//
// origin() answers the bottom-left corner of the tooltip panel in global screen coordinates (y
// grows upwards) for the control's rectangle `anchor`, the tooltip's size and the visible frame
// `screen` of the control's screen:
// 1. above the control, 6 points up; below it (6 points down) when it would come closer than
//    10 points to the top of `screen`;
// 2. 6 points right of the control, but its right edge no closer than 10 points to the right of
//    `screen`;
// 3. then at least 10 points from the left and the bottom of `screen`: when the tooltip does not
//    fit, the left margin wins over the right one and the bottom margin over the top one.
//
// Pure; any thread.

#include "Platform/Screen/ScreenGeometry.h"

namespace orvek {

struct TooltipPlacement {
    static constexpr double gap = 6;
    static constexpr double margin = 10;

    [[nodiscard]] static platform::ScreenPoint origin(
        const platform::ScreenRect& anchor, const platform::ScreenSize& size, const platform::ScreenRect& screen);

    TooltipPlacement() = delete;
};

} // namespace orvek
