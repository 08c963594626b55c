/*
 * Draws shapes, text, images and SVG documents into a Cairo ARGB32 image surface and reads the
 * result back as straight RGBA. The create() overloads meet in the one that takes a surface, which
 * builds the State the instance methods work through. A shape or text drawing builds a path or a
 * layout, lets State::source() set the colour under the current opacity, then fills, strokes or
 * shows it. The opacity stack runs beside Cairo's own state stack, so save() pairs with restore()
 * and beginLayer() with endLayer(), properly nested.
 */
#include "Platform/Graphics/GraphicsContext.h"

#include "Platform/Graphics/SvgImage.h"
#include "Platform/Graphics/TextLayout.h"

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <librsvg/rsvg.h>
#include <pango/pangocairo.h>

namespace orvek::platform {

namespace {

// Limits a target's sides and those of an image given to drawImage(). At 4 bytes a pixel the
// largest surface takes 16384 × 16384 × 4 bytes, or 1 GiB, so buffer sizes are worked out in
// std::size_t.
constexpr int largestSide = 16384;

struct SurfaceDeleter {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct CairoDeleter {
    void operator()(cairo_t* cairo) const { cairo_destroy(cairo); }
};

void setColor(cairo_t* cairo, GraphicsColor color)
{
    cairo_set_source_rgba(cairo, color.red, color.green, color.blue, std::clamp(color.alpha, 0.0, 1.0));
}

// Replaces the current path with a unit circle stretched over the rectangle: for x 10, y 20, width
// 40, height 20 the centre is (30, 30) and the radii are 20 and 10. An empty or NaN size leaves
// the path empty; scaling by zero would put the Cairo context in an error state.
void ellipsePath(cairo_t* cairo, const GraphicsRect& rect)
{
    cairo_new_path(cairo);
    if (!(rect.width > 0) || !(rect.height > 0))
        return;
    cairo_save(cairo);
    cairo_translate(cairo, rect.x + rect.width / 2, rect.y + rect.height / 2);
    cairo_scale(cairo, rect.width / 2, rect.height / 2);
    cairo_arc(cairo, 0, 0, 1, 0, 2 * M_PI);
    // The path is not part of the saved state, so it outlives this restore, and a later stroke
    // uses a pen that the ellipse's scaling has not distorted.
    cairo_restore(cairo);
}

// A rectangle with circular corners of `radius` (at most half the shorter side).
void circularRoundedRectPath(cairo_t* cairo, const GraphicsRect& rect, double radius)
{
    // The upper bound must not be negative, so callers pass positive sides. For 100 × 20 and a
    // radius of 30 this gives 10, which makes the short ends half circles.
    const double r = std::clamp(radius, 0.0, std::min(rect.width, rect.height) / 2);
    const double left = rect.x;
    const double top = rect.y;
    const double right = rect.x + rect.width;
    const double bottom = rect.y + rect.height;
    // Without a new subpath the first arc would be joined by a line to any current point. Between
    // the arcs that joining is wanted: cairo_arc() draws the straight sides by linking each arc to
    // the one before.
    cairo_new_sub_path(cairo);
    cairo_arc(cairo, right - r, top + r, r, -M_PI / 2, 0);
    cairo_arc(cairo, right - r, bottom - r, r, 0, M_PI / 2);
    cairo_arc(cairo, left + r, bottom - r, r, M_PI / 2, M_PI);
    cairo_arc(cairo, left + r, top + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cairo);
}

// Copies RGBA (not premultiplied) into a Cairo ARGB32 surface (premultiplied, native-endian words).
void copyIn(const images::Image& image, cairo_surface_t* surface)
{
    // Pending drawing must reach the pixels before they are written directly;
    // cairo_surface_mark_dirty() below then tells Cairo that they changed.
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    // Callers have checked that the pixels fill width × height × 4 bytes and that the surface has
    // the same size. Rows are found by the stride, which may be longer than the bytes in use.
    for (std::uint32_t y = 0; y < image.height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(data + std::size_t(y) * std::size_t(stride));
        const std::uint8_t* from = image.pixels.data() + std::size_t(y) * image.width * 4;
        for (std::uint32_t x = 0; x < image.width; ++x, from += 4) {
            const std::uint32_t alpha = from[3];
            // Adding 127 rounds to nearest: 200 at alpha 128 becomes (25600 + 127) / 255 = 100.
            // The result never exceeds alpha, as premultiplied storage requires.
            auto premultiplied = [alpha](std::uint32_t value) { return (value * alpha + 127) / 255; };
            row[x] = (alpha << 24) | (premultiplied(from[0]) << 16) | (premultiplied(from[1]) << 8)
                | premultiplied(from[2]);
        }
    }
    cairo_surface_mark_dirty(surface);
}

} // namespace

// The opacity stack keeps at least one entry, because restore() and endLayer() pop only while more
// than one is left; the calls to alpha.back() rely on it.
struct GraphicsContext::State {
    std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface;
    std::unique_ptr<cairo_t, CairoDeleter> cairo;
    int width = 0;
    int height = 0;
    Origin origin = Origin::topLeft;
    // The opacity applied to every drawing, saved and restored with the rest of the state.
    std::vector<double> alpha { 1.0 };

    cairo_t* get() const { return cairo.get(); }
    void source(GraphicsColor color) const
    {
        // setColor() clamps the product, not its factors: a colour alpha of 2 under an opacity of
        // 0.5 draws fully opaque.
        setColor(cairo.get(), color.withAlpha(color.alpha * alpha.back()));
    }
};

std::unique_ptr<GraphicsContext> GraphicsContext::create(int width, int height, Origin origin)
{
    if (width < 1 || height < 1 || width > largestSide || height > largestSide)
        return nullptr;
    std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return nullptr;
    // The overload called here takes its own reference, so the surface lives on when the local
    // pointer gives up its one on return.
    return create(surface.get(), origin);
}

std::unique_ptr<GraphicsContext> GraphicsContext::create(cairo_surface_t* surface, Origin origin)
{
    // image() and copyIn() handle pixels as 32-bit words with alpha in the top byte, so other
    // kinds of surface are turned away here.
    if (!surface || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS || cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE
        || cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32)
        return nullptr;
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    if (width < 1 || height < 1 || width > largestSide || height > largestSide)
        return nullptr;
    auto state = std::make_unique<State>();
    state->surface.reset(cairo_surface_reference(surface));
    state->cairo.reset(cairo_create(state->surface.get()));
    // cairo_create() reports failure through the status of the object it returns, not through a
    // null pointer.
    if (cairo_status(state->cairo.get()) != CAIRO_STATUS_SUCCESS)
        return nullptr;
    state->width = width;
    state->height = height;
    state->origin = origin;
    cairo_set_line_cap(state->cairo.get(), CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(state->cairo.get(), CAIRO_LINE_JOIN_ROUND);
    if (origin == Origin::bottomLeft) {
        // Maps y to height - y: with a height of 100, y 0 is the bottom edge and y 30 lands on
        // device row 70. The shift must come first; after the flip it would move the origin the
        // other way, off the surface.
        cairo_translate(state->cairo.get(), 0, height);
        cairo_scale(state->cairo.get(), 1, -1);
    }
    return std::unique_ptr<GraphicsContext>(new GraphicsContext(std::move(state)));
}

std::unique_ptr<GraphicsContext> GraphicsContext::create(const images::Image& image, Origin origin)
{
    // copyIn() reads by width and height alone, so the pixel count must be right before it runs. A
    // 0 × 0 image without pixels passes here and is refused by create() for its size.
    if (image.pixels.size() != std::size_t(image.width) * std::size_t(image.height) * 4)
        return nullptr;
    // Cutting a side to 16385 makes any 32-bit value fit an int while it still fails the range
    // check in create().
    auto context = create(int(std::min<std::uint32_t>(image.width, largestSide + 1)),
        int(std::min<std::uint32_t>(image.height, largestSide + 1)), origin);
    // The copy goes straight to storage and not through the current matrix, so the image's first
    // row is the top row with either origin.
    if (context)
        copyIn(image, context->m_state->surface.get());
    return context;
}

GraphicsContext::GraphicsContext(std::unique_ptr<State> state)
    : m_state(std::move(state))
{
}

GraphicsContext::~GraphicsContext() = default;

int GraphicsContext::width() const
{
    return m_state->width;
}

int GraphicsContext::height() const
{
    return m_state->height;
}

images::Image GraphicsContext::image() const
{
    cairo_surface_t* surface = m_state->surface.get();
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    images::Image image { std::uint32_t(m_state->width), std::uint32_t(m_state->height), {} };
    image.pixels.resize(std::size_t(m_state->width) * std::size_t(m_state->height) * 4);
    std::uint8_t* to = image.pixels.data();
    for (int y = 0; y < m_state->height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + std::size_t(y) * std::size_t(stride));
        for (int x = 0; x < m_state->width; ++x, to += 4) {
            const std::uint32_t word = row[x];
            const std::uint32_t alpha = word >> 24;
            // Undoes the premultiplication, rounding to nearest: 100 at alpha 128 gives (25500 +
            // 64) / 128 = 199, though copyIn() makes that 100 from 200, so translucent colours can
            // shift slightly in a round trip. Alpha 0 carries no colour and would divide by zero.
            // The cap covers stored components larger than their alpha.
            auto straight = [alpha](std::uint32_t value) {
                return alpha == 0 ? 0u : std::min(255u, (value * 255 + alpha / 2) / alpha);
            };
            to[0] = std::uint8_t(straight((word >> 16) & 0xff));
            to[1] = std::uint8_t(straight((word >> 8) & 0xff));
            to[2] = std::uint8_t(straight(word & 0xff));
            to[3] = std::uint8_t(alpha);
        }
    }
    return image;
}

// Pushes a copy of the current opacity, so a later setAlpha() is undone by restore() together with
// Cairo's matrix and clip.
void GraphicsContext::save()
{
    cairo_save(m_state->get());
    m_state->alpha.push_back(m_state->alpha.back());
}

// Needs a matching save(): an extra cairo_restore() puts the Cairo context in an error state.
void GraphicsContext::restore()
{
    cairo_restore(m_state->get());
    if (m_state->alpha.size() > 1)
        m_state->alpha.pop_back();
}

void GraphicsContext::translate(double x, double y)
{
    cairo_translate(m_state->get(), x, y);
}

// Neither factor may be zero, since a matrix that cannot be inverted puts the Cairo context in an
// error state. Line widths set by later strokes are scaled too.
void GraphicsContext::scale(double x, double y)
{
    cairo_scale(m_state->get(), x, y);
}

// A second call undoes the first. Text, images and SVG drawn afterwards notice the flip, because
// they look at the current matrix and not at the origin chosen in create().
void GraphicsContext::flipVertically()
{
    cairo_scale(m_state->get(), 1, -1);
}

// Replaces the top entry instead of multiplying it: setAlpha(0.5), save(), setAlpha(0.5) leaves
// 0.5, not 0.25. Opacities multiply only through layers.
void GraphicsContext::setAlpha(double alpha)
{
    m_state->alpha.back() = std::clamp(alpha, 0.0, 1.0);
}

void GraphicsContext::strokePath(
    const std::vector<GraphicsPoint>& points, double lineWidth, GraphicsColor color)
{
    // Two equal points do draw something: with round caps Cairo strokes a segment of no length as
    // a dot.
    if (points.size() < 2)
        return;
    cairo_t* cairo = m_state->get();
    cairo_new_path(cairo);
    cairo_move_to(cairo, points[0].x, points[0].y);
    for (std::size_t i = 1; i < points.size(); ++i)
        cairo_line_to(cairo, points[i].x, points[i].y);
    cairo_set_line_width(cairo, lineWidth);
    m_state->source(color);
    cairo_stroke(cairo);
}

void GraphicsContext::fillEllipse(const GraphicsRect& rect, GraphicsColor color)
{
    fillShape({ GraphicsShape::Kind::ellipse, rect }, color);
}

void GraphicsContext::strokeEllipse(const GraphicsRect& rect, double lineWidth, GraphicsColor color)
{
    strokeShape({ GraphicsShape::Kind::ellipse, rect }, lineWidth, color);
}

void GraphicsContext::fillRect(const GraphicsRect& rect, GraphicsColor color)
{
    cairo_new_path(m_state->get());
    cairo_rectangle(m_state->get(), rect.x, rect.y, rect.width, rect.height);
    m_state->source(color);
    cairo_fill(m_state->get());
}

// The line is centred on the edge, so a width of 2 reaches 1 unit outside the rectangle and 1
// inside.
void GraphicsContext::strokeRect(const GraphicsRect& rect, double lineWidth, GraphicsColor color)
{
    cairo_new_path(m_state->get());
    cairo_rectangle(m_state->get(), rect.x, rect.y, rect.width, rect.height);
    cairo_set_line_width(m_state->get(), lineWidth);
    m_state->source(color);
    cairo_stroke(m_state->get());
}

// The source operator stores the colour without blending, so a half-transparent colour leaves
// half-transparent pixels even over opaque ones. The current opacity still applies. The inner save
// and restore keep the operator from leaking into later drawings.
void GraphicsContext::replaceRect(const GraphicsRect& rect, GraphicsColor color)
{
    cairo_t* cairo = m_state->get();
    cairo_save(cairo);
    cairo_set_operator(cairo, CAIRO_OPERATOR_SOURCE);
    cairo_new_path(cairo);
    cairo_rectangle(cairo, rect.x, rect.y, rect.width, rect.height);
    m_state->source(color);
    cairo_fill(cairo);
    cairo_restore(cairo);
}

// Uses circular corners, while fillShape() with a roundedRectangle uses continuous ones, so the
// same radius gives a different outline.
void GraphicsContext::fillRoundedRect(const GraphicsRect& rect, double radius, GraphicsColor color)
{
    cairo_t* cairo = m_state->get();
    cairo_new_path(cairo);
    if (!(rect.width > 0) || !(rect.height > 0))
        return;
    circularRoundedRectPath(cairo, rect, radius);
    m_state->source(color);
    cairo_fill(cairo);
}

// Cairo intersects the new clip with the present one, so clips only shrink; call save() first if
// the area must grow back.
void GraphicsContext::clip(const GraphicsRect& rect)
{
    cairo_t* cairo = m_state->get();
    cairo_new_path(cairo);
    cairo_rectangle(cairo, rect.x, rect.y, rect.width, rect.height);
    cairo_clip(cairo);
}

// The clear operator ignores colour and opacity, so setAlpha() has no effect here, but the current
// clip still limits what is erased.
void GraphicsContext::clearRect(const GraphicsRect& rect)
{
    cairo_t* cairo = m_state->get();
    cairo_save(cairo);
    cairo_set_operator(cairo, CAIRO_OPERATOR_CLEAR);
    cairo_new_path(cairo);
    cairo_rectangle(cairo, rect.x, rect.y, rect.width, rect.height);
    cairo_fill(cairo);
    cairo_restore(cairo);
}

void GraphicsContext::drawImage(const images::Image& image, const GraphicsRect& rect)
{
    if (image.width == 0 || image.height == 0 || image.width > std::uint32_t(largestSide)
        || image.height > std::uint32_t(largestSide)
        || image.pixels.size() != std::size_t(image.width) * std::size_t(image.height) * 4
        || !(rect.width > 0) || !(rect.height > 0))
        return;
    std::unique_ptr<cairo_surface_t, SurfaceDeleter> source(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(image.width), int(image.height)));
    if (cairo_surface_status(source.get()) != CAIRO_STATUS_SUCCESS)
        return;
    copyIn(image, source.get());
    cairo_t* cairo = m_state->get();
    cairo_save(cairo);
    cairo_translate(cairo, rect.x, rect.y);
    // From here one unit is one image pixel: an image 50 pixels wide in a rectangle 200 wide gets
    // a factor of 4. The paint below needs no clip to the rectangle, as the source is transparent
    // beyond the image.
    cairo_scale(cairo, rect.width / image.width, rect.height / image.height);
    // Images are stored top row first; in a context whose y axis points up they are turned over.
    cairo_matrix_t matrix;
    cairo_get_matrix(cairo, &matrix);
    if (matrix.yy < 0) {
        // The matrix is already scaled, so the shift is the image's height in its own pixels, not
        // the rectangle's height.
        cairo_translate(cairo, 0, image.height);
        cairo_scale(cairo, 1, -1);
    }
    cairo_set_source_surface(cairo, source.get(), 0, 0);
    // The filter belongs to the pattern that cairo_set_source_surface() has just made, so it can
    // only be set after that call.
    cairo_pattern_set_filter(cairo_get_source(cairo), CAIRO_FILTER_GOOD);
    cairo_paint_with_alpha(cairo, m_state->alpha.back());
    cairo_restore(cairo);
}

namespace {

// Tells the direction from the current matrix, so it takes in flipVertically() and negative scales
// as well as the origin.
bool yPointsUp(cairo_t* cairo)
{
    cairo_matrix_t matrix;
    cairo_get_matrix(cairo, &matrix);
    return matrix.yy < 0;
}

} // namespace

void GraphicsContext::drawText(
    const std::string& text, const GraphicsFont& font, GraphicsColor color, GraphicsPoint center)
{
    cairo_t* cairo = m_state->get();
    auto layout = typesetting::makeLayout(cairo, text, font, {});
    PangoRectangle ink;
    // The ink box is relative to the layout's top left and in Pango units, PANGO_SCALE to a pixel.
    // It leaves out blank space around the glyphs, which the line box would count.
    pango_layout_get_extents(layout.get(), &ink, nullptr);
    const double inkX = double(ink.x) / PANGO_SCALE;
    const double inkY = double(ink.y) / PANGO_SCALE;
    const double inkWidth = double(ink.width) / PANGO_SCALE;
    const double inkHeight = double(ink.height) / PANGO_SCALE;

    cairo_save(cairo);
    cairo_translate(cairo, center.x, center.y);
    // Text runs y downward; where the space's y axis points up, turn it over so text stays upright.
    if (yPointsUp(cairo))
        cairo_scale(cairo, 1, -1);
    // Puts the middle of the ink at the translated origin: ink at (2, 5) sized 20 × 10 starts the
    // layout at (-12, -10), so the ink spans -10 to 10 and -5 to 5. Being centred, it needs no
    // further shift after a flip.
    cairo_move_to(cairo, -(inkX + inkWidth / 2), -(inkY + inkHeight / 2));
    m_state->source(color);
    // The matrix has changed since the layout was made, so Pango has to refit the layout to it
    // before showing it.
    pango_cairo_update_layout(cairo, layout.get());
    pango_cairo_show_layout(cairo, layout.get());
    cairo_restore(cairo);
}

void GraphicsContext::drawTextAt(
    const std::string& text, const GraphicsFont& font, GraphicsColor color, GraphicsPoint origin)
{
    drawText(text, font, TextStyle {}, color, origin);
}

// Needs no drawing target, since the layout is made on a measuring context. The size is the
// logical one, so spaces count although they leave no ink.
GraphicsSize GraphicsContext::measureText(const std::string& text, const GraphicsFont& font)
{
    auto cairo = typesetting::measuringContext();
    auto layout = typesetting::makeLayout(cairo.get(), text, font, {});
    int width = 0;
    int height = 0;
    pango_layout_get_size(layout.get(), &width, &height);
    return { double(width) / PANGO_SCALE, double(height) / PANGO_SCALE };
}

void GraphicsContext::drawText(const std::string& text, const GraphicsFont& font, const TextStyle& style,
    GraphicsColor color, GraphicsPoint origin)
{
    cairo_t* cairo = m_state->get();
    PangoLayout* layout = typesetting::keptLayout(cairo, text, font, style);
    cairo_save(cairo);
    cairo_translate(cairo, origin.x, origin.y);
    // After the flip the layout would hang below the origin, so it is moved up by its own height:
    // with a height of 20 its top lies at y 20 and its bottom at y 0, relative to the origin.
    if (yPointsUp(cairo)) {
        int height = 0;
        pango_layout_get_size(layout, nullptr, &height);
        cairo_scale(cairo, 1, -1);
        cairo_translate(cairo, 0, -double(height) / PANGO_SCALE);
    }
    cairo_move_to(cairo, 0, 0);
    m_state->source(color);
    pango_cairo_update_layout(cairo, layout);
    pango_cairo_show_layout(cairo, layout);
    cairo_restore(cairo);
}

TextMetrics GraphicsContext::measureText(
    const std::string& text, const GraphicsFont& font, const TextStyle& style)
{
    auto cairo = typesetting::measuringContext();
    return typesetting::metrics(typesetting::makeLayout(cairo.get(), text, font, style).get());
}

namespace {

// A rounded rectangle whose corners blend into the sides with continuous curvature: each corner
// starts 1.528665 radii before the corner point and is drawn as three cubic segments. The radius
// is limited so that two corners never overlap on a side.
void continuousRoundedRectPath(cairo_t* cairo, const GraphicsRect& rect, double radius)
{
    constexpr double reach = 1.52866483;
    // Each corner takes up reach × r of a side, so the limit is tighter than for circular corners:
    // a 100 × 40 rectangle with radius 20 gets about 13.08, and two corners then use 20 each of
    // the 40 side.
    const double r = std::clamp(radius, 0.0, std::min(rect.width, rect.height) / 2 / reach);
    const double minX = rect.x;
    const double minY = rect.y;
    const double maxX = rect.x + rect.width;
    const double maxY = rect.y + rect.height;
    // One corner, from the end of one side to the start of the next, in a frame where (cx, cy) is
    // the corner point and (ux, uy), (vx, vy) point back along the incoming and outgoing sides.
    auto corner = [cairo, r](double cx, double cy, double ux, double uy, double vx, double vy) {
        // Turns a point given in radii, u back along the incoming side and v along the outgoing
        // one, into coordinates. For the top right corner (1, 0) is r to the left of the corner
        // point and (0, 1) is r below it.
        auto at = [&](double u, double v, double& x, double& y) {
            x = cx + ux * u * r + vx * v * r;
            y = cy + uy * u * r + vy * v * r;
        };
        double x1, y1, x2, y2, x3, y3;
        // The first two control points have v = 0 and so lie on the incoming side, which makes the
        // curve leave it without a kink. The last segment mirrors this one on the outgoing side.
        at(1.08849323, 0, x1, y1);
        at(0.86840689, 0, x2, y2);
        at(0.63149399, 0.07491100, x3, y3);
        cairo_curve_to(cairo, x1, y1, x2, y2, x3, y3);
        at(0.37282392, 0.16905899, x1, y1);
        at(0.16905899, 0.37282392, x2, y2);
        at(0.07491100, 0.63149399, x3, y3);
        cairo_curve_to(cairo, x1, y1, x2, y2, x3, y3);
        at(0, 0.86840689, x1, y1);
        at(0, 1.08849323, x2, y2);
        at(0, reach, x3, y3);
        cairo_curve_to(cairo, x1, y1, x2, y2, x3, y3);
    };
    cairo_new_sub_path(cairo);
    cairo_move_to(cairo, minX + reach * r, minY);
    cairo_line_to(cairo, maxX - reach * r, minY);
    // Where y points down the outline runs clockwise from the top side. Each corner must begin
    // where the line before it ended, so the direction pairs turn with the corners.
    corner(maxX, minY, -1, 0, 0, 1);
    cairo_line_to(cairo, maxX, maxY - reach * r);
    corner(maxX, maxY, 0, -1, -1, 0);
    cairo_line_to(cairo, minX + reach * r, maxY);
    corner(minX, maxY, 1, 0, 0, -1);
    cairo_line_to(cairo, minX, minY + reach * r);
    corner(minX, minY, 0, 1, 1, 0);
    cairo_close_path(cairo);
}

// Replaces the current path by the shape's outline. A size that is not positive, or an empty trim
// range, leaves the path empty: filling and stroking then draw nothing, and clipping shuts out all
// later drawing.
void shapePath(cairo_t* cairo, const GraphicsShape& shape)
{
    cairo_new_path(cairo);
    const auto& rect = shape.rect;
    if (!(rect.width > 0) || !(rect.height > 0))
        return;
    switch (shape.kind) {
    case GraphicsShape::Kind::rectangle:
        cairo_rectangle(cairo, rect.x, rect.y, rect.width, rect.height);
        break;
    case GraphicsShape::Kind::roundedRectangle:
        continuousRoundedRectPath(cairo, rect, shape.cornerRadius);
        break;
    case GraphicsShape::Kind::capsule:
        // Half the shorter side is the largest radius allowed, so the short ends become half
        // circles; a square gives a circle.
        circularRoundedRectPath(cairo, rect, std::min(rect.width, rect.height) / 2);
        break;
    case GraphicsShape::Kind::ellipse:
        ellipsePath(cairo, rect);
        break;
    case GraphicsShape::Kind::trimmedEllipse: {
        const double from = std::clamp(shape.trimFrom, 0.0, 1.0);
        const double to = std::clamp(shape.trimTo, 0.0, 1.0);
        if (!(to > from))
            return;
        cairo_save(cairo);
        cairo_translate(cairo, rect.x + rect.width / 2, rect.y + rect.height / 2);
        cairo_scale(cairo, rect.width / 2, rect.height / 2);
        // Fractions become angles on the unit circle: 0.25 to 0.5 runs from π/2 to π, from the
        // bottom to the leftmost point where y points down. The arc stays open when stroked; a
        // fill closes it with a straight chord.
        cairo_arc(cairo, 0, 0, 1, from * 2 * M_PI, to * 2 * M_PI);
        cairo_restore(cairo);
        break;
    }
    }
}

} // namespace

void GraphicsContext::fillShape(const GraphicsShape& shape, GraphicsColor color)
{
    shapePath(m_state->get(), shape);
    m_state->source(color);
    cairo_fill(m_state->get());
}

void GraphicsContext::strokeShape(const GraphicsShape& shape, double lineWidth, GraphicsColor color)
{
    shapePath(m_state->get(), shape);
    // shapePath() has restored the matrix by now, so the width is in the caller's units and stays
    // even around a stretched ellipse.
    cairo_set_line_width(m_state->get(), lineWidth);
    m_state->source(color);
    cairo_stroke(m_state->get());
}

void GraphicsContext::clip(const GraphicsShape& shape, Antialias antialias)
{
    cairo_t* cairo = m_state->get();
    // The antialias mode in force at cairo_clip() decides the clip's edges. It is put back
    // afterwards so that later drawings keep their own smoothing.
    const auto previous = cairo_get_antialias(cairo);
    if (antialias == Antialias::off)
        cairo_set_antialias(cairo, CAIRO_ANTIALIAS_NONE);
    shapePath(cairo, shape);
    cairo_clip(cairo);
    cairo_set_antialias(cairo, previous);
}

// Opacity starts again at 1 inside the layer; otherwise the outer value would count twice, once
// for each drawing and again in endLayer(). Cairo saves its state here too, so matrix and clip
// changes made in the layer end with it.
void GraphicsContext::beginLayer()
{
    cairo_push_group(m_state->get());
    m_state->alpha.push_back(1.0);
}

void GraphicsContext::endLayer(double opacity, double brightness)
{
    cairo_t* cairo = m_state->get();
    // Dropping the layer's entry first makes alpha.back() the outer opacity again, which the final
    // paint uses.
    if (m_state->alpha.size() > 1)
        m_state->alpha.pop_back();
    cairo_pattern_t* group = cairo_pop_group(cairo);
    brightness = std::clamp(brightness, -1.0, 1.0);
    cairo_surface_t* surface = nullptr;
    // Brightness 0 would change nothing, so the pass over the pixels is skipped.
    if (brightness != 0 && cairo_pattern_get_surface(group, &surface) == CAIRO_STATUS_SUCCESS
        && cairo_surface_get_type(surface) == CAIRO_SURFACE_TYPE_IMAGE) {
        // Premultiplied storage: adding b to a straight component adds b × alpha to the stored one.
        cairo_surface_flush(surface);
        unsigned char* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        const int width = cairo_image_surface_get_width(surface);
        const int height = cairo_image_surface_get_height(surface);
        for (int y = 0; y < height; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(data + std::size_t(y) * std::size_t(stride));
            for (int x = 0; x < width; ++x) {
                const std::uint32_t word = row[x];
                const int alpha = int(word >> 24);
                auto adjust = [&](int shift) {
                    const int value = int((word >> shift) & 0xff) + int(std::lround(brightness * alpha));
                    // Clamping to alpha, not 255, keeps the pixel validly premultiplied: 100 at
                    // alpha 128 with brightness 0.5 gives 100 + 64 = 164, cut to 128, which is
                    // full intensity. Transparent pixels stay empty.
                    return std::uint32_t(std::clamp(value, 0, alpha)) << shift;
                };
                row[x] = (word & 0xff000000u) | adjust(16) | adjust(8) | adjust(0);
            }
        }
        cairo_surface_mark_dirty(surface);
    }
    cairo_set_source(cairo, group);
    cairo_paint_with_alpha(cairo, std::clamp(opacity, 0.0, 1.0) * m_state->alpha.back());
    // The caller owns the pattern from cairo_pop_group(); the Cairo context holds a reference of
    // its own while it is the source.
    cairo_pattern_destroy(group);
}

void GraphicsContext::drawSvg(const SvgImage& svg, const GraphicsRect& rect, const GraphicsColor* tint)
{
    if (!(rect.width > 0) || !(rect.height > 0))
        return;
    cairo_t* cairo = m_state->get();
    cairo_save(cairo);
    cairo_translate(cairo, rect.x, rect.y);
    // SVG documents run y downward; where the space's y axis points up, turn the box over.
    if (yPointsUp(cairo)) {
        cairo_translate(cairo, 0, rect.height);
        cairo_scale(cairo, 1, -1);
    }
    // The document draws only inside its viewport; clipped to it, the group is the icon's size, not
    // the whole target's.
    cairo_rectangle(cairo, 0, 0, rect.width, rect.height);
    cairo_clip(cairo);
    // Rendering into a group first lets overlapping parts of the document combine before opacity
    // or tint is applied once to the whole.
    cairo_push_group(cairo);
    const RsvgRectangle viewport { 0, 0, rect.width, rect.height };
    rsvg_handle_render_document(svg.handle(), cairo, &viewport, nullptr);
    cairo_pattern_t* group = cairo_pop_group(cairo);
    if (tint) {
        m_state->source(*tint);
        // Only the group's alpha counts as a mask, so the document's own colours are dropped, and
        // source() has already put the current opacity into the tint.
        cairo_mask(cairo, group);
    } else {
        cairo_set_source(cairo, group);
        cairo_paint_with_alpha(cairo, m_state->alpha.back());
    }
    cairo_pattern_destroy(group);
    cairo_restore(cairo);
}

} // namespace orvek::platform
