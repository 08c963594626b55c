// The detail view's metrics for panes across the three width regimes and both height regimes.

#include "OrvekNative/Review/ReviewLayout.h"

#include <gtest/gtest.h>

using orvek::ReviewLayout;

TEST(ReviewLayoutTest, MetricsForPaneSizes)
{
    struct Case {
        double width, height;
        double margin, previewWidth, previewHeight, columnHeight, summaryHeight;
    };
    const Case cases[] = {
        // Wide: margins at most 72, the preview takes the rest, the summary fills the column.
        { 1000, 800, 72, 448, 252, 716, 270 },
        // Narrow and short: margins at least 32, the summary at its minimum (the column scrolls).
        { 700, 300, 32, 228, 128.25, 216, 120 },
        // Between 792 and 872 the preview stays 320 wide while the margins grow.
        { 832, 600, 52, 320, 180, 516, 142 },
        // At 473 points or less the preview is 1 point wide; the column is at least 120 high.
        { 473, 50, 32, 1, 0.5625, 120, 120 },
        { 200, 900, 32, 1, 0.5625, 816, 816 - 0.5625 - 36 - 86 - 72 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
        const ReviewLayout layout = ReviewLayout::forPane(c.width, c.height);
        EXPECT_DOUBLE_EQ(layout.top, 84);
        EXPECT_DOUBLE_EQ(layout.margin, c.margin);
        EXPECT_DOUBLE_EQ(layout.previewWidth, c.previewWidth);
        EXPECT_DOUBLE_EQ(layout.previewHeight, c.previewHeight);
        EXPECT_DOUBLE_EQ(layout.columnWidth, c.previewWidth);
        EXPECT_DOUBLE_EQ(layout.transcriptWidth, 360);
        EXPECT_DOUBLE_EQ(layout.columnHeight, c.columnHeight);
        EXPECT_DOUBLE_EQ(layout.summaryHeight, c.summaryHeight);
        EXPECT_DOUBLE_EQ(layout.gap, 24);
        if (layout.previewWidth > 1) {
            EXPECT_DOUBLE_EQ(2 * layout.margin + layout.previewWidth + 48 + 360, c.width);
        }
    }
}
