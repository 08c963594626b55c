#pragma once

// The two looping demonstrations of the System Settings guide.
//
// PermissionToggleDemo: a switch 32 × 18 shown in the guide card once the application was dropped
// into the settings list. Its position p is PermissionAnimation::toggle of the seconds since
// `start` (1, the switch on at rest, under reduce motion): a white capsule at 20 % under a capsule
// of the accent-hover colour at opacity p, and a 14-point knob of white at 92 % shifted 14p − 7
// from the track's centre. Hidden from accessibility.
//
// PermissionDragDemo: fills the click-through panel above the guide strip until the drop. Under
// reduce motion it shows nothing; otherwise, with (opacity, travel, scale) from
// PermissionAnimation::drag of the seconds since `start`, the application row (drawn at 450 × 40
// and stretched to 40 high and the width less 28 on each side) with a pointing-hand badge below its
// bottom centre, scaled about its centre, at that opacity, its top H − 21 − 40 − travel below the
// area's top (H the area's height). Hidden from accessibility and transparent to the mouse.
//
// Both redraw at most 30 times a second from an animation timeline on the main loop and `clock`,
// paused while the environment asks to reduce motion. `start` is the clock's uptime when the value
// is made; the view keeps the first value it was made with while it keeps its place, so a demo made
// again (a new place) starts its loop from the beginning.
//
// Values; main loop only.

#include "OrvekNative/Shell/AppIdentity.h"
#include "Platform/Time/Clock.h"
#include "Platform/UI/Element.h"

#include <memory>

namespace orvek {

struct PermissionToggleDemo {
    static constexpr double width = 32;
    static constexpr double height = 18;
    static constexpr double knobSize = 14;
    static constexpr double redrawRate = 30; // redraws a second at most

    explicit PermissionToggleDemo(std::shared_ptr<const platform::Clock> clock);

    std::shared_ptr<const platform::Clock> clock;
    double start = 0; // uptime seconds

    // The switch position p at `elapsed` seconds; 1 under reduce motion.
    [[nodiscard]] static double position(double elapsed, bool reduceMotion);
    // The knob's horizontal shift from the track's centre at position p: 14p − 7.
    [[nodiscard]] static double knobOffset(double position) { return 14 * position - 7; }

    [[nodiscard]] platform::ui::Element body() const;
};

struct PermissionDragDemo {
    static constexpr double rowHeight = 40;
    static constexpr double sideInset = 28;
    static constexpr double bottomInset = 21;
    static constexpr double badgeDrop = 8;
    static constexpr double redrawRate = 30;

    PermissionDragDemo(std::shared_ptr<const platform::Clock> clock, AppIdentity identity);

    std::shared_ptr<const platform::Clock> clock;
    double start = 0;
    AppIdentity identity;

    // The picture's top, from the area's top, for an area `height` high: H − 21 − 40 − travel.
    [[nodiscard]] static double pictureTop(double height, double travel)
    {
        return height - bottomInset - rowHeight - travel;
    }

    [[nodiscard]] platform::ui::Element body() const;
};

} // namespace orvek
