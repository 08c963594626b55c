#pragma once

// How a run of text is set: the width it wraps or is cut at, the number of lines it may take, the
// space between lines and how lines align. Shared by the text drawing of GraphicsContext and by
// TextMeasurer, which set text through the same Pango path, so what is measured is what is drawn.
//
// - No width: the text is set on lines broken only at its own line breaks, never wrapped.
// - A width: lines wrap at word boundaries (inside a word when one word is wider than the width).
// - A line limit: text that needs more lines ends on the last allowed line with an ellipsis at the
//   tail. A limit of 1 with a width cuts one line at the tail.
//
// Plain values; any thread.

#include <optional>

namespace orvek::platform {

struct TextStyle {
    enum class Alignment { leading, center, trailing };

    std::optional<double> width {};
    std::optional<int> lineLimit {};
    double lineSpacing = 0; // extra points between lines
    Alignment alignment = Alignment::leading;

    bool operator==(const TextStyle&) const = default;
};

// The measured box of set text: the size of its line boxes, the distance from the top to the
// first and the last baseline, the number of lines and whether the tail was cut.
struct TextMetrics {
    double width = 0;
    double height = 0;
    double firstBaseline = 0;
    double lastBaseline = 0;
    int lineCount = 0;
    bool truncated = false;

    bool operator==(const TextMetrics&) const = default;
};

} // namespace orvek::platform
