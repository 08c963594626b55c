#pragma once

// The scene distance between two scene signatures, and a small clusterer that numbers scenes.
//
// A scene signature is a 160 x 90 RGB thumbnail of a screenshot: 43,200 bytes, three bytes (red,
// green, blue) per pixel, rows from the top; pixel (x, y) starts at byte (y x 160 + x) x 3. Any
// other length is infinitely distant from everything.
//
// `distance` tolerates a vertical scroll of up to 4 thumbnail rows: it scores the offsets 0, -2, 2,
// -4 and 4 and keeps the best. A distance of at most 1 (`sameSceneDistance`) means the same scene.
// It allocates nothing and may run on any thread.
//
// The clusterer keeps up to 64 remembered scenes (prototypes) and gives a signature the number of
// the nearest remembered scene of the same display and frame size, or a new number; the least
// recently matched prototype makes room. Numbers only grow and are never reused. A plain value;
// use one instance from one thread at a time.

#include <cstdint>
#include <span>
#include <vector>

namespace orvek {

class ScreenSceneClusterer {
public:
    static constexpr std::int64_t width = 160;
    static constexpr std::int64_t height = 90;
    static constexpr std::int64_t capacity = 64;
    static constexpr std::size_t signatureSize = width * height * 3;
    static constexpr double sameSceneDistance = 1.0;

    struct Prototype {
        std::int64_t id = 0; // scene number
        std::uint32_t display = 0;
        std::int64_t width = 0; // size of the frame the thumbnail came from
        std::int64_t height = 0;
        std::vector<std::uint8_t> pixels; // the scene signature
        std::int64_t touched = 0; // the `sequence` of its last use

        bool operator==(const Prototype&) const = default;
    };

    // Non-negative; positive infinity when either signature is not exactly 43,200 bytes long.
    [[nodiscard]] static double distance(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

    ScreenSceneClusterer() = default;

    // The number of the nearest prototype of the same display and frame size within the same-scene
    // distance (the first of equal ones), which becomes the most recently used; otherwise a new
    // number with a new prototype, evicting the least recently used one when 64 are held.
    std::int64_t assign(std::span<const std::uint8_t> pixels, std::uint32_t display, std::int64_t frameWidth,
        std::int64_t frameHeight);

    // The scene numbers given out so far.
    [[nodiscard]] std::int64_t clusterCount() const { return m_nextID; }
    [[nodiscard]] std::int64_t retainedPrototypeCount() const { return std::int64_t(m_prototypes.size()); }
    [[nodiscard]] const std::vector<Prototype>& prototypes() const { return m_prototypes; }

private:
    std::vector<Prototype> m_prototypes;
    std::int64_t m_sequence = 0; // assignments so far
    std::int64_t m_nextID = 0;
};

} // namespace orvek
