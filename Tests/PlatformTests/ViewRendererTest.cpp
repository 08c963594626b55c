/*
 * These tests render small view trees to images and look at single pixels. Bodies are laid out by
 * a ViewHost, or plain views are put together by hand where flipping, alpha or reuse of a surface
 * is the point, and ViewRenderer turns them into pixels at a given scale. Sample points are chosen
 * so that a wrong origin, clip or scale gives another colour there. Expected colours have straight
 * alpha: half-transparent red keeps 255 in its red channel.
 */
#include "Platform/UI/ViewRenderer.h"

#include "Platform/Graphics/SvgImage.h"
#include "ViewTestSupport.h"

#include <cairo.h>

using namespace orvek::platform;
using namespace orvek::platform::ui;
using orvek::testing::pixelNear;
using orvek::testing::Rgba;

namespace {

const GraphicsColor red { 1, 0, 0, 1 };
const GraphicsColor blue { 0, 0, 1, 1 };
const Rgba opaqueRed { 255, 0, 0, 255 };
const Rgba opaqueBlue { 0, 0, 255, 255 };
const Rgba clear { 0, 0, 0, 0 };

// A plain view that fills its bounds, to check drawing of views that are not flipped.
class Fill : public View {
public:
    Fill(GraphicsRect frame, GraphicsColor color, bool flipped)
        : View(frame)
        , m_color(color)
        , m_flipped(flipped)
    {
    }
    // Chosen per instance, so the same drawing code paints the top half when flipped and the
    // bottom half when not.
    bool isFlipped() const override { return m_flipped; }
    void draw(GraphicsContext* context, const GraphicsRect&) override
    {
        // The lower half in the view's own coordinates: where y points up it is the bottom half.
        context->fillRect({ 0, 0, frame().width, frame().height / 2 }, m_color);
    }

private:
    GraphicsColor m_color;
    bool m_flipped;
};

// Fails the test when nothing could be rendered but still returns an image, an empty one, because
// a fatal assertion can't be used in a function that returns a value.
images::Image render(View& view, double scale)
{
    auto image = ViewRenderer::render(view, scale);
    EXPECT_TRUE(image);
    return image ? std::move(*image) : images::Image {};
}

} // namespace

TEST(ViewRendererTest, DrawsSubviewsInTheirOwnCoordinatesAtAnyScale)
{
    for (double scale : { 1.0, 2.0 }) {
        auto root = std::make_shared<View>(GraphicsRect { 0, 0, 100, 40 });
        // Both subviews are as tall as the root, so which half is painted depends only on their
        // own flipping and not on the root's.
        root->addSubview(std::make_shared<Fill>(GraphicsRect { 0, 0, 40, 40 }, red, false));
        root->addSubview(std::make_shared<Fill>(GraphicsRect { 60, 0, 40, 40 }, blue, true));
        const auto image = render(*root, scale);
        // Fatal, since the samples below are meaningless in an image of another size.
        ASSERT_EQ(image.width, std::uint32_t(100 * scale));
        // Turns points into pixels, so the same sample points serve both scales.
        auto at = [scale](double v) { return int(v * scale); };
        EXPECT_TRUE(pixelNear(image, at(20), at(30), opaqueRed)) << "an unflipped view fills from its bottom";
        EXPECT_TRUE(pixelNear(image, at(20), at(10), clear));
        EXPECT_TRUE(pixelNear(image, at(80), at(10), opaqueBlue)) << "a flipped view fills from its top";
        EXPECT_TRUE(pixelNear(image, at(80), at(30), clear));
    }
}

TEST(ViewRendererTest, AppliesAlphaBrightnessHiddenScaleAndClipping)
{
    auto host = ViewHost::create({ 0, 0, 100, 20 }, [] {
        // Five cells of 20 points fill the 100-point host, so the cells start at x 0, 20, 40, 60
        // and 80.
        return hstack(
            { color(red).frame(20, 20).opacity(0.5),
                color({ 0.5, 0.5, 0.5, 1 }).frame(20, 20).brightness(0.25), color(red).frame(20, 20).hidden(),
                color(red).frame(10, 10).scaleEffect(2).frame(20, 20),
                color(blue).frame(40, 40).frame(20, 20).clipped(GraphicsContext::Antialias::off) },
            VerticalAlignment::center, 0);
    });
    const auto image = render(*host, 1);
    EXPECT_TRUE(pixelNear(image, 10, 10, { 255, 0, 0, 128 }));
    // 0.5 + 0.25 = 0.75, and 0.75 × 255 rounds to 191: brightness is added to each channel, not
    // multiplied.
    EXPECT_TRUE(pixelNear(image, 30, 10, { 191, 191, 191, 255 }));
    // The hidden view draws nothing but keeps its cell, otherwise the later samples would be off
    // by 20.
    EXPECT_TRUE(pixelNear(image, 50, 10, clear));
    // Unscaled, the 10-point square would cover only x 65 to 75 and y 5 to 15 and leave this pixel
    // clear.
    EXPECT_TRUE(pixelNear(image, 61, 1, opaqueRed)) << "scaled about its centre to fill its frame";
    // The blue content is 40 wide, centred on a cell of 20, and without the clip it would reach
    // from x 70 over its red neighbour.
    EXPECT_TRUE(pixelNear(image, 75, 10, opaqueRed)) << "the clipped view stays inside its frame";
    EXPECT_TRUE(pixelNear(image, 90, 10, opaqueBlue));
    EXPECT_TRUE(pixelNear(image, 99, 19, opaqueBlue)) << "clipped without antialiasing: full up to the edge";
}

TEST(ViewRendererTest, ShapesFillTheirFrameByTheirOutline)
{
    auto host = ViewHost::create({ 0, 0, 200, 40 }, [] {
        // Five cells of 40 points each, starting at x 0, 40, 80, 120 and 160. The capsule is only
        // 20 high, so it lies between y 10 and 30.
        return hstack(
            { roundedRectangle(12).fill(red).frame(40, 40), capsule().fill(red).frame(40, 20),
                circle().fill(red).frame(40, 40), circle().trim(0.1, 0.85).stroke(red, 4).frame(40, 40),
                material(Material::hudWindow).frame(40, 40) },
            VerticalAlignment::center, 0);
    });
    const auto image = render(*host, 1);
    EXPECT_TRUE(pixelNear(image, 20, 20, opaqueRed));
    EXPECT_TRUE(pixelNear(image, 0, 0, clear)) << "continuous corner";
    EXPECT_TRUE(pixelNear(image, 2, 20, opaqueRed)) << "straight side";
    EXPECT_TRUE(pixelNear(image, 41, 11, clear)) << "capsule end";
    EXPECT_TRUE(pixelNear(image, 60, 20, opaqueRed));
    EXPECT_TRUE(pixelNear(image, 100, 20, opaqueRed));
    EXPECT_TRUE(pixelNear(image, 82, 2, clear)) << "circle inscribed";
    // Trimming counts from the rightmost point, clockwise: 0.25 is the bottom, inside the kept
    // range of 0.1 to 0.85.
    EXPECT_TRUE(pixelNear(image, 140, 39, opaqueRed))
        << "the trimmed circle covers its bottom (a quarter turn clockwise)";
    // This point lies on the circle at about 0.95 of the turn, in the part trimmed away.
    EXPECT_TRUE(pixelNear(image, 158, 13, clear)) << "but not just above its rightmost point";
    EXPECT_EQ(orvek::testing::pixelAt(image, 180, 20).alpha, 255)
        << "a material is opaque where nothing composites";
    // Overrides the environment for this element alone, so no window is needed to get the
    // composited look.
    auto composited = ViewHost::create({ 0, 0, 10, 10 }, [] {
        return material(Material::hudWindow).environment([](ui::Environment& environment) {
            environment.composited = true;
        });
    });
    EXPECT_LT(orvek::testing::pixelAt(render(*composited, 1), 5, 5).alpha, 255)
        << "and translucent where something does";
}

TEST(ViewRendererTest, OpacityMultipliesAlphaAndDrawingClampsIt)
{
    auto host = ViewHost::create({ 0, 0, 30, 10 }, [] {
        // 0.8 × 0.5 = 0.4, which is 102 of 255. The other two alphas lie outside 0 to 1 and must
        // come out as fully opaque and fully clear.
        return hstack(
            { color(red.withAlpha(0.8).opacity(0.5)), color(red.withAlpha(1.7)), color(red.withAlpha(-0.4)) },
            VerticalAlignment::center, 0);
    });
    const auto image = render(*host, 1);
    EXPECT_TRUE(pixelNear(image, 5, 5, { 255, 0, 0, 102 }));
    EXPECT_TRUE(pixelNear(image, 15, 5, opaqueRed));
    EXPECT_TRUE(pixelNear(image, 25, 5, clear));
}

TEST(ViewRendererTest, TemplateSvgImagesTakeTheForegroundColour)
{
    // The square is black, so a pixel that turns blue can only have been tinted.
    const std::string document
        = R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect width="10" height="10" fill="black"/></svg>)";
    auto svg
        = SvgImage::load(std::span(reinterpret_cast<const std::uint8_t*>(document.data()), document.size()));
    ASSERT_TRUE(svg);
    EXPECT_EQ(svg->intrinsicSize(), (GraphicsSize { 10, 10 }));
    // A document cut off after four bytes must give no image.
    EXPECT_FALSE(
        SvgImage::load(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("<svg"), 4)));
    auto host = ViewHost::create({ 0, 0, 60, 30 }, [&] {
        // Only the template image takes the foreground colour. The second is not resizable, so it
        // stays 10 × 10 in the middle of its cell: at scale 2 that is x 80 to 100 and y 20 to 40,
        // which leaves (90, 10) clear.
        return hstack(
            { image(*svg, Rendering::template_).resizable().frame(30, 30), image(*svg).frame(30, 30) },
            VerticalAlignment::center, 0)
            .foregroundColor(blue);
    });
    const auto image = render(*host, 2);
    EXPECT_TRUE(pixelNear(image, 30, 30, opaqueBlue)) << "scaled to its frame, tinted";
    EXPECT_TRUE(pixelNear(image, 90, 30, { 0, 0, 0, 255 })) << "its own size, its own colour";
    EXPECT_TRUE(pixelNear(image, 90, 10, clear));
}

// A kept surface is drawn into again, at any scale: each drawing starts from transparent, reads
// back as render() does, and keeps the surface's device scale; a surface of another size is left
// alone.
TEST(ViewRendererTest, RendersIntoAKeptSurfaceAsIntoAFreshImage)
{
    for (double scale : { 1.0, 2.0 }) {
        SCOPED_TRACE(scale);
        auto root = std::make_shared<View>(GraphicsRect { 0, 0, 100, 40 });
        auto left = std::make_shared<Fill>(GraphicsRect { 0, 0, 40, 40 }, red, true);
        root->addSubview(left);
        // The surface must have exactly this size in pixels for renderInto to accept it.
        auto [width, height] = ViewRenderer::pixelSize(*root, scale);
        ASSERT_EQ(width, int(100 * scale));
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
        ASSERT_TRUE(ViewRenderer::renderInto(*root, scale, surface));

        // The second drawing differs from the first: the red view goes and a blue one comes
        // elsewhere. Red left on the surface would show that it was not cleared.
        left->setHidden(true);
        root->addSubview(std::make_shared<Fill>(GraphicsRect { 60, 0, 40, 40 }, blue, true));
        ASSERT_TRUE(ViewRenderer::renderInto(*root, scale, surface));
        double scaleX = 0, scaleY = 0;
        cairo_surface_get_device_scale(surface, &scaleX, &scaleY);
        EXPECT_EQ(scaleX, scale);
        auto context = GraphicsContext::create(surface, GraphicsContext::Origin::topLeft);
        ASSERT_TRUE(context);
        // Compares the whole image, while the two samples below make sure that the pictures aren't
        // both empty.
        EXPECT_EQ(context->image(), render(*root, scale)) << "nothing of the first drawing is left";
        auto at = [scale](double v) { return int(v * scale); };
        EXPECT_TRUE(pixelNear(context->image(), at(20), at(10), clear));
        EXPECT_TRUE(pixelNear(context->image(), at(80), at(10), opaqueBlue));
        // Let go of the context while the surface it draws on still exists; the surface is
        // destroyed below.
        context.reset();

        // One pixel too wide is enough to be refused.
        cairo_surface_t* other = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width + 1, height);
        EXPECT_FALSE(ViewRenderer::renderInto(*root, scale, other));
        cairo_surface_destroy(other);
        cairo_surface_destroy(surface);
    }
}

// A translucent view is drawn as one layer with everything its subviews draw, also where they lie
// outside its frame; a view at no opacity leaves no pixel.
TEST(ViewRendererTest, ATranslucentLayerHoldsSubviewsOutsideItsFrameAndATransparentOneDrawsNothing)
{
    auto root = std::make_shared<View>(GraphicsRect { 0, 0, 100, 40 });
    // The subview starts at x 60, wholly outside this 20 × 20 frame, so a layer sized by the frame
    // alone would lose it.
    auto translucent = std::make_shared<View>(GraphicsRect { 0, 0, 20, 20 });
    translucent->setAlphaValue(0.5);
    translucent->addSubview(std::make_shared<Fill>(GraphicsRect { 60, 0, 40, 40 }, blue, true));
    root->addSubview(translucent);
    auto transparent = std::make_shared<View>(GraphicsRect { 0, 0, 100, 40 });
    transparent->setAlphaValue(0);
    transparent->addSubview(std::make_shared<Fill>(GraphicsRect { 0, 0, 100, 40 }, red, true));
    // Added last, so it lies over everything: any opacity at all would put red on the blue.
    root->addSubview(transparent);
    const auto image = render(*root, 1);
    int halfBlue = 0, other = 0;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        for (std::uint32_t x = 0; x < image.width; ++x) {
            // Every pixel is either blue at half alpha, clear, or counted as wrong, so stray or
            // partly covered pixels are found wherever they are.
            if (pixelNear(image, int(x), int(y), { 0, 0, 255, 128 }))
                ++halfBlue;
            else if (!pixelNear(image, int(x), int(y), clear))
                ++other;
        }
    }
    // The flipped Fill paints the upper half of its 40 × 40 frame, hence 40 × 20 = 800 pixels.
    EXPECT_EQ(halfBlue, 40 * 20) << "the subview outside the translucent view's frame is drawn whole, at half opacity";
    EXPECT_EQ(other, 0);
}
