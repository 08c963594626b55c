#pragma once

// The scroller of a scroll view (Element::scroller()): a thin view along the scroll view's
// trailing edge (bottom edge for horizontal scrolling) that shows which part of the content is
// visible. It draws nothing but its knob, and subclasses draw the knob as they like.
//
// The scroll view sets knobProportion (visible length / content length, 0...1) and value (the
// scrolled fraction, 0 at the start, 1 at the end) and hides the scroller when everything fits.
// Main loop only.

#include "Platform/UI/View.h"

namespace orvek::platform::ui {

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
    // The knob's rectangle in the scroller's bounds.
    GraphicsRect knobRect() const;

    void draw(GraphicsContext* context, const GraphicsRect& dirtyRect) override;
    // Draws the knob; by default a translucent grey capsule inset by 2 points.
    virtual void drawKnob(GraphicsContext& context, const GraphicsRect& knob);

private:
    double m_proportion = 1;
    double m_value = 0;
};

} // namespace orvek::platform::ui
