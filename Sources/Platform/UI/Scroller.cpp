/*
 * Keeps a knob's share and position as fractions and turns them into a rectangle along the longer
 * side of the bounds. setKnob() requests a redraw only on a change; draw() passes the virtual
 * knobRect() to the virtual drawKnob(), so a subclass can replace either one alone.
 */
#include "Platform/UI/Scroller.h"

#include <algorithm>

namespace orvek::platform::ui {

void Scroller::setKnob(double proportion, double value)
{
    proportion = std::clamp(proportion, 0.0, 1.0);
    value = std::clamp(value, 0.0, 1.0);
    if (proportion == m_proportion && value == m_value)
        return;
    m_proportion = proportion;
    m_value = value;
    setNeedsDisplay();
}

GraphicsRect Scroller::knobRect() const
{
    const auto bounds = this->bounds();
    const bool vertical = bounds.height >= bounds.width;
    const double length = vertical ? bounds.height : bounds.width;
    const double knob = length * m_proportion;
    // The value spreads over the length the knob leaves free, so 1 ends flush with the slot:
    // length 200 and proportion 0.25 give a knob of 50, which starts at 75 for value 0.5.
    const double start = (length - knob) * m_value;
    return vertical ? GraphicsRect { 0, start, bounds.width, knob }
                    : GraphicsRect { start, 0, knob, bounds.height };
}

void Scroller::draw(GraphicsContext* context, const GraphicsRect&)
{
    if (context && m_proportion < 1)
        drawKnob(*context, knobRect());
}

void Scroller::drawKnob(GraphicsContext& context, const GraphicsRect& knob)
{
    const GraphicsRect inset { knob.x + 2, knob.y + 2, std::max(0.0, knob.width - 4),
        std::max(0.0, knob.height - 4) };
    context.fillShape({ GraphicsShape::Kind::capsule, inset }, { 0.5, 0.5, 0.5, 0.6 });
}

} // namespace orvek::platform::ui
