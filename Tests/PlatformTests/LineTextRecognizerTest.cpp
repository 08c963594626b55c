#include "Platform/TextRecognition/LineTextRecognizer.h"

#include <gtest/gtest.h>

using namespace orvek::platform;

namespace {

struct RGB {
    std::uint8_t r, g, b;
};

images::Image filled(std::uint32_t width, std::uint32_t height, RGB colour)
{
    images::Image image { width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4, 255) };
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        image.pixels[i] = colour.r;
        image.pixels[i + 1] = colour.g;
        image.pixels[i + 2] = colour.b;
    }
    return image;
}

void paint(images::Image& image, std::uint32_t x0, std::uint32_t y0, std::uint32_t width, std::uint32_t height, RGB colour)
{
    for (auto y = y0; y < y0 + height; ++y) {
        for (auto x = x0; x < x0 + width; ++x) {
            auto* p = &image.pixels[(std::size_t(y) * image.width + x) * 4];
            p[0] = colour.r;
            p[1] = colour.g;
            p[2] = colour.b;
        }
    }
}

// Text-like ink: strokes two pixels wide, five apart, so that no row or column is mostly ink.
// `width` is a multiple of five plus two, the last stroke ending at its edge.
void write(images::Image& image, std::uint32_t x0, std::uint32_t y0, std::uint32_t width, std::uint32_t height, RGB ink)
{
    for (auto x = x0; x + 2 <= x0 + width; x += 5) {
        paint(image, x, y0, 2, height, ink);
    }
}

RGB at(const images::Image& image, std::uint32_t x, std::uint32_t y)
{
    const auto* p = &image.pixels[(std::size_t(y) * image.width + x) * 4];
    return { p[0], p[1], p[2] };
}

bool operator==(RGB a, RGB b)
{
    return a.r == b.r && a.g == b.g && a.b == b.b;
}

constexpr RGB white { 255, 255, 255 };
constexpr RGB black { 0, 0, 0 };
constexpr RGB terminal { 30, 30, 40 };
constexpr RGB pale { 230, 230, 230 };
constexpr std::uint32_t m = LineTextRecognizer::margin;

// Reads each strip as one line whose one symbol covers the whole strip and is named after the
// strip's size; keeps the strips it was given and, when asked, whether each was read as one line.
class StripReader final : public TextRecognizer {
public:
    explicit StripReader(std::vector<images::Image>* seen, std::vector<bool>* oneLine = nullptr)
        : m_seen(seen)
        , m_oneLine(oneLine)
    {
    }
    std::vector<RecognizedLine> recognize(const images::Image& image) override { return read(image, false); }
    std::vector<RecognizedLine> recognizeLine(const images::Image& image) override { return read(image, true); }

private:
    std::vector<RecognizedLine> read(const images::Image& image, bool oneLine)
    {
        m_seen->push_back(image);
        if (m_oneLine) {
            m_oneLine->push_back(oneLine);
        }
        const NormalizedBox whole { 0, 0, 1, 1 };
        return { RecognizedLine { whole, { RecognizedSymbol { std::to_string(image.width) + "x" + std::to_string(image.height), whole } } } };
    }

    std::vector<images::Image>* m_seen;
    std::vector<bool>* m_oneLine;
};

} // namespace

TEST(LineTextRecognizerTest, EachLineIsReadAsAStripOnALightGroundWithItsBoxInTheImage)
{
    struct Case {
        const char* name;
        RGB ground;
        RGB ink;
        RGB seenGround; // what the reader gets as ground and ink
        RGB seenInk;
    };
    const Case cases[] = {
        { "dark text on white", white, black, white, black },
        { "light text on a dark terminal", terminal, pale, { 225, 225, 215 }, { 25, 25, 25 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = filled(200, 60, c.ground);
        paint(image, 20, 10, 50, 12, c.ink); // the first line
        paint(image, 30, 32, 80, 6, c.ink); // the second, with a detached dot above it
        paint(image, 40, 29, 2, 1, c.ink);
        std::vector<images::Image> seen;
        LineTextRecognizer reader(std::make_unique<StripReader>(&seen));
        const auto lines = reader.recognize(image);

        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0].width, 50 + 2 * m);
        EXPECT_EQ(seen[0].height, 12 + 2 * m);
        EXPECT_EQ(seen[1].width, 80 + 2 * m);
        EXPECT_EQ(seen[1].height, 9 + 2 * m) << "the dot two rows above stays with its line";
        EXPECT_TRUE(at(seen[0], 0, 0) == c.seenGround);
        EXPECT_TRUE(at(seen[0], m, m) == c.seenInk);
        EXPECT_TRUE(at(seen[1], m + 10, m) == c.seenInk);
        EXPECT_TRUE(at(seen[1], m, m) == c.seenGround);

        // The strips' whole boxes, placed back: the lines' pixels with the margins around them.
        ASSERT_EQ(lines.size(), 2u);
        const NormalizedBox first { (20.0 - m) / 200, 1 - (22.0 + m) / 60, (50.0 + 2 * m) / 200, (12.0 + 2 * m) / 60 };
        EXPECT_NEAR(lines[0].box.x, first.x, 1e-9);
        EXPECT_NEAR(lines[0].box.y, first.y, 1e-9);
        EXPECT_NEAR(lines[0].box.width, first.width, 1e-9);
        EXPECT_NEAR(lines[0].box.height, first.height, 1e-9);
        ASSERT_TRUE(lines[1].symbols.at(0).box);
        EXPECT_NEAR(lines[1].symbols[0].box->x, (30.0 - m) / 200, 1e-9);
        EXPECT_NEAR(lines[1].symbols[0].box->maxY(), 1 - (29.0 - m) / 60, 1e-9);
    }
}

TEST(LineTextRecognizerTest, TheSameLineGivesTheSameStripWhateverSurroundsItAndNoiseNearTheGround)
{
    // A line that moved up in a bigger crop, with another line below and compression noise on the
    // ground, is handed over as the very same pixels.
    auto first = filled(120, 40, white);
    paint(first, 10, 10, 40, 10, black);
    paint(first, 12, 12, 3, 3, { 90, 90, 90 });

    auto second = filled(160, 70, white);
    paint(second, 30, 4, 40, 10, black);
    paint(second, 32, 6, 3, 3, { 90, 90, 90 });
    paint(second, 80, 5, 2, 2, { 240, 244, 250 }); // noise within the tolerance
    paint(second, 5, 40, 100, 10, black);

    // The same line in a crop along a window's edges (off the ground all along its right side and
    // its top): the edges are no text and do not join the line with the one below.
    auto edged = filled(160, 70, white);
    paint(edged, 20, 20, 40, 10, black);
    paint(edged, 22, 22, 3, 3, { 90, 90, 90 });
    paint(edged, 5, 45, 100, 10, black);
    paint(edged, 159, 0, 1, 70, black);
    paint(edged, 0, 0, 160, 2, { 120, 120, 120 });

    std::vector<images::Image> seen;
    LineTextRecognizer reader(std::make_unique<StripReader>(&seen));
    (void)reader.recognize(first);
    (void)reader.recognize(second);
    (void)reader.recognize(edged);
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_NE(seen[1], seen[2]);
    EXPECT_EQ(seen[3], seen[0]);
    EXPECT_EQ(seen[4], seen[2]);
}

TEST(LineTextRecognizerTest, PanelsSideBySideAreReadPanelByPanelEachOnItsOwnGround)
{
    // A terminal beside a light window: each panel's lines, the terminal's inverted, the
    // terminal's first although the window's line lies higher.
    auto image = filled(200, 40, white);
    paint(image, 0, 0, 120, 40, terminal);
    paint(image, 10, 20, 60, 8, pale);
    paint(image, 130, 6, 40, 8, black);
    paint(image, 185, 20, 15, 8, black); // text cut by the image's edge
    std::vector<images::Image> seen;
    LineTextRecognizer reader(std::make_unique<StripReader>(&seen));
    const auto lines = reader.recognize(image);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].width, 60 + 2 * m);
    EXPECT_TRUE(at(seen[0], 0, 0) == (RGB { 225, 225, 215 }));
    EXPECT_TRUE(at(seen[0], m, m) == (RGB { 25, 25, 25 }));
    EXPECT_EQ(seen[1].width, 40 + 2 * m);
    EXPECT_EQ(seen[2].width, 15 + 2 * m);
    EXPECT_TRUE(at(seen[1], 0, 0) == white);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NEAR(lines[1].box.x, (130.0 - m) / 200, 1e-9);
}

TEST(LineTextRecognizerTest, PanelsAndBarsAreSplitUntilEachPartHasAClearGround)
{
    struct Case {
        const char* name;
        images::Image image;
        std::vector<std::uint32_t> stripWidths; // in reading order
        std::vector<double> stripLefts; // in image pixels
    };
    // Typing in a light window, the dark sidebar beside it and the dark bar below: the window's
    // line only.
    auto window = filled(100, 40, white);
    paint(window, 0, 0, 40, 40, terminal);
    paint(window, 0, 32, 100, 8, terminal);
    write(window, 50, 10, 32, 8, black);
    // A terminal line above, a dialog's corner below on its right (its title bar over its body):
    // the terminal's line, then the title.
    auto dialog = filled(200, 80, terminal);
    write(dialog, 10, 8, 152, 10, pale);
    paint(dialog, 80, 36, 120, 44, white);
    paint(dialog, 80, 36, 120, 20, pale);
    write(dialog, 90, 42, 42, 8, black);
    // The same with a smaller corner, under half the area's width and height: told apart by the
    // dialog's edge, its title bar and its body.
    auto corner = filled(200, 80, terminal);
    write(corner, 10, 8, 152, 10, pale);
    paint(corner, 100, 50, 100, 30, white);
    paint(corner, 100, 50, 100, 20, pale);
    write(corner, 110, 56, 42, 8, black);
    // A one-pixel border line between two panels holds no text.
    auto bordered = filled(120, 30, white);
    paint(bordered, 0, 0, 60, 30, terminal);
    paint(bordered, 60, 0, 1, 30, black);
    write(bordered, 10, 10, 32, 8, pale);
    write(bordered, 75, 10, 32, 8, black);
    Case cases[] = {
        { "window above a bar beside a sidebar", window, { 32 + 2 * m }, { 50.0 - m } },
        { "terminal with a dialog's corner", dialog, { 152 + 2 * m, 42 + 2 * m }, { 10.0 - m, 90.0 - m } },
        { "terminal with a small dialog corner", corner, { 152 + 2 * m, 42 + 2 * m }, { 10.0 - m, 110.0 - m } },
        { "panels with a border line", bordered, { 32 + 2 * m, 32 + 2 * m }, { 10.0 - m, 75.0 - m } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<images::Image> seen;
        LineTextRecognizer reader(std::make_unique<StripReader>(&seen));
        const auto lines = reader.recognize(c.image);
        ASSERT_EQ(seen.size(), c.stripWidths.size());
        ASSERT_EQ(lines.size(), c.stripWidths.size());
        for (std::size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].width, c.stripWidths[i]);
            EXPECT_GT(at(seen[i], 0, 0).r, 200) << "dark text on a light ground";
            EXPECT_NEAR(lines[i].box.x, c.stripLefts[i] / c.image.width, 1e-9);
        }
    }
}

TEST(LineTextRecognizerTest, ABlankImageIsNotReadAndOneWithoutAClearGroundIsReadWhole)
{
    std::vector<images::Image> seen;
    std::vector<bool> oneLine;
    LineTextRecognizer reader(std::make_unique<StripReader>(&seen, &oneLine));
    auto blank = filled(50, 20, terminal);
    paint(blank, 10, 5, 2, 2, { 40, 40, 50 }); // noise only
    EXPECT_TRUE(reader.recognize(blank).empty());
    EXPECT_TRUE(seen.empty());

    // A picture: no colour holds most of any part of it, however it is split.
    auto picture = filled(90, 40, white);
    for (std::uint32_t y = 0; y < 40; ++y) {
        for (std::uint32_t x = 0; x < 90; ++x) {
            const auto level = std::uint8_t((x * 3 + y * 5) % 7 * 36);
            paint(picture, x, y, 1, 1, { level, std::uint8_t(255 - level), level });
        }
    }
    const auto lines = reader.recognize(picture);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], picture);
    EXPECT_EQ(oneLine, std::vector<bool> { false });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].box, (NormalizedBox { 0, 0, 1, 1 }));
}

TEST(LineTextRecognizerTest, APartWithoutAClearGroundIsReadAsItIsBesideTheOtherPartsLines)
{
    // A terminal beside a gradient (a picture): the terminal's line as a strip, the gradient cut
    // out as it is, with its box in the image.
    auto image = filled(200, 60, terminal);
    write(image, 10, 10, 62, 8, pale);
    for (std::uint32_t y = 0; y < 60; ++y) {
        for (std::uint32_t x = 120; x < 200; ++x) {
            paint(image, x, y, 1, 1, { std::uint8_t(x), std::uint8_t(2 * y + 40), std::uint8_t(255 - x) });
        }
    }
    std::vector<images::Image> seen;
    std::vector<bool> oneLine;
    LineTextRecognizer reader(std::make_unique<StripReader>(&seen, &oneLine));
    const auto lines = reader.recognize(image);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(oneLine, (std::vector<bool> { true, false }));
    EXPECT_EQ(seen[0].width, 62 + 2 * m);
    ASSERT_EQ(seen[1].width, 80u);
    ASSERT_EQ(seen[1].height, 60u);
    EXPECT_TRUE(at(seen[1], 0, 0) == at(image, 120, 0));
    EXPECT_TRUE(at(seen[1], 79, 59) == at(image, 199, 59));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NEAR(lines[1].box.x, 120.0 / 200, 1e-9);
    EXPECT_NEAR(lines[1].box.width, 80.0 / 200, 1e-9);
    EXPECT_NEAR(lines[1].box.height, 1.0, 1e-9);
}

TEST(LineTextRecognizerTest, AStripIsReadAsOneLineUnlessItsRowsMayHoldSeveralLines)
{
    // Two lines two rows apart join into one band, which is read as any image; a line on its own
    // is read as one line, its ascenders and descenders (sparse rows at its top and bottom) too.
    auto image = filled(200, 80, white);
    write(image, 10, 10, 102, 10, black);
    write(image, 10, 22, 102, 10, black);
    write(image, 10, 50, 102, 10, black);
    paint(image, 12, 47, 2, 3, black);
    paint(image, 52, 60, 2, 3, black);
    std::vector<images::Image> seen;
    std::vector<bool> oneLine;
    LineTextRecognizer reader(std::make_unique<StripReader>(&seen, &oneLine));
    EXPECT_EQ(reader.recognize(image).size(), 2u);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].height, 22 + 2 * m);
    EXPECT_EQ(oneLine, (std::vector<bool> { false, true }));

    struct Case {
        std::vector<std::uint32_t> rows;
        bool oneLine;
    };
    const Case cases[] = {
        { {}, true },
        { { 4 }, true },
        { { 1, 10, 8, 10, 2, 1 }, true }, // ascender, body, descenders
        { { 10, 3, 10 }, true }, // a quarter of the fullest row or more is no gap
        { { 10, 8, 2, 9, 10 }, false },
        { { 3, 10, 0, 0, 5, 1 }, false },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LineTextRecognizer::holdsOneLine(c.rows), c.oneLine) << ::testing::PrintToString(c.rows);
    }
}

TEST(LineTextRecognizerTest, AMalformedImageFailsAndTheReadersErrorsReachTheCaller)
{
    std::vector<images::Image> seen;
    LineTextRecognizer reader(std::make_unique<StripReader>(&seen));
    images::Image malformed { 10, 10, std::vector<std::uint8_t>(12) };
    try {
        (void)reader.recognize(malformed);
        ADD_FAILURE() << "expected TextRecognitionError";
    } catch (const TextRecognitionError& error) {
        EXPECT_EQ(error.kind, TextRecognitionError::Kind::recognitionFailed);
    }

    class Failing final : public TextRecognizer {
        std::vector<RecognizedLine> recognize(const images::Image&) override
        {
            throw TextRecognitionError(TextRecognitionError::Kind::recognitionFailed, "scripted");
        }
    };
    LineTextRecognizer failing(std::make_unique<Failing>());
    auto text = filled(40, 20, white);
    paint(text, 5, 5, 20, 8, black);
    EXPECT_THROW((void)failing.recognize(text), TextRecognitionError);
}
