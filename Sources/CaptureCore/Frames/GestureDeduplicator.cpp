/*
 * Remembers recent gesture captures and finds the one that a new capture repeats. Registering
 * appends copies of the scene signature and thumbnail and drops the front entry past the capacity,
 * so the list stays in order of age. A lookup walks it from the newest end, going from plain field
 * comparisons to the scene distance and last to the thumbnail pixels. It changes nothing, so a
 * capture takes part only once it has been registered.
 */
#include "CaptureCore/Frames/GestureDeduplicator.h"

#include "CaptureCore/Frames/ScreenSceneClusterer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace orvek {

namespace {

constexpr int changedGreyLevels = 18;
constexpr double maximumChangedShare = 0.01;
constexpr double maximumMeanDifference = 2.5;

// Whether the two thumbnails agree over the union of the two boxes, clipped to the display.
bool sameDetail(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, const PlaneRect& first,
    const PlaneRect& second)
{
    constexpr int columns = GestureDeduplicator::detailWidth;
    constexpr int rows = GestureDeduplicator::detailHeight;
    if (a.size() != GestureDeduplicator::detailSize || b.size() != GestureDeduplicator::detailSize)
        return false;
    const double minX = std::clamp(std::min(first.origin.x, second.origin.x), 0.0, 1.0);
    const double minY = std::clamp(std::min(first.origin.y, second.origin.y), 0.0, 1.0);
    const double maxX
        = std::clamp(std::max(first.origin.x + first.size.width, second.origin.x + second.size.width), 0.0, 1.0);
    const double maxY
        = std::clamp(std::max(first.origin.y + first.size.height, second.origin.y + second.size.height), 0.0, 1.0);
    // Rounding outward keeps pixels that the region covers only in part: x from 0.101 to 0.199
    // becomes columns 32 up to, but not including, 64.
    const int top = std::max(int(std::floor(minY * rows)), 0);
    const int bottom = std::min(int(std::ceil(maxY * rows)), rows);
    const int left = std::max(int(std::floor(minX * columns)), 0);
    const int right = std::min(int(std::ceil(maxX * columns)), columns);
    // Two boxes wholly past the same edge clamp to an empty region; calling that different also
    // avoids dividing by zero pixels below.
    if (bottom <= top || right <= left)
        return false;

    std::int64_t sum = 0;
    std::int64_t changed = 0;
    for (int y = top; y < bottom; ++y) {
        const std::size_t row = std::size_t(y) * columns;
        for (int x = left; x < right; ++x) {
            const int difference = std::abs(int(a[row + std::size_t(x)]) - int(b[row + std::size_t(x)]));
            sum += difference;
            if (difference > changedGreyLevels)
                ++changed;
        }
    }
    const double pixels = double(bottom - top) * double(right - left);
    // The share catches a small strong change, the mean a faint one spread widely: over 5000
    // pixels, 51 changed ones are too many, and a uniform shift of 3 levels fails although it
    // counts no pixel as changed.
    return double(changed) / pixels <= maximumChangedShare && double(sum) / pixels <= maximumMeanDifference;
}

} // namespace

void GestureDeduplicator::register_(const platform::UUID& id, std::uint32_t display, const GestureHighlight& shape,
    std::span<const std::uint8_t> scene, std::span<const std::uint8_t> detail)
{
    m_entries.push_back(Entry { id, display, shape, std::vector<std::uint8_t>(scene.begin(), scene.end()),
        std::vector<std::uint8_t>(detail.begin(), detail.end()) });
    if (m_entries.size() > capacity)
        m_entries.erase(m_entries.begin());
}

std::optional<platform::UUID> GestureDeduplicator::duplicate(std::uint32_t display, const GestureHighlight& shape,
    std::span<const std::uint8_t> scene, std::span<const std::uint8_t> detail) const
{
    for (auto entry = m_entries.rbegin(); entry != m_entries.rend(); ++entry) {
        if (entry->display != display || !entry->shape.sameTarget(shape))
            continue;
        if (!(ScreenSceneClusterer::distance(entry->scene, scene) <= ScreenSceneClusterer::sameSceneDistance))
            continue;
        // A mismatch here does not end the search, since an older entry may still match.
        if (sameDetail(entry->detail, detail, entry->shape.bounds, shape.bounds))
            return entry->id;
    }
    return std::nullopt;
}

} // namespace orvek
