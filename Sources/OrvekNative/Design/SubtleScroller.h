#pragma once

// A thin scroll knob without a track for the review's scroll views, and the invisible view that
// puts it into the scroll view around it.
//
// SubtleScroller draws only its knob: 3 points wide at 5 points from the slot's right edge, 28
// points long (the whole slot when the slot is shorter, so its length never says how much is
// visible), placed along the slot by the value (from the top when the scroller is flipped, from
// the bottom otherwise); and only while the content is longer than the view (the knob proportion
// lies strictly between 0 and 1). It is white 14/15 at 0.08 in the dark scheme, black at 0.08 in
// the light one, with corners of radius 1.5. Appearing and fading over time is the desktop's
// business for overlay scrollers; the scroller adds none.
//
// SubtleScrollStyle, placed as a background inside a scroll view, installs it: whenever its anchor
// enters a panel and whenever the view is updated, on a later turn of the main loop (the tree is
// then complete), the first scroll view among the anchor's ancestors gets a SubtleScroller as its
// vertical scroller unless it has one, and the overlay scroller style, every time. The scroller
// stays when the anchor goes.
//
// Main loop only.

#include "Platform/UI/Element.h"
#include "Platform/UI/Scroller.h"

namespace orvek {

class SubtleScroller : public platform::ui::Scroller {
public:
    static constexpr bool isCompatibleWithOverlayScrollers = true;
    static constexpr double knobLength = 28;
    static constexpr double knobWidth = 3;
    static constexpr double knobInset = 5; // from the slot's right edge to the knob's left edge
    static constexpr double knobRadius = 1.5;
    static constexpr double knobAlpha = 0.08;

    // The knob in a slot for a value (0 at the start of the content, 1 at the end).
    [[nodiscard]] static platform::GraphicsRect knobRect(
        const platform::GraphicsRect& slot, double value, bool flipped);
    [[nodiscard]] static platform::GraphicsColor knobColor(platform::ui::ColorScheme scheme);

    platform::GraphicsRect knobRect() const override;
    void draw(platform::GraphicsContext* context, const platform::GraphicsRect& dirtyRect) override;
    void drawKnob(platform::GraphicsContext& context, const platform::GraphicsRect& knob) override;
    // The colour scheme of the declarative view the scroller lies in (light outside one).
    [[nodiscard]] platform::ui::ColorScheme effectiveColorScheme() const;
};

struct SubtleScrollStyle {
    class Anchor final : public platform::View {
    public:
        Anchor();
        void viewDidMoveToWindow() override;
        // Puts the subtle scroller into the enclosing scroll view on a later turn of the main loop.
        void installSoon();
    };

    [[nodiscard]] platform::ui::Element body() const;
};

} // namespace orvek
