#pragma once

// The one Pango path through which text is set, for drawing (GraphicsContext) and for measuring
// (TextMeasurer). Internal to the graphics layer: it names Pango and Cairo types.

#include "Platform/Graphics/GraphicsContext.h"

#include <cairo.h>
#include <memory>
#include <pango/pangocairo.h>
#include <string>

namespace orvek::platform::typesetting {

struct LayoutDeleter {
    void operator()(PangoLayout* layout) const { g_object_unref(layout); }
};
using Layout = std::unique_ptr<PangoLayout, LayoutDeleter>;

struct CairoDeleter {
    void operator()(cairo_t* cairo) const { cairo_destroy(cairo); }
};

// A layout of `text` in `font` set by `style`, for `cairo`'s target.
Layout makeLayout(cairo_t* cairo, const std::string& text, const GraphicsFont& font, const TextStyle& style);
// The same layout, kept: the last layouts drawn on this thread are kept by text, font and style, so
// that text drawn again and again (a panel redrawn many times a second) is not given a new Pango
// context, font and shaping each time. The caller brings it up to date with the transform it draws
// in (pango_cairo_update_layout()). The layout stays the cache's; it is valid until the next call
// on the thread.
PangoLayout* keptLayout(cairo_t* cairo, const std::string& text, const GraphicsFont& font, const TextStyle& style);
// A context on a 1 × 1 surface, for measuring.
std::unique_ptr<cairo_t, CairoDeleter> measuringContext();
TextMetrics metrics(PangoLayout* layout);

} // namespace orvek::platform::typesetting
