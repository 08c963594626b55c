/*
 * Cuts, rescales and premultiplies four-byte RGBA pixels held in memory. Each public function
 * first checks that the pixel buffer matches the stated size, and the index arithmetic after that
 * relies on it. Rescaling works out weights for columns and rows separately, then applies them in
 * two passes through a float buffer, rounding to bytes only at the end. The source image is never
 * changed.
 */
#include "Platform/Images/ImageDrawing.h"

#include <algorithm>
#include <cmath>

namespace orvek::platform::images {

namespace {

bool isDrawable(const Image& image)
{
    return image.width > 0 && image.height > 0
        && image.pixels.size() == std::size_t(image.width) * image.height * 4;
}

// For each target index along one axis, the source indices it covers and their weights (the
// part of each source pixel inside the target's span, divided by the span's length).
struct Tap {
    std::uint32_t index;
    float weight;
};

// Needs a `target` above zero, which resampled() checks first. Going from 3 pixels to 2 the scale
// is 1.5: target 0 spans 0 to 1.5 and takes source 0 at 0.667 and source 1 at 0.333, while target
// 1 takes source 1 at 0.333 and source 2 at 0.667. The weights of one target add up to 1, apart
// from rounding.
std::vector<std::vector<Tap>> areaTaps(std::uint32_t source, std::uint32_t target)
{
    std::vector<std::vector<Tap>> taps(target);
    double scale = double(source) / target;
    for (std::uint32_t t = 0; t < target; ++t) {
        double begin = t * scale;
        double end = (t + 1) * scale;
        auto first = static_cast<std::uint32_t>(std::floor(begin));
        // The minimum keeps a span whose end was rounded up past the source from naming a pixel
        // that does not exist.
        auto last = std::min<std::uint32_t>(source, static_cast<std::uint32_t>(std::ceil(end)));
        for (std::uint32_t s = first; s < last; ++s) {
            double covered = std::min<double>(end, s + 1) - std::max<double>(begin, s);
            if (covered > 0) {
                taps[t].push_back({ s, static_cast<float>(covered / scale) });
            }
        }
    }
    return taps;
}

} // namespace

std::optional<Image> cropped(const Image& image, std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height)
{
    // Subtracting after x and y are known to be inside cannot wrap, whereas x + width could. In an
    // image 10 wide with x = 8, a width of 2 passes and 3 is refused.
    if (!isDrawable(image) || width == 0 || height == 0 || x >= image.width || y >= image.height
        || width > image.width - x || height > image.height - y) {
        return std::nullopt;
    }
    Image result { width, height, {} };
    result.pixels.reserve(std::size_t(width) * height * 4);
    for (std::uint32_t row = y; row < y + height; ++row) {
        // Bytes are copied as they are, so colours are not weighted by alpha here.
        const auto* from = &image.pixels[(std::size_t(row) * image.width + x) * 4];
        result.pixels.insert(result.pixels.end(), from, from + std::size_t(width) * 4);
    }
    return result;
}

std::optional<Image> resampled(const Image& image, std::uint32_t width, std::uint32_t height)
{
    if (!isDrawable(image) || width == 0 || height == 0) {
        return std::nullopt;
    }
    auto columns = areaTaps(image.width, width);
    auto rows = areaTaps(image.height, height);

    // Horizontal pass into premultiplied floats (source rows x target columns), then vertical.
    std::vector<float> across(std::size_t(image.height) * width * 4);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        const std::uint8_t* row = &image.pixels[std::size_t(y) * image.width * 4];
        float* out = &across[std::size_t(y) * width * 4];
        for (std::uint32_t x = 0; x < width; ++x) {
            float sum[4] = { 0, 0, 0, 0 };
            for (const auto& tap : columns[x]) {
                const std::uint8_t* p = row + std::size_t(tap.index) * 4;
                float alpha = p[3] / 255.0f;
                // Weighting by alpha before averaging keeps the colour of transparent pixels out
                // of the result. An opaque red pixel averaged evenly with a fully transparent
                // green one gives red 128, green 0 and alpha 128.
                sum[0] += tap.weight * p[0] * alpha;
                sum[1] += tap.weight * p[1] * alpha;
                sum[2] += tap.weight * p[2] * alpha;
                sum[3] += tap.weight * p[3];
            }
            std::copy(sum, sum + 4, out + std::size_t(x) * 4);
        }
    }
    Image result;
    result.width = width;
    result.height = height;
    result.pixels.resize(std::size_t(width) * height * 4);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            float sum[4] = { 0, 0, 0, 0 };
            // Here the taps name source rows. A source pixel's total weight is its column weight
            // times its row weight, which is its share of the target's area.
            for (const auto& tap : rows[y]) {
                const float* p = &across[(std::size_t(tap.index) * width + x) * 4];
                for (int c = 0; c < 4; ++c) {
                    sum[c] += tap.weight * p[c];
                }
            }
            std::uint8_t* out = &result.pixels[(std::size_t(y) * width + x) * 4];
            for (int c = 0; c < 4; ++c) {
                // Float weights may add up to slightly more than 1, so the rounded sum is clamped
                // before it is narrowed to a byte.
                out[c] = static_cast<std::uint8_t>(std::clamp(std::lround(sum[c]), 0L, 255L));
            }
        }
    }
    return result;
}

std::optional<std::vector<std::uint8_t>> premultipliedPixels(const Image& image)
{
    if (!isDrawable(image)) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> pixels(image.pixels);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        unsigned alpha = pixels[i + 3];
        // At alpha 255 the formula below returns the colour unchanged, so opaque pixels can skip
        // it.
        if (alpha != 255) {
            for (std::size_t c = 0; c < 3; ++c) {
                // Adding 127 rounds to the nearest value instead of down: colour 100 at alpha 129
                // is 50.6 and becomes 51. The alpha byte itself stays as it was.
                pixels[i + c] = static_cast<std::uint8_t>((pixels[i + c] * alpha + 127) / 255);
            }
        }
    }
    return pixels;
}

} // namespace orvek::platform::images
