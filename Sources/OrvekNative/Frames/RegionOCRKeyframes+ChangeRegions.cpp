#include "OrvekNative/Frames/RegionOCRKeyframes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace orvek {

using Rect = RegionOCRKeyframes::Rect;
using ChangeRegion = RegionOCRKeyframes::ChangeRegion;

bool Rect::intersects(const Rect& other) const
{
    return !intersection(other).isEmpty();
}

Rect Rect::intersection(const Rect& other) const
{
    double left = std::max(minX(), other.minX());
    double top = std::max(minY(), other.minY());
    double right = std::min(maxX(), other.maxX());
    double bottom = std::min(maxY(), other.maxY());
    if (isEmpty() || other.isEmpty() || !(right > left) || !(bottom > top)) {
        return {};
    }
    return { left, top, right - left, bottom - top };
}

Rect Rect::unionWith(const Rect& other) const
{
    double left = std::min(minX(), other.minX());
    double top = std::min(minY(), other.minY());
    return { left, top, std::max(maxX(), other.maxX()) - left, std::max(maxY(), other.maxY()) - top };
}

namespace {

constexpr std::uint8_t unchanged = 0;
constexpr std::uint8_t changed = 1;
constexpr std::uint8_t visited = 2;
constexpr double largestCropArea = 300'000;
constexpr double tileWidth = 512;
constexpr double tileHeight = 192;

// A pixel scale for size thresholds: 1 when it is not a finite number.
double finiteScale(double scale)
{
    return std::isfinite(scale) ? scale : 1.0;
}

// Regions over 300,000 square pixels become the 512 x 192 tiles of a fixed grid that hold changes.
void appendSplit(std::vector<ChangeRegion>& result, const ChangeRegion& region, double width, double height)
{
    const Rect frame { 0, 0, width, height };
    double firstRow = std::floor(region.crop.minY() / tileHeight) * tileHeight;
    double firstColumn = std::floor(region.crop.minX() / tileWidth) * tileWidth;
    for (double y = firstRow; y < region.crop.maxY(); y += tileHeight) {
        for (double x = firstColumn; x < region.crop.maxX(); x += tileWidth) {
            Rect tile { x, y, tileWidth, tileHeight };
            ChangeRegion tileRegion;
            for (const auto& change : region.changes) {
                auto part = change.intersection(tile);
                if (!part.isEmpty()) {
                    tileRegion.changes.push_back(part);
                }
            }
            if (!tileRegion.changes.empty()) {
                tileRegion.crop = tile.insetBy(-96, -32).intersection(frame);
                result.push_back(std::move(tileRegion));
            }
        }
    }
}

} // namespace

std::vector<ChangeRegion> RegionOCRKeyframes::changeRegions(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
    std::int64_t width, std::int64_t height, const KeyframeNoiseFilter& filter)
{
    if (width < 1 || height < 1 || a.size() != b.size() || std::size_t(width) > a.size() / 4 / std::size_t(height)
        || a.size() != std::size_t(width) * std::size_t(height) * 4
        // More pixels than four-byte indices reach: no screen or JPEG frame has that many.
        || std::size_t(width) * std::size_t(height) > std::numeric_limits<std::uint32_t>::max()) {
        return {};
    }
    const std::size_t w = std::size_t(width);
    const std::size_t h = std::size_t(height);

    // One byte per pixel: changed or not; the component search marks it visited in place. The map
    // stays with the thread from one frame to the next: a fresh 2 MB block per frame comes as new
    // pages from the system (the process maps blocks of that size on their own), whose faults
    // cost more than the comparison itself.
    thread_local std::vector<std::uint8_t> map;
    map.assign(w * h, unchanged);
    std::int64_t noisyColumns = std::max<std::int64_t>(0, std::min(width - filter.topRightWidth, width));
    for (std::size_t y = 0; y < h; ++y) {
        std::size_t columns = std::int64_t(y) < filter.topRightHeight ? std::size_t(noisyColumns) : w;
        const std::uint8_t* pa = &a[y * w * 4];
        const std::uint8_t* pb = &b[y * w * 4];
        // Most rows of two screens of one scene are byte for byte equal (a JPEG encodes unchanged
        // blocks alike): those hold no change.
        if (std::memcmp(pa, pb, columns * 4) == 0) {
            continue;
        }
        // Without an early exit per pixel the compiler vectorises the comparison.
        std::uint8_t* row = &map[y * w];
        for (std::size_t x = 0; x < columns; ++x, pa += 4, pb += 4) {
            const bool differs = (std::abs(int(pa[0]) - int(pb[0])) > channelTolerance)
                | (std::abs(int(pa[1]) - int(pb[1])) > channelTolerance) | (std::abs(int(pa[2]) - int(pb[2])) > channelTolerance);
            row[x] = differs ? changed : unchanged;
        }
    }

    double s = finiteScale(filter.pixelScale);
    double marginX = std::max(96.0, std::trunc(std::min(96 * s, double(width))));
    double marginY = std::max(32.0, std::trunc(std::min(32 * s, double(height))));

    std::vector<ChangeRegion> regions;
    // Explicit: a full-screen change has millions of pixels. Four-byte indices halve what a large
    // change holds.
    std::vector<std::uint32_t> stack;
    for (std::size_t start = 0; start < map.size(); ++start) {
        if (map[start] != changed) {
            // On to the next changed pixel at once: most of the map is unchanged.
            const void* next = std::memchr(&map[start], changed, map.size() - start);
            if (!next) {
                break;
            }
            start = std::size_t(static_cast<const std::uint8_t*>(next) - map.data());
        }
        map[start] = visited;
        stack.assign(1, std::uint32_t(start));
        std::size_t count = 0;
        std::size_t minX = w, maxX = 0, minY = h, maxY = 0;
        while (!stack.empty()) {
            std::size_t index = stack.back();
            stack.pop_back();
            std::size_t x = index % w;
            std::size_t y = index / w;
            ++count;
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
            minY = std::min(minY, y);
            maxY = std::max(maxY, y);
            for (std::size_t ny = y > 0 ? y - 1 : 0; ny <= std::min(y + 1, h - 1); ++ny) {
                for (std::size_t nx = x > 0 ? x - 1 : 0; nx <= std::min(x + 1, w - 1); ++nx) {
                    auto& mark = map[ny * w + nx];
                    if (mark == changed) {
                        mark = visited;
                        stack.push_back(std::uint32_t(ny * w + nx));
                    }
                }
            }
        }
        if (count < 4) {
            continue;
        }
        ChangeRegion region;
        region.changes.push_back({ double(minX), double(minY), double(maxX - minX + 1), double(maxY - minY + 1) });
        double left = std::max(double(minX) - marginX, 0.0);
        double right = std::min(double(maxX) + marginX + 1, double(width));
        double top = std::max(double(minY) - marginY, 0.0);
        double bottom = std::min(double(maxY) + marginY + 1, double(height));
        region.crop = { left, top, right - left, bottom - top };
        for (;;) {
            auto overlapping = std::find_if(
                regions.begin(), regions.end(), [&](const ChangeRegion& other) { return other.crop.intersects(region.crop); });
            if (overlapping == regions.end()) {
                break;
            }
            ChangeRegion absorbed = std::move(*overlapping);
            regions.erase(overlapping);
            region.crop = region.crop.unionWith(absorbed.crop);
            region.changes.insert(region.changes.end(), absorbed.changes.begin(), absorbed.changes.end());
        }
        regions.push_back(std::move(region));
    }

    std::vector<ChangeRegion> result;
    for (const auto& region : regions) {
        if (region.crop.width * region.crop.height > largestCropArea) {
            appendSplit(result, region, double(width), double(height));
        } else {
            result.push_back(region);
        }
    }
    std::stable_sort(result.begin(), result.end(), [](const ChangeRegion& l, const ChangeRegion& r) {
        return l.crop.minY() != r.crop.minY() ? l.crop.minY() < r.crop.minY() : l.crop.minX() < r.crop.minX();
    });
    return result;
}

bool RegionOCRKeyframes::hasSubstantialRegionChange(const std::vector<ChangeRegion>& regions, double scale)
{
    double s = std::isfinite(scale) ? std::clamp(scale, 0.5, 4.0) : 1.0;
    for (const auto& region : regions) {
        if (region.changes.empty()) {
            continue;
        }
        Rect bounds = region.changes.front();
        double area = 0;
        for (const auto& change : region.changes) {
            bounds = bounds.unionWith(change);
            area += change.width * change.height;
        }
        if (bounds.width >= 128 * s && bounds.height >= 64 * s && area >= 1200 * s * s) {
            return true;
        }
    }
    return false;
}

} // namespace orvek
