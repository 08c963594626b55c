#include "Platform/TextRecognition/LineTextRecognizer.h"

#include "Platform/Images/ImageDrawing.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <optional>

namespace orvek::platform {

namespace {

// Line bands closer than this many rows are one line.
constexpr std::uint32_t joinedGap = 2;

// How many times an image without one clear ground is split into panels or bars, alternately.
constexpr int splitDepth = 3;

struct Colour {
    std::uint8_t red = 0, green = 0, blue = 0;

    std::uint32_t packed() const { return std::uint32_t(red) << 16 | std::uint32_t(green) << 8 | blue; }
    static Colour of(const std::uint8_t* pixel) { return { pixel[0], pixel[1], pixel[2] }; }
    static Colour unpacked(std::uint32_t value) { return { std::uint8_t(value >> 16), std::uint8_t(value >> 8), std::uint8_t(value) }; }
    bool near(const Colour& other) const
    {
        const std::uint8_t rgb[3] = { other.red, other.green, other.blue };
        return near(rgb);
    }
    bool near(const std::uint8_t* pixel) const
    {
        return std::abs(int(pixel[0]) - red) <= LineTextRecognizer::groundTolerance
            && std::abs(int(pixel[1]) - green) <= LineTextRecognizer::groundTolerance
            && std::abs(int(pixel[2]) - blue) <= LineTextRecognizer::groundTolerance;
    }
    bool dark() const { return (red * 77 + green * 150 + blue * 29) >> 8 < 128; }
};

// The value most of `values` have; the smallest such value on a tie. Reorders `values`. When given,
// `count` receives how many have it.
std::uint32_t mostCommon(std::vector<std::uint32_t>& values, std::size_t* count = nullptr)
{
    std::sort(values.begin(), values.end());
    std::uint32_t best = 0;
    std::size_t bestCount = 0;
    for (std::size_t i = 0; i < values.size();) {
        std::size_t j = i;
        while (j < values.size() && values[j] == values[i]) {
            ++j;
        }
        if (j - i > bestCount) {
            best = values[i];
            bestCount = j - i;
        }
        i = j;
    }
    if (count) {
        *count = bestCount;
    }
    return best;
}

using Strip = LineTextRecognizer::Strip;

// An area of an image: columns [left, right), rows [top, bottom).
struct Area {
    std::uint32_t left = 0, top = 0, right = 0, bottom = 0;
};

// The strips of an area of an image, or nothing when it has no clear ground.
std::optional<std::vector<Strip>> stripsOnClearGround(const images::Image& image, const Area& area)
{
    auto [left, areaTop, right, areaBottom] = area;
    constexpr std::uint32_t margin = LineTextRecognizer::margin;
    auto pixel = [&](std::uint32_t x, std::uint32_t y) { return &image.pixels[(std::size_t(y) * image.width + x) * 4]; };

    // The ground: the colour most border pixels have.
    std::vector<std::uint32_t> border;
    auto eachBorderPixel = [&](const auto& visit) {
        for (std::uint32_t x = left; x < right; ++x) {
            visit(x, areaTop);
            if (areaBottom - 1 > areaTop) {
                visit(x, areaBottom - 1);
            }
        }
        for (std::uint32_t y = areaTop + 1; y + 1 < areaBottom; ++y) {
            visit(left, y);
            if (right - 1 > left) {
                visit(right - 1, y);
            }
        }
    };
    eachBorderPixel([&](std::uint32_t x, std::uint32_t y) { border.push_back(Colour::of(pixel(x, y)).packed()); });
    const auto ground = Colour::unpacked(mostCommon(border));
    auto offGround = [&](std::uint32_t x, std::uint32_t y) { return !ground.near(pixel(x, y)); };

    // Lines along the area's sides that lie off the ground all along (the edge of a window the area
    // cuts) hold no text: they are left out, so that they neither join the text lines beside them
    // into one band nor count against the ground. Only a thin edge (up to edgeLineWidth lines; more
    // is a panel of another ground) of an area at least edgeLineLength long that way, which no
    // glyph's stroke spans.
    constexpr std::uint32_t edgeLineWidth = 3;
    constexpr std::uint32_t edgeLineLength = 4 * margin;
    auto columnOff = [&](std::uint32_t x) {
        for (std::uint32_t y = areaTop; y < areaBottom; ++y) {
            if (!offGround(x, y)) {
                return false;
            }
        }
        return true;
    };
    auto rowOff = [&](std::uint32_t y) {
        for (std::uint32_t x = left; x < right; ++x) {
            if (!offGround(x, y)) {
                return false;
            }
        }
        return true;
    };
    // How many lines from `from` on, stepping by `step`, lie off the ground; more than
    // edgeLineWidth counts as none.
    auto edgeWidth = [&](const auto& off, std::uint32_t from, int step, std::uint32_t lines) {
        std::uint32_t width = 0;
        while (width < lines && width <= edgeLineWidth && off(std::uint32_t(std::int64_t(from) + step * std::int64_t(width)))) {
            ++width;
        }
        return width <= edgeLineWidth && width < lines ? width : 0;
    };
    if (areaBottom - areaTop >= edgeLineLength) {
        left += edgeWidth(columnOff, left, 1, right - left);
        right -= edgeWidth(columnOff, right - 1, -1, right - left);
    }
    if (right > left && right - left >= edgeLineLength) {
        areaTop += edgeWidth(rowOff, areaTop, 1, areaBottom - areaTop);
        areaBottom -= edgeWidth(rowOff, areaBottom - 1, -1, areaBottom - areaTop);
    }

    std::size_t plain = 0;
    std::size_t borderPixels = 0;
    eachBorderPixel([&](std::uint32_t x, std::uint32_t y) {
        plain += offGround(x, y) ? 0 : 1;
        ++borderPixels;
    });
    if (plain * 10 < borderPixels * 9) {
        return std::nullopt;
    }

    // Bands of rows with text, joined across gaps of up to joinedGap rows.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> bands; // [top, bottom)
    for (std::uint32_t y = areaTop; y < areaBottom; ++y) {
        bool busy = false;
        for (std::uint32_t x = left; x < right && !busy; ++x) {
            busy = offGround(x, y);
        }
        if (!busy) {
            continue;
        }
        if (!bands.empty() && y - bands.back().second <= joinedGap) {
            bands.back().second = y + 1;
        } else {
            bands.push_back({ y, y + 1 });
        }
    }

    std::vector<Strip> result;
    for (const auto& [top, bottom] : bands) {
        std::uint32_t first = right;
        std::uint32_t last = left;
        std::vector<std::uint32_t> rowCounts(bottom - top, 0);
        for (std::uint32_t y = top; y < bottom; ++y) {
            for (std::uint32_t x = left; x < right; ++x) {
                if (offGround(x, y)) {
                    first = std::min(first, x);
                    last = std::max(last, x + 1);
                    ++rowCounts[y - top];
                }
            }
        }
        Strip strip;
        strip.oneLine = LineTextRecognizer::holdsOneLine(rowCounts);
        strip.x = std::int64_t(first) - margin;
        strip.y = std::int64_t(top) - margin;
        auto& cut = strip.image;
        cut.width = last - first + 2 * margin;
        cut.height = bottom - top + 2 * margin;
        cut.pixels.resize(std::size_t(cut.width) * cut.height * 4);
        for (std::size_t i = 0; i < cut.pixels.size(); i += 4) {
            cut.pixels[i] = ground.red;
            cut.pixels[i + 1] = ground.green;
            cut.pixels[i + 2] = ground.blue;
            cut.pixels[i + 3] = 255;
        }
        for (std::uint32_t y = top; y < bottom; ++y) {
            for (std::uint32_t x = first; x < last; ++x) {
                if (offGround(x, y)) {
                    auto* to = &cut.pixels[(std::size_t(y - top + margin) * cut.width + (x - first + margin)) * 4];
                    std::copy_n(pixel(x, y), 3, to);
                }
            }
        }
        if (ground.dark()) {
            for (std::size_t i = 0; i < cut.pixels.size(); i += 4) {
                cut.pixels[i] = std::uint8_t(255 - cut.pixels[i]);
                cut.pixels[i + 1] = std::uint8_t(255 - cut.pixels[i + 1]);
                cut.pixels[i + 2] = std::uint8_t(255 - cut.pixels[i + 2]);
            }
        }
        result.push_back(std::move(strip));
    }
    return result;
}

// Whether `line` differs from `before` (the line next to it) in at least `shortest` neighbouring
// pixels: an edge along the line, such as a window's border.
bool edgeBetween(const std::vector<std::uint32_t>& before, const std::vector<std::uint32_t>& line, std::size_t shortest)
{
    std::size_t differing = 0;
    for (std::size_t j = 0; j < line.size(); ++j) {
        differing = Colour::unpacked(before[j]).near(Colour::unpacked(line[j])) ? 0 : differing + 1;
        if (differing >= shortest) {
            return true;
        }
    }
    return false;
}

// Runs of columns (or rows) of an area whose grounds (the colour most of a column's pixels have)
// stay near each other: panels side by side (or bars one above another). A column whose ground
// covers less than half of it (one crossing a line of text, or a panel's edge) joins the run before
// it.
//
// With `byEdges`, runs are told apart by edges instead: a column starts a run where it differs from
// the one before along a quarter of its length, and at least four margins, without a break: the
// border of a window covering a corner of the area, less than half of it either way, which the
// grounds do not show. Text makes no such edge (its strokes are short); a rule line does, and is
// passed over as a part narrower than the margin.
std::vector<Area> runs(const images::Image& image, const Area& area, bool columns, bool byEdges = false)
{
    std::vector<Area> result;
    const auto count = columns ? area.right - area.left : area.bottom - area.top;
    const auto across = columns ? area.bottom - area.top : area.right - area.left;
    const std::size_t shortest = std::max<std::size_t>(across / 4, 4 * LineTextRecognizer::margin);
    std::vector<std::uint32_t> line(across);
    std::vector<std::uint32_t> before(across);
    Colour previous;
    for (std::uint32_t i = 0; i < count; ++i) {
        for (std::uint32_t j = 0; j < across; ++j) {
            const auto x = columns ? area.left + i : area.left + j;
            const auto y = columns ? area.top + j : area.top + i;
            line[j] = Colour::of(&image.pixels[(std::size_t(y) * image.width + x) * 4]).packed();
        }
        bool starts = result.empty();
        if (byEdges) {
            starts = starts || edgeBetween(before, line, shortest);
            std::swap(before, line);
        } else {
            std::size_t covered = 0;
            const auto ground = Colour::unpacked(mostCommon(line, &covered));
            const bool plain = covered * 2 > across;
            starts = starts || (plain && !previous.near(ground));
            if (plain || i == 0) {
                previous = ground;
            }
        }
        if (starts) {
            result.push_back(columns ? Area { area.left + i, area.top, area.left + i + 1, area.bottom }
                                     : Area { area.left, area.top + i, area.right, area.top + i + 1 });
        } else {
            (columns ? result.back().right : result.back().bottom) += 1;
        }
    }
    return result;
}

// An area cut out as it is, for the reader to read whole.
Strip asItIs(const images::Image& image, const Area& area)
{
    return { *images::cropped(image, area.left, area.top, area.right - area.left, area.bottom - area.top), area.left, area.top, false };
}

// The strips of an area: on its clear ground, or else of the panels side by side (or bars one above
// another) it splits into, each with strips of its own, looked at in the same way up to `depth`
// splits deep. Parts narrower than the margin (border lines, separators) hold no line and are
// passed over. Nothing when some part has no clear ground; with `lenient`, such a part (not the
// area itself) is read whole as it is instead.
std::optional<std::vector<Strip>> stripsOfArea(const images::Image& image, const Area& area, int depth, bool columnsFirst, bool lenient)
{
    if (auto clear = stripsOnClearGround(image, area)) {
        return clear;
    }
    if (depth == 0) {
        return std::nullopt;
    }
    // By grounds first; by edges only when that does not give parts that each have a clear ground.
    for (const auto& [columns, byEdges] : { std::pair { columnsFirst, false }, std::pair { !columnsFirst, false },
             std::pair { columnsFirst, true }, std::pair { !columnsFirst, true } }) {
        const auto parts = runs(image, area, columns, byEdges);
        if (parts.size() < 2) {
            continue;
        }
        std::vector<Strip> result;
        bool clear = true;
        for (const auto& part : parts) {
            if ((columns ? part.right - part.left : part.bottom - part.top) < LineTextRecognizer::margin) {
                // Between edges only a plain line (a border) is passed over, not a slice of a picture.
                if (byEdges && !stripsOnClearGround(image, part)) {
                    clear = false;
                    break;
                }
                continue;
            }
            auto strips = stripsOfArea(image, part, depth - 1, !columns, lenient);
            if (!strips && lenient) {
                strips = std::vector<Strip> { asItIs(image, part) };
            }
            if (!strips) {
                clear = false;
                break;
            }
            std::move(strips->begin(), strips->end(), std::back_inserter(result));
        }
        if (clear) {
            return result;
        }
    }
    return std::nullopt;
}

} // namespace

LineTextRecognizer::LineTextRecognizer(std::unique_ptr<TextRecognizer> lineReader)
    : m_lineReader(std::move(lineReader))
{
}

std::optional<std::vector<LineTextRecognizer::Strip>> LineTextRecognizer::strips(const images::Image& image)
{
    if (image.width == 0 || image.height == 0 || image.pixels.size() != std::size_t(image.width) * image.height * 4) {
        throw TextRecognitionError(TextRecognitionError::Kind::recognitionFailed, "malformed image");
    }
    const Area whole { 0, 0, image.width, image.height };
    // Parts that each have a clear ground if there are such; else the parts that have one, and
    // those that have none cut out as they are (a picture beside a window, text cut off by a
    // window's edge), which spares the reader the whole image.
    if (auto strips = stripsOfArea(image, whole, splitDepth, true, false)) {
        return strips;
    }
    return stripsOfArea(image, whole, splitDepth, true, true);
}

bool LineTextRecognizer::holdsOneLine(const std::vector<std::uint32_t>& rowCounts)
{
    const std::uint32_t most = rowCounts.empty() ? 0 : *std::max_element(rowCounts.begin(), rowCounts.end());
    bool denseSeen = false;
    bool gapAfterDense = false;
    for (const auto count : rowCounts) {
        if (count * 2 >= most) {
            if (gapAfterDense) {
                return false;
            }
            denseSeen = true;
        } else if (count * 4 < most && denseSeen) {
            gapAfterDense = true;
        }
    }
    return true;
}

std::vector<RecognizedLine> LineTextRecognizer::recognize(const images::Image& image)
{
    const double width = image.width;
    const double height = image.height;
    auto cut = strips(image);
    if (!cut) {
        return m_lineReader->recognize(image);
    }
    std::vector<RecognizedLine> lines;
    for (const auto& strip : *cut) {
        const double stripWidth = strip.image.width;
        const double stripHeight = strip.image.height;
        // From the strip's normalised box (y up) to the image's.
        auto place = [&](const NormalizedBox& box) {
            double left = double(strip.x) + box.x * stripWidth;
            double bottom = double(strip.y) + (1 - box.y) * stripHeight; // from the top
            return NormalizedBox { left / width, 1 - bottom / height, box.width * stripWidth / width, box.height * stripHeight / height };
        };
        for (auto& line : strip.oneLine ? m_lineReader->recognizeLine(strip.image) : m_lineReader->recognize(strip.image)) {
            line.box = place(line.box);
            for (auto& symbol : line.symbols) {
                if (symbol.box) {
                    symbol.box = place(*symbol.box);
                }
            }
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

} // namespace orvek::platform
