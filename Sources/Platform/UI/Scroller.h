#pragma once

// The scroller of a scroll view (Element::scroller()): a thin view along the scroll view's
// trailing edge (bottom edge for horizontal scrolling) that shows which part of the content is
// visible. It draws nothing but its knob, and subclasses draw the knob as they like.
//
// The scroll view sets knobProportion (visible length / content length, 0...1) and value (the
// scrolled fraction, 0 at the start, 1 at the end) and hides the scroller when everything fits.
// Subclasses may place the knob elsewhere (knobRect()) and draw it their own way.
//
// ScrollerStyle is how a scroll view shows its scrollers: legacy (always shown) or overlay (over
// the content, shown while scrolling, as the desktop decides). The tree lays every scroller over
// the content and shows it while the content does not fit, in either style; the style is kept for
// the presenter, like a panel's window attributes.
//
// Main loop only.

#include "Platform/UI/View.h"

namespace orvek::platform::ui {

enum class ScrollerStyle { legacy, overlay };

class Scroller : public View {
public:
    static constexpr double thickness = 10;

    Scroller()
        : View({})
    {
    }
    bool isFlipped() const override { return true; }

    double knobProportion() const { return m_proportion; }
    double value() const { return m_value; }
    void setKnob(double proportion, double value);
    // The knob's rectangle in the scroller's bounds: by default its share of the slot (the
    // bounds), placed by the value.
    virtual GraphicsRect knobRect() const;

    void draw(GraphicsContext* context, const GraphicsRect& dirtyRect) override;
    // Draws the knob; by default a translucent grey capsule inset by 2 points.
    virtual void drawKnob(GraphicsContext& context, const GraphicsRect& knob);

private:
    double m_proportion = 1;
    double m_value = 0;
};

} // namespace orvek::platform::ui
