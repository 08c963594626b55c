/*
 * Builds the recording pill and its parts as element trees that are rebuilt from plain values and
 * keep no view of their own. A meter assignment bumps a counter, the pill is rebuilt with the
 * level read at that moment, and the level decides whether the bars move. Between level changes
 * the bars are driven by time alone: the timeline stores a new time and the heights are computed
 * again from it. The processing pill shares the fill and outline of the recording pill but takes
 * only a status text.
 */
#include "OrvekNative/Design/ActionCapsule.h"

#include "CaptureCore/Design/ActionWaveform.h"
#include "OrvekNative/Design/ActionSpinner.h"
#include "OrvekNative/Design/Design.h"
#include "OrvekNative/Design/DesignSymbol.h"
#include "OrvekNative/Design/ImmediateTooltip.h"
#include "OrvekNative/Shortcuts/HoverControlStyle.h"
#include "Platform/Async/Asio.h"
#include "Platform/Async/Executors.h"
#include "Platform/UI/Animator.h"
#include "Platform/UI/Scope.h"

#include <algorithm>

namespace orvek {

namespace ui = platform::ui;

namespace {

// Opaque grey from an 8-bit level, so 170 becomes about 0.667 in all three channels. The level is
// not clamped; callers keep it within 0 to 255.
platform::GraphicsColor capsuleGrey(int level)
{
    return { level / 255.0, level / 255.0, level / 255.0, 1 };
}

} // namespace

// Matches the exact name. Cancel and remove share one entry, and an unknown name gets the same
// cross and grey as they do, differing only in having no circle.
WidgetGlyph::Entry WidgetGlyph::entry(std::string_view name)
{
    const auto grey = capsuleGrey(170);
    if (name == "widget-draw")
        return { "draw", grey, false };
    if (name == "widget-screenshot")
        return { "screenshot.monitor", grey, false };
    if (name == "widget-done")
        return { "check", Design::accent(), true };
    if (name == "widget-cancel" || name == "widget-remove")
        return { "close", grey, true };
    return { "close", grey, false };
}

platform::GraphicsColor WidgetGlyph::circleColor()
{
    return capsuleGrey(57);
}

// A tint replaces the symbol's colour only; the circle keeps its own grey, and a name without a
// circle returns the bare symbol.
ui::Element WidgetGlyph::body() const
{
    const auto shown = entry(name);
    auto glyph = DesignSymbol { shown.symbol, size }.body().foregroundColor(tint.value_or(shown.color));
    if (!shown.circle)
        return glyph;
    return glyph.background(ui::circle().fill(circleColor()));
}

platform::GraphicsColor ActionCapsule::fillColor()
{
    return capsuleGrey(30);
}

platform::GraphicsColor ActionCapsule::strokeColor()
{
    return capsuleGrey(119);
}

platform::GraphicsColor ActionCapsule::barColor()
{
    return capsuleGrey(238);
}

// Written as a negated comparison so that a level that is not a number also pauses. A level of
// exactly 0.02 is paused, 0.021 runs unless motion is reduced.
bool ActionCapsule::waveformPaused(double level, bool reduceMotion)
{
    return reduceMotion || !(level > quietLevel);
}

// The level is amplified twelvefold and capped, so 0.05 gives 0.6 and anything from about 0.083 up
// gives the full 1. The morph is a switch, not a blend: 0 up to the quiet level, 1 above it.
// Reduced motion fixes the time at 0, which makes the heights depend on the level alone.
std::vector<double> ActionCapsule::waveformHeights(double level, bool reduceMotion, double wallTime)
{
    const double time = reduceMotion ? 0 : wallTime;
    const double rms = std::min(level * 12, 1.0);
    const double morph = level > quietLevel ? 1 : 0;
    auto heights = ActionWaveform::heights(time, rms, morph);
    // No bar may be drawn shorter than a dot, whatever height the wave function gives.
    for (auto& height : heights)
        height = std::max(height, ActionWaveform::dotHeight);
    return heights;
}

namespace {

// The waveform: a component whose timeline, while it runs, stores each update's wall time in the
// component's state and so rebuilds the bars.
ui::Element actionCapsuleWaveform(double level, std::shared_ptr<const platform::Clock> clock)
{
    return ui::component([level, clock](ui::Scope& scope) -> ui::Element {
        const bool reduceMotion = scope.environment().reduceMotion;
        const bool paused = ActionCapsule::waveformPaused(level, reduceMotion);
        // Starts from the current time, so the first build has a valid moment to draw before the
        // timeline has ticked.
        auto updated = scope.state<double>(clock->date().timeIntervalSinceReferenceDate);
        // The key carries the paused state, so crossing the quiet level or changing the motion
        // setting names a different task. Keying on the level itself would name a new one at
        // nearly every meter change.
        scope.task(paused ? "paused" : "running", [paused, updated, clock]() -> std::function<void()> {
            if (paused)
                return [] { };
            // Held by a shared pointer because the returned stop function is a std::function,
            // which accepts only copyable callables. Resetting the pointer there ends the ticking.
            auto timeline = std::make_shared<ui::AnimationTimeline>(
                platform::mainExecutor(), ActionCapsule::waveformRate,
                [updated, clock](double) { updated.set(clock->date().timeIntervalSinceReferenceDate); }, clock);
            return [timeline]() mutable { timeline.reset(); };
        });
        std::vector<ui::Element> bars;
        for (double height : ActionCapsule::waveformHeights(level, reduceMotion, *updated))
            bars.push_back(ui::capsule().fill(ActionCapsule::barColor()).frame(ActionCapsule::barWidth, height));
        return ui::hstack(std::move(bars), ui::VerticalAlignment::center, ActionCapsule::barSpacing)
            .padding(ui::EdgeInsets { 0, ActionCapsule::waveformPadding, 0, ActionCapsule::waveformPadding })
            .frame(std::nullopt, ActionCapsule::waveformHeight);
    });
}

// The glyph name serves as both icon and element id, so it is copied into the closure and still
// intact for the id. The label is used twice too, for accessibility and for the tooltip, where the
// optional shortcut joins it.
ui::Element actionCapsuleButton(std::string glyph, std::string label, std::optional<std::string> shortcut,
    std::function<void()> action, bool busy)
{
    auto button = HoverControlStyle { ActionCapsule::buttonPadding }
                      .button([glyph] { return WidgetGlyph { glyph, 20, std::nullopt }.body(); },
                          std::move(action))
                      .accessibilityLabel(label);
    return immediateHelp(button, label, std::move(shortcut)).disabled(busy).id(glyph);
}

} // namespace

ui::Element ActionCapsule::body() const
{
    std::vector<ui::Element> row;
    // An empty cancel function leaves the button out of the row altogether, while the stop button
    // below is added in every case.
    if (cancel)
        row.push_back(actionCapsuleButton("widget-cancel", "Cancel session", std::nullopt, cancel, busy));
    if (busy) {
        // Uses the same id as the waveform, so the middle place keeps one identity when busy
        // changes. Ignoring the children hides the spinner's own "Loading" label behind the single
        // label given here.
        row.push_back(ui::hstack({ ActionSpinner {}.body(), ui::text("Finishing…", Design::font(11, platform::GraphicsFont::Weight::light)) },
            ui::VerticalAlignment::center, 6)
                          .padding(ui::EdgeInsets { 0, 4, 0, 4 })
                          .frame(std::nullopt, 20)
                          .accessibilityChildrenIgnored()
                          .accessibilityLabel("Finishing session")
                          .id("middle"));
    } else {
        row.push_back(actionCapsuleWaveform(level, clock)
                          .accessibilityChildrenIgnored()
                          .accessibilityLabel("Microphone activity")
                          .id("middle"));
    }
    row.push_back(actionCapsuleButton("widget-done", "Stop", stopHint, stop, busy));
    return ui::hstack(std::move(row), ui::VerticalAlignment::center, spacing)
        .padding(outerPadding)
        .background(ui::capsule().fill(fillColor()))
        // The outline lies over the buttons: clicks pass through it.
        .overlay(ui::capsule().stroke(strokeColor(), strokeWidth).allowsHitTesting(false));
}

// Works on a copy of the capsule because the component's closure can run after this value is gone.
ui::Element MeteredActionCapsule::body() const
{
    const MeteredActionCapsule capsule = *this;
    return ui::component([capsule](ui::Scope& scope) -> ui::Element {
        // The number itself is never shown. Counting up makes each assignment a changed state,
        // even when the new level equals the old one.
        auto revision = scope.state<int>(0);
        scope.task("meter", [meter = capsule.meter, revision]() -> std::function<void()> {
            if (!meter)
                return [] { };
            auto subscription = std::make_shared<ui::Subscription>(
                meter->level.observe([revision] { revision.set(*revision + 1); }));
            return [subscription] { subscription->cancel(); };
        });
        ActionCapsule shown;
        // Read afresh at every build rather than passed along by the observer. Without a meter the
        // level is 0, which leaves the waveform paused.
        shown.level = capsule.meter ? double(capsule.meter->level.get()) : 0;
        shown.busy = capsule.busy;
        shown.stopHint = capsule.stopHint;
        shown.cancel = capsule.cancel;
        shown.stop = capsule.stop;
        shown.clock = capsule.clock;
        return shown.body();
    });
}

// The corner radius is half the minimum height, so a one-line status at 36 high has fully round
// ends; a taller, two-line one keeps the radius of 18. The text may narrow and wrap but takes its
// full height, so the second line is not squeezed.
ui::Element ProcessingCapsule::body() const
{
    const auto grey = capsuleGrey(238);
    return ui::hstack({ ActionSpinner {}.body().foregroundColor(grey),
                          ui::text(status, Design::font(13, platform::GraphicsFont::Weight::light))
                              .foregroundColor(grey)
                              .lineLimit(2)
                              .fixedSize(false, true) },
        ui::VerticalAlignment::center, 10)
        .padding(ui::EdgeInsets { 10, 18, 10, 18 })
        .frame(ui::Element::Flexible { .minHeight = minimumHeight })
        .background(ui::roundedRectangle(cornerRadius).fill(ActionCapsule::fillColor()))
        .overlay(ui::roundedRectangle(cornerRadius)
                     .stroke(ActionCapsule::strokeColor(), ActionCapsule::strokeWidth)
                     .allowsHitTesting(false))
        .accessibilityChildrenIgnored()
        .accessibilityLabel(status);
}

} // namespace orvek
