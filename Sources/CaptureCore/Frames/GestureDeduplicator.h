#pragma once

// A short memory of the gesture captures of one recording, so that pointing at the same thing on
// the same screen again does not save a second, identical screenshot.
//
// Each registered capture keeps its display, its highlight, its scene signature (160 × 90 RGB,
// compared with ScreenSceneClusterer::distance) and a 320 × 180 grey detail thumbnail (one byte
// per pixel, 320 bytes per row, top row first). At most 64 captures are kept, oldest dropped first.
//
// A plain value, owned by the app model and used on the main loop only.

#include "CaptureCore/Frames/GestureHighlight.h"
#include "Platform/UUID/UUID.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orvek {

class GestureDeduplicator {
public:
    static constexpr std::size_t capacity = 64;
    static constexpr int detailWidth = 320;
    static constexpr int detailHeight = 180;
    static constexpr std::size_t detailSize = std::size_t(detailWidth) * detailHeight;

    GestureDeduplicator() = default;

    // Remembers a saved gesture capture; the oldest one is dropped beyond 64.
    void register_(const platform::UUID& id, std::uint32_t display, const GestureHighlight& shape,
        std::span<const std::uint8_t> scene, std::span<const std::uint8_t> detail);

    // The id of the most recent remembered capture on the same display whose highlight marks the
    // same target, whose scene is the same, and whose detail thumbnail is unchanged over the union
    // of the two highlights' boxes (at most 1 % of its pixels differ by more than 18 grey levels and
    // the mean difference is at most 2.5). Nothing when none is.
    [[nodiscard]] std::optional<platform::UUID> duplicate(std::uint32_t display, const GestureHighlight& shape,
        std::span<const std::uint8_t> scene, std::span<const std::uint8_t> detail) const;

    [[nodiscard]] std::size_t count() const { return m_entries.size(); }

private:
    struct Entry {
        platform::UUID id;
        std::uint32_t display = 0;
        GestureHighlight shape;
        std::vector<std::uint8_t> scene;
        std::vector<std::uint8_t> detail;
    };

    std::vector<Entry> m_entries; // oldest first
};

} // namespace orvek
