#pragma once

// An SVG document read with librsvg, drawn by GraphicsContext::drawSvg() at any size (as it is, or
// as a template tinted with one colour).
//
// load() refuses documents larger than maxBytes and documents librsvg cannot read; librsvg itself
// bounds the depth and the number of elements it builds. A loaded image is immutable and may be
// copied cheaply (copies share the document). Main loop only, like the views that draw it.

#include "Platform/Graphics/GraphicsContext.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>

struct _RsvgHandle;

namespace orvek::platform {

class SvgImage {
public:
    static constexpr std::size_t maxBytes = 4 * 1024 * 1024;

    // None when the bytes are not a readable SVG document (or are too many).
    [[nodiscard]] static std::optional<SvgImage> load(std::span<const std::uint8_t> bytes);
    [[nodiscard]] static std::optional<SvgImage> load(const std::filesystem::path& file);

    // The document's own size in points (its width and height, else its view box); 0 × 0 when it
    // names neither.
    [[nodiscard]] GraphicsSize intrinsicSize() const { return m_size; }

    _RsvgHandle* handle() const { return m_handle.get(); }

private:
    SvgImage(std::shared_ptr<_RsvgHandle> handle, GraphicsSize size);
    std::shared_ptr<_RsvgHandle> m_handle;
    GraphicsSize m_size;
};

} // namespace orvek::platform
