/*
 * Parses SVG bytes or a file with librsvg into a shared handle and a size in pixels, where the
 * file overload gathers the bytes and passes them to the other one.
 */
#include "Platform/Graphics/SvgImage.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <librsvg/rsvg.h>
#include <vector>

namespace orvek::platform {

SvgImage::SvgImage(std::shared_ptr<_RsvgHandle> handle, GraphicsSize size)
    : m_handle(std::move(handle))
    , m_size(size)
{
}

std::optional<SvgImage> SvgImage::load(std::span<const std::uint8_t> bytes)
{
    if (bytes.empty() || bytes.size() > maxBytes)
        return std::nullopt;
    GError* error = nullptr;
    RsvgHandle* raw = rsvg_handle_new_from_data(bytes.data(), gsize(bytes.size()), &error);
    if (!raw) {
        if (error)
            g_error_free(error);
        return std::nullopt;
    }
    // Copies of the image share this handle, and the last one to go releases it.
    std::shared_ptr<_RsvgHandle> handle(raw, [](RsvgHandle* h) { g_object_unref(h); });
    double width = 0;
    double height = 0;
    if (!rsvg_handle_get_intrinsic_size_in_pixels(handle.get(), &width, &height)) {
        gboolean hasWidth = false;
        gboolean hasHeight = false;
        gboolean hasViewBox = false;
        RsvgLength w {};
        RsvgLength h {};
        RsvgRectangle viewBox {};
        rsvg_handle_get_intrinsic_dimensions(
            handle.get(), &hasWidth, &w, &hasHeight, &h, &hasViewBox, &viewBox);
        // Without a usable width and height the viewBox gives the size: "0 0 24 24" yields 24 ×
        // 24. With neither, the size stays 0 × 0 and the image still loads.
        if (hasViewBox) {
            width = viewBox.width;
            height = viewBox.height;
        }
    }
    // A size the document states as infinite, negative or not a number is no size.
    auto sane = [](double value) { return std::isfinite(value) && value > 0 ? value : 0.0; };
    return SvgImage(std::move(handle), { sane(width), sane(height) });
}

std::optional<SvgImage> SvgImage::load(const std::filesystem::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    if (!stream)
        return std::nullopt;
    std::vector<std::uint8_t> bytes;
    char buffer[65536];
    // The last, shorter read fails but still delivers bytes, hence the gcount() test: 70,000 bytes
    // arrive as 65,536 and 4,464. Checking the limit per block stops an oversized file early.
    while (stream.read(buffer, sizeof buffer) || stream.gcount() > 0) {
        bytes.insert(bytes.end(), buffer, buffer + stream.gcount());
        if (bytes.size() > maxBytes)
            return std::nullopt;
    }
    return load(bytes);
}

} // namespace orvek::platform
