/*
 * Draws a bare scroll knob and swaps it into the scroll view that encloses an invisible anchor
 * view. The anchor posts the installation to the main loop, where it climbs its superviews to the
 * nearest scroll node. Once installed, the scroller works out its knob from its bounds and value,
 * and takes the colour from the hosted view above it at each drawing.
 */
#include "OrvekNative/Design/SubtleScroller.h"

#include "Platform/Async/MainLoop.h"
#include "Platform/UI/HostedView.h"

#include <algorithm>

namespace orvek {

namespace ui = platform::ui;
using platform::GraphicsRect;

// The knob moves along what the slot has left beyond its length. A slot 128 high leaves 100 points
// of travel, so value 0.25 puts the knob 25 points along when flipped and 75 when not. A slot 20
// high gives a knob of 20 and no travel, so the value then has no effect.
GraphicsRect SubtleScroller::knobRect(const GraphicsRect& slot, double value, bool flipped)
{
    const double height = std::min(slot.height, knobLength);
    const double travel = std::max(slot.height - height, 0.0);
    const double fraction = flipped ? value : 1 - value;
    return { slot.x + slot.width - knobInset, slot.y + fraction * travel, knobWidth, height };
}

ui::ColorScheme SubtleScroller::effectiveColorScheme() const
{
    // The nearest hosted ancestor decides, so a scheme set deeper in the tree wins over the
    // window's.
    for (const View* view = superview(); view; view = view->superview()) {
        if (const auto* hosted = dynamic_cast<const ui::HostedView*>(view))
            return hosted->environment().colorScheme;
    }
    return ui::ColorScheme::light;
}

platform::GraphicsColor SubtleScroller::knobColor(ui::ColorScheme scheme)
{
    if (scheme == ui::ColorScheme::dark) {
        constexpr double level = 14.0 / 15.0;
        return { level, level, level, knobAlpha };
    }
    return { 0, 0, 0, knobAlpha };
}

GraphicsRect SubtleScroller::knobRect() const
{
    return knobRect(bounds(), value(), isFlipped());
}

void SubtleScroller::draw(platform::GraphicsContext* context, const GraphicsRect&)
{
    // No track, arrows or background: the knob alone, and only when the content does not fit.
    if (context && knobProportion() > 0 && knobProportion() < 1)
        drawKnob(*context, knobRect());
}

void SubtleScroller::drawKnob(platform::GraphicsContext& context, const GraphicsRect& knob)
{
    context.fillShape({ platform::GraphicsShape::Kind::roundedRectangle, knob, knobRadius },
        knobColor(effectiveColorScheme()));
}

SubtleScrollStyle::Anchor::Anchor()
    : View({})
{
    setTakesNoHits(true);
}

void SubtleScrollStyle::Anchor::viewDidMoveToWindow()
{
    View::viewDidMoveToWindow();
    installSoon();
}

void SubtleScrollStyle::Anchor::installSoon()
{
    // The posted task holds the anchor weakly, so waiting in the queue does not keep it alive. By
    // the time it runs the anchor may be freed or out of its window, hence both checks.
    std::weak_ptr<View> weak = weak_from_this();
    platform::MainLoop::shared().post([weak] {
        auto anchor = weak.lock();
        if (!anchor || !anchor->window())
            return;
        ui::HostedView* scrollView = nullptr;
        for (View* view = anchor->superview(); view && !scrollView; view = view->superview()) {
            auto* hosted = dynamic_cast<ui::HostedView*>(view);
            if (hosted && hosted->node().kind == ui::Node::Kind::scroll)
                scrollView = hosted;
        }
        if (!scrollView)
            return;
        // The type check makes repeated installation harmless: a SubtleScroller already in place
        // is kept, not replaced at each update.
        if (!dynamic_cast<SubtleScroller*>(scrollView->verticalScroller()))
            scrollView->setVerticalScroller(std::make_shared<SubtleScroller>());
        scrollView->setScrollerStyle(ui::ScrollerStyle::overlay);
    });
}

ui::Element SubtleScrollStyle::body() const
{
    // The cast relies on the first closure, which makes nothing but Anchors.
    return ui::hostedView([] { return std::make_shared<Anchor>(); },
        [](platform::View& view) { static_cast<Anchor&>(view).installSoon(); });
}

} // namespace orvek
