#include "Platform/UI/ViewRenderer.h"

#include <cairo.h>
#include <cmath>

namespace orvek::platform {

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
    if (view.isHidden()) {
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
