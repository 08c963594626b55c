#include "Platform/UI/ViewRenderer.h"

#include <cairo.h>
#include <algorithm>
#include <cmath>

namespace orvek::platform {

namespace {

// How far a view's drawing may reach past the frames of its tree: half of a wide stroke along an
// edge, and antialiasing.
constexpr double layerMargin = 8;

// The part of a view's space (y downward from its top left) that the view and its visible subviews
// draw into: the union of their frames, each subview's scale about its anchor applied.
GraphicsRect treeExtent(const View& view)
{
    const auto frame = view.frame();
    double left = 0, top = 0, right = frame.width, bottom = frame.height;
    for (const auto& subview : view.subviews()) {
        if (subview->isHidden() || !(subview->alphaValue() > 0))
            continue;
        const auto sub = subview->frame();
        auto extent = treeExtent(*subview);
        if (subview->scale() != 1) {
            const double anchorX = subview->scaleAnchor().x * sub.width;
            const double anchorY = subview->scaleAnchor().y * sub.height;
            const double factor = subview->scale();
            double x0 = anchorX + (extent.x - anchorX) * factor;
            double x1 = anchorX + (extent.x + extent.width - anchorX) * factor;
            double y0 = anchorY + (extent.y - anchorY) * factor;
            double y1 = anchorY + (extent.y + extent.height - anchorY) * factor;
            extent = { std::min(x0, x1), std::min(y0, y1), std::abs(x1 - x0), std::abs(y1 - y0) };
        }
        const double subTop = view.isFlipped() ? sub.y : frame.height - sub.y - sub.height;
        left = std::min(left, sub.x + extent.x);
        top = std::min(top, subTop + extent.y);
        right = std::max(right, sub.x + extent.x + extent.width);
        bottom = std::max(bottom, subTop + extent.y + extent.height);
    }
    return { left, top, right - left, bottom - top };
}

} // namespace

std::optional<images::Image> ViewRenderer::render(View& root, double scale)
{
    if (!(scale > 0)) {
        return std::nullopt;
    }
    root.layoutSubtreeIfNeeded();
    const auto bounds = root.bounds();
    auto context = GraphicsContext::create(int(std::ceil(bounds.width * scale - 1e-9)),
        int(std::ceil(bounds.height * scale - 1e-9)), GraphicsContext::Origin::topLeft);
    if (!context) {
        return std::nullopt;
    }
    context->scale(scale, scale);
    drawTree(root, *context);
    return context->image();
}

std::pair<int, int> ViewRenderer::pixelSize(View& root, double scale)
{
    root.layoutSubtreeIfNeeded();
    const auto bounds = root.bounds();
    return { int(std::ceil(bounds.width * scale - 1e-9)), int(std::ceil(bounds.height * scale - 1e-9)) };
}

bool ViewRenderer::renderInto(View& root, double scale, cairo_surface_t* surface)
{
    if (!(scale > 0) || !surface || cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE)
        return false;
    auto [width, height] = pixelSize(root, scale);
    if (cairo_image_surface_get_width(surface) != width || cairo_image_surface_get_height(surface) != height)
        return false;
    cairo_surface_set_device_scale(surface, 1, 1);
    {
        // Cleared to transparent: only the tree's own pixels are left.
        cairo_t* clear = cairo_create(surface);
        cairo_set_operator(clear, CAIRO_OPERATOR_CLEAR);
        cairo_paint(clear);
        cairo_destroy(clear);
    }
    auto context = GraphicsContext::create(surface, GraphicsContext::Origin::topLeft);
    if (!context)
        return false;
    context->scale(scale, scale);
    drawTree(root, *context);
    context.reset();
    cairo_surface_flush(surface);
    cairo_surface_set_device_scale(surface, scale, scale);
    return true;
}

void ViewRenderer::drawTree(View& view, GraphicsContext& context)
{
    // A fully transparent view shows nothing of itself or its subviews: drawing them into a layer
    // that is then painted at no opacity (a faded-out overlay as large as the window) is skipped.
    if (view.isHidden() || !(view.alphaValue() > 0)) {
        return;
    }
    const auto frame = view.frame();
    const bool layer = view.alphaValue() != 1 || view.brightness() != 0;
    context.save();
    if (view.scale() != 1) {
        const double anchorX = view.scaleAnchor().x * frame.width;
        const double anchorY = view.scaleAnchor().y * frame.height;
        context.translate(anchorX, anchorY);
        context.scale(view.scale(), view.scale());
        context.translate(-anchorX, -anchorY);
    }
    if (layer) {
        // A layer is as large as the clip: without this one, every translucent view would make,
        // clear and composite a group as large as the whole window.
        const auto extent = treeExtent(view);
        context.clip(GraphicsRect { extent.x - layerMargin, extent.y - layerMargin, extent.width + 2 * layerMargin,
            extent.height + 2 * layerMargin });
        context.beginLayer();
    }
    // The space now runs y downward from the view's top left; a view that is not flipped draws
    // with y upward from its bottom left.
    if (!view.isFlipped()) {
        context.translate(0, frame.height);
        context.flipVertically();
    }
    view.draw(&context, view.bounds());
    context.save();
    view.clipSubviews(context);
    for (auto subviews = view.subviews(); auto& subview : subviews) {
        const auto sub = subview->frame();
        const double top = view.isFlipped() ? sub.y : frame.height - sub.y - sub.height;
        context.save();
        if (!view.isFlipped()) {
            context.flipVertically();
            context.translate(0, -frame.height);
        }
        context.translate(sub.x, top);
        drawTree(*subview, context);
        context.restore();
    }
    context.restore();
    if (layer) {
        context.endLayer(view.alphaValue(), view.brightness());
    }
    context.restore();
}

} // namespace orvek::platform
