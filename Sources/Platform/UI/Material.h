#pragma once

// The translucent materials put behind content (the system's visual-effect materials), as one
// fill colour per material and colour scheme. Where a compositor blends windows the fill is
// translucent; where nothing composites it is opaque, so content behind a panel never shows
// through as garbage.

#include "Platform/UI/Environment.h"

namespace orvek::platform::ui {

enum class Material {
    titlebar,
    selection,
    menu,
    popover,
    sidebar,
    headerView,
    sheet,
    windowBackground,
    hudWindow,
    fullScreenUI,
    toolTip,
    contentBackground,
    underWindowBackground,
    underPageBackground,
};

[[nodiscard]] GraphicsColor materialColor(Material material, ColorScheme scheme, bool composited);

} // namespace orvek::platform::ui
