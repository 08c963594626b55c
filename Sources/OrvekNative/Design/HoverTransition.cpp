#include "OrvekNative/Design/HoverTransition.h"

#include "Platform/Async/Asio.h"
#include "Platform/Async/Executors.h"
#include "Platform/Time/Clock.h"
#include "Platform/UI/Animator.h"
#include "Platform/UI/Scope.h"

#include <memory>

namespace orvek {

namespace ui = platform::ui;

ui::Element HoverTransition::body() const
{
    return ui::component([hovering = hovering, content = content](ui::Scope& scope) -> ui::Element {
        const double target = hovering ? 1 : 0;
        // The animated value lives as long as the place; the tick only marks the host for a rebuild.
        const auto progress = scope.state(std::make_shared<ui::AnimatedValue>(target));
        const auto tick = scope.state<double>(0);
        const auto clock = platform::SystemClock::shared();
        const double now = clock->seconds(platform::ClockKind::uptime);
        auto& value = **progress;
        if (value.target() != target)
            value.set(target, ui::Animation::easeOut(duration), now, !scope.environment().reduceMotion);
        const bool moving = value.isAnimating(now);
        scope.task(moving ? "moving" : "resting", [moving, tick, clock]() -> std::function<void()> {
            if (!moving)
                return {};
            auto timeline = std::make_shared<ui::AnimationTimeline>(
                platform::mainExecutor(), frameRate, [tick](double uptime) { tick.set(uptime); }, clock);
            return [timeline] { timeline->setPaused(true); };
        });
        return content ? content(value.value(now), scope.environment()) : ui::Element();
    });
}

platform::GraphicsColor HoverTransition::mix(
    const platform::GraphicsColor& from, const platform::GraphicsColor& to, double progress)
{
    if (progress <= 0)
        return from;
    if (progress >= 1)
        return to;
    const auto blend = [progress](double a, double b) { return a + (b - a) * progress; };
    return { blend(from.red, to.red), blend(from.green, to.green), blend(from.blue, to.blue),
        blend(from.alpha, to.alpha) };
}

} // namespace orvek
