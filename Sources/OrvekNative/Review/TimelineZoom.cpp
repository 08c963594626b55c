/*
 * Draws a small slider for a zoom value that its owner holds. A drag goes through valueAt() to
 * setValue, and the knob moves once the owner builds the slider again with the new value, which
 * knobOffset() turns back into a position. The two mappings share trackLength() and the same
 * scale, so they must change together.
 */
#include "OrvekNative/Review/TimelineZoom.h"

#include "OrvekNative/Design/Design.h"
#include "Platform/UI/Scope.h"

#include <algorithm>
#include <cstdio>

namespace orvek {

namespace ui = platform::ui;

// The floor of 1 keeps the divisor in valueAt() above zero when the slider is no wider than its
// knob.
double TimelineZoom::trackLength(double width) { return std::max(width - knobDiameter, 1.0); }

double TimelineZoom::valueAt(double x, double width)
{
    // x = 4 gives 1, the middle of the travel 4.5 and its end 8, before the limits below apply.
    const double value = (x - 4) / trackLength(width) * 7 + 1;
    // A NaN pointer position (never from a real event) keeps the slider at its minimum.
    if (!(value >= minimum))
        return minimum;
    return std::min(value, maximum);
}

// The inverse scale: 1 puts the knob at 0, 4.5 at half the travel and 8 at its end.
double TimelineZoom::knobOffset(double value, double width) { return trackLength(width) * (value - 1) / 7; }

std::string TimelineZoom::accessibilityValue(double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1f", value);
    return std::string(buffer) + " times";
}

ui::Element TimelineZoom::body() const
{
    const auto zoom = *this;
    return ui::geometryReader([zoom](const ui::GeometryProxy& proxy) {
        const double width = proxy.size().width;
        const double height = proxy.size().height;
        return ui::component([zoom, width, height](ui::Scope& scope) {
            const auto hovering = scope.state(false);
            const auto scheme = scope.environment().colorScheme;
            const auto setValue = zoom.setValue;
            const double value = zoom.value;
            return ui::zstack(
                {
                    ui::capsule()
                        .fill(*hovering ? Design::accent() : restingColor)
                        .frame(width, trackHeight),
                    ui::circle()
                        .fill(Design::color("--text-secondary", scheme))
                        .frame(knobDiameter, knobDiameter)
                        .id("knob")
                        .padding(ui::EdgeInsets { 0, knobOffset(value, width), 0, 0 }),
                },
                ui::alignment::leading)
                .frame(width, height, ui::alignment::leading)
                .onHover([hovering](bool inside) {
                    // Only a real change is stored, so repeated hover events inside the slider do
                    // not set the state again.
                    if (*hovering != inside)
                        hovering.set(inside);
                })
                .onDrag([setValue, width](const ui::DragValue& drag) {
                    if (setValue)
                        setValue(valueAt(drag.location.x, width));
                })
                .accessibilityChildrenIgnored()
                .accessibilityLabel("Timeline zoom")
                .accessibilityValue(accessibilityValue(value))
                .accessibilityAdjustableAction([setValue, value](platform::AccessibilityAdjustment adjustment) {
                    // One adjustment moves the zoom by a whole step from the value of this build,
                    // held within the limits: 2.5 goes to 3.5 or 1.5.
                    if (setValue)
                        setValue(adjustment == platform::AccessibilityAdjustment::increment ? std::min(value + 1, maximum)
                                                                                           : std::max(value - 1, minimum));
                });
        });
    });
}

} // namespace orvek
