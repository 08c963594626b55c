/*
 * Maps a point to a byte offset in UTF-8 text, and a byte range back to rectangles. Each function
 * lays the text out afresh on a throwaway measuring context, queries Pango in its integer units
 * and converts the answer to bytes or points. Nothing is kept between calls, so results line up
 * with drawn text only when the caller passes the same font and style.
 */
#include "Platform/Graphics/TextHitTesting.h"

#include "Platform/Graphics/TextLayout.h"

#include <algorithm>
#include <cmath>

namespace orvek::platform {

namespace {

int hitTestingUnits(double points)
{
    // Clamped while still a double, because a value beyond int's range could not be converted
    // below. At 1024 units to the point, 10.5 points become 10752.
    const double units = std::clamp(points * PANGO_SCALE, double(-G_MAXINT / 2), double(G_MAXINT / 2));
    return int(std::lround(units));
}

} // namespace

std::size_t textPositionAt(
    const std::string& text, const GraphicsFont& font, const TextStyle& style, GraphicsPoint point)
{
    if (text.empty())
        return 0;
    auto cairo = typesetting::measuringContext();
    auto layout = typesetting::makeLayout(cairo.get(), text, font, style);
    PangoRectangle logical;
    pango_layout_get_extents(layout.get(), nullptr, &logical);
    // Above the text is the first line, below it the last (Pango clamps the same way, but only
    // inside the layout's height).
    const int y = std::clamp(hitTestingUnits(point.y), 0, std::max(0, logical.height - 1));
    int index = 0;
    int trailing = 0;
    // Pango sets the nearest index and `trailing` even when x lies outside the line, so its return
    // value is not needed.
    pango_layout_xy_to_index(layout.get(), hitTestingUnits(point.x), y, &index, &trailing);
    std::size_t position = std::size_t(std::clamp(index, 0, int(text.size())));
    // `trailing` counts characters past the one hit: the point is in its second half.
    const char* cursor = text.c_str() + position;
    // With "é" stored as two bytes at offset 0, `trailing` 1 moves the position to 2.
    // g_utf8_find_next_char() gives null after the last character, which becomes the end of the
    // text.
    for (int i = 0; i < trailing && position < text.size(); ++i) {
        const char* next = g_utf8_find_next_char(cursor, text.c_str() + text.size());
        position = next ? std::size_t(next - text.c_str()) : text.size();
        cursor = text.c_str() + position;
    }
    return position;
}

std::vector<GraphicsRect> textRangeRects(const std::string& text, const GraphicsFont& font,
    const TextStyle& style, std::size_t begin, std::size_t end)
{
    std::vector<GraphicsRect> rects;
    begin = std::min(begin, text.size());
    end = std::min(end, text.size());
    if (begin > end)
        std::swap(begin, end);
    if (begin == end)
        return rects;
    auto cairo = typesetting::measuringContext();
    auto layout = typesetting::makeLayout(cairo.get(), text, font, style);
    PangoLayoutIter* iter = pango_layout_get_iter(layout.get());
    do {
        PangoLayoutLine* line = pango_layout_iter_get_line_readonly(iter);
        const int lineStart = line->start_index;
        const int lineEnd = line->start_index + line->length;
        // `continue` in a do-while still evaluates the condition, so the iterator moves on.
        if (lineEnd < int(begin) || lineStart > int(end) || (lineStart == lineEnd))
            continue;
        // Cut to this line's bytes: given indices beyond the line, Pango would stretch the range
        // to the layout's edge.
        int from = std::max(lineStart, int(begin));
        int to = std::min(lineEnd, int(end));
        // A line's length leaves out its line break, so selecting only the break in "a\nb" (1 to
        // 2) yields no rectangle.
        if (from >= to)
            continue;
        PangoRectangle lineBox;
        pango_layout_iter_get_line_extents(iter, nullptr, &lineBox);
        int* ranges = nullptr;
        int count = 0;
        // Text of mixed direction can give several separate ranges on one line. The array is
        // allocated by Pango and freed below.
        pango_layout_line_get_x_ranges(line, from, to, &ranges, &count);
        for (int i = 0; i < count; ++i) {
            // x ranges are relative to the layout's left edge, as the line box is.
            const double left = double(ranges[2 * i]) / PANGO_SCALE;
            const double right = double(ranges[2 * i + 1]) / PANGO_SCALE;
            if (right > left)
                rects.push_back({ left, double(lineBox.y) / PANGO_SCALE, right - left,
                    double(lineBox.height) / PANGO_SCALE });
        }
        g_free(ranges);
    } while (pango_layout_iter_next_line(iter));
    pango_layout_iter_free(iter);
    return rects;
}

} // namespace orvek::platform
