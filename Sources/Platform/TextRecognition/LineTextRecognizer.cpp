#include "Platform/TextRecognition/LineTextRecognizer.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <optional>

namespace orvek::platform {

namespace {

// Line bands closer than this many rows are one line.
constexpr std::uint32_t joinedGap = 2;

struct Colour {
    std::uint8_t red = 0, green = 0, blue = 0;

    std::uint32_t packed() const { return std::uint32_t(red) << 16 | std::uint32_t(green) << 8 | blue; }
    static Colour of(const std::uint8_t* pixel) { return { pixel[0], pixel[1], pixel[2] }; }
    static Colour unpacked(std::uint32_t value) { return { std::uint8_t(value >> 16), std::uint8_t(value >> 8), std::uint8_t(value) }; }
    bool near(const std::uint8_t* pixel) const
    {
        return std::abs(int(pixel[0]) - red) <= LineTextRecognizer::groundTolerance
            && std::abs(int(pixel[1]) - green) <= LineTextRecognizer::groundTolerance
            && std::abs(int(pixel[2]) - blue) <= LineTextRecognizer::groundTolerance;
    }
    bool dark() const { return (red * 77 + green * 150 + blue * 29) >> 8 < 128; }
};

// The value most of `values` have; the smallest such value on a tie. Reorders `values`.
std::uint32_t mostCommon(std::vector<std::uint32_t>& values)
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
    return best;
}

using Strip = LineTextRecognizer::Strip;

// The strips of the columns [left, right) of an image, or nothing when they have no clear ground.
std::optional<std::vector<Strip>> stripsOnClearGround(const images::Image& image, std::uint32_t left, std::uint32_t right)
{
    constexpr std::uint32_t margin = LineTextRecognizer::margin;
    auto pixel = [&](std::uint32_t x, std::uint32_t y) { return &image.pixels[(std::size_t(y) * image.width + x) * 4]; };

    // The ground: the colour most border pixels have.
    std::vector<std::uint32_t> border;
    auto eachBorderPixel = [&](const auto& visit) {
        for (std::uint32_t x = left; x < right; ++x) {
            visit(x, 0);
            visit(x, image.height - 1);
        }
        for (std::uint32_t y = 1; y + 1 < image.height; ++y) {
            visit(left, y);
            visit(right - 1, y);
        }
    };
    eachBorderPixel([&](std::uint32_t x, std::uint32_t y) { border.push_back(Colour::of(pixel(x, y)).packed()); });
    const auto ground = Colour::unpacked(mostCommon(border));
    auto offGround = [&](std::uint32_t x, std::uint32_t y) { return !ground.near(pixel(x, y)); };
    std::size_t plain = 0;
    eachBorderPixel([&](std::uint32_t x, std::uint32_t y) { plain += offGround(x, y) ? 0 : 1; });
    if (plain * 10 < border.size() * 9) {
        return std::nullopt;
    }

    // Bands of rows with text, joined across gaps of up to joinedGap rows.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> bands; // [top, bottom)
    for (std::uint32_t y = 0; y < image.height; ++y) {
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
        for (std::uint32_t y = top; y < bottom; ++y) {
            for (std::uint32_t x = left; x < right; ++x) {
                if (offGround(x, y)) {
                    first = std::min(first, x);
                    last = std::max(last, x + 1);
                }
            }
        }
        Strip strip;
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

// Runs of columns [left, right) whose grounds (the colour most of a column's pixels have) stay
// near each other: the panels standing side by side in an image.
std::vector<std::pair<std::uint32_t, std::uint32_t>> panels(const images::Image& image)
{
    std::vector<std::pair<std::uint32_t, std::uint32_t>> result;
    std::vector<std::uint32_t> column(image.height);
    Colour previous;
    for (std::uint32_t x = 0; x < image.width; ++x) {
        for (std::uint32_t y = 0; y < image.height; ++y) {
            column[y] = Colour::of(&image.pixels[(std::size_t(y) * image.width + x) * 4]).packed();
        }
        const auto ground = Colour::unpacked(mostCommon(column));
        const std::uint8_t rgb[3] = { ground.red, ground.green, ground.blue };
        if (result.empty() || !previous.near(rgb)) {
            result.push_back({ x, x + 1 });
        } else {
            result.back().second = x + 1;
        }
        previous = ground;
    }
    return result;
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
    if (auto whole = stripsOnClearGround(image, 0, image.width)) {
        return whole;
    }
    // Panels side by side, each on a clear ground of its own: their strips, panel by panel.
    const auto sideBySide = panels(image);
    if (sideBySide.size() > 1) {
        std::vector<Strip> result;
        bool clear = true;
        for (const auto& [left, right] : sideBySide) {
            auto strips = stripsOnClearGround(image, left, right);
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
        for (auto& line : m_lineReader->recognize(strip.image)) {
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
