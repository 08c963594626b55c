/*
 * Turns each capture file of a session into one pasteboard item by reading it, decoding it once
 * and encoding the bitmap as both PNG and TIFF, with the file's URL alongside.
 */
#include "OrvekNative/Shell/ClipboardExport.h"

#include "OrvekNative/Shell/LocalError.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Files/FileURL.h"
#include "Platform/Images/ImageTIFF.h"

namespace orvek {

std::vector<platform::PasteboardItem> ClipboardExport::items(
    const Session& session, const std::filesystem::path& directory)
{
    namespace images = platform::images;
    std::vector<platform::PasteboardItem> result;
    result.reserve(session.captures.size());
    for (const Capture& capture : session.captures) {
        const std::filesystem::path file = std::filesystem::absolute(directory / capture.filename);
        const std::vector<std::uint8_t> data = platform::files::readFile(file);
        std::optional<images::Image> image = images::decode(data);
        // A file that does not decode leaves both encodings empty, so the single check below
        // covers a failed decode as well as a failed encode.
        std::optional<std::vector<std::uint8_t>> png = image ? images::encodePNG(*image) : std::nullopt;
        std::optional<std::vector<std::uint8_t>> tiff = image ? images::encodeTIFF(*image) : std::nullopt;
        if (!png || !tiff) {
            throw LocalError(unreadableMessage);
        }
        // The URI list format ends each line with CR LF, even for a single entry; the bytes are
        // stored without a terminating null.
        const std::string url = platform::fileURL(file) + "\r\n";
        platform::PasteboardItem item;
        item[platform::Pasteboard::pngType] = std::move(*png);
        item[platform::Pasteboard::tiffType] = std::move(*tiff);
        item[platform::Pasteboard::uriListType] = std::vector<std::uint8_t>(url.begin(), url.end());
        result.push_back(std::move(item));
    }
    return result;
}

} // namespace orvek
