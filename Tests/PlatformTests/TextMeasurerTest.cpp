/*
 * Checks text measurement through relations between results instead of fixed pixel sizes, which
 * would depend on the installed fonts. Most checks measure one sentence unconstrained and again
 * under a width, line limit or spacing, then compare the two. The last test goes past the
 * measurer: it lays the text out on a scaled Cairo context and expects the measured numbers back.
 */
#include "Platform/Graphics/TextLayout.h"
#include "Platform/Graphics/TextMeasurer.h"

#include <gtest/gtest.h>

using namespace orvek::platform;

namespace {

// Shared by the tests as a constant; a test that needs another weight or digit style changes a
// copy.
const GraphicsFont inter { "Inter", 13, GraphicsFont::Weight::regular, false, "" };
const std::string sentence = "The quick brown fox jumps over the lazy dog and keeps running far away";

} // namespace

TEST(TextMeasurerTest, TextWrapsAtAWidthWithItsLineSpacing)
{
    TextMeasurer measurer;
    const auto line = measurer.measure(sentence, inter, {});
    EXPECT_EQ(line.lineCount, 1);
    EXPECT_GT(line.firstBaseline, 0);
    EXPECT_LT(line.firstBaseline, line.height);

    const auto wrapped = measurer.measure(sentence, inter, { .width = 120 });
    EXPECT_GT(wrapped.lineCount, 2);
    EXPECT_LE(wrapped.width, 120);
    // The unconstrained line serves as the unit of height: three wrapped lines should be about
    // three times as tall, give or take one point.
    EXPECT_NEAR(wrapped.height, line.height * wrapped.lineCount, 1) << "a line's height per line";
    EXPECT_FALSE(wrapped.truncated);

    const auto spaced = measurer.measure(sentence, inter, { .width = 120, .lineSpacing = 4 });
    // Spacing goes between lines, so n lines gain n - 1 gaps: three lines grow by 4 * 2 = 8
    // points.
    EXPECT_NEAR(spaced.height, wrapped.height + 4 * (wrapped.lineCount - 1), 1);
    // No spacing is added above the first line, so its baseline must not move.
    EXPECT_NEAR(spaced.firstBaseline, wrapped.firstBaseline, 1e-9);
    EXPECT_GT(spaced.lastBaseline, spaced.firstBaseline);
}

TEST(TextMeasurerTest, ALineLimitCutsTheTailWithAnEllipsis)
{
    TextMeasurer measurer;
    const auto line = measurer.measure(sentence, inter, {});
    const auto one = measurer.measure(sentence, inter, { .width = 120, .lineLimit = 1 });
    EXPECT_EQ(one.lineCount, 1);
    EXPECT_TRUE(one.truncated);
    EXPECT_LE(one.width, 120);
    // Cutting the text must not change the line's height, hence the tight tolerance compared with
    // the wrapped case.
    EXPECT_NEAR(one.height, line.height, 1e-9);
    const auto two = measurer.measure(sentence, inter, { .width = 120, .lineLimit = 2 });
    EXPECT_EQ(two.lineCount, 2);
    EXPECT_TRUE(two.truncated);
    // A limit that the text fits within must not set the flag; truncated reports lost text, not
    // the presence of a limit.
    EXPECT_FALSE(measurer.measure("Short", inter, { .width = 120, .lineLimit = 1 }).truncated);
}

TEST(TextMeasurerTest, WeightsAndTabularDigitsReachTheFont)
{
    TextMeasurer measurer;
    auto with = [](GraphicsFont::Weight weight, bool tabular) {
        auto font = inter;
        font.weight = weight;
        font.monospacedDigits = tabular;
        return font;
    };
    const auto thin = measurer.measure("Weights", with(GraphicsFont::Weight::thin, false), {});
    const auto black = measurer.measure("Weights", with(GraphicsFont::Weight::black, false), {});
    EXPECT_GT(black.width, thin.width);
    const auto tabular = with(GraphicsFont::Weight::regular, true);
    // In many proportional fonts a 1 is narrower than an 8, so equal widths show that the tabular
    // setting took effect.
    EXPECT_NEAR(
        measurer.measure("1111", tabular, {}).width, measurer.measure("8888", tabular, {}).width, 1e-6);
}

TEST(TextMeasurerTest, ResultsAreKeptByTextFontAndWidth)
{
    TextMeasurer measurer;
    const auto first = measurer.measure(sentence, inter, { .width = 100 });
    EXPECT_EQ(measurer.measure(sentence, inter, { .width = 100 }), first);
    // Two equal requests leave one entry, so the second one was answered without adding to the
    // cache.
    EXPECT_EQ(measurer.cachedCount(), 1u);
    (void)measurer.measure(sentence, inter, { .width = 101 });
    auto bold = inter;
    bold.weight = GraphicsFont::Weight::bold;
    (void)measurer.measure(sentence, bold, { .width = 100 });
    // Width 100, width 101 and the bold font at width 100 make three separate entries; leaving
    // width or weight out of the key would merge two of them.
    EXPECT_EQ(measurer.cachedCount(), 3u);
}

// Text is measured once in points and drawn at the target's scale (2 × on a Retina-like snapshot):
// a line must keep its measured width at every scale, or a title laid out in exactly its width
// wraps or ends in an ellipsis when drawn.
TEST(TextMeasurerTest, ALineKeepsItsMeasuredWidthAtEveryScale)
{
    TextMeasurer measurer;
    for (const std::string text : { "outline", "ghost", "Start recording", "Wjq 0123 ffi" }) {
        const auto measured = measurer.measure(text, inter, {});
        for (const double scale : { 1.0, 1.5, 2.0, 3.0 }) {
            cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 400, 100);
            std::unique_ptr<cairo_t, typesetting::CairoDeleter> cairo(cairo_create(surface));
            // The Cairo context holds its own reference to the surface, so this drops only the
            // local one and the surface lives as long as the context.
            cairo_surface_destroy(surface);
            cairo_scale(cairo.get(), scale, scale);
            // The layout gets exactly the measured width and a single line, so text that came out
            // even slightly wider at this scale would show up as truncated.
            const auto drawn = typesetting::metrics(
                typesetting::makeLayout(cairo.get(), text, inter, { .width = measured.width, .lineLimit = 1 }).get());
            EXPECT_EQ(drawn.lineCount, 1) << text << " at " << scale;
            EXPECT_FALSE(drawn.truncated) << text << " at " << scale;
            EXPECT_NEAR(drawn.width, measured.width, 1e-6) << text << " at " << scale;
        }
    }
}
