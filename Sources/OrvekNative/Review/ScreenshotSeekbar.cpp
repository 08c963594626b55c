/*
 * Turns screenshot intervals, a playback time, a duration and a zoom into a scrolling timeline
 * that seeks where it is pressed. body() learns the width from a geometry reader, derives one
 * Geometry and hands it both to the functions that place the layers and to the one that turns a
 * pointer position back into a time, so drawing and seeking share one scale. The playhead takes
 * two steps: a transparent anchor inside the canvas publishes its bounds as a preference, and an
 * overlay outside the scroll view draws the line where those bounds land. A seek only calls the
 * owner's callback; the playhead moves once the owner renders with another time.
 */
#include "OrvekNative/Review/ScreenshotSeekbar.h"

#include "CaptureCore/Session/Output.h"
#include "OrvekNative/Design/Design.h"
#include "OrvekNative/Design/DesignSymbol.h"
#include "OrvekNative/Review/ReviewIcons.h"
#include "Platform/UI/Scope.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvek {

namespace ui = platform::ui;
using platform::GraphicsColor;
using platform::GraphicsRect;

namespace {

// Scales the alpha the colour already has instead of replacing it: a colour at 0.5 given 0.7 ends
// at 0.35, and an opaque one ends at exactly the given alpha.
GraphicsColor seekbarWithAlpha(GraphicsColor color, double alpha)
{
    color.alpha *= alpha;
    return color;
}

// Places `element` with its top left at `origin` of a top-left-aligned layer stack.
ui::Element seekbarPlaced(const ui::Element& element, platform::GraphicsPoint origin)
{
    // The offset is top and leading padding, so the returned element reaches from the stack's
    // corner to the far edge of `element`. An id meant for the visible part must therefore be set
    // before this call, and an id for the whole layer after it.
    return element.padding(ui::EdgeInsets { origin.y, origin.x, 0, 0 });
}

platform::GraphicsFont seekbarFont(double size)
{
    return Design::font(size, platform::GraphicsFont::Weight::regular);
}

} // namespace

// The one key object, built on the first call and shared from then on; body() passes it both to
// the anchor that writes the value and to the overlay that reads it. The value starts as none,
// which the overlay answers with an empty element.
const ui::PreferenceKey<PlayheadAnchor::Value>& PlayheadAnchor::key()
{
    static const ui::PreferenceKey<Value> key {
        std::nullopt,
        [](Value& value, const Value& next) {
            if (next)
                value = next;
        },
    };
    return key;
}

// --- TimelineSegment ---

bool TimelineSegment::aiSelected() const { return interval.capture.aiSelected.value_or(false); }

std::string TimelineSegment::title() const
{
    // The AI mark wins over the kind: a drawing that the AI selected reads "AI added", not "Draw".
    if (aiSelected())
        return "AI added";
    // There is no default case, so a compiler can warn when a new kind is not handled; the return
    // after the switch covers a value outside the listed kinds.
    switch (interval.capture.kind) {
    case CaptureKind::drawing:
        return "Draw";
    case CaptureKind::gesture:
        return "Gesture";
    case CaptureKind::manual:
    case CaptureKind::automatic:
        return "Screenshot";
    }
    return "Screenshot";
}

std::string TimelineSegment::durationLabel() const
{
    // An interval whose end lies before its start counts as empty: start 12 and end 9 give "0s".
    // Otherwise the fraction is dropped, so 12.9 seconds read "12s".
    const double length = std::max(interval.end - interval.start, 0.0);
    // Lengths past what a 64-bit count holds (or not a number) cannot occur in a stored session;
    // they read as 0 rather than overflow.
    const double whole = std::isfinite(length) && length < 9.0e18 ? std::trunc(length) : 0;
    return std::to_string(std::int64_t(whole)) + "s";
}

GraphicsColor TimelineSegment::accent() const { return aiSelected() ? aiAccent : Design::accent(); }

GraphicsColor TimelineSegment::iconColor(ui::ColorScheme scheme) const
{
    return scheme == ui::ColorScheme::dark ? accent() : Design::color("--text-primary", scheme);
}

// The 0.7 multiplies whatever iconColor() returns, so the title is fainter than its icon in both
// schemes, not just on the dark pane.
GraphicsColor TimelineSegment::titleColor(ui::ColorScheme scheme) const
{
    return seekbarWithAlpha(iconColor(scheme), 0.7);
}

GraphicsColor TimelineSegment::durationColorFor(ui::ColorScheme scheme)
{
    return scheme == ui::ColorScheme::dark ? durationColor : Design::color("--text-primary", scheme);
}

GraphicsColor ScreenshotSeekbar::rulerColorFor(ui::ColorScheme scheme)
{
    return scheme == ui::ColorScheme::dark ? rulerColor : Design::color("--text-secondary", scheme);
}

GraphicsColor ScreenshotSeekbar::leadInTextColorFor(ui::ColorScheme scheme)
{
    return scheme == ui::ColorScheme::dark ? leadInTextColor : Design::color("--text-secondary", scheme);
}

// body() hides the block's children from accessibility, so this text is all a block says by
// itself; the duration is not part of it.
std::string TimelineSegment::accessibilityLabel() const
{
    return aiSelected() ? "AI-added screenshot, verified against dictation" : title();
}

ui::Element TimelineSegment::body() const
{
    const auto segment = *this;
    // The component exists for the hover flag and the colour scheme, both of which need a scope.
    // The segment is captured by value because the builder runs after this method has returned.
    return ui::component([segment](ui::Scope& scope) {
        const auto hovering = scope.state(false);
        const auto accent = segment.accent();
        const auto scheme = scope.environment().colorScheme;
        const auto icon = segment.aiSelected() ? DesignSymbol { "auto.fix", 12 }.body()
                                               : ReviewAsset { "layout-gesture", 12 }.body();
        const auto content = ui::hstack(
            {
                ui::hstack({ icon.foregroundColor(segment.iconColor(scheme)),
                               ui::text(segment.title(), seekbarFont(10)).foregroundColor(segment.titleColor(scheme)) },
                    ui::VerticalAlignment::center, 2),
                ui::text(segment.durationLabel(), seekbarFont(11)).foregroundColor(durationColorFor(scheme)),
            },
            ui::VerticalAlignment::center, 4)
                                 .lineLimit(1)
                                 .padding(ui::EdgeInsets { 0, 8, 0, 8 });
        // Fill, outline and content are stacked in that order. Just the fill takes the pointer:
        // the two layers over it have hit testing off, otherwise moving onto the title or the
        // outline would end the hover.
        return ui::zstack({
                              ui::roundedRectangle(3)
                                  .fill(seekbarWithAlpha(accent, *hovering ? hoverOpacity : restingOpacity))
                                  .onHover([hovering](bool inside) {
                                      // The flag is written only when it differs, so repeated
                                      // reports of the same state cause no write.
                                      if (*hovering != inside)
                                          hovering.set(inside);
                                  }),
                              ui::roundedRectangle(3).stroke(accent, 1).allowsHitTesting(false),
                              content.allowsHitTesting(false),
                          })
            .accessibilityChildrenIgnored()
            .accessibilityLabel(segment.accessibilityLabel());
    });
}

// --- ScreenshotSeekbar ---

ScreenshotSeekbar::Geometry ScreenshotSeekbar::geometry(double visibleWidth) const
{
    Geometry geometry;
    geometry.visibleWidth = visibleWidth;
    // The lower bounds keep the divisions defined: seekTime() divides by contentWidth and
    // Geometry::x() by span, and a session of zero length or a view of zero width would otherwise
    // make them zero. Example: width 300, zoom 2 and duration 60 give a content width of 600 and a
    // span of 60, so x(12) is 120.
    geometry.contentWidth = std::max(visibleWidth * zoom, 1.0);
    geometry.span = std::max(duration, 0.1);
    return geometry;
}

std::vector<ScreenshotSeekbar::RulerLabel> ScreenshotSeekbar::rulerLabels(const Geometry& geometry) const
{
    std::vector<RulerLabel> labels;
    for (const auto& mark : TimelineRuler::marks(duration, zoom)) {
        std::string text = "·";
        if (mark.major) {
            text = Output::timestamp(mark.time);
            // Below ten minutes the leading zero goes: "09:59" becomes "9:59", while "10:00" at
            // 600 seconds stays whole.
            if (mark.time < 600 && !text.empty())
                text.erase(0, 1);
        }
        // A label starts at its mark, so one near the end is pulled left to keep room for its
        // text: on a canvas 600 wide, a mark at the very end starts at 570 instead of 600.
        labels.push_back({ text,
            { std::min(geometry.x(mark.time), geometry.contentWidth - labelInset), rulerTop } });
    }
    return labels;
}

std::optional<GraphicsRect> ScreenshotSeekbar::leadInFrame(const Geometry& geometry) const
{
    // The first interval is taken as the earliest, so the list must be in order of start. With no
    // intervals the block covers the whole session.
    const double first = intervals.empty() ? duration : intervals.front().start;
    const double lead = std::min(first, geometry.span);
    // Written as a negation so that a lead that is not a number also gives no block, along with
    // zero and negative ones.
    if (!(lead > 0))
        return std::nullopt;
    // Two points are taken off to leave a gap before the first screenshot: with x(12) at 120 the
    // block is 118 wide and the next starts at 120. A very short lead still gets 2 points.
    return GraphicsRect { 0, blockTop, std::max(geometry.x(lead) - 2, 2.0), blockHeight };
}

// Returns one frame per interval in the same order, which body() relies on when it pairs frames[i]
// with intervals[i]. On a canvas 600 wide for 60 seconds, an interval from 12 to 20 starts at 120
// and is 80 − 2 = 78 wide, leaving a gap of 2. Empty or reversed intervals still get 2 points.
std::vector<GraphicsRect> ScreenshotSeekbar::blockFrames(const Geometry& geometry) const
{
    std::vector<GraphicsRect> frames;
    for (const auto& interval : intervals) {
        const double width = std::max(geometry.contentWidth * (interval.end - interval.start) / geometry.span - 2, 2.0);
        frames.push_back({ geometry.x(interval.start), blockTop, width, blockHeight });
    }
    return frames;
}

GraphicsRect ScreenshotSeekbar::playheadFrame(const Geometry& geometry) const
{
    // At the end of the session x(time) equals the content width, which would put the line just
    // outside the canvas; the limit keeps its one point inside.
    return { std::min(geometry.x(time), geometry.contentWidth - 1), playheadTop, 1, playheadHeight };
}

double ScreenshotSeekbar::seekTime(const Geometry& geometry, double x) const
{
    // The inverse of Geometry::x(): on a canvas 600 wide for 60 seconds, a pointer at 150 gives 15
    // seconds.
    return geometry.span * x / geometry.contentWidth;
}

std::int64_t ScreenshotSeekbar::scrollStep() const
{
    // The canvas is zoom visible widths long, so zoom × 6 steps make each step a sixth of the
    // visible width. With duration 60 and zoom 2 a step lasts 5 seconds, and time 12 gives 2.4,
    // cut to 2.
    const double k = std::trunc(time / std::max(duration, 0.1) * zoom * 6);
    // Converting a double that is not finite or does not fit 64 bits is undefined behaviour, so
    // such values are caught before the cast.
    if (!std::isfinite(k) || std::abs(k) > 9.0e18)
        return 0;
    return std::int64_t(k);
}

std::string ScreenshotSeekbar::accessibilityValue() const
{
    return Output::timestamp(time) + " of " + Output::timestamp(duration);
}

ui::Element ScreenshotSeekbar::body() const
{
    const auto seekbar = *this;
    return ui::geometryReader([seekbar](const ui::GeometryProxy& proxy) {
        const auto geometry = seekbar.geometry(proxy.size().width);
        const double visibleWidth = proxy.size().width;
        return ui::component([seekbar, geometry, visibleWidth](ui::Scope& scope) {
            const auto scheme = scope.environment().colorScheme;
            const auto scroll = scope.scrollProxy();
            // Re-centre the playhead when it has moved a sixth of the visible width.
            scope.onChange<std::int64_t>(seekbar.scrollStep(), [scroll](const std::int64_t&, const std::int64_t&) {
                scroll.scrollTo(playheadId, { 0.5, 0.5 });
            });

            std::vector<ui::Element> layers;
            // The whole canvas takes the pointer, also where nothing is drawn.
            layers.push_back(ui::color({ 0, 0, 0, 0 }).frame(geometry.contentWidth, height));
            const auto labels = seekbar.rulerLabels(geometry);
            for (std::size_t i = 0; i < labels.size(); ++i) {
                layers.push_back(seekbarPlaced(ui::text(labels[i].text, seekbarFont(10))
                                                   .foregroundColor(rulerColorFor(scheme))
                                                   .fixedSize(),
                    labels[i].origin)
                                     .id("mark-" + std::to_string(i)));
            }
            if (const auto lead = seekbar.leadInFrame(geometry)) {
                const auto block = ui::zstack({
                                                  ui::roundedRectangle(3).fill(seekbarWithAlpha(standardGrey, TimelineSegment::restingOpacity)),
                                                  ui::text("No screenshot", seekbarFont(10))
                                                      .foregroundColor(leadInTextColorFor(scheme))
                                                      .lineLimit(1),
                                              })
                                       .frame(lead->width, lead->height)
                                       .clipped(platform::GraphicsContext::Antialias::off)
                                       .id(leadInId);
                layers.push_back(seekbarPlaced(block, { lead->x, lead->y }).id("lead-in-layer"));
            }
            const auto frames = seekbar.blockFrames(geometry);
            for (std::size_t i = 0; i < frames.size(); ++i) {
                // Blocks are identified by their interval, whereas the ruler labels above are
                // numbered by position. The inner id names the block itself and the prefixed one
                // its padded layer.
                const auto id = seekbar.intervals[i].id();
                const auto block = TimelineSegment { seekbar.intervals[i] }
                                       .body()
                                       .frame(frames[i].width, frames[i].height)
                                       .clipped(platform::GraphicsContext::Antialias::off)
                                       .id(id);
                layers.push_back(seekbarPlaced(block, { frames[i].x, frames[i].y }).id("layer-" + id));
            }
            const auto playhead = seekbar.playheadFrame(geometry);
            // This layer draws nothing; it marks where the playhead is. Its inner id sits on the
            // 1-point frame, inside the padding, so scrollTo() centres the playhead and not the
            // padded layer that begins at the canvas corner.
            layers.push_back(seekbarPlaced(ui::color({ 0, 0, 0, 0 })
                                               .frame(playhead.width, playhead.height)
                                               .allowsHitTesting(false)
                                               .anchorPreference<PlayheadAnchor::Value>(PlayheadAnchor::key(),
                                                   [](ui::Anchor anchor) { return PlayheadAnchor::Value(anchor); })
                                               .id(playheadId),
                { playhead.x, playhead.y })
                                 .id("playhead-layer"));

            const auto seek = seekbar.seek;
            const double time = seekbar.time;
            const auto canvas
                = ui::zstack(std::move(layers), ui::alignment::topLeading)
                      .frame(geometry.contentWidth, height, ui::alignment::topLeading)
                      .onDrag([seekbar, geometry](const ui::DragValue& drag) {
                          if (seekbar.seek)
                              seekbar.seek(seekbar.seekTime(geometry, drag.location.x));
                      })
                      .accessibilityChildrenIgnored()
                      .accessibilityLabel("Playback timeline")
                      .accessibilityValue(seekbar.accessibilityValue())
                      .accessibilityAdjustableAction([seek, time](platform::AccessibilityAdjustment adjustment) {
                          // Steps count from the time of this rendering, so the next step starts
                          // from the new position only after the owner has rendered again. The
                          // result may lie outside the session, as with a drag.
                          if (seek)
                              seek(adjustment == platform::AccessibilityAdjustment::increment
                                      ? time + accessibilityStep
                                      : time - accessibilityStep);
                      });

            const auto playheadColor = Design::color("--text-secondary", scheme);
            return ui::scrollView(ui::Axis::horizontal, canvas)
                .id("seekbar-scroll")
                .frame(visibleWidth, height, ui::alignment::topLeading)
                .overlayPreferenceValue<PlayheadAnchor::Value>(PlayheadAnchor::key(),
                    [playheadColor](const PlayheadAnchor::Value& anchor, const ui::GeometryProxy& proxy) {
                        if (!anchor)
                            return ui::Element();
                        // Resolves the anchor in the overlay's own coordinates, which do not
                        // scroll: a playhead at 400 on a canvas scrolled by 250 lands at 150, and
                        // scrolled by 450 it lands at −50 and is not drawn.
                        const auto rect = proxy[*anchor];
                        if (!(rect.x >= 0 && rect.x <= proxy.size().width))
                            return ui::Element();
                        const auto marker
                            = ui::rectangle()
                                  .fill(playheadColor)
                                  .frame(1, playheadHeight)
                                  .overlay(ui::circle().fill(playheadColor).frame(9, 9).offset(0, -9), ui::alignment::top)
                                  .id("visible-playhead");
                        // Centres the marker on the anchor. As both are 1 × 64, the sums come to
                        // rect.x and rect.y; they matter once either size changes.
                        return ui::zstack({ marker.padding(ui::EdgeInsets { rect.y + rect.height / 2 - playheadHeight / 2,
                                              rect.x + rect.width / 2 - 0.5, 0, 0 }) },
                            ui::alignment::topLeading)
                            .frame(proxy.size().width, proxy.size().height, ui::alignment::topLeading)
                            .allowsHitTesting(false);
                    });
        });
    });
}

} // namespace orvek
