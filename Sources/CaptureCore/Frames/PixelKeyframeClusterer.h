#pragma once

// Decides from pixels alone whether screenshots show materially different content.
//
// A frame is reduced to a coarse signature: at most 160 x 90 cells, each the truncated mean of the
// first three bytes of its pixels, with the frame's noise area left out. Two signatures differ when
// at least 5 % of their cells differ by more than 24 in some colour byte.
//
// The clusterer gives consecutive frames the same cluster number while they stay within 5 % of
// the frame that opened the cluster (its anchor), so slow drift is measured against that first
// frame, not against the previous one. A change of display, frame size or noise filter always
// opens a new cluster. Nothing here fails: malformed input counts as a complete change.
//
// A plain value without shared state; use one instance from one thread at a time. The static
// operations may run on any thread.
//
// Pixel buffers are full-size frames of 4 bytes per pixel, rows of width x 4 bytes, top row first
// (red, green, blue, premultiplied alpha); only the first three bytes of each pixel are read.

#include "CaptureCore/Frames/KeyframeNoiseFilter.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orvek {

class PixelKeyframeClusterer {
public:
    // Largest absolute difference of one colour byte that still counts as unchanged.
    static constexpr int channelTolerance = 24;
    // Most columns and rows of the coarse grid.
    static constexpr std::int64_t comparisonWidth = 160;
    static constexpr std::int64_t comparisonHeight = 90;
    // Changed fraction from which two signatures count as different.
    static constexpr double minimumChangedArea = 0.05;

    PixelKeyframeClusterer() = default;

    // Returns the cluster number of the frame (from 0), opening a new cluster unless the frame
    // matches the current anchor's display, size and noise filter and changes less than
    // minimumChangedArea of its cells.
    std::int64_t assign(std::span<const std::uint8_t> pixels, std::uint32_t display, std::int64_t width,
        std::int64_t height, const KeyframeNoiseFilter& noiseFilter);

    // Clusters opened so far; never decreases.
    std::int64_t clusterCount() const { return m_clusterCount; }

    // The fraction (0...1) of cells, three bytes each, that differ by more than channelTolerance in
    // at least one byte. 1.0 when `a` is empty, not a whole number of cells, or of another length
    // than `b`.
    [[nodiscard]] static double changedArea(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

    // Whether the coarse signatures of two frames of the same size differ by at least
    // minimumChangedArea; true for any invalid frame (including a width or height below 1).
    [[nodiscard]] static bool hasContentChange(std::span<const std::uint8_t> a,
        std::span<const std::uint8_t> b, std::int64_t width, std::int64_t height,
        const KeyframeNoiseFilter& noiseFilter);

    // The coarse signature of a full-size buffer: min(W, 160) x min(H, 90) cells of three bytes,
    // rows top to bottom. Empty when the size is below 1 or does not match the buffer's length.
    [[nodiscard]] static std::vector<std::uint8_t> coarseSignature(std::span<const std::uint8_t> pixels,
        std::int64_t width, std::int64_t height, const KeyframeNoiseFilter& noiseFilter);

private:
    std::vector<std::uint8_t> m_anchor;
    std::optional<std::uint32_t> m_display;
    std::array<std::int64_t, 2> m_size {}; // width and height of the anchor
    KeyframeNoiseFilter m_noiseFilter;
    std::int64_t m_clusterCount = 0;
};

} // namespace orvek
