#pragma once

// The two views the gesture feedback overlay shows over the recorded display.
//
// GestureHighlightView (not flipped) paints a fitted highlight, scaled from the captured image's
// pixel size to its own bounds. DrawingFeedbackView (flipped: origin at the top left) draws strokes
// (display fractions) with the mist brush, 18 points wide, and optionally their time badges,
// numbered from 1.
//
// Both clear the dirty rectangle first and draw nothing without a graphics context. Main loop only.

#include "CaptureCore/Frames/GestureHighlight.h"
#include "CaptureCore/Session/Point.h"
#include "Platform/UI/View.h"

#include <vector>

namespace orvek {

class GestureHighlightView : public platform::View {
public:
    GestureHighlightView(GestureHighlight shape, PlaneSize imageSize, platform::GraphicsRect frame);

    const GestureHighlight& shape() const { return m_shape; }
    const PlaneSize& imageSize() const { return m_imageSize; }

    void draw(platform::GraphicsContext* context, const platform::GraphicsRect& dirtyRect) override;

private:
    GestureHighlight m_shape;
    PlaneSize m_imageSize;
};

class DrawingFeedbackView : public platform::View {
public:
    DrawingFeedbackView(std::vector<std::vector<Point>> strokes, bool showStrokeNumbers, platform::GraphicsRect frame);

    const std::vector<std::vector<Point>>& strokes() const { return m_strokes; }
    bool showStrokeNumbers() const { return m_showStrokeNumbers; }

    bool isFlipped() const override { return true; }
    void draw(platform::GraphicsContext* context, const platform::GraphicsRect& dirtyRect) override;

private:
    std::vector<std::vector<Point>> m_strokes;
    bool m_showStrokeNumbers;
};

// The points of a stroke in a flipped area of `size` points (x × width, y × height).
[[nodiscard]] std::vector<platform::GraphicsPoint> strokePoints(const std::vector<Point>& stroke, PlaneSize size);

// Draws the badges of `strokes` (numbered from `startingAt`) into a flipped area of `size` points,
// each with its y axis turned upright around its centre.
void drawStrokeBadges(platform::GraphicsContext& context, const std::vector<std::vector<Point>>& strokes, PlaneSize size,
    std::int64_t startingAt);

} // namespace orvek
