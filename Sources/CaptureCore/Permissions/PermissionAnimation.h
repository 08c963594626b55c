#pragma once

// The looping timing curves of the two animated permission demos: a switch that turns on and off
// (toggle, period 2.4 s) and an item dragged into a list (drag, period 2.8 s).
//
// A time is reduced to its progress through the period (a negative or not-a-number time counts as
// 0), placed between two keyframes (at a shared boundary the earlier pair wins) and eased through
// the cubic Bezier curve (0.2, 0.8), (0.2, 1.0), solved by 24 bisection steps. Pure; any thread.

namespace orvek {

class PermissionAnimation {
public:
    PermissionAnimation() = delete;

    struct DragFrame {
        double opacity = 0;
        double travel = 0; // points
        double scale = 1;

        bool operator==(const DragFrame&) const = default;
    };

    // The switch position: 0 off, 1 on.
    [[nodiscard]] static double toggle(double time);
    [[nodiscard]] static DragFrame drag(double time);
};

} // namespace orvek
