#include "OrvekNative/Design/ActionSpinner.h"

#include "Platform/Async/Asio.h"
#include "Platform/Async/Executors.h"
#include "Platform/UI/Scope.h"

#include <algorithm>
#include <cmath>

namespace orvek {

namespace ui = platform::ui;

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
    if (color == m_color)
        return;
    m_color = color;
    setNeedsDisplay();
}

double ActionSpinner::View::angle() const
{
    if (!m_timeline)
        return 0;
    const auto turn = ui::Animation::linear(period).repeatForever(false);
    return 2 * M_PI * turn.fraction(m_clock->seconds(platform::ClockKind::uptime) - m_start);
}

void ActionSpinner::View::draw(platform::GraphicsContext* context, const platform::GraphicsRect&)
{
    if (!context)
        return;
    const auto bounds = this->bounds();
    const double diameter = std::min(bounds.width, bounds.height);
    if (!(diameter > 0))
        return;
    context->save();
    context->translate(bounds.width / 2, bounds.height / 2);
    context->rotate(angle());
    platform::GraphicsShape arc;
    arc.kind = platform::GraphicsShape::Kind::trimmedEllipse;
    arc.rect = { -diameter / 2, -diameter / 2, diameter, diameter };
    arc.trimFrom = trimFrom;
    arc.trimTo = trimTo;
    context->strokeShape(arc, lineWidth, m_color);
    context->restore();
}

ui::Element ActionSpinner::body() const
{
    return ui::component([](ui::Scope& scope) -> ui::Element {
        const bool turns = !scope.environment().reduceMotion;
        const auto color = scope.environment().foreground();
        return ui::hostedView(
            [turns] { return std::make_shared<View>(turns, platform::SystemClock::shared()); },
            [color](platform::View& view) { static_cast<View&>(view).setColor(color); })
            .frame(side, side)
            .accessibilityLabel(accessibilityLabel);
    });
}

} // namespace orvek
