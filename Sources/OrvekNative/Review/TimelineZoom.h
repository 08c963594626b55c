#pragma once

// The review's timeline zoom slider: a 3-point capsule as wide as the slider (the accent while the
// pointer is over the slider, grey 119 otherwise) and a 7-point knob in --text-secondary, moved
// right by T × (value − 1) / 7 with the track T = max(w − 7, 1). A drag with no minimum distance
// sets value = (x − 4) / T × 7 + 1 limited to 1...8 at every change, the press included. One
// accessibility element, "Timeline zoom", valued "%.1f times", adjustable in steps of 1 within 1...8.
//
// `value` is read from the owner and written through `setValue` (a binding); the slider keeps only
// its hover flag. Values; main loop only.

#include "Platform/UI/Element.h"

#include <functional>
#include <string>

namespace orvek {

struct TimelineZoom {
    static constexpr double minimum = 1;
    static constexpr double maximum = 8;
    static constexpr double knobDiameter = 7;
    static constexpr double trackHeight = 3;
    static constexpr platform::GraphicsColor restingColor { 119 / 255.0, 119 / 255.0, 119 / 255.0, 1 };

    double value = 1;
    std::function<void(double)> setValue;

    [[nodiscard]] static double trackLength(double width);
    // The value a pointer x of the slider sets, for a slider `width` wide.
    [[nodiscard]] static double valueAt(double x, double width);
    [[nodiscard]] static double knobOffset(double value, double width);
    [[nodiscard]] static std::string accessibilityValue(double value);

    [[nodiscard]] platform::ui::Element body() const;
};

} // namespace orvek
