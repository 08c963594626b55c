#pragma once

// A drawing context over an RGBA image of a given pixel size (Cairo and Pango underneath).
//
// Coordinates are in pixels, with one of two origins chosen when the context is made: bottomLeft
// (y upward, like a bitmap context) or topLeft (y downward, like a flipped view). Text is drawn
// upright in both. Colours are sRGB components 0...1 with alpha, not premultiplied. Paths are
// stroked with round caps and joins.
//
// The image comes back from image() as 8-bit RGBA, rows from the top, alpha not premultiplied:
// Cairo's premultiplied B, G, R, A storage is converted once, there.
//
// A plain object; use one from one thread at a time.

#include "Platform/Images/ImageFile.h"

#include <memory>
#include <string>
#include <vector>

namespace orvek::platform {

struct GraphicsPoint {
    double x = 0;
    double y = 0;

    bool operator==(const GraphicsPoint&) const = default;
};

struct GraphicsRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool operator==(const GraphicsRect&) const = default;
};

struct GraphicsSize {
    double width = 0;
    double height = 0;

    bool operator==(const GraphicsSize&) const = default;
};

struct GraphicsColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    [[nodiscard]] GraphicsColor withAlpha(double value) const { return { red, green, blue, value }; }
    bool operator==(const GraphicsColor&) const = default;
};

struct GraphicsFont {
    enum class Weight { regular, medium };

    std::string family; // a fontconfig family name; an unknown one falls back to the system sans font
    double size = 12; // pixels of the context
    Weight weight = Weight::regular;
    bool monospacedDigits = false; // the "tnum" feature
};

class GraphicsContext {
public:
    enum class Origin { bottomLeft, topLeft };

    // A transparent image of width × height pixels (each 1...16,384). Returns none when the
    // surface cannot be made.
    [[nodiscard]] static std::unique_ptr<GraphicsContext> create(int width, int height, Origin origin);
    // A context that starts with `image`'s pixels; none for a malformed image.
    [[nodiscard]] static std::unique_ptr<GraphicsContext> create(const images::Image& image, Origin origin);

    ~GraphicsContext();
    GraphicsContext(const GraphicsContext&) = delete;
    GraphicsContext& operator=(const GraphicsContext&) = delete;

    [[nodiscard]] int width() const;
    [[nodiscard]] int height() const;
    [[nodiscard]] images::Image image() const;

    void save();
    void restore();
    void translate(double x, double y);
    void scale(double x, double y);
    // Flips the y axis about the current origin (for upright text in a flipped view, and back).
    void flipVertically();
    // Multiplies every later drawing's alpha (like a layer's opacity); 1 by default.
    void setAlpha(double alpha);

    // Strokes the polyline through `points` (at least two) with round caps and joins.
    void strokePath(const std::vector<GraphicsPoint>& points, double lineWidth, GraphicsColor color);
    void fillEllipse(const GraphicsRect& rect, GraphicsColor color);
    void strokeEllipse(const GraphicsRect& rect, double lineWidth, GraphicsColor color);
    void fillRect(const GraphicsRect& rect, GraphicsColor color);
    void strokeRect(const GraphicsRect& rect, double lineWidth, GraphicsColor color);
    // Fills the rectangle with `color`, replacing what was there instead of drawing over it.
    void replaceRect(const GraphicsRect& rect, GraphicsColor color);
    void fillRoundedRect(const GraphicsRect& rect, double radius, GraphicsColor color);
    // Makes the rectangle fully transparent.
    void clearRect(const GraphicsRect& rect);
    // Limits every later drawing to the rectangle (until restore()).
    void clip(const GraphicsRect& rect);
    // Draws `image` scaled into `rect` with a good filter; a malformed image draws nothing.
    void drawImage(const images::Image& image, const GraphicsRect& rect);

    // Draws one line of `text`, centred on `center` by the bounds of its ink, upright.
    void drawText(const std::string& text, const GraphicsFont& font, GraphicsColor color, GraphicsPoint center);
    // Draws one line of `text` with the corner of its line box at `origin`: its top left where y
    // points down, its bottom left where y points up; upright either way.
    void drawTextAt(const std::string& text, const GraphicsFont& font, GraphicsColor color, GraphicsPoint origin);
    // The size of the line box of `text` in `font` (its advance width and line height).
    [[nodiscard]] static GraphicsSize measureText(const std::string& text, const GraphicsFont& font);

private:
    struct State;
    explicit GraphicsContext(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

} // namespace orvek::platform
