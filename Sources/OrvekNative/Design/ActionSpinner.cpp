/*
 * Draws a partial ring whose rotation is computed from elapsed time, not accumulated tick by tick.
 * The timeline merely requests redraws; drawing asks for the angle and builds the arc from it.
 * Whether a timeline exists is the one record of whether the view turns, so a still view needs no
 * separate flag.
 */
#include "OrvekNative/Design/ActionSpinner.h"

#include "Platform/Async/Asio.h"
#include "Platform/Async/Executors.h"
#include "Platform/UI/Scope.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace orvek {

namespace ui = platform::ui;

// The start is read through the member, since the parameter has already been moved from; this
// relies on the clock being declared before it. The tick captures the bare view pointer, which
// holds because the view owns the timeline.
ActionSpinner::View::View(bool turns, std::shared_ptr<const platform::Clock> clock)
    : platform::View({ 0, 0, side, side })
    , m_clock(std::move(clock))
    , m_start(m_clock->seconds(platform::ClockKind::uptime))
{
    if (!turns)
        return;
    m_timeline = std::make_unique<ui::AnimationTimeline>(
        platform::mainExecutor(), frameRate,
        [this](double) {
            // Every tick invalidates the whole view: one pending rectangle stands for all of them,
            // so the list does not grow while no presenter draws.
            clearInvalidatedRects();
            setNeedsDisplay();
        },
        m_clock);
}

void ActionSpinner::View::setColor(platform::GraphicsColor color)
{
    // The colour is handed over again on updates, so an equal one must not cost a redraw.
    if (color == m_color)
        return;
    m_color = color;
    setNeedsDisplay();
}

double ActionSpinner::View::angle() const
{
    if (!m_timeline)
        return 0;
    // Repeats without reversing: 1 s after the start is 1.25 turns, a fraction of 0.25 and so an
    // angle of π/2.
    const auto turn = ui::Animation::linear(period).repeatForever(false);
    return 2 * M_PI * turn.fraction(m_clock->seconds(platform::ClockKind::uptime) - m_start);
}

void ActionSpinner::View::draw(platform::GraphicsContext* context, const platform::GraphicsRect&)
{
    if (!context)
        return;
    const auto bounds = this->bounds();
    const double diameter = std::min(bounds.width, bounds.height);
    // An empty frame has no circle to draw.
    if (!(diameter > 0))
        return;
    // The arc as a fine polyline turned by the current angle (y points down: clockwise).
    const double radius = diameter / 2;
    const double turn = angle();
    std::vector<platform::GraphicsPoint> points;
    points.reserve(arcSegments + 1);
    // Runs to 64 inclusive, since 64 pieces need 65 points. At rest the first point lies at 0.1 of
    // a turn (36°) and the last at 0.85 (306°).
    for (int step = 0; step <= arcSegments; ++step) {
        const double along = trimFrom + (trimTo - trimFrom) * step / arcSegments;
        const double at = 2 * M_PI * along + turn;
        points.push_back({ bounds.width / 2 + radius * std::cos(at), bounds.height / 2 + radius * std::sin(at) });
    }
    context->strokePath(points, lineWidth, m_color);
}

ui::Element ActionSpinner::body() const
{
    return ui::component([](ui::Scope& scope) -> ui::Element {
        const bool turns = !scope.environment().reduceMotion;
        const auto color = scope.environment().foreground();
        // The cast in the second closure is valid because the first one creates exactly this view
        // type.
        return ui::hostedView(
            [turns] { return std::make_shared<View>(turns, platform::SystemClock::shared()); },
            [color](platform::View& view) { static_cast<View&>(view).setColor(color); })
            .frame(side, side)
            .accessibilityLabel(accessibilityLabel);
    });
}

} // namespace orvek
