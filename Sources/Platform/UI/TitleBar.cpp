/*
 * Draws three round window buttons and turns presses on them into panel actions. The static table
 * in buttons() feeds both drawing and hit testing, so what is seen and what reacts stay in step.
 * mouseDown() either remembers an available button or starts a window drag; mouseUp() then
 * performs the action if the release lands on the same button. Availability is read from the
 * panel's style mask at each use and not cached.
 */
#include "Platform/UI/TitleBar.h"

#include "Platform/UI/Panel.h"

#include <cmath>

namespace orvek::platform {

const std::array<TitleBarButton, 3>& TitleBar::buttons()
{
    // Centred vertically in the title bar, 20 points apart from the leading edge on.
    static constexpr double top = (height - buttonDiameter) / 2;
    static const std::array<TitleBarButton, 3> table { {
        { TitleBarButton::Kind::close, { 12, top, buttonDiameter, buttonDiameter }, { 1, 0.373, 0.341, 1 } },
        { TitleBarButton::Kind::miniaturize, { 32, top, buttonDiameter, buttonDiameter }, { 0.996, 0.737, 0.180, 1 } },
        { TitleBarButton::Kind::zoom, { 52, top, buttonDiameter, buttonDiameter }, { 0.157, 0.784, 0.251, 1 } },
    } };
    return table;
}

const TitleBarButton& TitleBar::button(TitleBarButton::Kind kind)
{
    for (const auto& button : buttons()) {
        if (button.kind == kind)
            return button;
    }
    // Reached only for a kind missing from the table; the first entry, close, stands in so that
    // the reference is valid.
    return buttons().front();
}

TitleBarView::TitleBarView(double width)
    : View({ 0, 0, width, TitleBar::height })
{
}

bool TitleBarView::isAvailable(TitleBarButton::Kind kind) const
{
    // A view outside a panel has no style mask to ask, so its buttons all count as unavailable and
    // draw grey.
    auto panel = window();
    if (!panel)
        return false;
    switch (kind) {
    case TitleBarButton::Kind::close:
        return contains(panel->styleMask(), PanelStyle::closable);
    case TitleBarButton::Kind::miniaturize:
        return contains(panel->styleMask(), PanelStyle::miniaturizable);
    case TitleBarButton::Kind::zoom:
        return contains(panel->styleMask(), PanelStyle::resizable);
    }
    return false;
}

void TitleBarView::draw(GraphicsContext* context, const GraphicsRect&)
{
    if (!context)
        return;
    for (const auto& button : TitleBar::buttons()) {
        const auto fill = isAvailable(button.kind) ? button.fill : GraphicsColor { 0.6, 0.6, 0.6, 1 };
        context->fillEllipse(button.frame, fill);
    }
}

std::optional<TitleBarButton::Kind> TitleBarView::buttonAt(GraphicsPoint point) const
{
    for (const auto& button : TitleBar::buttons()) {
        const auto& frame = button.frame;
        const double dx = point.x - (frame.x + frame.width / 2);
        const double dy = point.y - (frame.y + frame.height / 2);
        // Measures from the centre, so the corners of the square frame miss while a point exactly
        // on the circle's edge hits.
        if (std::hypot(dx, dy) <= frame.width / 2)
            return button.kind;
    }
    return std::nullopt;
}

void TitleBarView::mouseDown(const MouseEvent& event)
{
    m_pressed = buttonAt(convertFromWindow(event.locationInWindow));
    // An unavailable button acts as plain title bar: dropping it here lets the press fall through
    // to the window drag below.
    if (m_pressed && !isAvailable(*m_pressed))
        m_pressed.reset();
    if (!m_pressed) {
        if (auto panel = window())
            panel->performWindowDrag(event);
    }
}

void TitleBarView::mouseUp(const MouseEvent& event)
{
    // Cleared before any early return or action, so one press leads to at most one action and
    // nothing stale remains for a later release.
    const auto pressed = m_pressed;
    m_pressed.reset();
    // Sliding off the button before releasing cancels the press, as does releasing over a
    // different button.
    if (!pressed || buttonAt(convertFromWindow(event.locationInWindow)) != pressed)
        return;
    auto panel = window();
    if (!panel)
        return;
    TitleBar::perform(*pressed, *panel);
}

// Searches depth first, starting with the view itself, and returns the first match in subview
// order or null when the tree has none.
const TitleBarView* TitleBarView::firstIn(const View& view)
{
    if (const auto* titleBar = dynamic_cast<const TitleBarView*>(&view))
        return titleBar;
    for (const auto& subview : view.subviews()) {
        if (const auto* found = firstIn(*subview))
            return found;
    }
    return nullptr;
}

// Does not check availability itself; mouseUp() passes only a button that mouseDown() found
// available.
void TitleBar::perform(TitleBarButton::Kind kind, Panel& panel)
{
    switch (kind) {
    case TitleBarButton::Kind::close:
        panel.performClose();
        break;
    case TitleBarButton::Kind::miniaturize:
        panel.miniaturize();
        break;
    case TitleBarButton::Kind::zoom:
        panel.zoom();
        break;
    }
}

} // namespace orvek::platform
