#include "Platform/Windows/Panel.h"

#include <algorithm>
#include <cassert>

namespace orvek::platform {

namespace {

double overlapArea(const ScreenRect& a, const ScreenRect& b)
{
    double width = std::min(a.maxX(), b.maxX()) - std::max(a.minX(), b.minX());
    double height = std::min(a.maxY(), b.maxY()) - std::max(a.minY(), b.minY());
    return width > 0 && height > 0 ? width * height : 0;
}

// Whether `frame` lies inside the union of `areas`. Visible frames of screens do not overlap one
// another, so the frame is covered exactly when the parts of it inside each area add up to it.
bool liesInside(const ScreenRect& frame, const std::vector<ScreenRect>& areas)
{
    double covered = 0;
    for (const auto& area : areas) {
        covered += overlapArea(frame, area);
    }
    double whole = frame.size.width * frame.size.height;
    return covered >= whole * (1 - 1e-9);
}

} // namespace

ApplicationWindows::ApplicationWindows(std::shared_ptr<const ScreenLayout> layout)
    : m_layout(std::move(layout))
{
    assert(m_layout);
}

std::vector<std::shared_ptr<Panel>> ApplicationWindows::windows() const
{
    std::vector<std::shared_ptr<Panel>> result;
    for (auto* panel : m_panels) {
        // A panel that is being destroyed (or was not made by make_shared) is not handed out.
        if (auto shared = panel->weak_from_this().lock()) {
            result.push_back(std::move(shared));
        }
    }
    return result;
}

std::vector<std::shared_ptr<Panel>> ApplicationWindows::visibleBackToFront() const
{
    auto result = windows();
    std::erase_if(result, [](const auto& panel) { return !panel->isVisible(); });
    std::stable_sort(result.begin(), result.end(), [](const auto& a, const auto& b) {
        return a->m_level != b->m_level ? a->m_level < b->m_level : a->m_order < b->m_order;
    });
    return result;
}

void ApplicationWindows::add(Panel* panel)
{
    panel->m_windowNumber = m_nextWindowNumber++;
    m_panels.push_back(panel);
}

void ApplicationWindows::remove(Panel* panel)
{
    std::erase(m_panels, panel);
}

Panel::Panel(std::shared_ptr<ApplicationWindows> windows, ScreenRect frame)
    : m_windows(std::move(windows))
{
    assert(m_windows);
    m_windows->add(this);
    m_frame = frame;
}

Panel::~Panel()
{
    if (!m_closed) {
        m_windows->remove(this);
    }
}

void Panel::setFrame(ScreenRect frame)
{
    m_frame = constrainFrameRect(frame);
}

void Panel::setFrameOrigin(ScreenPoint origin)
{
    setFrame(ScreenRect { origin, m_frame.size });
}

ScreenRect Panel::constrainFrameRect(ScreenRect proposed) const
{
    auto screens = m_windows->layout()->screens();
    if (screens.empty()) {
        return proposed;
    }
    std::vector<ScreenRect> visible;
    for (const auto& screen : screens) {
        visible.push_back(screen.visibleFrame);
    }
    if (liesInside(proposed, visible)) {
        return proposed;
    }
    // The screen the frame overlaps most; the main screen (first) when it overlaps none.
    const ScreenRect* target = &visible.front();
    double best = 0;
    for (const auto& area : visible) {
        double overlap = overlapArea(proposed, area);
        if (overlap > best) {
            best = overlap;
            target = &area;
        }
    }
    ScreenRect result = proposed;
    result.origin.x = std::clamp(proposed.minX(), target->minX(), std::max(target->minX(), target->maxX() - proposed.size.width));
    // Top edge first: a frame taller than the area keeps its top on the area's top edge.
    double top = std::clamp(proposed.maxY(), std::min(target->maxY(), target->minY() + proposed.size.height), target->maxY());
    result.origin.y = top - proposed.size.height;
    return result;
}

void Panel::orderFront()
{
    if (m_closed) {
        return;
    }
    m_frame = constrainFrameRect(m_frame);
    m_visible = true;
    m_order = m_windows->m_nextOrder++;
}

void Panel::orderOut()
{
    m_visible = false;
}

void Panel::close()
{
    if (m_closed) {
        return;
    }
    m_visible = false;
    m_closed = true;
    m_windows->remove(this);
}

} // namespace orvek::platform
