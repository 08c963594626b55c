#pragma once

// Where characters of set text lie (TextStyle.h), through the same Pango path that draws and
// measures it, so that a selection drawn over drawn text covers exactly its glyphs.
//
// Positions are byte offsets into the UTF-8 text, always on a character boundary, 0...size.
// Points and rectangles are in the text's own box: origin at its top left, y downward.
//
// Pure functions; any thread.

#include "Platform/Graphics/GraphicsContext.h"

#include <cstddef>
#include <string>
#include <vector>

namespace orvek::platform {

// The caret position nearest to `point`: on the line the point's height falls in (the first line
// above the text, the last below it), before or after the character under it by which half of it
// the point is in. Points left or right of a line take its start or end.
[[nodiscard]] std::size_t textPositionAt(
    const std::string& text, const GraphicsFont& font, const TextStyle& style, GraphicsPoint point);

// The rectangles that cover the characters from `begin` to `end` (in either order), one per line
// they touch, each as high as its line box. Empty for an empty range.
[[nodiscard]] std::vector<GraphicsRect> textRangeRects(const std::string& text, const GraphicsFont& font,
    const TextStyle& style, std::size_t begin, std::size_t end);

} // namespace orvek::platform
