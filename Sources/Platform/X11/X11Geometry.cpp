/*
 * Copies RandR's list of active monitors into plain values and frees the list before returning, so
 * callers own what they get; a failed query gives an empty vector.
 */
#include "Platform/X11/X11Geometry.h"

#include <utility>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace orvek::platform {

std::vector<X11Monitor> randrMonitors(_XDisplay* display, unsigned long root)
{
    int count = 0;
    XRRMonitorInfo* list = XRRGetMonitors(display, root, True, &count);
    std::vector<std::pair<bool, X11Monitor>> found;
    for (int i = 0; i < count; ++i) {
        const auto& info = list[i];
        found.push_back({ info.primary != 0, { static_cast<std::uint32_t>(info.name), { info.x, info.y, info.width, info.height } } });
    }
    if (list)
        XRRFreeMonitors(list);
    // Stable, so monitors after the primary keep RandR's order: B, A (primary), C becomes A, B, C.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first && !b.first; });
    std::vector<X11Monitor> result;
    for (const auto& [primary, monitor] : found)
        result.push_back(monitor);
    return result;
}

} // namespace orvek::platform
