#include "Platform/UI/Material.h"

#include <array>

namespace orvek::platform::ui {

namespace {

struct MaterialFill {
    double light; // grey level in the light scheme
    double dark; // grey level in the dark scheme
    double alpha; // opacity when composited
};

// Indexed by Material.
constexpr std::array<MaterialFill, 14> fills { {
    { 0.92, 0.16, 0.80 }, // titlebar
    { 0.70, 0.35, 0.75 }, // selection
    { 0.94, 0.17, 0.80 }, // menu
    { 0.95, 0.18, 0.82 }, // popover
    { 0.91, 0.14, 0.78 }, // sidebar
    { 0.96, 0.13, 0.85 }, // headerView
    { 0.97, 0.16, 0.90 }, // sheet
    { 0.93, 0.15, 0.95 }, // windowBackground
    { 0.88, 0.10, 0.75 }, // hudWindow
    { 0.90, 0.12, 0.75 }, // fullScreenUI
    { 0.96, 0.20, 0.88 }, // toolTip
    { 1.00, 0.12, 0.95 }, // contentBackground
    { 0.86, 0.08, 0.80 }, // underWindowBackground
    { 0.84, 0.10, 0.85 }, // underPageBackground
} };

} // namespace

GraphicsColor materialColor(Material material, ColorScheme scheme, bool composited)
{
    const auto& fill = fills[std::size_t(material)];
    const double level = scheme == ColorScheme::dark ? fill.dark : fill.light;
    return { level, level, level, composited ? fill.alpha : 1.0 };
}

} // namespace orvek::platform::ui
