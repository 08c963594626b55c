#pragma once

// The metrics of the session detail view, computed from the size of the detail pane in points.
//
// The row is margin + preview + 48 + transcript (360) + margin wide. The margins take half of what
// the pane has beyond 360 + 48 + 320, kept within 32...72; the preview takes the rest, at least 1
// point, in 16:9. The left column (preview, control row 36, seekbar 86, three gaps 72, summary)
// fills the height below the top inset until the summary reaches its minimum of 120; past that
// the column scrolls. Values.

namespace orvek {

struct ReviewLayout {
    static constexpr double controlsHeight = 36;
    static constexpr double seekbarHeight = 86;
    static constexpr double gapsHeight = 72;
    static constexpr double rowSpacing = 48;

    double top = 84;
    double margin = 32;
    double previewWidth = 1;
    double previewHeight = 9.0 / 16;
    double columnWidth = 1;
    double transcriptWidth = 360;
    double columnHeight = 120;
    double summaryHeight = 120;
    double gap = 24;

    // The metrics for a pane `width` × `height`, in their order: each uses those before it.
    [[nodiscard]] static ReviewLayout forPane(double width, double height);
};

} // namespace orvek
