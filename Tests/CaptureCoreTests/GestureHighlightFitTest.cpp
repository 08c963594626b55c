#include "CaptureCore/Frames/GestureHighlight.h"

#include "GesturePaths.h"

#include <gtest/gtest.h>
#include <limits>
#include <optional>

using namespace orvek;
using namespace gesturepaths;
using Kind = GestureHighlight::Kind;

namespace {

// A straight stroke from (x0, y0) to (x1, y1) in `count` samples.
std::vector<Point> stroke(double x0, double y0, double x1, double y1, int count = 20)
{
    return sampled(count, [=](int i) {
        const double t = double(i) / (count - 1);
        return std::pair { x0 + (x1 - x0) * t, y0 + (y1 - y0) * t };
    });
}

// Along the four sides of a box, `perSide` samples per side.
std::vector<Point> boxPath(double left, double top, double width, double height, int perSide = 10)
{
    return sampled(4 * perSide + 1, [=](int i) {
        const int side = (i / perSide) % 4;
        const double t = double(i % perSide) / perSide;
        switch (side) {
        case 0:
            return std::pair { left + width * t, top };
        case 1:
            return std::pair { left + width, top + height * t };
        case 2:
            return std::pair { left + width * (1 - t), top + height };
        default:
            return std::pair { left, top + height * (1 - t) };
        }
    });
}

// An arc of the ellipse around (cx, cy) from `from` to `to` radians in `count` samples.
std::vector<Point> arc(double cx, double cy, double rx, double ry, double from, double to, int count)
{
    return sampled(count, [=](int i) {
        const double angle = from + (to - from) * i / (count - 1);
        return std::pair { cx + rx * std::cos(angle), cy + ry * std::sin(angle) };
    });
}

std::vector<Point> joined(std::vector<Point> first, const std::vector<Point>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// The rectangle in display points.
PlaneRect inPoints(const PlaneRect& rect)
{
    return { { rect.origin.x * displayWidth, rect.origin.y * displayHeight },
        { rect.size.width * displayWidth, rect.size.height * displayHeight } };
}

void expectRect(const PlaneRect& fractions, PlaneRect expected, double tolerance, const char* name)
{
    const PlaneRect actual = inPoints(fractions);
    EXPECT_NEAR(actual.origin.x, expected.origin.x, tolerance) << name;
    EXPECT_NEAR(actual.origin.y, expected.origin.y, tolerance) << name;
    EXPECT_NEAR(actual.size.width, expected.size.width, tolerance) << name;
    EXPECT_NEAR(actual.size.height, expected.size.height, tolerance) << name;
}

} // namespace

TEST(GestureHighlightTest, FitClassifiesPaths)
{
    constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<Point> samples;
        std::optional<Kind> expected;
        double width = displayWidth;
    };
    const Case cases[] = {
        { "two samples", stroke(100, 100, 200, 100, 2), std::nullopt },
        { "three samples spanning 11 points", stroke(100, 100, 111, 111, 3), std::nullopt },
        { "three samples spanning 12 points", stroke(100, 100, 112, 112, 3), Kind::line },
        { "a coordinate not a number", { at(100, 100, 0), { notANumber, 0.5, 0.1 }, at(200, 200, 0.2) }, std::nullopt },
        { "display width 0", stroke(100, 100, 200, 100), std::nullopt, 0 },
        { "flat stroke 60 × 10", stroke(100, 100, 160, 110), Kind::line },
        { "slanted stroke 40 × 15", stroke(100, 100, 140, 115), Kind::line },
        { "slanted stroke 40 × 25", stroke(100, 100, 140, 125), Kind::ellipse },
        { "scribble 200 × 40", scribble(300, 300, 200, 40, 5), Kind::line },
        { "sides of a box", boxPath(300, 200, 300, 200), Kind::rectangle },
        { "circle", loops(500, 400, 100, 100, 1), Kind::ellipse },
    };
    for (const Case& c : cases) {
        const auto highlight = GestureHighlight::fit(c.samples, c.width, displayHeight);
        EXPECT_EQ(highlight.has_value(), c.expected.has_value()) << c.name;
        if (highlight && c.expected) {
            EXPECT_EQ(highlight->kind, *c.expected) << c.name << ": " << toString(highlight->kind);
        }
    }
}

TEST(GestureHighlightTest, LinesLieOnTheirStroke)
{
    // Flat: an 8-point band centred on the mean height, from the left to the right extreme.
    const auto flat = GestureHighlight::fit(stroke(100, 100, 160, 110), displayWidth, displayHeight);
    ASSERT_TRUE(flat);
    expectRect(flat->bounds, { { 100, 101 }, { 60, 8 } }, 1e-9, "flat bounds");
    EXPECT_NEAR(flat->start.x * displayWidth, 100, 1e-9);
    EXPECT_NEAR(flat->end.x * displayWidth, 160, 1e-9);
    EXPECT_NEAR(flat->start.y * displayHeight, 105, 1e-9);
    EXPECT_NEAR(flat->end.y * displayHeight, 105, 1e-9);

    // Slanted and short: along the principal axis, its box at least 8 points on each side.
    const auto slanted = GestureHighlight::fit(stroke(100, 100, 140, 115), displayWidth, displayHeight);
    ASSERT_TRUE(slanted);
    EXPECT_NEAR(slanted->start.x * displayWidth, 100, 1e-6);
    EXPECT_NEAR(slanted->start.y * displayHeight, 100, 1e-6);
    EXPECT_NEAR(slanted->end.x * displayWidth, 140, 1e-6);
    EXPECT_NEAR(slanted->end.y * displayHeight, 115, 1e-6);
    expectRect(slanted->bounds, { { 100, 100 }, { 40, 15 } }, 1e-9, "slanted bounds");

    // Fractions outside the display are clamped to its edge.
    const auto offEdge = GestureHighlight::fit(stroke(1400, 100, 1500, 100), displayWidth, displayHeight);
    ASSERT_TRUE(offEdge);
    EXPECT_EQ(offEdge->end.x, 1.0);

    const auto tiny = GestureHighlight::fit(stroke(100, 100, 112, 100, 3), displayWidth, displayHeight);
    ASSERT_TRUE(tiny);
    expectRect(tiny->bounds, { { 100, 100 }, { 12, 8 } }, 1e-9, "minimum box");

    // A scribble higher than 18 points that passes the horizontal test is still one flat line.
    const auto scribbled = GestureHighlight::fit(scribble(300, 300, 200, 40, 5), displayWidth, displayHeight);
    ASSERT_TRUE(scribbled);
    EXPECT_NEAR(scribbled->bounds.size.height * displayHeight, 8, 1e-9);
    EXPECT_NEAR(scribbled->bounds.size.width * displayWidth, 200, 1e-9);
}

TEST(GestureHighlightTest, EllipsesFollowTheAveragedCurve)
{
    struct Case {
        const char* name;
        std::vector<Point> samples;
        PlaneRect expected; // in points
        double tolerance;
    };
    const Case cases[] = {
        { "circle", loops(500, 400, 100, 100, 1), { { 400, 300 }, { 200, 200 } }, 0.5 },
        // Three times as many samples on the right quarter as on the rest: every direction still
        // counts alike.
        { "dense on one side",
            joined(loops(500, 400, 150, 80, 1), arc(500, 400, 150, 80, -0.7, 0.7, 72)),
            { { 350, 320 }, { 300, 160 } }, 0.5 },
        // Two turns of radius 100 and 110: the box is the outer turn's, the fit lies between.
        { "two turns", joined(loops(500, 400, 100, 100, 1), loops(500, 400, 110, 110, 1)),
            { { 395, 295 }, { 210, 210 } }, 3 },
        // Three eighths of a circle cover fewer than 16 of the 24 directions: the plain box.
        { "part of a circle", arc(500, 400, 100, 100, std::numbers::pi, 1.75 * std::numbers::pi, 31),
            { { 400, 300 }, { 100 + 100 * std::cos(0.25 * std::numbers::pi), 100 } }, 1e-6 },
        // Most of a circle (the bottom 60 degrees missing) with a short tail to the right: the fitted
        // circle is narrower than the box and is cut at the box's bottom edge.
        { "clipped to the box",
            joined(arc(500, 400, 100, 100, -1.5 * std::numbers::pi + std::numbers::pi / 6,
                       std::numbers::pi / 2 - std::numbers::pi / 6, 50),
                stroke(550, 486.6, 640, 486.6, 4)),
            { { 400, 300 }, { 200, 186.6 } }, 3 },
    };
    for (const Case& c : cases) {
        const auto highlight = GestureHighlight::fit(c.samples, displayWidth, displayHeight);
        ASSERT_TRUE(highlight) << c.name;
        EXPECT_EQ(highlight->kind, Kind::ellipse) << c.name << ": " << toString(highlight->kind);
        EXPECT_EQ(highlight->start, PlanePoint {}) << c.name;
        EXPECT_EQ(highlight->end, PlanePoint {}) << c.name;
        expectRect(highlight->bounds, c.expected, c.tolerance, c.name);
    }
}

TEST(GestureHighlightTest, SameTargetComparesKindsAndOverlap)
{
    auto shape = [](Kind kind, double x, double y, double w, double h) {
        return GestureHighlight { kind, { { x, y }, { w, h } }, {}, {} };
    };
    struct Case {
        const char* name;
        GestureHighlight a, b;
        bool expected;
    };
    const Case cases[] = {
        { "same rectangle", shape(Kind::rectangle, 0.1, 0.1, 0.5, 0.5), shape(Kind::rectangle, 0.1, 0.1, 0.5, 0.5), true },
        { "another kind", shape(Kind::rectangle, 0.1, 0.1, 0.5, 0.5), shape(Kind::ellipse, 0.1, 0.1, 0.5, 0.5), false },
        { "a quarter of the area inside", shape(Kind::rectangle, 0, 0, 0.5, 0.5), shape(Kind::rectangle, 0.1, 0.1, 0.25, 0.25),
            true },
        { "a fifth of the area inside", shape(Kind::rectangle, 0, 0, 0.5, 0.5),
            shape(Kind::rectangle, 0.1, 0.1, 0.5 / std::sqrt(5.0), 0.5 / std::sqrt(5.0)), false },
        { "46 % of the smaller overlapping", shape(Kind::ellipse, 0, 0, 0.2, 0.2),
            shape(Kind::ellipse, 0.108, 0, 0.2, 0.2), true },
        { "44 % of the smaller overlapping", shape(Kind::ellipse, 0, 0, 0.2, 0.2),
            shape(Kind::ellipse, 0.112, 0, 0.2, 0.2), false },
        { "rectangles side by side", shape(Kind::rectangle, 0, 0, 0.2, 0.01), shape(Kind::rectangle, 0, 0.01, 0.2, 0.01),
            false },
        // Lines are enlarged by 0.008 on every side first: touching bands overlap by 0.016 of 0.026.
        { "lines side by side", shape(Kind::line, 0, 0, 0.2, 0.01), shape(Kind::line, 0, 0.01, 0.2, 0.01), true },
        { "lines apart", shape(Kind::line, 0, 0, 0.2, 0.01), shape(Kind::line, 0, 0.04, 0.2, 0.01), false },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a.sameTarget(c.b), c.expected) << c.name;
        EXPECT_EQ(c.b.sameTarget(c.a), c.expected) << c.name << " (swapped)";
    }
}
