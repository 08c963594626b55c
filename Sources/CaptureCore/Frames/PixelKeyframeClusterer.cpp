#include "CaptureCore/Frames/PixelKeyframeClusterer.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace orvek {

std::vector<std::uint8_t> PixelKeyframeClusterer::coarseSignature(std::span<const std::uint8_t> pixels,
    std::int64_t width, std::int64_t height, const KeyframeNoiseFilter& noiseFilter)
{
    if (width < 1 || height < 1 || pixels.size() % 4 != 0)
        return {};
    // Compare pixel count against width x height by division so that no product can overflow.
    const auto pixelCount = static_cast<std::uint64_t>(pixels.size() / 4);
    const auto w = static_cast<std::uint64_t>(width);
    const auto h = static_cast<std::uint64_t>(height);
    if (pixelCount % w != 0 || pixelCount / w != h)
        return {};

    const std::int64_t gridWidth = std::min(width, comparisonWidth);
    const std::int64_t gridHeight = std::min(height, comparisonHeight);
    // Rows above the noise height end their cells at this column. Written without W - tw so that
    // an extreme filter value cannot overflow; a negative width ignores nothing, one of W or more
    // ignores the whole row.
    const std::int64_t noiseWidth = noiseFilter.topRightWidth;
    const std::int64_t visibleWidth
        = noiseWidth <= 0 ? width : (noiseWidth >= width ? 0 : width - noiseWidth);
    const std::int64_t rowBytes = width * 4;

    std::vector<std::uint8_t> signature;
    signature.reserve(static_cast<std::size_t>(gridWidth * gridHeight * 3));
    for (std::int64_t i = 0; i < gridHeight; ++i) {
        const std::int64_t y0 = i * height / gridHeight;
        const std::int64_t y1 = (i + 1) * height / gridHeight;
        for (std::int64_t j = 0; j < gridWidth; ++j) {
            const std::int64_t x0 = j * width / gridWidth;
            const std::int64_t x1 = (j + 1) * width / gridWidth;
            std::array<std::int64_t, 3> sums {};
            std::int64_t included = 0;
            for (std::int64_t y = y0; y < y1; ++y) {
                const std::int64_t end
                    = y < noiseFilter.topRightHeight ? std::max(x0, std::min(visibleWidth, x1)) : x1;
                // The row's part of the cell summed over all four channels in 32-bit lanes, a
                // loop the compiler vectorises; runs of 2^24 pixels cannot overflow a lane.
                const std::uint8_t* bytes = pixels.data() + y * rowBytes + x0 * 4;
                const std::size_t count = static_cast<std::size_t>(end - x0) * 4;
                constexpr std::size_t run = std::size_t { 4 } << 24;
                for (std::size_t start = 0; start < count; start += run) {
                    const std::size_t stop = std::min(count, start + run);
                    std::uint32_t lanes[4] = {};
                    for (std::size_t k = start; k < stop; k += 4) {
                        lanes[0] += bytes[k];
                        lanes[1] += bytes[k + 1];
                        lanes[2] += bytes[k + 2];
                        lanes[3] += bytes[k + 3];
                    }
                    sums[0] += lanes[0];
                    sums[1] += lanes[1];
                    sums[2] += lanes[2];
                }
                included += end - x0;
            }
            for (std::int64_t sum : sums)
                signature.push_back(included == 0 ? 0 : static_cast<std::uint8_t>(sum / included));
        }
    }
    return signature;
}

double PixelKeyframeClusterer::changedArea(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b)
{
    if (a.empty() || a.size() % 3 != 0 || a.size() != b.size())
        return 1.0;
    std::size_t changed = 0;
    for (std::size_t i = 0; i < a.size(); i += 3) {
        for (std::size_t k = 0; k < 3; ++k) {
            if (std::abs(int(a[i + k]) - int(b[i + k])) > channelTolerance) {
                ++changed;
                break;
            }
        }
    }
    return double(changed) / double(a.size() / 3);
}

bool PixelKeyframeClusterer::hasContentChange(std::span<const std::uint8_t> a,
    std::span<const std::uint8_t> b, std::int64_t width, std::int64_t height,
    const KeyframeNoiseFilter& noiseFilter)
{
    return changedArea(
               coarseSignature(a, width, height, noiseFilter), coarseSignature(b, width, height, noiseFilter))
        >= minimumChangedArea;
}

std::int64_t PixelKeyframeClusterer::assign(std::span<const std::uint8_t> pixels, std::uint32_t display,
    std::int64_t width, std::int64_t height, const KeyframeNoiseFilter& noiseFilter)
{
    auto coarse = coarseSignature(pixels, width, height, noiseFilter);
    const std::array<std::int64_t, 2> size { width, height };
    const bool sameScene = m_display == display && m_size == size && m_noiseFilter == noiseFilter
        && changedArea(m_anchor, coarse) < minimumChangedArea;
    if (!sameScene) {
        // The new frame opens a cluster and becomes its anchor.
        ++m_clusterCount;
        m_anchor = std::move(coarse);
        m_display = display;
        m_size = size;
        m_noiseFilter = noiseFilter;
    }
    return m_clusterCount - 1;
}

} // namespace orvek
