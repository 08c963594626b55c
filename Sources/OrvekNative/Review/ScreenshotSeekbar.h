#pragma once

// The review's screenshot seekbar: a time ruler, one block per screenshot interval, a "No
// screenshot" block before the first one, and a playhead, on a canvas `zoom` times as wide as the
// seekbar that scrolls horizontally. Pressing or dragging anywhere on the canvas seeks.
//
// Geometry, recomputed at every rendering from the inputs (the seekbar keeps nothing): visible
// width W (what the owner gives), content width C = max(W × zoom, 1), span S = max(duration, 0.1),
// x(t) = C × t / S. The canvas is C × 86; its layers sit at offsets from its top left:
// - ruler labels (TimelineRuler::marks) at (min(x(mark), C − 30), 18): major marks read
//   Output::timestamp without its first character below 600 s, minor ones "·";
// - the lead-in block at (0, 43), max(x(lead) − 2, 2) × 31, lead = min(first start or duration, S),
//   only while lead > 0;
// - one TimelineSegment per interval at (x(start), 43), max(C × length / S − 2, 2) × 31, clipped
//   to its frame without antialiasing;
// - the playhead anchor, 1 × 64 at (min(x(time), C − 1), 21.5625), scroll id "playhead", reporting
//   its bounds through PlayheadAnchor.
// A drag with no minimum distance calls seek(S × x / C) at every change, the press included, not
// clamped (the playback clock clamps). The canvas is one accessibility element, "Playback
// timeline", valued "mm:ss of mm:ss", whose increment and decrement seek ±5 s.
// The visible playhead (1 × 64 in --text-secondary with a 9-point circle just above it) is drawn
// over the scroll view while the anchor's left edge lies in 0...W, and never takes the pointer.
// When k = trunc(time / S × zoom × 6) changes (not at first display) the scroll view centres the
// playhead, without animation.
//
// TimelineSegment: one interval's block (title, icon, duration label, accent colour, hover fill);
// it keeps a hover flag and has no click action: presses reach the seekbar.
//
// Values; main loop only.

#include "CaptureCore/Frames/ReviewTimeline.h"
#include "CaptureCore/Frames/TimelineRuler.h"
#include "Platform/UI/Element.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvek {

// The preference through which the playhead anchor's bounds reach the layer that draws the
// visible playhead. A later present value replaces the current one; an absent one changes nothing.
struct PlayheadAnchor {
    using Value = std::optional<platform::ui::Anchor>;
    [[nodiscard]] static const platform::ui::PreferenceKey<Value>& key();
};

struct TimelineSegment {
    static constexpr platform::GraphicsColor aiAccent { 184 / 255.0, 161 / 255.0, 1, 1 };
    static constexpr platform::GraphicsColor durationColor { 238 / 255.0, 238 / 255.0, 238 / 255.0, 1 };
    static constexpr double hoverOpacity = 0.28;
    static constexpr double restingOpacity = 0.13;

    ReviewTimeline::Interval interval;

    [[nodiscard]] bool aiSelected() const;
    // "AI added", else by kind: "Draw", "Gesture" or "Screenshot".
    [[nodiscard]] std::string title() const;
    // The length in whole seconds (towards zero, negatives as 0) and "s": "12s".
    [[nodiscard]] std::string durationLabel() const;
    [[nodiscard]] platform::GraphicsColor accent() const;
    [[nodiscard]] std::string accessibilityLabel() const;
    // The icon and the title: the accent (the title at 0.7) on the dark pane; on the light pane,
    // where neither accent reads, "--text-primary" (the block keeps its accent fill and outline).
    [[nodiscard]] platform::GraphicsColor iconColor(platform::ui::ColorScheme scheme) const;
    [[nodiscard]] platform::GraphicsColor titleColor(platform::ui::ColorScheme scheme) const;
    // durationColor on the dark pane, "--text-primary" on the light one.
    [[nodiscard]] static platform::GraphicsColor durationColorFor(platform::ui::ColorScheme scheme);

    [[nodiscard]] platform::ui::Element body() const;
};

struct ScreenshotSeekbar {
    static constexpr double height = 86;
    static constexpr double blockTop = 43;
    static constexpr double blockHeight = 31;
    static constexpr double rulerTop = 18;
    static constexpr double labelInset = 30;
    static constexpr double playheadTop = 21.5625;
    static constexpr double playheadHeight = 64;
    static constexpr double accessibilityStep = 5;
    static constexpr const char* playheadId = "playhead";
    static constexpr const char* leadInId = "lead-in";
    static constexpr platform::GraphicsColor rulerColor { 119 / 255.0, 119 / 255.0, 119 / 255.0, 1 };
    static constexpr platform::GraphicsColor leadInTextColor { 170 / 255.0, 170 / 255.0, 170 / 255.0, 1 };
    // The ruler's labels and the lead-in's text: the greys above on the dark pane; on the light
    // pane, where light greys do not read, "--text-secondary" of the light scheme.
    [[nodiscard]] static platform::GraphicsColor rulerColorFor(platform::ui::ColorScheme scheme);
    [[nodiscard]] static platform::GraphicsColor leadInTextColorFor(platform::ui::ColorScheme scheme);
    // The desktop's standard grey behind the lead-in block (at restingOpacity).
    static constexpr platform::GraphicsColor standardGrey { 142 / 255.0, 142 / 255.0, 147 / 255.0, 1 };

    std::vector<ReviewTimeline::Interval> intervals;
    double time = 0;
    double duration = 0;
    double zoom = 1;
    std::function<void(double)> seek;

    // The derived geometry for a visible width.
    struct Geometry {
        double visibleWidth = 0;
        double contentWidth = 1;
        double span = 0.1;
        [[nodiscard]] double x(double t) const { return contentWidth * t / span; }
    };
    [[nodiscard]] Geometry geometry(double visibleWidth) const;

    struct RulerLabel {
        std::string text;
        platform::GraphicsPoint origin;
        bool operator==(const RulerLabel&) const = default;
    };
    [[nodiscard]] std::vector<RulerLabel> rulerLabels(const Geometry& geometry) const;
    // The lead-in block's frame, none when there is no lead-in.
    [[nodiscard]] std::optional<platform::GraphicsRect> leadInFrame(const Geometry& geometry) const;
    [[nodiscard]] std::vector<platform::GraphicsRect> blockFrames(const Geometry& geometry) const;
    [[nodiscard]] platform::GraphicsRect playheadFrame(const Geometry& geometry) const;
    // The session time a pointer x of the canvas seeks to.
    [[nodiscard]] double seekTime(const Geometry& geometry, double x) const;
    // The re-centring step k (0 when not finite).
    [[nodiscard]] std::int64_t scrollStep() const;
    [[nodiscard]] std::string accessibilityValue() const;

    [[nodiscard]] platform::ui::Element body() const;
};

} // namespace orvek
