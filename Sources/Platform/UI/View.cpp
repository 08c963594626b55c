#include "Platform/UI/View.h"

#include "Platform/UI/Panel.h"

namespace orvek::platform {

View::View(GraphicsRect frame)
    : m_frame(frame)
{
}

void View::draw(GraphicsContext*, const GraphicsRect&) { }

void View::setNeedsDisplay()
{
    setNeedsDisplay(bounds());
}

void View::setNeedsDisplay(const GraphicsRect& rect)
{
    m_invalidated.push_back(rect);
}

GraphicsPoint View::convertFromWindow(GraphicsPoint point) const
{
    const GraphicsPoint local { point.x - m_frame.x, point.y - m_frame.y };
    return isFlipped() ? GraphicsPoint { local.x, m_frame.height - local.y } : local;
}

GraphicsPoint View::convertFromScreen(GraphicsPoint point) const
{
    auto panel = window();
    const auto origin = panel ? panel->frame().origin : ScreenPoint {};
    return convertFromWindow({ point.x - origin.x, point.y - origin.y });
}

void View::keyDown(const KeyEvent& event)
{
    if (auto panel = window()) {
        panel->noResponderFor(event);
    }
}

void View::addTrackingArea(TrackingArea area)
{
    m_trackingAreas.push_back(area);
}

void View::addCursorRect(GraphicsRect rect, const Cursor& cursor)
{
    m_cursorRects.push_back({ rect, &cursor });
}

} // namespace orvek::platform
