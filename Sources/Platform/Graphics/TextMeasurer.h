#pragma once

// Measures set text (TextStyle.h) through the same Pango path that draws it, and keeps the
// results by (text, font, style): views measure the same label many times per layout pass.
//
// The cache holds at most `capacity` results and is emptied when full. Main loop only; each
// thread that measures uses its own measurer.

#include "Platform/Graphics/GraphicsContext.h"

#include <cstddef>
#include <string>
#include <unordered_map>

namespace orvek::platform {

class TextMeasurer {
public:
    static constexpr std::size_t capacity = 4096;

    // The measurer of the main loop.
    static TextMeasurer& shared();

    [[nodiscard]] TextMetrics measure(
        const std::string& text, const GraphicsFont& font, const TextStyle& style);
    [[nodiscard]] std::size_t cachedCount() const { return m_cache.size(); }

private:
    std::unordered_map<std::string, TextMetrics> m_cache;
};

} // namespace orvek::platform
