/*
 * Scores how different two thumbnails are and uses that score to number screens. distance marks
 * the edge pixels of both images once, then offsetScore compares them at one vertical shift after
 * another and the lowest score counts. assign runs distance against the prototypes that share the
 * display and frame size, and either refreshes the winner or stores a new one. m_sequence is its
 * clock: it rises with each assign and decides which prototype is evicted.
 */
#include "CaptureCore/Frames/ScreenSceneClusterer.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>

namespace orvek {

namespace {

constexpr int columns = int(ScreenSceneClusterer::width);
constexpr int rows = int(ScreenSceneClusterer::height);
// The last column and row are never compared: the edge test looks one pixel right and one down.
constexpr int comparedColumns = columns - 1;
constexpr int edgeRows = rows - 1;
constexpr int blockSize = 10;
constexpr int blocksPerRow = 16;
constexpr int blockCount = blocksPerRow * 9;
// Applies to the three channel differences added up, so an average of 25 per channel counts as
// changed.
constexpr int changedPairThreshold = 75;
constexpr int edgeThreshold = 14;
constexpr std::array<int, 5> offsets { 0, -2, 2, -4, 4 };

using EdgeMap = std::array<bool, std::size_t(edgeRows * comparedColumns)>;

int gray(const std::uint8_t* pixel)
{
    return (int(pixel[0]) + int(pixel[1]) + int(pixel[2])) / 3;
}

// Does no bounds check; it relies on distance having verified both lengths first.
const std::uint8_t* pixelAt(std::span<const std::uint8_t> signature, int x, int y)
{
    return signature.data() + (std::size_t(y) * columns + std::size_t(x)) * 3;
}

// Whether each pixel that can be compared is an edge pixel: the integer grey differences to its
// right and lower neighbours add up to more than 14. It depends on one image only, so it is worked
// out once per call rather than once per offset.
void markEdges(std::span<const std::uint8_t> signature, EdgeMap& edges)
{
    for (int y = 0; y < edgeRows; ++y) {
        for (int x = 0; x < comparedColumns; ++x) {
            const int here = gray(pixelAt(signature, x, y));
            const int right = gray(pixelAt(signature, x + 1, y));
            const int below = gray(pixelAt(signature, x, y + 1));
            edges[std::size_t(y * comparedColumns + x)] = std::abs(here - right) + std::abs(here - below) > edgeThreshold;
        }
    }
}

double offsetScore(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, const EdgeMap& edgesA,
    const EdgeMap& edgesB, int offset)
{
    // Row y of a is compared with row y + offset of b, and both must stay within 0 to 88. Offset
    // -2 gives y from 2 to 88 against 0 to 86; offset 4 gives 0 to 84 against 4 to 88.
    const int firstRow = std::max(-offset, 0);
    const int endRow = std::min(edgeRows - offset, edgeRows);
    std::array<int, blockCount> blockEdgesA {};
    std::array<int, blockCount> blockEdgesB {};
    std::int64_t changed = 0;
    std::int64_t sum = 0;
    for (int y = firstRow; y < endRow; ++y) {
        const int yb = y + offset;
        const std::uint8_t* pa = pixelAt(a, 0, y);
        const std::uint8_t* pb = pixelAt(b, 0, yb);
        // Blocks follow a's rows for both images, so content that matches at this shift is counted
        // in the same block.
        const int blockRow = (y / blockSize) * blocksPerRow;
        for (int x = 0; x < comparedColumns; ++x, pa += 3, pb += 3) {
            const int v = std::abs(int(pa[0]) - int(pb[0])) + std::abs(int(pa[1]) - int(pb[1]))
                + std::abs(int(pa[2]) - int(pb[2]));
            if (v >= changedPairThreshold)
                ++changed;
            // Integer division: a channel sum of 2 or less adds nothing, so a score of 0 does not
            // prove identical images.
            sum += v / 3;
            const int block = blockRow + x / blockSize;
            blockEdgesA[std::size_t(block)] += edgesA[std::size_t(y * comparedColumns + x)];
            blockEdgesB[std::size_t(block)] += edgesB[std::size_t(yb * comparedColumns + x)];
        }
    }
    int disagreeing = 0;
    for (int block = 0; block < blockCount; ++block) {
        const int ea = blockEdgesA[std::size_t(block)];
        const int eb = blockEdgesB[std::size_t(block)];
        // Counts of 8 and 2 disagree; 7 and 0 do not, because blocks with few edges are left out.
        if (std::abs(ea - eb) >= 6 && std::max(ea, eb) >= 8)
            ++disagreeing;
    }
    const double pairs = double(endRow - firstRow) * comparedColumns;
    // Each measure is divided by its own limit, 10% changed pixels, a mean difference of 9 and 10
    // blocks, and the worst one counts. With 5%, 4.5 and 12 blocks the score is max(0.5, 0.5, 1.2)
    // = 1.2, a different scene.
    return std::max({ (double(changed) / pairs) / 0.1, (double(sum) / pairs) / 9.0, double(disagreeing) / 10.0 });
}

} // namespace

double ScreenSceneClusterer::distance(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b)
{
    if (a.size() != signatureSize || b.size() != signatureSize)
        return std::numeric_limits<double>::infinity();
    EdgeMap edgesA;
    EdgeMap edgesB;
    markEdges(a, edgesA);
    markEdges(b, edgesB);
    double best = std::numeric_limits<double>::infinity();
    for (int offset : offsets) {
        best = std::min(best, offsetScore(a, b, edgesA, edgesB, offset));
        if (best == 0)
            break;
    }
    return best;
}

std::int64_t ScreenSceneClusterer::assign(
    std::span<const std::uint8_t> pixels, std::uint32_t display, std::int64_t frameWidth, std::int64_t frameHeight)
{
    ++m_sequence;
    Prototype* winner = nullptr;
    double winnerDistance = std::numeric_limits<double>::infinity();
    for (Prototype& prototype : m_prototypes) {
        if (prototype.display != display || prototype.width != frameWidth || prototype.height != frameHeight)
            continue;
        const double d = distance(prototype.pixels, pixels);
        if (d <= sameSceneDistance && d < winnerDistance) {
            winner = &prototype;
            winnerDistance = d;
        }
    }
    // The stored pixels stay those of the first sighting, so the reference of a scene does not
    // drift through a series of small changes.
    if (winner) {
        winner->touched = m_sequence;
        return winner->id;
    }

    const std::int64_t id = m_nextID++;
    if (std::int64_t(m_prototypes.size()) >= capacity) {
        // min_element keeps the first of equal ones.
        auto oldest = std::min_element(m_prototypes.begin(), m_prototypes.end(),
            [](const Prototype& lhs, const Prototype& rhs) { return lhs.touched < rhs.touched; });
        m_prototypes.erase(oldest);
    }
    m_prototypes.push_back(Prototype { id, display, frameWidth, frameHeight,
        std::vector<std::uint8_t>(pixels.begin(), pixels.end()), m_sequence });
    return id;
}

} // namespace orvek
