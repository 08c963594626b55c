#include "Platform/Graphics/TextLayout.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace orvek::platform::typesetting {

Layout makeLayout(cairo_t* cairo, const std::string& text, const GraphicsFont& font, const TextStyle& style)
{
    Layout layout(pango_cairo_create_layout(cairo));
    // Glyph advances unhinted and unrounded: text is measured in points on a 1 × 1 target and drawn
    // at the target's scale, and hinted metrics (whole device pixels) would give the same line
    // another width at 2 × than at 1 ×, enough to wrap or cut a title laid out in exactly its width.
    PangoContext* context = pango_layout_get_context(layout.get());
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(context, FALSE);
    pango_layout_context_changed(layout.get());
    PangoFontDescription* description = pango_font_description_new();
    pango_font_description_set_family(description, font.family.empty() ? "sans-serif" : font.family.c_str());
    pango_font_description_set_weight(description, PangoWeight(std::clamp(int(font.weight), 100, 900)));
    pango_font_description_set_absolute_size(description, font.size * PANGO_SCALE);
    if (!font.variations.empty())
        pango_font_description_set_variations(description, font.variations.c_str());
    pango_layout_set_font_description(layout.get(), description);
    pango_font_description_free(description);
    if (font.monospacedDigits) {
        PangoAttrList* attributes = pango_attr_list_new();
        pango_attr_list_insert(attributes, pango_attr_font_features_new("tnum 1"));
        pango_layout_set_attributes(layout.get(), attributes);
        pango_attr_list_unref(attributes);
    }
    if (style.lineSpacing > 0)
        pango_layout_set_spacing(layout.get(), int(std::lround(style.lineSpacing * PANGO_SCALE)));
    switch (style.alignment) {
    case TextStyle::Alignment::leading:
        pango_layout_set_alignment(layout.get(), PANGO_ALIGN_LEFT);
        break;
    case TextStyle::Alignment::center:
        pango_layout_set_alignment(layout.get(), PANGO_ALIGN_CENTER);
        break;
    case TextStyle::Alignment::trailing:
        pango_layout_set_alignment(layout.get(), PANGO_ALIGN_RIGHT);
        break;
    }
    if (style.width) {
        // Pango's width is an int of Pango units: a width too large for it is no limit at all.
        const double units = std::max(0.0, *style.width) * PANGO_SCALE;
        if (units < double(G_MAXINT / 2)) {
            pango_layout_set_width(layout.get(), int(std::floor(units)));
            pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
        }
    }
    if (style.lineLimit && *style.lineLimit > 0) {
        pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
        // A negative height is a number of lines.
        pango_layout_set_height(layout.get(), -*style.lineLimit);
    }
    pango_layout_set_text(layout.get(), text.c_str(), int(text.size()));
    return layout;
}

PangoLayout* keptLayout(cairo_t* cairo, const std::string& text, const GraphicsFont& font, const TextStyle& style)
{
    struct Kept {
        std::string text;
        GraphicsFont font;
        TextStyle style;
        Layout layout;
    };
    // Most recently used last; enough for every text of the windows that redraw often.
    constexpr std::size_t keptLayouts = 128;
    thread_local std::vector<Kept> kept;
    auto found = std::find_if(kept.begin(), kept.end(),
        [&](const Kept& entry) { return entry.text == text && entry.font == font && entry.style == style; });
    if (found == kept.end()) {
        if (kept.size() >= keptLayouts)
            kept.erase(kept.begin());
        kept.push_back(Kept { text, font, style, makeLayout(cairo, text, font, style) });
    } else {
        std::rotate(found, found + 1, kept.end());
    }
    return kept.back().layout.get();
}

std::unique_ptr<cairo_t, CairoDeleter> measuringContext()
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    std::unique_ptr<cairo_t, CairoDeleter> cairo(cairo_create(surface));
    cairo_surface_destroy(surface); // the context holds its own reference
    return cairo;
}

TextMetrics metrics(PangoLayout* layout)
{
    TextMetrics result;
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    // The logical box of a wrapped layout starts at its alignment offset: the width is the widest
    // line, counted from x = 0 so that a right-aligned line is not cut.
    result.width = double(logical.x + logical.width) / PANGO_SCALE;
    result.height = double(logical.height) / PANGO_SCALE;
    result.firstBaseline = double(pango_layout_get_baseline(layout)) / PANGO_SCALE;
    result.lineCount = pango_layout_get_line_count(layout);
    PangoLayoutIter* iter = pango_layout_get_iter(layout);
    int baseline = 0;
    do {
        baseline = pango_layout_iter_get_baseline(iter);
    } while (pango_layout_iter_next_line(iter));
    pango_layout_iter_free(iter);
    result.lastBaseline = double(baseline) / PANGO_SCALE;
    result.truncated = pango_layout_is_ellipsized(layout);
    return result;
}

} // namespace orvek::platform::typesetting
