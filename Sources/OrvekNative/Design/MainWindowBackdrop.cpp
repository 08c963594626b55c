#include "OrvekNative/Design/MainWindowBackdrop.h"

#include "OrvekNative/Design/Design.h"
#include "Platform/Graphics/GraphicsContext.h"
#include "Platform/UI/Material.h"

namespace orvek {

using platform::GraphicsColor;
using platform::GraphicsRect;
using platform::PanelStyle;

void MainWindowBackdrop::Tint::draw(platform::GraphicsContext* context, const GraphicsRect&)
{
    if (context)
        context->fillRect(bounds(), m_color);
}

void MainWindowBackdrop::Tint::setColor(GraphicsColor color)
{
    m_color = color;
    setNeedsDisplay();
}

MainWindowBackdrop::MainWindowBackdrop(GraphicsRect frame)
    : View(frame)
    , m_tint(std::make_shared<Tint>(GraphicsRect { 0, 0, frame.width, frame.height }))
{
    setTakesNoHits(true);
    m_tint->setTakesNoHits(true);
    addSubview(m_tint);
}

std::shared_ptr<MainWindowBackdrop> MainWindowBackdrop::install(platform::Panel& window, ColorScheme scheme)
{
    // Applied on every call; setting a flag twice changes nothing.
    window.setStyleMask(window.styleMask() | PanelStyle::fullSizeContentView | PanelStyle::transparentTitlebar);
    window.setTitleHidden(true);
    window.setOpaque(false);
    window.setFillColor({ 0, 0, 0, 0 });

    const auto& frameView = window.contentView();
    if (!frameView)
        return nullptr;
    std::shared_ptr<MainWindowBackdrop> backdrop;
    for (const auto& subview : frameView->subviews()) {
        if (auto found = std::dynamic_pointer_cast<MainWindowBackdrop>(subview)) {
            backdrop = found;
            break;
        }
    }
    if (!backdrop)
        backdrop = std::make_shared<MainWindowBackdrop>(frameView->bounds());
    if (!backdrop->superview())
        frameView->insertSubview(backdrop, 0);
    backdrop->setFrame(frameView->bounds());
    backdrop->setTheme(scheme);
    return backdrop;
}

GraphicsColor MainWindowBackdrop::tintColor(ColorScheme scheme)
{
    if (scheme == ColorScheme::dark)
        return darkTint;
    // The alpha is replaced, not multiplied: the token's own alpha does not count.
    return Design::color("--surface-canvas", ColorScheme::light).withAlpha(lightTintAlpha);
}

void MainWindowBackdrop::setTheme(ColorScheme scheme)
{
    m_appearance = scheme;
    m_tint->setColor(tintColor(scheme));
    setNeedsDisplay();
}

void MainWindowBackdrop::layoutSubtreeIfNeeded()
{
    // Resizes with the frame view in width and height, the tint with the backdrop.
    if (superview()) {
        const GraphicsRect target = superview()->bounds();
        if (!(frame() == target))
            setFrame(target);
    }
    const GraphicsRect own = bounds();
    if (!(m_tint->frame() == own))
        m_tint->setFrame(own);
    View::layoutSubtreeIfNeeded();
}

std::optional<GraphicsColor> MainWindowBackdrop::fillColor() const
{
    auto panel = window();
    const bool composited = panel && panel->applicationWindows()->isComposited();
    return platform::ui::materialColor(platform::ui::Material::hudWindow, m_appearance, composited);
}

void MainWindowBackdrop::draw(platform::GraphicsContext* context, const GraphicsRect&)
{
    if (context)
        context->fillRect(bounds(), *fillColor());
}

} // namespace orvek
