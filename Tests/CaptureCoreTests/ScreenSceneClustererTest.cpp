/*
 * Checks how screen signatures are grouped into numbered scenes. A signature is a 160 x 90 grid of
 * 3-byte cells, and distance() rates how much two of them differ, tolerating certain small
 * vertical scrolls. assign() looks among the prototypes kept for the same display and frame size,
 * returns the number of the nearest one within sameSceneDistance, and otherwise opens a new scene.
 * The clusterer keeps its prototypes between calls, so the order of the assign() calls decides the
 * numbers a test expects.
 */
#include "CaptureCore/Frames/ScreenSceneClusterer.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace orvek;

namespace {

using Signature = std::vector<std::uint8_t>;
constexpr int W = 160;
constexpr int H = 90;

Signature uniform(std::uint8_t value)
{
    return Signature(ScreenSceneClusterer::signatureSize, value);
}

// Deterministic noise: every pair of differently seeded signatures is far apart.
Signature noise(std::uint32_t seed)
{
    Signature signature(ScreenSceneClusterer::signatureSize);
    std::uint32_t state = seed * 2654435761u + 1;
    for (auto& byte : signature) {
        // Unsigned arithmetic wraps at 32 bits, so a seed gives the same bytes on each call; the
        // tests rely on this when they use noise(1) again as the same scene. The top byte is taken
        // because the low bits of such a generator repeat quickly.
        state = state * 1664525u + 1013904223u;
        byte = std::uint8_t(state >> 24);
    }
    return signature;
}

void setPixel(Signature& signature, int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    auto* pixel = signature.data() + (std::size_t(y) * W + std::size_t(x)) * 3;
    pixel[0] = r;
    pixel[1] = g;
    pixel[2] = b;
}

// Vertical stripes over columns [0, columns) and rows [0, rows): even columns get `stripe`, the rest
// stays at grey 100.
Signature stripes(int columns, int rows, std::array<std::uint8_t, 3> stripe)
{
    Signature signature = uniform(100);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; x += 2)
            setPixel(signature, x, y, stripe[0], stripe[1], stripe[2]);
    return signature;
}

// `source` moved down by `rows` rows; the rows that come in at the top are noise.
Signature shiftedDown(const Signature& source, int rows)
{
    Signature shifted = noise(99);
    // Copies the first 90 - rows rows and lets the rest fall off the bottom: for 2 rows that is 88
    // * 480 = 42,240 bytes. `source` must have the full signature size.
    std::copy(source.begin(), source.end() - std::ptrdiff_t(rows) * W * 3, shifted.begin() + std::ptrdiff_t(rows) * W * 3);
    return shifted;
}

} // namespace

TEST(ScreenSceneClustererTest, DistanceOfUniformAndStructuredChanges)
{
    struct Case {
        const char* name;
        Signature a, b;
        double expected;
    };
    // The measures do not add up: +27 has a mean term of 27 / 9 = 3, but the result is the 10 from
    // the changed pairs. Each disagreeing block counts 0.1, which gives 1.0 for ten and 14.4 for
    // all 144.
    const Case cases[] = {
        { "itself", noise(1), noise(1), 0 },
        // v = 72 per pair: nothing counts as changed, the mean difference 24 gives 24 / 9.
        { "uniform +24", uniform(100), uniform(124), 24.0 / 9.0 },
        // v = 75 per pair: every pair changed, 100 % / 10 %.
        { "uniform +25", uniform(100), uniform(125), 10.0 },
        { "uniform +27", uniform(100), uniform(127), 10.0 },
        // Ten 10 x 10 blocks whose structure differs reach exactly the same-scene limit; eleven pass it.
        { "ten disagreeing blocks", uniform(100), stripes(100, 10, { 115, 115, 115 }), 1.0 },
        { "eleven disagreeing blocks", uniform(100), stripes(110, 10, { 115, 115, 115 }), 1.1 },
        // Greys are integers: (114 + 115 + 115) / 3 is 114, a step of 14, which is not an edge; a step
        // of 15 is. Every one of the 144 blocks then disagrees.
        { "edge threshold with integer greys", stripes(160, 90, { 114, 115, 115 }),
            stripes(160, 90, { 115, 115, 115 }), 14.4 },
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(ScreenSceneClusterer::distance(c.a, c.b), c.expected, 1e-9) << c.name;
        EXPECT_NEAR(ScreenSceneClusterer::distance(c.b, c.a), c.expected, 1e-9) << c.name << " (swapped)";
    }
    // EXPECT_NEAR accepts a value a hair above the limit, so this checks separately that ten
    // blocks still count as the same scene.
    EXPECT_LE(ScreenSceneClusterer::distance(uniform(100), stripes(100, 10, { 115, 115, 115 })),
        ScreenSceneClusterer::sameSceneDistance);
}

TEST(ScreenSceneClustererTest, ToleratesAScrollOfUpToFourRows)
{
    const Signature page = noise(7);
    for (int rows : { 2, 4 }) {
        const Signature scrolled = shiftedDown(page, rows);
        EXPECT_EQ(ScreenSceneClusterer::distance(page, scrolled), 0) << rows << " rows";
        EXPECT_EQ(ScreenSceneClusterer::distance(scrolled, page), 0) << rows << " rows, swapped";
    }
    EXPECT_GT(ScreenSceneClusterer::distance(page, shiftedDown(page, 6)), ScreenSceneClusterer::sameSceneDistance);
    // A shift of one row is smaller than the tolerated ones but still fails: neighbouring noise
    // rows have nothing in common, so a near alignment does not help.
    EXPECT_GT(ScreenSceneClusterer::distance(page, shiftedDown(page, 1)), ScreenSceneClusterer::sameSceneDistance);
}

TEST(ScreenSceneClustererTest, SignaturesOfTheWrongSizeAreInfinitelyDistant)
{
    const Signature good = uniform(10);
    const Signature empty;
    const Signature oneShort(ScreenSceneClusterer::signatureSize - 1, 10);
    const Signature oneLong(ScreenSceneClusterer::signatureSize + 1, 10);
    for (const Signature* bad : { &empty, &oneShort, &oneLong }) {
        EXPECT_EQ(ScreenSceneClusterer::distance(good, *bad), std::numeric_limits<double>::infinity()) << bad->size();
        EXPECT_EQ(ScreenSceneClusterer::distance(*bad, good), std::numeric_limits<double>::infinity()) << bad->size();
        // Even compared with itself a bad signature is infinitely distant, so a repeated one
        // cannot match its own prototype.
        EXPECT_EQ(ScreenSceneClusterer::distance(*bad, *bad), std::numeric_limits<double>::infinity()) << bad->size();
    }
}

TEST(ScreenSceneClustererTest, AssignNumbersScenesPerDisplayAndFrameSize)
{
    ScreenSceneClusterer clusterer;
    EXPECT_EQ(clusterer.assign(noise(1), 1, 1920, 1080), 0);
    EXPECT_EQ(clusterer.assign(noise(1), 2, 1920, 1080), 1) << "another display";
    EXPECT_EQ(clusterer.assign(noise(1), 1, 1280, 1080), 2) << "another frame size";
    EXPECT_EQ(clusterer.assign(shiftedDown(noise(1), 2), 1, 1920, 1080), 0) << "a small scroll";
    EXPECT_EQ(clusterer.assign(noise(2), 1, 1920, 1080), 3) << "another scene";
    EXPECT_EQ(clusterer.assign(Signature(5, 0), 1, 1920, 1080), 4) << "a bad signature never matches";
    EXPECT_EQ(clusterer.assign(Signature(5, 0), 1, 1920, 1080), 5);
    EXPECT_EQ(clusterer.clusterCount(), 6);
    // The two bad signatures are kept as prototypes too and take up places like the others.
    EXPECT_EQ(clusterer.retainedPrototypeCount(), 6);
}

TEST(ScreenSceneClustererTest, AssignPicksTheNearestQualifyingPrototype)
{
    ScreenSceneClusterer clusterer;
    EXPECT_EQ(clusterer.assign(uniform(100), 1, 100, 100), 0);
    EXPECT_EQ(clusterer.assign(uniform(116), 1, 100, 100), 1) << "16 / 9 from scene 0 is another scene";
    EXPECT_EQ(clusterer.assign(uniform(109), 1, 100, 100), 1) << "7 / 9 from scene 1 beats 9 / 9 from scene 0";
    // A prototype stays the signature that opened its scene: 109 joined scene 1, yet 107 is
    // measured against 116, 9 away, and not against 109, 2 away.
    EXPECT_EQ(clusterer.assign(uniform(107), 1, 100, 100), 0) << "7 / 9 from scene 0 beats 9 / 9 from scene 1";
    EXPECT_EQ(clusterer.assign(uniform(108), 1, 100, 100), 0) << "equal distances: the first prototype";
}

TEST(ScreenSceneClustererTest, SixtyFifthSceneEvictsTheLeastRecentlyMatched)
{
    ScreenSceneClusterer clusterer;
    const Signature scene = uniform(50);
    // One prototype per display keeps the comparisons out of this test; only the bookkeeping matters.
    for (std::uint32_t display = 0; display < 64; ++display)
        ASSERT_EQ(clusterer.assign(scene, display, 10, 10), std::int64_t(display));
    EXPECT_EQ(clusterer.assign(scene, 0, 10, 10), 0) << "scene 0 is matched again";
    // At most 64 prototypes are kept, so this one pushes out scene 1, the oldest now that scene 0
    // was matched again.
    EXPECT_EQ(clusterer.assign(scene, 64, 10, 10), 64);
    EXPECT_EQ(clusterer.retainedPrototypeCount(), 64);
    EXPECT_EQ(clusterer.assign(scene, 0, 10, 10), 0) << "scene 0 was used recently and stays";
    // Opening scene 65 evicts another prototype in turn, so 64 remain although 66 numbers have
    // been given out.
    EXPECT_EQ(clusterer.assign(scene, 1, 10, 10), 65) << "scene 1 was evicted; its number is not reused";
    EXPECT_EQ(clusterer.clusterCount(), 66);
    EXPECT_EQ(clusterer.retainedPrototypeCount(), 64);
}
