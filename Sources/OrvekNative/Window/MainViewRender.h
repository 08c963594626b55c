#pragma once

// What one evaluation of MainView's body reads, shared by the files that build its parts.
// Main loop only.

#include "CaptureCore/Session/Session.h"
#include "OrvekNative/Window/MainView.h"

#include <optional>

namespace orvek {

struct MainView::Render {
    ColorScheme scheme = ColorScheme::dark;
    std::optional<Session> selected;
    std::optional<platform::UUID> detailID;
    bool sidebarOpen = true;
    // The sidebar's shown open fraction (1 open, 0 closed), moving along the sidebar curve.
    double sidebarProgress = 1;
};

} // namespace orvek
