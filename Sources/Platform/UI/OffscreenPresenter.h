#pragma once

// Presents panels without a display: draws a panel's view tree (ViewRenderer) at a chosen scale
// and writes it as a PNG file. Used by tests and by the application's --snapshot switch, which
// renders the main window's content at snapshotSize points and scale snapshotScale.
//
// Main loop only.

#include "Platform/UI/Panel.h"

#include <filesystem>
#include <optional>

namespace orvek::platform {

class OffscreenPresenter {
public:
    static constexpr GraphicsSize snapshotSize { 1120, 800 };
    static constexpr double snapshotScale = 2;

    // The panel's content tree at `scale`; none without a content view (or with empty bounds).
    [[nodiscard]] static std::optional<images::Image> render(const Panel& panel, double scale);
    // Renders at `scale` and writes the PNG atomically; false when there is nothing to render.
    // Throws the file system's error when the file cannot be written.
    static bool writePNG(const Panel& panel, double scale, const std::filesystem::path& file);
};

} // namespace orvek::platform
