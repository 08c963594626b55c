/*
 * Finds the canonical page folder and tests whether a URL names a regular file inside it; both
 * sides must be canonical for the path comparison to hold.
 */
#include "OrvekNative/Web/RendererFolder.h"

#include "OrvekNative/Shell/AppIdentity.h"
#include "Platform/Bundle/Bundle.h"
#include "Platform/Files/FileURL.h"

#include <algorithm>
#include <system_error>

namespace orvek {

std::optional<std::filesystem::path> rendererFolder()
{
    auto resources = AppIdentity::ownerBundle(platform::Bundle::main()).resourceFolder();
    if (!resources)
        return std::nullopt;
    std::error_code error;
    auto folder = std::filesystem::canonical(*resources / "Renderer", error);
    if (error || !std::filesystem::is_directory(folder, error))
        return std::nullopt;
    return folder;
}

bool isRendererDocument(const std::optional<std::filesystem::path>& folder, std::string_view url)
{
    if (!folder)
        return false;
    auto path = platform::localPathOfFileURL(url, platform::FileURLSuffix::ignore);
    if (!path)
        return false;
    std::error_code error;
    auto file = std::filesystem::canonical(*path, error);
    if (error || !std::filesystem::is_regular_file(file, error))
        return false;
    // Compares whole path components, not characters: for the folder /a/Renderer, the file
    // /a/Renderer2/x.html differs at the last folder component and is refused, while
    // /a/Renderer/x.html uses up the folder and leaves x.html.
    auto [folderEnd, fileRest] = std::mismatch(folder->begin(), folder->end(), file.begin(), file.end());
    return folderEnd == folder->end() && fileRest != file.end();
}

} // namespace orvek
