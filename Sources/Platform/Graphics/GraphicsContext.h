#pragma once

// A drawing context over an RGBA image of a given pixel size (Cairo and Pango underneath).
//
// Coordinates are in pixels, with one of two origins chosen when the context is made: bottomLeft
// (y upward, like a bitmap context) or topLeft (y downward, like a flipped view). Text is drawn
// upright in both. Colours are sRGB components 0...1 with alpha, not premultiplied; an alpha outside
// 0...1 is clamped when drawn. Paths are stroked with round caps and joins.
//
// Text is set through one Pango path (TextStyle.h) shared with TextMeasurer: weights 100...900,
// font variations ("wght=300,FILL=0"), tabular digits, wrapping, line limits with a tail ellipsis.
//
// The image comes back from image() as 8-bit RGBA, rows from the top, alpha not premultiplied:
// Cairo's premultiplied B, G, R, A storage is converted once, there.
//
// A plain object; use one from one thread at a time.

#include "Platform/Graphics/TextStyle.h"
#include "Platform/Images/ImageFile.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct _cairo_surface;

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

    // The colour with its alpha replaced.
    [[nodiscard]] GraphicsColor withAlpha(double value) const { return { red, green, blue, value }; }
    // The colour with its alpha multiplied by `factor`.
    [[nodiscard]] GraphicsColor opacity(double factor) const { return { red, green, blue, alpha * factor }; }
    bool operator==(const GraphicsColor&) const = default;
};

struct GraphicsFont {
    // The standard weights; any value from 100 to 900 may be cast to a Weight.
    enum class Weight : int {
        thin = 100,
        ultraLight = 200,
        light = 300,
        regular = 400,
        medium = 500,
        semibold = 600,
        bold = 700,
        heavy = 800,
        black = 900,
    };

    std::string family; // a fontconfig family name; an unknown one falls back to the system sans font
    double size = 12; // pixels of the context
    Weight weight = Weight::regular;
    bool monospacedDigits = false; // the "tnum" feature
    // Axis settings of a variable font, as "wght=300,FILL=0,opsz=20" (empty: the defaults).
    std::string variations {};

    bool operator==(const GraphicsFont&) const = default;
};

// A closed shape inside a rectangle: the rectangle itself, a rounded rectangle with continuous
// (curvature-matched) corners, a capsule (fully rounded ends), an ellipse, or an ellipse's outline
// trimmed to the part from `trimFrom` to `trimTo` of its length, measured clockwise (where y points
// down) from its rightmost point.
struct GraphicsShape {
    enum class Kind { rectangle, roundedRectangle, capsule, ellipse, trimmedEllipse };

    Kind kind = Kind::rectangle;
    GraphicsRect rect;
    double cornerRadius = 0; // roundedRectangle
    double trimFrom = 0; // trimmedEllipse
    double trimTo = 1;

    bool operator==(const GraphicsShape&) const = default;
};

class SvgImage;

class GraphicsContext {
public:
    enum class Origin { bottomLeft, topLeft };

    // A transparent image of width × height pixels (each 1...16,384). Returns none when the
    // surface cannot be made.
    [[nodiscard]] static std::unique_ptr<GraphicsContext> create(int width, int height, Origin origin);
    // A context that draws into `surface`, a Cairo ARGB32 image surface (premultiplied) that its
    // owner keeps from one drawing to the next, so that no image is allocated and cleared anew
    // each time. The pixels are left as they are (the owner clears them for a fresh drawing); the
    // context holds a reference to the surface while it lives. None for another kind of surface.
    [[nodiscard]] static std::unique_ptr<GraphicsContext> create(_cairo_surface* surface, Origin origin);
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
    // Draws the SVG document scaled into `rect`; with a tint, as a template: its coverage is filled
    // with the tint.
    void drawSvg(const SvgImage& svg, const GraphicsRect& rect, const GraphicsColor* tint = nullptr);

    void fillShape(const GraphicsShape& shape, GraphicsColor color);
    void strokeShape(const GraphicsShape& shape, double lineWidth, GraphicsColor color);
    enum class Antialias { on, off };
    // Limits every later drawing to the shape (until restore()).
    void clip(const GraphicsShape& shape, Antialias antialias);

    // Starts drawing into an offscreen layer; endLayer() composites it with `opacity` and with
    // `brightness` added to every colour component (-1...1). Pairs nest.
    void beginLayer();
    void endLayer(double opacity, double brightness);

    // Draws one line of `text`, centred on `center` by the bounds of its ink, upright.
    void drawText(
        const std::string& text, const GraphicsFont& font, GraphicsColor color, GraphicsPoint center);
    // Draws one line of `text` with the corner of its line box at `origin`: its top left where y
    // points down, its bottom left where y points up; upright either way.
    void drawTextAt(
        const std::string& text, const GraphicsFont& font, GraphicsColor color, GraphicsPoint origin);
    // The size of the line box of `text` in `font` (its advance width and line height).
    [[nodiscard]] static GraphicsSize measureText(const std::string& text, const GraphicsFont& font);

    // Sets `text` by `style` with the top left of its box at `origin` (where y points down; the
    // bottom left where y points up), upright.
    void drawText(const std::string& text, const GraphicsFont& font, const TextStyle& style,
        GraphicsColor color, GraphicsPoint origin);
    // Measures text set by `style` (uncached; TextMeasurer caches).
    [[nodiscard]] static TextMetrics measureText(
        const std::string& text, const GraphicsFont& font, const TextStyle& style);

private:
    struct State;
    explicit GraphicsContext(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

} // namespace orvek::platform
