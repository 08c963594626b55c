/*
 * Draws two looping demonstrations as functions of elapsed time. A demo value reads the clock's
 * uptime once when it is made, and its body hands that start to permissionDemoClock, which keeps
 * it in view state and advances a second state value from timeline ticks. The difference goes into
 * PermissionAnimation, whose numbers position, scale and fade the drawing. Under reduce motion no
 * timeline is made: the switch stands at its end position and the drag picture is empty.
 */
#include "OrvekNative/Permissions/PermissionDemos.h"

#include "CaptureCore/Permissions/PermissionAnimation.h"
#include "OrvekNative/Design/Design.h"
#include "OrvekNative/Design/DesignSymbol.h"
#include "OrvekNative/Permissions/BundleDragView.h"
#include "Platform/Async/Asio.h"
#include "Platform/Async/Executors.h"
#include "Platform/UI/Animator.h"
#include "Platform/UI/Scope.h"

#include <functional>
#include <string>

namespace orvek {

namespace ui = platform::ui;

namespace {

double permissionDemoUptime(const std::shared_ptr<const platform::Clock>& clock)
{
    return clock->seconds(platform::ClockKind::uptime);
}

// A view that shows `content(elapsed, reduceMotion)`, with elapsed the seconds from `made` (kept
// from the first evaluation at its place) to the latest tick of a timeline of `rate` ticks a second
// that runs while motion is allowed.
ui::Element permissionDemoClock(std::shared_ptr<const platform::Clock> clock, double made, double rate,
    std::function<ui::Element(double elapsed, bool reduceMotion)> content)
{
    return ui::component([clock, made, rate, content](ui::Scope& scope) -> ui::Element {
        // Both values begin at made, so elapsed is 0 until the first tick. With made at 100, a
        // tick at 102.5 gives content 2.5 seconds.
        const auto start = scope.state<double>(made);
        const auto now = scope.state<double>(made);
        const bool reduceMotion = scope.environment().reduceMotion;
        scope.task(reduceMotion ? "paused" : "running", [clock, now, rate, reduceMotion]() -> std::function<void()> {
            if (reduceMotion)
                return {};
            // The timeline ticks on the same clock that supplied made; uptimes of two different
            // clocks could not be subtracted.
            auto timeline = std::make_shared<ui::AnimationTimeline>(
                platform::mainExecutor(), rate, [now](double uptime) { now.set(uptime); }, clock);
            // The returned function shares ownership of the timeline, which keeps it alive as long
            // as the function is held.
            return [timeline] { timeline->setPaused(true); };
        });
        return content(*now - *start, reduceMotion);
    });
}

} // namespace

// start reads this->clock because the parameter of the same name has already been moved from;
// clock is declared before start and so is set first.
PermissionToggleDemo::PermissionToggleDemo(std::shared_ptr<const platform::Clock> clock)
    : clock(std::move(clock))
    , start(permissionDemoUptime(this->clock))
{
}

double PermissionToggleDemo::position(double elapsed, bool reduceMotion)
{
    return reduceMotion ? 1 : PermissionAnimation::toggle(elapsed);
}

ui::Element PermissionToggleDemo::body() const
{
    return permissionDemoClock(clock, start, redrawRate, [](double elapsed, bool reduceMotion) {
        // The knob's centre runs from -7 at p = 0 to 7 at p = 1. Its 7-point radius then reaches
        // 14 of the 16 points to the track's end, leaving the same 2 points as above and below it.
        const double p = position(elapsed, reduceMotion);
        return ui::zstack({
                              ui::capsule().fill({ 1, 1, 1, 0.2 }),
                              ui::capsule().fill(Design::accentHover()).opacity(p),
                              ui::circle().fill({ 1, 1, 1, 0.92 }).frame(knobSize, knobSize).offset(knobOffset(p), 0),
                          })
            .frame(width, height)
            .accessibilityHidden();
    });
}

PermissionDragDemo::PermissionDragDemo(std::shared_ptr<const platform::Clock> clock, AppIdentity identity)
    : clock(std::move(clock))
    , start(permissionDemoUptime(this->clock))
    , identity(std::move(identity))
{
}

ui::Element PermissionDragDemo::body() const
{
    const AppIdentity shown = identity;
    auto content = permissionDemoClock(clock, start, redrawRate, [shown](double elapsed, bool reduceMotion) {
        if (reduceMotion)
            return ui::Element();
        const auto frame = PermissionAnimation::drag(elapsed);
        return ui::geometryReader([shown, frame](const ui::GeometryProxy& geometry) {
            const auto size = geometry.size();
            const platform::GraphicsColor badgeFill { 25.0 / 255, 25.0 / 255, 26.0 / 255, 1 };
            auto badge = DesignSymbol { "hand.point.up.left.fill", 18 }
                             .body()
                             .foregroundColor({ 1, 1, 1, 1 })
                             .padding(3)
                             .background(ui::circle().fill(badgeFill))
                             .offset(0, badgeDrop);
            // The badge is overlaid before scale and opacity, so it scales and fades with the row;
            // the offset comes after them and stays in unscaled points. It counts from the area's
            // top because the outer frame aligns to the top: height 200 and travel 0 give 139. An
            // area narrower than 56 gets width 0, not a negative one.
            return bundleRowPicture(shown)
                .frame(std::max(size.width - 2 * sideInset, 0.0), rowHeight)
                .overlay(badge, ui::alignment::bottom)
                .scaleEffect(frame.scale)
                .opacity(frame.opacity)
                .offset(0, pictureTop(size.height, frame.travel))
                .frame(size.width, size.height, ui::alignment::top);
        });
    });
    return content.frame(ui::Element::Flexible { 0, ui::infinity, 0, ui::infinity })
        .allowsHitTesting(false)
        .accessibilityHidden();
}

} // namespace orvek
